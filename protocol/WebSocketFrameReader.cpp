/*
 * Parses WebSocket frames from byte pieces of any size, as a state machine over m_step: header, an
 * optional 16- or 64-bit length, an optional masking key, then payload. gather() buffers the small
 * fixed fields across calls in m_scratch. readPayload() unmasks payload bytes straight into
 * m_framePayload and feeds text to the UTF-8 validator. completeFrame() hands over a control
 * frame, moves a non-final fragment into m_fragments, or builds m_message. A broken rule goes
 * through refuse(), which records a final error and the offset of the frame at fault; encode() and
 * unmask() also serve the writing side.
 */
#include "protocol/WebSocketFrameReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Net
{

namespace
{

constexpr quint8 FinBit = 0x80;
constexpr quint8 ReservedBits = 0x70;
constexpr quint8 MaskBit = 0x80;
constexpr quint8 OpcodeBits = 0x0F;
constexpr quint8 ControlBit = 0x08;
constexpr quint8 LengthBits = 0x7F;
constexpr quint8 Length16Marker = 126;
constexpr quint8 Length64Marker = 127;

constexpr int CloseStatusSize = 2;

// Reads n bytes as a big-endian number: {0x03, 0xE8} gives 1000.
std::uint64_t bigEndian(const quint8* bytes, std::size_t n)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

WebSocketFrameReader::Result WebSocketFrameReader::read(const char* data, std::size_t size, std::size_t& pos)
{
    // A recorded error is returned again on every later call, without consuming data.
    if (m_error != Result::NeedMoreData)
        return m_error;
    for (;;) {
        switch (m_step) {
        case Step::Header:
            // The start is taken only when no header byte is held yet, so a header split across
            // reads keeps the offset of its first byte.
            if (m_scratchSize == 0)
                m_frameStart = m_streamOffset;
            if (!gather(data, size, pos, 2))
                return Result::NeedMoreData;
            m_header[0] = m_scratch[0];
            m_header[1] = m_scratch[1];
            if (!readHeader())
                return m_error;
            break;
        case Step::Length16:
        case Step::Length64: {
            // A header length of 126 means two more length bytes follow; 127 means eight.
            const std::size_t n = m_step == Step::Length16 ? 2 : 8;
            if (!gather(data, size, pos, n))
                return Result::NeedMoreData;
            m_remaining = bigEndian(m_scratch, n);
            if (!acceptLength())
                return m_error;
            m_step = m_masked ? Step::MaskKey : Step::Payload;
            break;
        }
        case Step::MaskKey:
            if (!gather(data, size, pos, 4))
                return Result::NeedMoreData;
            std::memcpy(m_maskKey, m_scratch, 4);
            m_maskIndex = 0;
            m_step = Step::Payload;
            break;
        case Step::Payload:
            // A zero-length payload completes at once, without waiting for data.
            if (m_remaining > 0) {
                if (pos == size)
                    return Result::NeedMoreData;
                if (!readPayload(data, size, pos))
                    return m_error;
                if (m_remaining > 0)
                    return Result::NeedMoreData;
            }
            // After a fragment completeFrame() gives NeedMoreData, and the loop goes on to the
            // next frame header in the same data.
            if (const Result r = completeFrame(); r != Result::NeedMoreData)
                return r;
            break;
        }
    }
}

// Collects need bytes into the scratch area across reads; true once they are all there.
bool WebSocketFrameReader::gather(const char* data, std::size_t size, std::size_t& pos, std::size_t need)
{
    // Example: needing 8 with 3 held and 2 available copies 2 and returns false; a later call
    // copies the last 3. m_scratchSize goes back to 0 only when a field is complete, and read()
    // relies on that to mark a frame start.
    const std::size_t n = std::min(need - m_scratchSize, size - pos);
    std::memcpy(m_scratch + m_scratchSize, data + pos, n);
    m_scratchSize += n;
    pos += n;
    m_streamOffset += n;
    if (m_scratchSize < need)
        return false;
    m_scratchSize = 0;
    return true;
}

bool WebSocketFrameReader::refuse(Result error)
{
    m_error = error;
    // The offset points at the start of the frame, not at the byte that broke the rule.
    m_errorOffset = m_frameStart;
    return false;
}

bool WebSocketFrameReader::readHeader()
{
    const bool control = m_header[0] & ControlBit;
    // The mask bit must match what this end expects from the peer.
    if (!isOpcodeAllowed() || bool(m_header[1] & MaskBit) != m_masked)
        return refuse(Result::ProtocolError);
    const quint8 opcode = m_header[0] & OpcodeBits;
    // A new text or binary message starts here, so the validator starts fresh; continuation frames
    // keep its carried state.
    if (opcode == OpText || opcode == OpBinary) {
        m_messageOpcode = opcode;
        m_text.reset();
    }
    const quint8 length = m_header[1] & LengthBits;
    if (length == Length16Marker || length == Length64Marker) {
        // A control frame never needs an extended length.
        if (control)
            return refuse(Result::ControlTooLong);
        m_step = length == Length16Marker ? Step::Length16 : Step::Length64;
        return true;
    }
    // Lengths up to 125 sit in the header itself.
    m_remaining = length;
    if (!acceptLength())
        return false;
    m_step = m_masked ? Step::MaskKey : Step::Payload;
    m_maskIndex = 0;
    return true;
}

// Reserved bits, reserved opcodes and fragments out of turn break the framing.
bool WebSocketFrameReader::isOpcodeAllowed() const
{
    if (m_header[0] & ReservedBits)
        return false;
    switch (m_header[0] & OpcodeBits) {
    case OpContinuation:
        // A continuation is allowed only inside a fragmented message, and a new text or binary
        // frame only outside one. Control frames may come between fragments but must not be
        // fragmented.
        return m_messageOpcode != 0;
    case OpText:
    case OpBinary:
        return m_messageOpcode == 0;
    case OpClose:
    case OpPing:
    case OpPong:
        return m_header[0] & FinBit;
    default:
        return false;
    }
}

bool WebSocketFrameReader::acceptLength()
{
    if (m_header[0] & ControlBit)
        return m_remaining <= MaxControlPayload || refuse(Result::ControlTooLong);
    const std::uint64_t assembled = std::uint64_t(m_fragments.size());
    // The first test keeps the sum from wrapping, since a 64-bit length near its maximum plus the
    // held fragments could wrap to a small value. Example: 10 MiB held plus a 7 MiB fragment gives
    // 17 MiB, which is refused.
    if (m_remaining > MaxMessageSize || assembled + m_remaining > MaxMessageSize)
        return refuse(Result::MessageTooBig);
    return true;
}

// Text is checked piece by piece, so a bad byte ends the connection without waiting for the rest.
bool WebSocketFrameReader::readPayload(const char* data, std::size_t size, std::size_t& pos)
{
    // Only the bytes present are taken, so memory grows as data arrives, not with the announced
    // length.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(m_remaining, size - pos));
    const int offset = m_framePayload.size();
    m_framePayload.resize(offset + int(n));
    char* out = m_framePayload.data() + offset;
    if (m_masked)
        unmask(out, data + pos, n, m_maskKey, m_maskIndex);
    else
        std::memcpy(out, data + pos, n);
    // The mask index carries across pieces: a piece ending after payload byte 5 makes the next
    // piece start with key byte 1.
    m_maskIndex += n;
    m_remaining -= n;
    pos += n;
    m_streamOffset += n;
    // The test uses m_messageOpcode, so continuation frames of a text message are checked too,
    // while control frames between fragments are not.
    const bool text = !(m_header[0] & ControlBit) && m_messageOpcode == OpText;
    return !text || m_text.feed(out, n) || refuse(Result::InvalidText);
}

WebSocketFrameReader::Result WebSocketFrameReader::completeFrame()
{
    m_step = Step::Header;
    const quint8 opcode = m_header[0] & OpcodeBits;
    if (m_header[0] & ControlBit) {
        // A control payload stays in m_framePayload for takeControlPayload(). Each non-final data
        // frame has moved its bytes out already, so the buffer holds only this frame. The caller
        // takes it before the next read, since the next frame appends to the same buffer.
        if (opcode == OpClose && !isValidClosePayload(m_framePayload)) {
            refuse(Result::ProtocolError);
            return m_error;
        }
        return Result::Control;
    }
    if (!(m_header[0] & FinBit)) {
        m_fragments.append(m_framePayload);
        m_framePayload.clear();
        return Result::NeedMoreData;
    }
    // feed() accepts a last frame that ends inside a multi-byte character; isComplete() catches it
    // here.
    if (m_messageOpcode == OpText && !m_text.isComplete()) {
        refuse(Result::InvalidText);
        return m_error;
    }
    // Clearing the opcode lets the next text or binary frame start a new message.
    m_messageOpcode = 0;
    if (opcode == OpContinuation) {
        m_fragments.append(m_framePayload);
        m_framePayload.clear();
        m_message = std::exchange(m_fragments, QByteArray());
    } else {
        m_message = std::exchange(m_framePayload, QByteArray());
    }
    return Result::Message;
}

bool WebSocketFrameReader::isValidClosePayload(const QByteArray& payload)
{
    if (payload.isEmpty())
        return true;
    // A single byte cannot hold a status.
    if (payload.size() < CloseStatusSize)
        return false;
    const quint16 status = quint16(bigEndian(reinterpret_cast<const quint8*>(payload.constData()), 2));
    // 1004 to 1006 and 1015 are never sent; 1016 to 2999 are unassigned; 3000 to 4999 are free for use.
    const bool known = (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1014);
    // Example: 1005 is refused, 3500 is accepted.
    if (!known && (status < 3000 || status > 4999))
        return false;
    return Utf8Validator::isValid(payload.constData() + CloseStatusSize,
                                  std::size_t(payload.size() - CloseStatusSize));
}

std::size_t WebSocketFrameReader::heldBytes() const
{
    // Capacities, not sizes, so memory that is reserved but unused counts too.
    return std::size_t(m_framePayload.capacity()) + std::size_t(m_fragments.capacity()) +
           std::size_t(m_message.capacity());
}

QByteArray WebSocketFrameReader::takeMessage()
{
    return std::exchange(m_message, QByteArray());
}

QByteArray WebSocketFrameReader::takeControlPayload()
{
    // Leaves m_framePayload empty, so the next frame builds its payload from nothing.
    return std::exchange(m_framePayload, QByteArray());
}

void WebSocketFrameReader::unmask(char* dst, const char* src, std::size_t n, const quint8 key[4],
                                  std::uint64_t index)
{
    // Output byte i uses key[(index + i) & 3], so rotating once lets both loops start at key
    // position 0. Example: index 5 gives key[1], key[2], key[3], key[0].
    quint8 rotated[4];
    for (int i = 0; i < 4; ++i)
        rotated[i] = key[(index + std::uint64_t(i)) & 3];
    std::uint32_t key32;
    std::memcpy(&key32, rotated, 4);
    // The rotated bytes are copied into a word and doubled, giving an 8-byte mask in rotated
    // order. Words are loaded and stored with memcpy, so this holds on either byte order.
    const std::uint64_t key64 = std::uint64_t(key32) | (std::uint64_t(key32) << 32);
    std::size_t i = 0;
    // GCC 12 for MinGW-w64 at -O3 takes the 8-byte stores past n for possible (they are not).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, src + i, 8);
        word ^= key64;
        std::memcpy(dst + i, &word, 8);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // After the word loop i is a multiple of 8, so i & 3 picks up the key where the words left
    // off.
    for (; i < n; ++i)
        dst[i] = char(src[i] ^ char(rotated[i & 3]));
}

QByteArray WebSocketFrameReader::encode(quint8 opcode, const QByteArray& payload, const quint8* key)
{
    const std::uint64_t size = std::uint64_t(payload.size());
    QByteArray frame;
    // 14 covers the largest header: 2 bytes, 8 length bytes and a 4-byte key.
    frame.reserve(payload.size() + 14);
    frame.append(char(FinBit | opcode));
    const char mask = key ? char(MaskBit) : char(0);
    // Example: a 300-byte payload gets marker 126 followed by 0x01, 0x2C.
    if (size < Length16Marker) {
        frame.append(char(mask | char(size)));
    } else if (size <= 0xFFFF) {
        frame.append(char(mask | char(Length16Marker)));
        for (int shift = 8; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xFF));
    } else {
        frame.append(char(mask | char(Length64Marker)));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xFF));
    }
    if (!key)
        return frame.append(payload);
    frame.append(reinterpret_cast<const char*>(key), 4);
    const int offset = frame.size();
    frame.resize(offset + payload.size());
    // Masking reuses unmask() from key position 0, since XOR with the same key both masks and
    // unmasks.
    unmask(frame.data() + offset, payload.constData(), std::size_t(payload.size()), key, 0);
    return frame;
}

} // namespace Net
