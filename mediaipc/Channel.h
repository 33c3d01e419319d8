#pragma once

#include "mediaipc/Message.h"
#include "mediaipc/UniqueFd.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace MediaIpc
{

// One end of the socket pair between the library and a media process: frames out and in, with
// descriptors. The socket is non-blocking; nothing here waits.
//
// Threads: send() may be called from any thread (m_outMutex guards m_out, m_outFds, m_queuedBytes
// and m_broken). read(), flush() and the read state (m_in, m_inFds) belong to the thread that owns the
// channel's event loop.
class Channel
{
public:
    enum class ReadResult { Open, Closed, Broken };

    // Descriptors received ahead of the frames that take them, at most.
    static constexpr std::size_t kMaxPendingDescriptors = 16;
    static constexpr std::size_t kReadChunkBytes = 64 * 1024;

    explicit Channel(UniqueFd socket);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int fd() const { return m_socket.get(); }

    // Queues the frame and writes what the socket takes now. False once the channel is broken.
    bool send(Message message);
    // Called (on the sending thread) when bytes are left for flush(): the owner then watches for
    // the socket becoming writable.
    void setWakeup(std::function<void()> wakeup) { m_wakeup = std::move(wakeup); }
    // Writes queued bytes; false when the peer is gone.
    bool flush();
    bool wantsWrite() const;
    // Bytes queued and not yet written, for senders that drop media when the peer is slow.
    std::size_t queuedBytes() const;

    // Reads what the socket has and appends each whole frame to messages.
    ReadResult read(std::vector<Message>* messages);

private:
    struct Pending {
        std::string bytes;
        std::size_t written = 0;
        UniqueFd fd;
    };

    bool writeLocked();
    bool takeFrames(std::vector<Message>* messages);

    UniqueFd m_socket;
    std::function<void()> m_wakeup;

    mutable std::mutex m_outMutex;
    std::deque<Pending> m_out;
    std::size_t m_queuedBytes = 0;
    bool m_broken = false;

    std::string m_in;
    std::deque<UniqueFd> m_inFds;
};

} // namespace MediaIpc
