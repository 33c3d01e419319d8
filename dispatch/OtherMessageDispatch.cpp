/*
 * Answers the other.* commands by calling the USB device functions of the video library listed in
 * deviceCommands. dispatchCommand matches the command's method against the table, and callDevice
 * passes the whole request object to that row's function. The reply goes out through
 * messageResponse as a Reply for the command's uuid. A null result from the function becomes a
 * failure reply made from the row's failure fields. A method that no row names returns false and
 * emits nothing.
 */
#include "dispatch/OtherMessageDispatch.h"

#include "video/VideoControl.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace
{

using DeviceFunction = QJsonDocument* (*)(const QJsonDocument*);

// One row of the table: the method that is matched, the function that is called, and the
// errorModule text of its failure reply.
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

// Example: a failed loginUSBDefaultDevice answers with errorCode -1, its errorModule text, the
// request's sequence and uuid as strings, and userID -1.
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
    QJsonObject reply = result->object();
    // The document is given back to VC_Release once its object is copied out.
    VC_Release(result);
    return reply;
}

} // namespace

OtherMessageDispatch::OtherMessageDispatch(QObject* parent)
    : QObject(parent)
{
    registerMessageKind();
}

QStringList OtherMessageDispatch::methods()
{
    QStringList names;
    for (const DeviceCommand& command : deviceCommands())
        names << QString::fromLatin1(command.method);
    return names;
}

bool OtherMessageDispatch::dispatchCommand(const Command& command)
{
    if (!command.isJson())
        return false;
    for (const DeviceCommand& device : deviceCommands()) {
        // The module part of cmd is not compared here.
        if (command.method() != QLatin1String(device.method))
            continue;
        const QJsonObject reply = callDevice(device, command.object());
        emit messageResponse(command.uuid(),
                             QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented)),
                             MessageKind::Reply);
        return true;
    }
    return false;
}
