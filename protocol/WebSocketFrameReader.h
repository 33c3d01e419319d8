#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace Net
{

// Incremental reader of WebSocket frames: resumes at any byte, unmasks payload pieces as they
// arrive and assembles fragmented messages.
class WebSocketFrameReader
{
public:
    // Largest message (all its fragments together) and largest control frame payload.
    static constexpr std::uint64_t MaxMessageSize = 16 * 1024 * 1024;
    static constexpr std::uint64_t MaxControlPayload = 125;

    enum class Result {
        NeedMoreData,
        Message,        // takeMessage() holds a complete data message
        Control,        // controlOpcode() and takeControlPayload() hold a control frame
        ProtocolError,  // a fragmented control frame, or a frame masked the wrong way
        MessageTooBig,  // past MaxMessageSize
        ControlTooLong, // a control frame past MaxControlPayload
    };

    // masked: frames from the peer must carry a masking key (server end) or must not (client end).
    explicit WebSocketFrameReader(bool masked = true)
        : m_masked(masked)
    {
    }
    void setMasked(bool masked) { m_masked = masked; }

    // Reads from data[pos, size) and advances pos past what it consumed; stops after each complete
    // message or control frame, at the end of the data, or at an error (which is final).
    Result read(const char* data, std::size_t size, std::size_t& pos);

    QByteArray takeMessage();
    quint8 controlOpcode() const { return m_header[0] & 0x0F; }
    QByteArray takeControlPayload();

    // XORs n bytes of src with key, starting at key position index, into dst (dst may equal src).
    static void unmask(char* dst, const char* src, std::size_t n, const quint8 key[4], std::uint64_t index);
    // One unfragmented frame with FIN set; masked with key when key is not null.
    static QByteArray encode(quint8 opcode, const QByteArray& payload, const quint8* key);

private:
    enum class Step { Header, Length16, Length64, MaskKey, Payload };

    Result readHeader();
    Result checkLength();
    void readPayload(const char* data, std::size_t size, std::size_t& pos);
    Result completeFrame();
    Result fail(Result error);
    bool gather(const char* data, std::size_t size, std::size_t& pos, std::size_t need);

    bool m_masked;
    Result m_error = Result::NeedMoreData;
    Step m_step = Step::Header;
    quint8 m_header[2] = {0, 0};
    quint8 m_scratch[8] = {};
    std::size_t m_scratchSize = 0;
    std::uint64_t m_remaining = 0;
    quint8 m_maskKey[4] = {0, 0, 0, 0};
    std::uint64_t m_maskIndex = 0;
    QByteArray m_framePayload;
    QByteArray m_fragments;
    QByteArray m_message;
};

} // namespace Net
