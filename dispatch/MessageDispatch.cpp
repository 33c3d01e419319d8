/*
 * Owns the window, video and other dispatchers as Qt children and sends each parsed command to one
 * of them by its module. Every reply they emit leaves through the single messageResponse signal.
 * Library events of the window manager are relayed as MessageKind::Event, and its media frames go
 * out through mediaFrame. The path registry, service ports and per-origin cell bound go to the
 * video dispatcher alone. connectReply and connectFailReply build compact envelopes with errorCode
 * 0 and -1.
 */
#include "dispatch/MessageDispatch.h"

#include "dispatch/OtherMessageDispatch.h"
#include "dispatch/VideoMessageDispatch.h"
#include "dispatch/WindowMessageDispatch.h"
#include "windows/WindowControlManager.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace
{

// Example: connectReplyText(-1, "u1") gives
// {"errorCode":-1,"errorModule":0,"uuid":"u1","version":"1.0"} on one line.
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

MessageDispatch::MessageDispatch(WindowControlManager& windows, QObject* parent)
    : QObject(parent)
    , m_windowDispatch(new WindowMessageDispatch(windows, this))
    , m_videoDispatch(new VideoMessageDispatch(windows, this))
    , m_otherDispatch(new OtherMessageDispatch(this))
{
    registerMessageKind();
    connect(m_windowDispatch, &WindowMessageDispatch::messageResponse, this,
            &MessageDispatch::messageResponse);
    connect(m_videoDispatch, &VideoMessageDispatch::messageResponse, this, &MessageDispatch::messageResponse);
    connect(m_otherDispatch, &OtherMessageDispatch::messageResponse, this, &MessageDispatch::messageResponse);
    // eventMessage carries no kind, so the lambda tags each such text as an event.
    connect(&windows, &WindowControlManager::eventMessage, this,
            [this](const QString& uuid, const QString& text) {
                emit messageResponse(uuid, text, MessageKind::Event);
            });
    connect(&windows, &WindowControlManager::mediaFrame, this, &MessageDispatch::mediaFrame);
}

void MessageDispatch::setPathRegistry(ValidPathRegistry* registry)
{
    m_videoDispatch->setPathRegistry(registry);
}

void MessageDispatch::setServicePorts(const ServicePorts* ports)
{
    m_videoDispatch->setServicePorts(ports);
}

void MessageDispatch::setMaxCellsPlayingPerOrigin(int cells)
{
    m_videoDispatch->setMaxCellsPerOrigin(cells);
}

bool MessageDispatch::dispatchCommand(const Command& command)
{
    if (!command.isJson())
        return false;
    // The match is exact and case-sensitive, so "Video.startPlay", or a cmd without a module,
    // reaches no dispatcher and returns false.
    const QString& module = command.module();
    if (module == QLatin1String("window"))
        return m_windowDispatch->dispatchCommand(command);
    if (module == QLatin1String("video"))
        return m_videoDispatch->dispatchCommand(command);
    if (module == QLatin1String("other"))
        return m_otherDispatch->dispatchCommand(command);
    return false;
}

void MessageDispatch::dispatchMessage(const QString& message)
{
    // The result is dropped, so a message that no dispatcher takes goes unanswered without notice.
    dispatchCommand(Command::fromText(message.toUtf8()));
}

void MessageDispatch::closeSession(const QString& uuid)
{
    m_windowDispatch->closeSession(uuid);
}

QString MessageDispatch::connectReply(const QString& uuid)
{
    return connectReplyText(0, uuid);
}

QString MessageDispatch::connectFailReply(const QString& uuid)
{
    return connectReplyText(-1, uuid);
}
