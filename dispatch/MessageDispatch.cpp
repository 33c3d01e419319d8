#include "dispatch/MessageDispatch.h"

#include "dispatch/COtherMessageDispatch.h"
#include "dispatch/VideoMessageDispatch.h"
#include "dispatch/WindowMessageDispatch.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace
{

QString connectReplyText(int errorCode, const QString& uuid)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("errorCode"), errorCode);
    reply.insert(QStringLiteral("errorModule"), 0);
    reply.insert(QStringLiteral("uuid"), uuid);
    reply.insert(QStringLiteral("version"), QStringLiteral("1.0"));
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

} // namespace

MessageDispatch::MessageDispatch()
    : m_pWindowDispatch(new WindowMessageDispatch())
    , m_pVideoDispatch(new VideoMessageDispatch())
    , m_pOtherDispatch(new COtherMessageDispatch())
{
    registerMessageKind();
    connect(m_pWindowDispatch, &WindowMessageDispatch::messageResponse, this,
            &MessageDispatch::messageResponse);
    connect(m_pVideoDispatch, &VideoMessageDispatch::messageResponse, this,
            &MessageDispatch::messageResponse);
    connect(m_pOtherDispatch, &COtherMessageDispatch::messageResponse, this,
            &MessageDispatch::messageResponse);
}

MessageDispatch::~MessageDispatch()
{
    m_pWindowDispatch->deleteLater();
    m_pVideoDispatch->deleteLater();
    m_pOtherDispatch->deleteLater();
}

bool MessageDispatch::dispatchCommand(const Command& command)
{
    if (!command.isJson())
        return false;
    const QString& module = command.module();
    if (module == QLatin1String("window"))
        return m_pWindowDispatch->dispatchCommand(command);
    if (module == QLatin1String("video"))
        return m_pVideoDispatch->dispatchCommand(command);
    if (module == QLatin1String("other"))
        return m_pOtherDispatch->dispatchCommand(command);
    return false;
}

void MessageDispatch::dispatchMessage(QString message)
{
    dispatchCommand(Command::fromText(message.toUtf8()));
}

void MessageDispatch::closeSession(QString uuid)
{
    m_pWindowDispatch->closeSession(uuid);
}

QString MessageDispatch::connectReply(QString uuid)
{
    return connectReplyText(0, uuid);
}

QString MessageDispatch::connectFailReply(QString uuid)
{
    return connectReplyText(-1, uuid);
}
