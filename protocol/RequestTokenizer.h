#pragma once

#include <QByteArray>
#include <QObject>
#include <cstddef>
#include <cstdint>

namespace Net
{

// Incremental HTTP/1.x request tokenizer over a buffer it does not own. A token is a slice of the
// window handed over by setBuffer(); nothing is copied or allocated. When the window ends inside a
// token, kind() is NeedMoreData; the owner appends bytes and hands the buffer over again, keeping the
// bytes from the last consumed token on at its front. Scanning resumes where it stopped: however a
// request is cut into reads, no byte of it is scanned twice.
class RequestTokenizer
{
    Q_GADGET

public:
    enum Kind {
        NeedMoreData,
        // Errors: the request is refused at errorOffset().
        BadRequestLine,
        BadLineEnd,
        BadFieldName,
        BadChunkSize,
        HostError,
        BadContentLength,
        ContentLengthOverflow,
        BadTransferEncoding,
        ChunkSizeOverflow,
        Skip,
        Method,
        RequestTarget,
        Version,
        FieldName,
        FieldValue,
        EndOfHeaders,
        BodyChunk,
        EndOfBody,
        TrailerName,
        TrailerValue,
        EndOfMessage,
    };
    Q_ENUM(Kind)

    RequestTokenizer();

    // Makes data the window; resumes scanning when waiting for more data.
    void setBuffer(const char* data, std::size_t length);
    // Advances to the next token.
    void next();

    Kind kind() const { return m_kind; }
    bool isError() const { return isError(m_kind); }
    // For an error: the offset, from the first byte ever handed over, of the byte it was found at.
    std::uint64_t errorOffset() const { return m_errorOffset; }
    static bool isError(Kind kind);
    const char* tokenData() const { return m_window + m_tokenStart; }
    std::size_t tokenSize() const { return m_tokenSize; }
    // The token as a byte array that refers to the window (no copy); valid until the buffer changes.
    QByteArray token() const;
    // Size of a FieldValue or TrailerValue token without its trailing SP and HTAB.
    std::size_t valueSize() const;
    QByteArray value() const;
    // Body bytes still expected by Content-Length, or left in the current chunk.
    std::uint64_t remaining() const { return m_remaining; }

    static const char* kindName(Kind kind);

private:
    enum class State : std::uint8_t;
    enum class BodyFraming : std::uint8_t;
    enum class HostState : std::uint8_t { NotRequired, Required, Seen };

    void consume();
    void scan();
    void emitToken(Kind kind, std::size_t size);
    // at: the failing byte's offset from the current token's start.
    void fail(Kind error, std::size_t at = 0);

    std::size_t resumeRun(const char* rest, std::size_t left, int cls);
    void scanRun(const char* rest, std::size_t left, int cls, Kind kind, State following);
    void expectByte(char c, char expected, State following);
    void scanVersionPrefix(const char* rest, std::size_t left);
    void scanVersionDigit(char c);
    static int lenientLineEnd(const char* rest, std::size_t left);
    static int strictLineEnd(const char* rest, std::size_t left);
    void scanLineEnd(const char* rest, std::size_t left, State following);
    void scanStrictLine(const char* rest, std::size_t left, Kind kind, State following);
    bool scanFieldName(const char* rest, std::size_t left);
    void scanColon(const char* rest, std::size_t left);
    bool scanWhitespace(const char* rest, std::size_t left);
    void scanFieldValue(const char* rest, std::size_t left);
    void scanEndOfHeaders(const char* rest, std::size_t left);
    void scanBody(std::size_t left, State whenDone);
    void scanChunkSize(const char* rest, std::size_t left);
    bool scanChunkExtension(const char* rest, std::size_t left);
    void scanEndOfChunkSizeLine(const char* rest, std::size_t left);

    void nameBookkeeping();
    void valueBookkeeping();
    void readContentLength();
    void readTransferEncoding();

    const char* m_window = nullptr;
    std::size_t m_windowSize = 0;
    std::size_t m_tokenStart = 0;
    std::size_t m_tokenSize = 0;
    std::uint64_t m_remaining = 0;
    // Bytes of earlier windows that were consumed before the current window.
    std::uint64_t m_windowOffset = 0;
    std::uint64_t m_errorOffset = 0;
    Kind m_kind = NeedMoreData;
    State m_state;
    BodyFraming m_bodyFraming;
    HostState m_hostState = HostState::NotRequired;
};

} // namespace Net
