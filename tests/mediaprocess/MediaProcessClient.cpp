/*
 * Spawns the built media program with one end of a socket pair as its descriptor 3, then talks to
 * it through a Channel. send() queues a message and polls until the Channel has nothing left to
 * write. pump() reads what has arrived and appends one Received per message to m_received.
 * waitFor() scans m_received from m_next onward, so each message is taken by at most one wait, and
 * it pumps in 10 ms steps until its deadline. waitExit() reaps the child without blocking and
 * keeps pumping meanwhile, so messages sent before exit are still collected.
 */
#include "tests/mediaprocess/MediaProcessClient.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr int kPollMs = 10;

} // namespace

MediaProcessClient::~MediaProcessClient()
{
    // A child still running is asked to quit with a whole-process Quit and given kExitWaitMs. Only
    // after that is it killed and reaped, so no zombie is left behind.
    if (m_pid > 0 && waitExit(0) == -1) {
        send(MediaIpc::MessageType::Quit, MediaIpc::kWholeProcess, 0);
        if (waitExit(kExitWaitMs) == -1) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
}

QString MediaProcessClient::program()
{
    return qEnvironmentVariable("LOCALSERVICE_BIN_DIR") + QStringLiteral("/localservice-media");
}

bool MediaProcessClient::start(const QStringList& extra)
{
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    // Both ends are close-on-exec. The dup2 action gives the child a copy at descriptor 3, which
    // the exec keeps. The parent's copy of theirs closes when start() returns.
    MediaIpc::UniqueFd ours(pair[0]);
    MediaIpc::UniqueFd theirs(pair[1]);
    ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);

    QStringList environment = QProcessEnvironment::systemEnvironment().toStringList();
    environment += extra;
    // envp points into these byte arrays, so they must outlive posix_spawn. The extra entries come
    // after the whole system environment.
    std::vector<QByteArray> envBytes;
    for (const QString& entry : environment)
        envBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : envBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray path = program().toLocal8Bit();
    QByteArray socketOption("--socket");
    QByteArray socketNumber("3");
    char* argv[] = {path.data(), socketOption.data(), socketNumber.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    // posix_spawn reports failure through its return value. Resetting m_pid to -1 makes the
    // destructor and waitExit() treat the process as never started.
    const int failed = posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        m_pid = -1;
        return false;
    }
    m_channel = std::make_unique<MediaIpc::Channel>(std::move(ours));
    return true;
}

bool MediaProcessClient::startAndGreet(const MediaIpc::Fields& hello, MediaIpc::Fields* ready,
                                       const QStringList& extra)
{
    // protocol is filled in only when the caller's hello lacks it, so a test can send a version of
    // its own.
    MediaIpc::Fields greeting = hello;
    if (!greeting.has("protocol"))
        greeting.set("protocol", MediaIpc::kProtocolVersion);
    Received answer;
    if (!start(extra) || !send(MediaIpc::MessageType::Hello, MediaIpc::kWholeProcess, 0, greeting) ||
        !waitFor(of(MediaIpc::MessageType::Ready), &answer))
        return false;
    if (ready)
        *ready = answer.fields;
    return true;
}

bool MediaProcessClient::send(MediaIpc::MessageType type, std::uint16_t cell, std::uint32_t tag,
                              const MediaIpc::Fields& fields, int fd)
{
    if (!m_channel)
        return false;
    MediaIpc::Message message;
    message.type = type;
    message.cell = cell;
    message.tag = tag;
    message.payload = fields.encode();
    if (fd >= 0)
        message.fd.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!m_channel->send(std::move(message)))
        return false;
    // send() returns only once the Channel has no bytes left to write. Each round flushes, then
    // waits up to 10 ms for the socket to take more; a failed flush ends with false.
    while (m_channel->wantsWrite()) {
        if (!m_channel->flush())
            return false;
        pollfd out{m_channel->fd(), POLLOUT, 0};
        ::poll(&out, 1, kPollMs);
    }
    return true;
}

void MediaProcessClient::pump(int timeoutMs)
{
    if (!m_channel)
        return;
    pollfd in{m_channel->fd(), POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0)
        return;
    std::vector<MediaIpc::Message> messages;
    m_channel->read(&messages);
    for (const MediaIpc::Message& message : messages) {
        // bytes records the payload size of every message. A Media message whose header fails to
        // decode keeps an empty header and body, and its payload is not read as Fields.
        Received received{message.type, message.cell, message.tag, {}, {}, message.payload.size(), {}};
        const char* body = nullptr;
        std::size_t size = 0;
        if (message.type == MediaIpc::MessageType::Media &&
            MediaIpc::MediaPacketHeader::decode(message.payload, &received.media, &body, &size))
            received.body.assign(body, size);
        else if (message.type != MediaIpc::MessageType::Media)
            MediaIpc::Fields::decode(message.payload, &received.fields);
        m_received.push_back(std::move(received));
    }
}

bool MediaProcessClient::waitFor(const Match& match, Received* found, int timeoutMs)
{
    // With a timeout of 0 the deadline has already expired, so only messages already received are
    // scanned.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (m_next < m_received.size()) {
            // m_next moves past messages that do not match too, so a message skipped by one wait
            // is never offered to a later wait.
            const Received& candidate = m_received[m_next++];
            if (match(candidate)) {
                if (found)
                    *found = candidate;
                return true;
            }
        }
        if (deadline.hasExpired())
            return false;
        pump(kPollMs);
    }
}

int MediaProcessClient::waitExit(int timeoutMs)
{
    if (m_pid <= 0)
        return m_status;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // An exit code is kept as is, and a death by signal becomes 128 plus the signal
            // number: SIGKILL (9) gives 137. With m_pid at -1, later calls return this cached
            // status.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (deadline.hasExpired())
            return -1;
        pump(kPollMs);
    }
}

// A negative cell matches messages for any cell.
MediaProcessClient::Match MediaProcessClient::of(MediaIpc::MessageType type, int cell)
{
    return [type, cell](const Received& received) {
        return received.type == type && (cell < 0 || received.cell == cell);
    };
}

MediaProcessClient::Match MediaProcessClient::event(const char* name, int cell)
{
    const std::string wanted = name;
    return [wanted, cell](const Received& received) {
        return received.type == MediaIpc::MessageType::Event && received.fields.text("event") == wanted &&
               (cell < 0 || received.cell == cell);
    };
}
