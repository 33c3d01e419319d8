#pragma once

#include "protocol/Utf8Validator.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace Net
{

// Incremental reader of WebSocket frames: resumes at any byte, unmasks payload pieces as they
// arrive and assembles fragmented messages. Strict: no extension is ever agreed, so reserved bits and
// reserved opcodes are errors, fragments must follow the message they continue, text must be UTF-8
// and a close frame must carry a valid status. A payload takes memory as its bytes arrive, never
// ahead of them on the strength of the length its header announces.
class WebSocketFrameReader
{
public:
    // Largest message (all its fragments together) and largest control frame payload.
    static constexpr std::uint64_t MaxMessageSize = std::uint64_t{16} * 1024 * 1024;
    static constexpr std::uint64_t MaxControlPayload = 125;

    enum Opcode : quint8 {
        OpContinuation = 0x0,
        OpText = 0x1,
        OpBinary = 0x2,
        OpClose = 0x8,
        OpPing = 0x9,
        OpPong = 0xA,
    };

    enum class Result {
        NeedMoreData,
        Message,        // takeMessage() holds a complete data message
        Control,        // controlOpcode() and takeControlPayload() hold a control frame
        ProtocolError,  // a frame that breaks the framing rules (close status 1002)
        InvalidText,    // a text message that is not UTF-8 (close status 1007)
        MessageTooBig,  // past MaxMessageSize
        ControlTooLong, // a control frame past MaxControlPayload
    };

    // Whether a close frame payload may be accepted: empty, or a valid status and a UTF-8 reason.
    static bool isValidClosePayload(const QByteArray& payload);

    // masked: frames from the peer must carry a masking key (server end) or must not (client end).
    explicit WebSocketFrameReader(bool masked = true)
        : m_masked(masked)
    {
    }
    void setMasked(bool masked) { m_masked = masked; }

    // Reads from data[pos, size) and advances pos past what it consumed; stops after each complete
    // message or control frame, at the end of the data, or at an error (which is final).
    Result read(const char* data, std::size_t size, std::size_t& pos);

    // Where the error lies: the offset, from the first byte read, of the frame that broke a rule.
    std::uint64_t errorOffset() const { return m_errorOffset; }

    // Memory held for the frame and the message being read; it follows the bytes that arrived.
    std::size_t heldBytes() const;

    QByteArray takeMessage();
    quint8 controlOpcode() const { return m_header[0] & 0x0F; }
    QByteArray takeControlPayload();

    // XORs n bytes of src with key, starting at key position index, into dst (dst may equal src).
    static void unmask(char* dst, const char* src, std::size_t n, const quint8 key[4], std::uint64_t index);
    // One unfragmented frame with FIN set; masked with key when key is not null.
    static QByteArray encode(quint8 opcode, const QByteArray& payload, const quint8* key);

private:
    enum class Step { Header, Length16, Length64, MaskKey, Payload };

    // The checks return false once they have recorded a final error.
    bool readHeader();
    bool isOpcodeAllowed() const;
    bool acceptLength();
    bool readPayload(const char* data, std::size_t size, std::size_t& pos);
    // Message or Control, NeedMoreData after a fragment, or a final error.
    Result completeFrame();
    bool refuse(Result error);
    bool gather(const char* data, std::size_t size, std::size_t& pos, std::size_t need);

    bool m_masked;
    Result m_error = Result::NeedMoreData;
    Step m_step = Step::Header;
    quint8 m_header[2] = {0, 0};
    quint8 m_scratch[8] = {};
    std::size_t m_scratchSize = 0;
    std::uint64_t m_remaining = 0;
    // Bytes read so far, where the current frame began, and where the error lies.
    std::uint64_t m_streamOffset = 0;
    std::uint64_t m_frameStart = 0;
    std::uint64_t m_errorOffset = 0;
    quint8 m_maskKey[4] = {0, 0, 0, 0};
    std::uint64_t m_maskIndex = 0;
    // Opcode of the fragmented message being assembled (text or binary), 0 when none is.
    quint8 m_messageOpcode = 0;
    Utf8Validator m_text;
    QByteArray m_framePayload;
    QByteArray m_fragments;
    QByteArray m_message;
};

} // namespace Net
