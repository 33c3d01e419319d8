#include "dispatch/MessageDispatch.h"

#include "dispatch/COtherMessageDispatch.h"
#include "dispatch/CommandText.h"
#include "dispatch/VideoMessageDispatch.h"
#include "dispatch/WindowMessageDispatch.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace
{

QString moduleOf(const QString& cmd)
{
    return cmd.split(QLatin1Char('.')).value(0);
}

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

void MessageDispatch::dispatchMessage(QString message)
{
    QJsonObject command;
    if (!CommandText::parseObject(message, &command))
        return;
    const QString module = moduleOf(command.value(QStringLiteral("cmd")).toString());
    if (module == QLatin1String("window"))
        m_pWindowDispatch->dispatchMessage(message);
    else if (module == QLatin1String("video"))
        m_pVideoDispatch->dispatchMessage(message);
    else if (module == QLatin1String("other"))
        m_pOtherDispatch->dispatchMessage(message);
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
