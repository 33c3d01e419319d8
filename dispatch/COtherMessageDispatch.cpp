/*
 * Turns one message text into a call of a USB device function of the video library, and emits the
 * reply under the request's "uuid". The text is parsed, the method is read from "cmd" and looked
 * up in the fixed table of deviceCommands, and callDevice hands the whole request to that row's
 * function. A null result becomes a failure reply built from the row's failure fields. Text that
 * is not JSON, or a method that no row names, emits nothing.
 */
#include "dispatch/COtherMessageDispatch.h"

#include "dispatch/CommandText.h"
#include "video/VideoControl.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace
{

using DeviceFunction = QJsonDocument* (*)(const QJsonDocument*);

struct DeviceCommand {
    const char* method;
    DeviceFunction function;
    const char* failureModule;
    // The command's own member of the failure reply, with its value.
    const char* failureMember;
    QJsonValue failureValue;
};

const QList<DeviceCommand>& deviceCommands()
{
    static const QList<DeviceCommand> commands{
        {"loginUSBDefaultDevice", &VC_LoginUSBDefaultDevice, "VC_LoginUSBDefaultDevice error!", "userID", -1},
        {"logoutUSBDevice", &VC_LogoutUSBDevice, "VC_LogoutUSBDevice error!", nullptr, QJsonValue()},
        {"getUSBCardSerial", &VC_GetUSBCardSerial, "VC_GetUSBCardSerial error!", "cardSer", QString()},
    };
    return commands;
}

// Example: a failed getUSBCardSerial answers with errorCode -1, errorModule "VC_GetUSBCardSerial
// error!", the request's sequence and uuid, and cardSer "". A failed logoutUSBDevice adds no extra
// member.
QJsonObject failureReply(const DeviceCommand& command, const QJsonObject& request)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("errorCode"), -1);
    reply.insert(QStringLiteral("errorModule"), QString::fromLatin1(command.failureModule));
    reply.insert(QStringLiteral("sequence"), request.value(QStringLiteral("sequence")).toString());
    reply.insert(QStringLiteral("uuid"), request.value(QStringLiteral("uuid")).toString());
    if (command.failureMember)
        reply.insert(QString::fromLatin1(command.failureMember), command.failureValue);
    return reply;
}

QJsonObject callDevice(const DeviceCommand& command, const QJsonObject& request)
{
    const QJsonDocument params(request);
    QJsonDocument* result = command.function(&params);
    if (!result)
        return failureReply(command, request);
    const QJsonObject reply = result->object();
    // The object is copied out before the document is given back to VC_Release.
    VC_Release(result);
    return reply;
}

} // namespace

COtherMessageDispatch::COtherMessageDispatch() = default;

QStringList COtherMessageDispatch::methods()
{
    QStringList names;
    for (const DeviceCommand& command : deviceCommands())
        names << QString::fromLatin1(command.method);
    return names;
}

void COtherMessageDispatch::dispatchMessage(QString message)
{
    QJsonObject request;
    if (!CommandText::parseObject(message, &request))
        return;
    // Example: "other.getUSBCardSerial" gives "getUSBCardSerial". The module part is not compared,
    // and a cmd without a dot gives an empty method that no row matches.
    const QString method = request.value(QStringLiteral("cmd")).toString().split(QLatin1Char('.')).value(1);
    for (const DeviceCommand& command : deviceCommands()) {
        if (method != QLatin1String(command.method))
            continue;
        const QJsonObject reply = callDevice(command, request);
        emit messageResponse(request.value(QStringLiteral("uuid")).toString(),
                             QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented)));
        return;
    }
}
