/*
 * Runs one media service process and talks to it over a nonblocking Unix socket pair wrapped in a
 * Channel. start() spawns the executable with its end of the pair as descriptor 3, arms a
 * heartbeat timer and a memory poll, and sends Hello. Socket notifiers then drive reading, and
 * drive writing only while the channel has bytes queued. Every received message restarts the
 * heartbeat timer: Ready and Log are handled here, and other types go to the handler. A silence, a
 * closed peer, a failed flush or too much resident memory ends the process through end(), which
 * emits died().
 */
#include "videolib/MediaProcess.h"

#include "mediaipc/Message.h"
#include "videolib/ChildReaper.h"
#include "videolib/VideoLibLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): spawn hands the service's on

namespace OpenVideo
{

namespace
{

const char* const kExecutableName = "localservice-media";
const char* const kPathVariable = "LOCALSERVICE_MEDIA_PROCESS";
// The descriptor number the child finds its socket on; it must match the "3" passed on its command
// line.
constexpr int kChildSocketFd = 3;
// Loading GStreamer's registry comes before the first heartbeat.
constexpr int kStartAllowanceMs = 10000;

QString besideOwnLibrary()
{
    Dl_info info{};
    // dladdr() on a function of this library gives the path of the shared object that holds it,
    // not the path of the executable.
    if (::dladdr(reinterpret_cast<void*>(&MediaProcess::executablePath), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') +
           QLatin1String(kExecutableName);
}

QString besideExecutable()
{
    // /proc/self/exe is a Linux link whose target is the running executable.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath() +
           QLatin1Char('/') + QLatin1String(kExecutableName);
}

} // namespace

MediaProcess::MediaProcess(const MediaBounds& bounds, ChildReaper& reaper, Handler handler, QObject* parent)
    : QObject(parent)
    , m_bounds(bounds)
    , m_reaper(&reaper)
    , m_handler(std::move(handler))
{
    // Single-shot, and restarted by every message, so it fires only after a whole silence.
    m_heartbeatWatch.setSingleShot(true);
    connect(&m_heartbeatWatch, &QTimer::timeout, this, [this] { end(Death::Hung); });
    // Memory is polled at the heartbeat interval.
    m_memoryWatch.setInterval(m_bounds.heartbeatMs);
    connect(&m_memoryWatch, &QTimer::timeout, this, &MediaProcess::checkMemory);
}

MediaProcess::~MediaProcess()
{
    // A process already ended needs no Quit; end() has already handed it to the reaper.
    if (!isAlive())
        return;
    send(MediaIpc::MessageType::Quit, MediaIpc::kWholeProcess, 0);
    // Pushes the queued Quit toward the socket before closeChannel() destroys the channel.
    m_channel->flush();
    const pid_t pid = m_pid;
    closeChannel();
    // m_reaper is a QPointer; if the reaper is gone, the child is killed at once.
    if (m_reaper)
        m_reaper->end(pid, false, kQuitGraceMs);
    else
        ::kill(pid, SIGKILL);
}

QString MediaProcess::executablePath()
{
    QString named = qEnvironmentVariable(kPathVariable);
    if (!named.isEmpty())
        return named;
    QString library = besideOwnLibrary();
    // The copy beside the library is used only if it exists and is executable; the last fallback
    // is not checked.
    if (!library.isEmpty() && QFileInfo(library).isExecutable())
        return library;
    return besideExecutable();
}

QString MediaProcess::reason(Death death)
{
    switch (death) {
    case Death::Crashed:
        return QStringLiteral("crashed");
    case Death::Hung:
        return QStringLiteral("hung");
    case Death::TooMuchMemory:
        return QStringLiteral("tooMuchMemory");
    }
    // Reached only for a value outside the enum's three members.
    return QString();
}

bool MediaProcess::start(QString* error)
{
    const QString path = executablePath();
    int pair[2] = {-1, -1};
    // SOCK_CLOEXEC keeps both ends out of any exec. The child's end reaches it only through the
    // dup2 action below, and dup2 clears the flag on the copy.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = QStringLiteral("no socket for the media process: %1")
                     .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Both ends are owned by UniqueFd. ours stays in this process and is made nonblocking, so
    // notifier-driven reads and writes do not stall the main thread.
    MediaIpc::UniqueFd ours(pair[0]);
    MediaIpc::UniqueFd theirs(pair[1]);
    // dup2 onto itself would leave close-on-exec set.
    if (theirs.get() == kChildSocketFd)
        theirs.reset(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, kChildSocketFd + 1));
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets theirs as descriptor 3 without close-on-exec; every other descriptor from the
    // pair stays close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChildSocketFd);
    const QByteArray program = QFile::encodeName(path);
    char socketOption[] = "--socket";
    char socketNumber[] = "3";
    // argv[0] is the program path, and "--socket 3" tells the child where its end is.
    char* argv[] = {const_cast<char*>(program.constData()), socketOption, socketNumber, nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() reports failure as its return value, not through errno, hence
    // strerror(failed).
    if (failed != 0) {
        *error = QStringLiteral("the media process could not be started");
        qCWarning(lcVideoLib).noquote()
            << "cannot start" << path << ":" << QString::fromLocal8Bit(strerror(failed));
        return false;
    }
    m_pid = pid;
    if (m_reaper)
        m_reaper->track(pid);
    // From here on isAlive() is true.
    m_channel = std::make_unique<MediaIpc::Channel>(std::move(ours));
    m_readNotifier = new QSocketNotifier(m_channel->fd(), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &MediaProcess::onReadable);
    m_writeNotifier = new QSocketNotifier(m_channel->fd(), QSocketNotifier::Write, this);
    // The write notifier stays off until the channel has bytes queued; left on, it would fire
    // continuously on a writable socket.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &MediaProcess::onWritable);
    // The first wait is at least kStartAllowanceMs: with the defaults, max(10000, 1000 * 3) =
    // 10000 ms.
    m_heartbeatWatch.start(qMax(kStartAllowanceMs, m_bounds.heartbeatMs * kMissedHeartbeats));
    m_memoryWatch.start();
    qCInfo(lcVideoLib) << "media process" << pid << "started";
    MediaIpc::Fields hello;
    hello.set("protocol", MediaIpc::kProtocolVersion)
        .set("maxPixels", std::int64_t(m_bounds.maxPixels))
        .set("heartbeatMs", m_bounds.heartbeatMs);
    // Hello is queued after the notifiers exist, so a partial write can be finished through
    // onWritable().
    send(MediaIpc::MessageType::Hello, MediaIpc::kWholeProcess, 0, hello);
    return true;
}

bool MediaProcess::send(MediaIpc::MessageType type, int cell, quint32 tag, const MediaIpc::Fields& fields,
                        MediaIpc::UniqueFd fd)
{
    if (!isAlive())
        return false;
    MediaIpc::Message message;
    message.type = type;
    // The cell travels as 16 bits; kWholeProcess addresses the process rather than one cell.
    message.cell = std::uint16_t(cell);
    message.tag = tag;
    message.payload = fields.encode();
    message.fd = std::move(fd);
    const bool sent = m_channel->send(std::move(message));
    // Turns the write notifier on whenever the channel still has bytes to write after this send.
    updateWriteWatch();
    return sent;
}

bool MediaProcess::sendBytes(MediaIpc::MessageType type, int cell, quint32 tag, const QByteArray& payload)
{
    if (!isAlive())
        return false;
    MediaIpc::Message message;
    message.type = type;
    message.cell = std::uint16_t(cell);
    message.tag = tag;
    message.payload.assign(payload.constData(), std::size_t(payload.size()));
    const bool sent = m_channel->send(std::move(message));
    updateWriteWatch();
    return sent;
}

void MediaProcess::updateWriteWatch()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(m_channel && m_channel->wantsWrite());
}

void MediaProcess::onWritable()
{
    // A failed flush means the socket is unusable and is treated as a crash.
    if (m_channel && !m_channel->flush())
        return end(Death::Crashed);
    updateWriteWatch();
}

bool MediaProcess::readInto(std::vector<MediaIpc::Message>* messages)
{
    return m_channel->read(messages) == MediaIpc::Channel::ReadResult::Open;
}

void MediaProcess::onReadable()
{
    if (!isAlive())
        return;
    std::vector<MediaIpc::Message> messages;
    const bool open = readInto(&messages);
    // The handler may delete this object or end the process, so both are checked after each
    // message.
    const QPointer<MediaProcess> self(this);
    for (MediaIpc::Message& message : messages) {
        dispatch(message);
        if (!self || !isAlive())
            return;
    }
    // Messages read before the peer closed are dispatched first, and only then is the process
    // ended.
    if (!open)
        end(Death::Crashed);
}

bool MediaProcess::waitFor(const std::function<bool(MediaIpc::Message&)>& accept, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    const QPointer<MediaProcess> self(this);
    bool taken = false;
    while (self && isAlive() && !taken) {
        std::vector<MediaIpc::Message> messages;
        const bool open = readInto(&messages);
        for (MediaIpc::Message& message : messages) {
            // Only the first accepted message is taken; any later ones in the same batch are
            // dispatched.
            if (!taken && accept(message)) {
                taken = true;
                continue;
            }
            dispatch(message);
            if (!self || !isAlive())
                return taken;
        }
        if (!open) {
            end(Death::Crashed);
            return taken;
        }
        // With timeoutMs 500 and 120 ms spent, poll() waits at most 380 ms for more input.
        const qint64 remaining = timeoutMs - clock.elapsed();
        if (taken || remaining <= 0)
            break;
        // No write notifier runs inside this loop, so the channel is flushed here to push out the
        // request the caller awaits an answer to.
        m_channel->flush();
        pollfd readable{m_channel->fd(), POLLIN, 0};
        ::poll(&readable, 1, int(remaining));
    }
    return taken;
}

// Each message rearms the timer for three intervals: with heartbeatMs 1000, the process counts as
// hung after 3000 ms of silence.
void MediaProcess::dispatch(MediaIpc::Message& message)
{
    // Whatever the process sends shows that its loop runs.
    m_heartbeatWatch.start(m_bounds.heartbeatMs * kMissedHeartbeats);
    MediaIpc::Fields fields;
    switch (message.type) {
    case MediaIpc::MessageType::Ready:
        MediaIpc::Fields::decode(message.payload, &fields);
        return onReady(fields);
    case MediaIpc::MessageType::Heartbeat:
        return;
    case MediaIpc::MessageType::Log:
        MediaIpc::Fields::decode(message.payload, &fields);
        qCInfo(lcVideoLib).noquote() << "media process" << m_pid
                                     << QString::fromStdString(fields.text("level"))
                                     << QString::fromStdString(fields.text("text"));
        return;
    default:
        // Every other type, including any this side does not know, goes to the handler unchanged.
        m_handler(message);
    }
}

void MediaProcess::onReady(const MediaIpc::Fields& fields)
{
    // A protocol mismatch is only logged; the process keeps running.
    if (fields.integer("protocol") != MediaIpc::kProtocolVersion)
        qCWarning(lcVideoLib) << "media process" << m_pid << "speaks protocol" << fields.integer("protocol");
    qCInfo(lcVideoLib).noquote() << "media process" << m_pid
                                 << "sandbox:" << QString::fromStdString(fields.text("sandbox"));
    const QString missing = QString::fromStdString(fields.text("missing"));
    if (!missing.isEmpty())
        qCWarning(lcVideoLib).noquote()
            << "media process" << m_pid << "runs without these sandbox layers:" << missing;
}

void MediaProcess::checkMemory()
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(m_pid));
    // If the file cannot be read, for example because the process is already gone, this round is
    // skipped.
    if (!statm.open(QIODevice::ReadOnly))
        return;
    // statm holds page counts, and its second field is the resident set. For example, 300000 pages
    // of 4096 bytes is about 1171 MB, above the default 1024 MB bound.
    const QList<QByteArray> pages = statm.readAll().split(' ');
    constexpr qint64 kMegabyte = qint64(1) << 20;
    const qint64 resident = pages.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
    if (resident > qint64(m_bounds.maxMemoryMB) * kMegabyte) {
        qCWarning(lcVideoLib) << "media process" << m_pid << "holds" << resident / kMegabyte
                              << "MB, more than its bound of" << m_bounds.maxMemoryMB << "MB";
        end(Death::TooMuchMemory);
    }
}

void MediaProcess::end(Death death)
{
    if (!isAlive())
        return;
    const pid_t pid = m_pid;
    qCWarning(lcVideoLib).noquote() << "media process" << pid << "ended:" << reason(death);
    // The channel is closed before died() is emitted, so every listener sees isAlive() false and a
    // second end() returns at once.
    closeChannel();
    if (m_reaper)
        m_reaper->end(pid, true, kQuitGraceMs);
    emit died(death);
}

void MediaProcess::closeChannel()
{
    m_heartbeatWatch.stop();
    m_memoryWatch.stop();
    // The notifiers may be the ones emitting now.
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    // Resetting the channel is what makes isAlive() false.
    m_channel.reset();
}

} // namespace OpenVideo
