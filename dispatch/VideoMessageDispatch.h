#pragma once

#include "dispatch/Command.h"
#include "dispatch/MessageKind.h"
#include "dispatch/OriginPlayQuota.h"
#include "windows/WindowControlManager.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class ServicePorts;
class ValidPathRegistry;
class VideoCommand;

// Serves the video.* commands: the pass-through ones by their row of the command table (through the
// page's window where they need one, else straight to the library); the path-guarded ones check or
// register the connection's valid paths first, and the point list runs on a pool thread while this
// thread keeps serving.
class VideoMessageDispatch : public QObject
{
    Q_OBJECT

public:
    // Commands go to windows, which must outlive the dispatcher.
    explicit VideoMessageDispatch(WindowControlManager& windows, QObject* parent = nullptr);

    // Where paths are checked and registered; without one, the path-guarded commands are refused.
    // It must stay valid until it is replaced or cleared.
    void setPathRegistry(ValidPathRegistry* paths);
    // The ports a stream source may not name; without them none is refused for that. It must stay
    // valid until it is replaced or cleared.
    void setServicePorts(const ServicePorts* ports);
    // Cells the pages of one origin may play at once (0: no bound).
    void setMaxCellsPerOrigin(int cells) { m_playQuota.setMaxCells(cells); }

    // The methods of the video module, from the command table.
    static QStringList methods();

    // False when the command is dropped: it will never be answered.
    bool dispatchCommand(const Command& command);

signals:
    void messageResponse(const QString& uuid, const QString& message, MessageKind kind);

private:
    using WindowOperation =
        WindowControlManager::VideoAnswer (WindowControlManager::*)(const QJsonObject& request);
    using Handler = std::function<bool(VideoMessageDispatch&, const Command&)>;

    static const QHash<QString, Handler>& handlers();

    // The reply text of a pass-through command, reaching the page's window where it needs one.
    QString answer(const VideoCommand& command, const QJsonObject& request);
    bool forward(const VideoCommand& command, const Command& request);
    bool serveRegisteringPaths(const VideoCommand& command, const Command& request,
                               QStringList (*pathsOfReply)(const QJsonObject&));
    bool setLocalConfig(const Command& command);
    bool deleteDownloadFile(const Command& command);
    bool getSlfPointList(const Command& command);
    void reply(const Command& command, const QString& text);
    // A stream source that is the service itself: answered with a refusal, never played.
    bool refusesOwnPort(const Command& command);
    // A new stream past its origin's bound: answered with a refusal, never played.
    bool refusesOverOriginQuota(const Command& command);

    WindowControlManager& m_windows;
    ValidPathRegistry* m_paths = nullptr;
    const ServicePorts* m_ports = nullptr;
    OriginPlayQuota m_playQuota;
};
