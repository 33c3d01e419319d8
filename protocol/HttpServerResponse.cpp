/*
 * Writes one HTTP response onto a QIODevice as a state machine running Idle, Headers, Body,
 * Trailers, Finished. Each public call checks m_state first and returns false when it comes out of
 * order. writeHead writes the status line and its given fields at once. Fields stored in
 * m_headers, plus the framing fields, are written by startBody when the first body byte or end()
 * arrives. HTTP/1.0 bodies are held in m_bodyBuffer until end() so Content-Length can be computed,
 * while HTTP/1.1 bodies go out as chunks with optional trailers after the zero-size chunk.
 */
#include "protocol/HttpServerResponse.h"

namespace Net
{

HttpServerResponse::HttpServerResponse(QIODevice& device, ResponseFlags flags, QObject* parent)
    : QObject(parent)
    , m_device(&device)
    , m_flags(flags)
{
}

// An interim 100 response is allowed only before writeHead and never on HTTP/1.0. It leaves
// m_state at Idle, so writeHead can still follow.
bool HttpServerResponse::writeContinue()
{
    if (m_state != State::Idle || isHttp10())
        return false;
    m_device->write(m_flags.testFlag(Http11) ? "HTTP/1.1 100 Continue\r\n\r\n"
                                             : "HTTP/1.0 100 Continue\r\n\r\n");
    return true;
}

// The status line and the given fields are written right away. Fields put into m_headers wait for
// startBody, so both sets end up in the same header section.
bool HttpServerResponse::writeHead(int statusCode, const QByteArray& reasonPhrase,
                                   const Net::Headers& headers)
{
    if (m_state != State::Idle)
        return false;
    writeStatusLine(statusCode, reasonPhrase);
    writeFields(headers);
    return true;
}

bool HttpServerResponse::writeHead(int statusCode, const QByteArray& reasonPhrase)
{
    return writeHead(statusCode, reasonPhrase, Headers());
}

bool HttpServerResponse::writeHead(Net::HttpResponseStatus statusCode, const QByteArray& reasonPhrase,
                                   const Net::Headers& headers)
{
    return writeHead(int(statusCode), reasonPhrase, headers);
}

bool HttpServerResponse::writeHead(Net::HttpResponseStatus statusCode, const QByteArray& reasonPhrase)
{
    return writeHead(int(statusCode), reasonPhrase, Headers());
}

bool HttpServerResponse::writeHead(Net::HttpResponseStatus statusCode, const Net::Headers& headers)
{
    return writeHead(int(statusCode), Net::reasonPhrase(int(statusCode)), headers);
}

bool HttpServerResponse::writeHead(Net::HttpResponseStatus statusCode)
{
    return writeHead(int(statusCode), Net::reasonPhrase(int(statusCode)), Headers());
}

bool HttpServerResponse::write(const QByteArray& chunk)
{
    // An empty chunk is refused: in chunked framing, a zero-size chunk would end the body.
    if (chunk.isEmpty())
        return false;
    // For HTTP/1.0 the chunk is only buffered and m_state stays Headers, because Content-Length
    // must be known before the header section closes; end() writes the buffer.
    if (isHttp10()) {
        if (m_state != State::Headers)
            return false;
        m_bodyBuffer.append(chunk);
        return true;
    }
    // The first HTTP/1.1 write closes the head with chunked framing, since endCall is false.
    if (m_state == State::Headers) {
        startBody(false, true, 0);
        m_state = State::Body;
    }
    if (m_state != State::Body)
        return false;
    writeChunk(chunk);
    return true;
}

bool HttpServerResponse::addTrailers(const Net::Headers& headers)
{
    if (isHttp10() || (m_state != State::Body && m_state != State::Trailers))
        return false;
    // The first trailer call writes the last-chunk line that ends the body; later calls only add
    // fields. end() writes the empty line that closes the trailer section.
    if (m_state == State::Body) {
        m_device->write("0\r\n");
        m_state = State::Trailers;
    }
    writeFields(headers);
    return true;
}

bool HttpServerResponse::addTrailer(const QByteArray& headerName, const QByteArray& headerValue)
{
    Headers headers;
    headers.add(headerName, headerValue);
    return addTrailers(headers);
}

bool HttpServerResponse::end(const QByteArray& chunk)
{
    if (m_state == State::Idle || m_state == State::Finished)
        return false;
    if (m_state == State::Headers) {
        // When end() follows the head directly, the whole body is known, so HTTP/1.1 can send
        // Content-Length 0 instead of chunked framing if nothing is pending.
        const bool hasBody = !chunk.isEmpty() || !m_bodyBuffer.isEmpty();
        startBody(true, hasBody, chunk.size());
        // With no body, the blank line from startBody already ended the message, so no terminator
        // is written.
        if (!hasBody)
            return finish();
        m_state = State::Body;
    }
    if (m_state == State::Body) {
        // HTTP/1.0 writes the buffered bytes and then the final chunk, together matching the
        // Content-Length from startBody; finish() then closes the device.
        if (isHttp10()) {
            m_device->write(m_bodyBuffer);
            m_bodyBuffer.clear();
            m_device->write(chunk);
            return finish();
        }
        if (!chunk.isEmpty())
            writeChunk(chunk);
        m_device->write("0\r\n");
        m_state = State::Trailers;
    }
    // This line closes the trailer section, empty or not. For example, end("hi") right after
    // writeHead writes 2 CRLF hi CRLF, then 0 CRLF, then this CRLF.
    m_device->write("\r\n");
    return finish();
}

bool HttpServerResponse::end()
{
    return end(QByteArray());
}

void HttpServerResponse::writeStatusLine(int statusCode, const QByteArray& reasonPhrase)
{
    QByteArray line = isHttp10() ? "HTTP/1.0 " : "HTTP/1.1 ";
    line += QByteArray::number(statusCode);
    line += ' ';
    line += reasonPhrase;
    line += "\r\n";
    m_device->write(line);
    m_state = State::Headers;
}

void HttpServerResponse::writeFields(const Headers& headers)
{
    QByteArray lines;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        lines += it.key().name();
        lines += ": ";
        lines += it.value();
        lines += "\r\n";
    }
    if (!lines.isEmpty())
        m_device->write(lines);
}

// Completes the header section from the stored fields.
void HttpServerResponse::startBody(bool endCall, bool hasBody, qint64 lastChunkSize)
{
    if (isHttp10()) {
        // For example, buffered writes of 3 and 4 bytes followed by end("ab") give Content-Length
        // 9.
        m_headers.replace("Content-Length", QByteArray::number(qint64(m_bodyBuffer.size()) + lastChunkSize));
    } else {
        // HTTP/1.1 always states Connection from the KeepAlive flag, which matches finish()
        // closing the device when KeepAlive is unset.
        m_headers.replace("Connection", m_flags.testFlag(KeepAlive) ? "keep-alive" : "close");
        // Content-Length 0 is used only when end() arrives with no body bytes; otherwise the
        // length is unknown here, so chunked framing is used.
        if (endCall && !hasBody)
            m_headers.replace("Content-Length", "0");
        else
            m_headers.add("Transfer-Encoding", "chunked");
    }
    writeFields(m_headers);
    m_device->write("\r\n");
}

void HttpServerResponse::writeChunk(const QByteArray& chunk)
{
    // The size line is in hex: a 255-byte chunk is framed as ff CRLF, the bytes, CRLF.
    QByteArray framed = QByteArray::number(qint64(chunk.size()), 16);
    framed += "\r\n";
    framed += chunk;
    framed += "\r\n";
    m_device->write(framed);
}

bool HttpServerResponse::finish()
{
    // HTTP/1.0 always closes, and HTTP/1.1 closes unless KeepAlive is set. Once in Finished, every
    // public call returns false.
    if (isHttp10() || !m_flags.testFlag(KeepAlive))
        m_device->close();
    m_state = State::Finished;
    emit finished();
    return true;
}

} // namespace Net
