#pragma once

#include "mediaipc/Channel.h"
#include "mediaipc/Fields.h"
#include "mediaipc/MediaPacketHeader.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

// A library's side of one media process, for tests: spawns the built localservice-media with a
// socket pair, sends messages and collects what the process sends.
class MediaProcessClient
{
public:
    static constexpr int kWaitMs = 20000;
    static constexpr int kExitWaitMs = 10000;

    struct Received {
        MediaIpc::MessageType type;
        std::uint16_t cell;
        std::uint32_t tag;
        MediaIpc::Fields fields;
        MediaIpc::MediaPacketHeader media; // of a Media message
        std::size_t bytes = 0;             // the payload's
        std::string body;                  // a Media message's packet
    };
    using Match = std::function<bool(const Received&)>;

    MediaProcessClient() = default;
    ~MediaProcessClient();
    MediaProcessClient(const MediaProcessClient&) = delete;
    MediaProcessClient& operator=(const MediaProcessClient&) = delete;

    static QString program();
    // Starts the process; extra is "NAME=value" added to its environment.
    bool start(const QStringList& extra = QStringList());
    // start() and the greeting; the Ready that came back, empty fields on failure.
    bool startAndGreet(const MediaIpc::Fields& hello, MediaIpc::Fields* ready = nullptr,
                       const QStringList& extra = QStringList());

    bool send(MediaIpc::MessageType type, std::uint16_t cell, std::uint32_t tag,
              const MediaIpc::Fields& fields = MediaIpc::Fields(), int fd = -1);
    // The first message received (or receiving until timeoutMs) that matches, from the next one not
    // yet taken by an earlier wait.
    bool waitFor(const Match& match, Received* found = nullptr, int timeoutMs = kWaitMs);
    // Everything received so far.
    const std::vector<Received>& received() const { return m_received; }
    // Reads what has arrived, at most for timeoutMs.
    void pump(int timeoutMs);

    // Waits for the process to exit; its status, -1 when it did not within timeoutMs.
    int waitExit(int timeoutMs = kExitWaitMs);
    pid_t pid() const { return m_pid; }

    static Match of(MediaIpc::MessageType type, int cell = -1);
    static Match event(const char* name, int cell = -1);

private:
    std::unique_ptr<MediaIpc::Channel> m_channel;
    std::vector<Received> m_received;
    std::size_t m_next = 0;
    pid_t m_pid = -1;
    int m_status = -1;
};
