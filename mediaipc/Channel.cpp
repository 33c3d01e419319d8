/*
 * Carries framed messages, each optionally with one descriptor, over a non-blocking socket. send()
 * builds a frame's bytes and queues them under m_outMutex, writing immediately only when the queue
 * was empty. Whatever the socket does not take triggers the wakeup, and the owner later drains it
 * with flush(). A descriptor rides as SCM_RIGHTS on the first sendmsg of its frame. read() loops
 * on recvmsg until it would block, collecting descriptors into m_inFds and bytes into m_in.
 * takeFrames() then cuts whole frames and gives each flagged frame the oldest waiting descriptor.
 */
#include "mediaipc/Channel.h"

#include "mediaipc/WireNumbers.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace MediaIpc
{

namespace
{

// Layout: payload length (u32), type (u16), cell (u16), tag (u32), then the payload. The type is
// or-ed with kDescriptorFlag when a descriptor goes with the frame; the descriptor itself is not
// in the bytes.
std::string frameBytes(const Message& message)
{
    std::string out;
    out.reserve(kHeaderBytes + message.payload.size());
    appendU32(&out, std::uint32_t(message.payload.size()));
    const auto type =
        std::uint16_t(std::uint16_t(message.type) | (message.fd.isValid() ? kDescriptorFlag : 0U));
    appendU16(&out, type);
    appendU16(&out, message.cell);
    appendU32(&out, message.tag);
    out += message.payload;
    return out;
}

// Both names are checked because they are not always the same value.
bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

Channel::Channel(UniqueFd socket)
    : m_socket(std::move(socket))
{
}

bool Channel::send(Message message)
{
    // An oversized payload is refused without breaking the channel; a reader would treat that
    // length as broken.
    if (message.payload.size() > kMaxPayloadBytes)
        return false;
    bool leftOver = false;
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        if (m_broken)
            return false;
        // Writing now only when nothing was queued keeps frames in order. Otherwise an earlier
        // frame is still partly unsent, and flush() continues it.
        const bool wasEmpty = m_out.empty();
        Pending pending{frameBytes(message), 0, std::move(message.fd)};
        m_queuedBytes += pending.bytes.size();
        m_out.push_back(std::move(pending));
        // A failed write has already set m_broken; the frame stays queued.
        if (wasEmpty && !writeLocked())
            return false;
        // True only when this send started the queue and could not finish it. The wakeup runs
        // after the lock is released, so it may call wantsWrite() without deadlock.
        leftOver = wasEmpty && !m_out.empty();
    }
    if (leftOver && m_wakeup)
        m_wakeup();
    return true;
}

bool Channel::flush()
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    return !m_broken && writeLocked();
}

bool Channel::wantsWrite() const
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    return !m_broken && !m_out.empty();
}

std::size_t Channel::queuedBytes() const
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    return m_queuedBytes;
}

bool Channel::writeLocked()
{
    // Writes frame after frame until the queue is empty, the socket would block, or an error
    // breaks the channel.
    while (!m_out.empty()) {
        Pending& pending = m_out.front();
        iovec data{};
        data.iov_base = pending.bytes.data() + pending.written;
        data.iov_len = pending.bytes.size() - pending.written;
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor is attached only while no byte of the frame has gone out, so the peer
        // gets it once, together with the frame's first bytes.
        if (pending.written == 0 && pending.fd.isValid()) {
            header.msg_control = control;
            header.msg_controllen = sizeof(control);
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            const int fd = pending.fd.get();
            std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t sent = ::sendmsg(m_socket.get(), &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // The rest stays queued for flush(); this is not a failure.
            if (wouldBlock(errno))
                return true;
            m_broken = true;
            return false;
        }
        if (pending.written == 0)
            pending.fd.reset(); // the peer holds its own copy now
        // A partial send advances the offset: for a 1000-byte frame that takes 600, the next
        // iteration sends the remaining 400 from offset 600.
        pending.written += std::size_t(sent);
        m_queuedBytes -= std::size_t(sent);
        if (pending.written == pending.bytes.size())
            m_out.pop_front();
    }
    return true;
}

Channel::ReadResult Channel::read(std::vector<Message>* messages)
{
    char buffer[kReadChunkBytes];
    for (;;) {
        iovec data{buffer, sizeof(buffer)};
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        // Room for as many descriptors in one call as may wait, so a full set is not cut.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPendingDescriptors)] = {};
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        const ssize_t got = ::recvmsg(m_socket.get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Would-block means everything available has been read, so the channel stays Open.
            return wouldBlock(errno) ? ReadResult::Open : ReadResult::Broken;
        }
        for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
                continue;
            // The number of ints that follow the control header; one descriptor gives 1.
            const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t index = 0; index < count; ++index) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(part) + index * sizeof(int), sizeof(int));
                // Descriptors are kept in m_inFds before any check, so even a failing read keeps
                // them owned.
                m_inFds.emplace_back(fd);
            }
        }
        // MSG_CTRUNC means the kernel dropped descriptors; more than kMaxPendingDescriptors
        // without frames to take them also breaks the channel.
        if ((header.msg_flags & MSG_CTRUNC) != 0 || m_inFds.size() > kMaxPendingDescriptors)
            return ReadResult::Broken;
        if (got == 0)
            return ReadResult::Closed;
        m_in.append(buffer, std::size_t(got));
        // Frames are cut after each recvmsg, and the loop goes on until the socket would block.
        if (!takeFrames(messages))
            return ReadResult::Broken;
    }
}

bool Channel::takeFrames(std::vector<Message>* messages)
{
    std::size_t at = 0;
    while (m_in.size() - at >= kHeaderBytes) {
        const char* head = m_in.data() + at;
        const std::uint32_t length = readU32(head);
        // The length is checked before its bytes arrive, so an oversized length breaks the channel
        // at once instead of waiting.
        if (length > kMaxPayloadBytes)
            return false;
        // An incomplete frame stays in m_in from at for the next read.
        if (m_in.size() - at - kHeaderBytes < length)
            break;
        const std::uint16_t type = readU16(head + 4);
        Message message;
        message.type = MessageType(type & std::uint16_t(~kDescriptorFlag));
        message.cell = readU16(head + 6);
        message.tag = readU32(head + 8);
        message.payload.assign(head + kHeaderBytes, length);
        if ((type & kDescriptorFlag) != 0) {
            // A flagged frame whose descriptor has not arrived breaks the channel.
            if (m_inFds.empty())
                return false;
            message.fd = std::move(m_inFds.front());
            m_inFds.pop_front();
        }
        messages->push_back(std::move(message));
        at += kHeaderBytes + length;
    }
    // Consumed frames are erased in one step. For a complete header and 8-byte payload followed by
    // 5 stray bytes, at covers the frame and the 5 bytes remain.
    m_in.erase(0, at);
    return true;
}

} // namespace MediaIpc
