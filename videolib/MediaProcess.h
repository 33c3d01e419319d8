#pragma once

#include "mediaipc/Channel.h"
#include "mediaipc/Fields.h"
#include "videolib/MediaBounds.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <sys/types.h>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace OpenVideo
{

class ChildReaper;

// One media process (docs/media-process.md): started with posix_spawn on a socket pair, greeted, and
// watched. A process that exits, misses its heartbeats or passes its memory bound is ended and
// reported through died(); ended with its owner, it gets Quit and SIGKILL after kQuitGraceMs. Lives
// on the service's main thread; only waitFor() waits, for at most the time its caller gives.
class MediaProcess : public QObject
{
    Q_OBJECT

public:
    enum class Death { Crashed, Hung, TooMuchMemory };

    static constexpr int kMissedHeartbeats = 3;
    static constexpr int kQuitGraceMs = 1000;

    using Handler = std::function<void(MediaIpc::Message& message)>;

    MediaProcess(const MediaBounds& bounds, ChildReaper& reaper, Handler handler, QObject* parent = nullptr);
    ~MediaProcess() override;
    MediaProcess(const MediaProcess&) = delete;
    MediaProcess& operator=(const MediaProcess&) = delete;

    bool start(QString* error);
    bool isAlive() const { return m_channel != nullptr; }
    pid_t pid() const { return m_pid; }
    const MediaBounds& bounds() const { return m_bounds; }

    bool send(MediaIpc::MessageType type, int cell, quint32 tag,
              const MediaIpc::Fields& fields = MediaIpc::Fields(),
              MediaIpc::UniqueFd fd = MediaIpc::UniqueFd());
    // A binary payload (talk's PCM).
    bool sendBytes(MediaIpc::MessageType type, int cell, quint32 tag, const QByteArray& payload);
    // Reads the socket until accept() takes a message or timeoutMs have passed; every other message
    // goes to the handler as usual. False on the timeout or the process's end.
    bool waitFor(const std::function<bool(MediaIpc::Message&)>& accept, int timeoutMs);

    // The reason a page's error event names.
    static QString reason(Death death);
    // LOCALSERVICE_MEDIA_PROCESS, else beside libvideo_open.so, else beside the running executable.
    static QString executablePath();

signals:
    void died(OpenVideo::MediaProcess::Death death);

private:
    void onReadable();
    void onWritable();
    void updateWriteWatch();
    // False once the peer is gone.
    bool readInto(std::vector<MediaIpc::Message>* messages);
    void dispatch(MediaIpc::Message& message);
    void onReady(const MediaIpc::Fields& fields);
    void checkMemory();
    void end(Death death);
    void closeChannel();

    MediaBounds m_bounds;
    QPointer<ChildReaper> m_reaper;
    Handler m_handler;
    pid_t m_pid = -1;
    std::unique_ptr<MediaIpc::Channel> m_channel;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer m_heartbeatWatch;
    QTimer m_memoryWatch;
};

} // namespace OpenVideo
