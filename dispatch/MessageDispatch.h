#pragma once

#include "dispatch/Command.h"
#include "dispatch/MessageKind.h"
#include "video/MediaFrame.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class OtherMessageDispatch;
class ServicePorts;
class ValidPathRegistry;
class VideoMessageDispatch;
class WindowControlManager;
class WindowMessageDispatch;

// Routes each command by its module to one of the three module dispatchers, and relays their replies
// and the window registry's library events through messageResponse.
class MessageDispatch : public QObject
{
    Q_OBJECT

public:
    // The window and video commands go to windows, which must outlive the dispatcher.
    explicit MessageDispatch(WindowControlManager& windows, QObject* parent = nullptr);

    // Where the path-guarded video commands check and register paths; without one they are refused.
    // The registry must stay valid until it is replaced or cleared.
    void setPathRegistry(ValidPathRegistry* registry);
    // The ports the service listens on, which no stream source may name; without them none is
    // refused for that. It must stay valid until it is replaced or cleared.
    void setServicePorts(const ServicePorts* ports);
    // Cells the pages of one origin may play at once (0: no bound).
    void setMaxCellsPlayingPerOrigin(int cells);

    // False when the command is dropped: it will never be answered.
    bool dispatchCommand(const Command& command);
    void dispatchMessage(const QString& message);
    // Ends the page session of uuid: its plug-in window goes, without a reply.
    void closeSession(const QString& uuid);

    QString connectReply(const QString& uuid);
    QString connectFailReply(const QString& uuid);

signals:
    void messageResponse(const QString& uuid, const QString& message, MessageKind kind);
    // One binary media frame for the page of uuid (page mode); only its WebSocket carries it.
    void mediaFrame(const QString& uuid, const MediaFrame::Frame& frame);

private:
    WindowMessageDispatch* m_windowDispatch = nullptr;
    VideoMessageDispatch* m_videoDispatch = nullptr;
    OtherMessageDispatch* m_otherDispatch = nullptr;
};
