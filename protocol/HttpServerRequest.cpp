/*
 * Parses HTTP requests arriving on a socket by feeding the buffered bytes to a RequestTokenizer
 * and collecting its tokens into method, URL, version, headers, body and trailers. onReadyRead
 * walks the tokens through actOnToken, which records what to announce as bits in pending; then the
 * consumed bytes are dropped and emitPending emits ready, data and end in that order. At the end
 * of a message readyRead is disconnected, so the next pipelined request waits until resume().
 * Malformed tokens, oversized heads or bodies and the idle timer close the socket; a Connection
 * upgrade hands the remaining bytes over instead.
 */
#include "protocol/HttpServerRequest.h"

#include <QtGlobal>
#include <utility>

namespace Net
{

namespace
{

bool sameToken(const QByteArray& element, const char* name)
{
    // Case-insensitive, so "Keep-Alive" matches "keep-alive".
    return element.compare(name, Qt::CaseInsensitive) == 0;
}

// Strips only spaces and tabs at both ends: " close\t" becomes "close", and an all-blank part
// becomes empty, which evaluateConnection skips.
QByteArray trimOws(const QByteArray& bytes)
{
    int first = 0;
    int last = bytes.size();
    while (first < last && (bytes[first] == ' ' || bytes[first] == '\t'))
        ++first;
    while (last > first && (bytes[last - 1] == ' ' || bytes[last - 1] == '\t'))
        --last;
    return bytes.mid(first, last - first);
}

} // namespace

HttpServerRequest::HttpServerRequest(QAbstractSocket& socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    // Single-shot: it fires once per silence and is restarted on each read, never repeating by
    // itself.
    m_idleTimer.setSingleShot(true);
    connect(&m_socket, &QAbstractSocket::readyRead, this, &HttpServerRequest::onReadyRead);
    connect(&m_socket, &QAbstractSocket::disconnected, this, &HttpServerRequest::close);
    connect(&m_idleTimer, &QTimer::timeout, this, &HttpServerRequest::onTimeout);
}

// Hands over the body collected so far and leaves it empty, so a second call without new data
// returns an empty array.
QByteArray HttpServerRequest::takeBody()
{
    return std::exchange(m_body, QByteArray());
}

void HttpServerRequest::setIdleTimeout(int msecs)
{
    m_idleTimeout = msecs;
    // Starting at once means a client that sends nothing at all is still closed after msecs; zero
    // disables the timer.
    if (msecs != 0)
        m_idleTimer.start(msecs);
    else
        m_idleTimer.stop();
}

void HttpServerRequest::resume()
{
    // UniqueConnection keeps a second resume() from connecting onReadyRead twice, which would
    // parse each arrival twice.
    connect(&m_socket, &QAbstractSocket::readyRead, this, &HttpServerRequest::onReadyRead,
            Qt::UniqueConnection);
    // Bytes of a pipelined request may already be buffered and no new readyRead may come for them,
    // so they are parsed now.
    if (!m_buffer.isEmpty())
        onReadyRead();
}

void HttpServerRequest::onReadyRead()
{
    // Restarted on every arrival, so the timeout measures silence rather than the whole request.
    if (m_idleTimeout != 0)
        m_idleTimer.start(m_idleTimeout);
    if (m_buffer.isEmpty())
        m_buffer = m_socket.readAll();
    else
        m_buffer.append(m_socket.readAll());

    // The tokenizer is handed the whole unconsumed buffer each pass, and tokens point into
    // m_buffer, so the buffer must stay untouched until the loop ends.
    m_tokenizer.setBuffer(m_buffer.constData(), std::size_t(m_buffer.size()));
    qint64 consumed = 0;
    int pending = 0;
    while (m_tokenizer.kind() != RequestTokenizer::NeedMoreData) {
        if (!actOnToken(pending, consumed))
            return;
        // consumed advances only after actOnToken, so inside it consumed is the offset where the
        // current token starts.
        consumed += qint64(m_tokenizer.tokenSize());
        // Every byte after the head of an upgrade belongs to the new protocol, however it arrives.
        if (pending & UpgradePending)
            break;
        m_tokenizer.next();
    }
    // A head still incomplete counts its unparsed bytes; a finished message leaves the next one for resume().
    if (!(pending & EndPending) && exceedsHeadBound(m_buffer.size() - consumed))
        return abort();
    // Skipped when the socket was closed, since those paths return before this point.
    m_buffer.remove(0, int(consumed));

    if (pending & UpgradePending)
        return handOver();
    emitPending(pending);
}

// Returns false when the socket was closed.
bool HttpServerRequest::actOnToken(int& pending, qint64 consumed)
{
    const RequestTokenizer& t = m_tokenizer;
    if (t.kind() == RequestTokenizer::Method)
        beginRequest();
    if (m_inHead)
        m_headSize += qint64(t.tokenSize());

    switch (t.kind()) {
    case RequestTokenizer::Method:
        m_method = QByteArray(t.tokenData(), int(t.tokenSize()));
        break;
    case RequestTokenizer::RequestTarget:
        m_url = QUrl(QString::fromUtf8(t.tokenData(), int(t.tokenSize())));
        break;
    case RequestTokenizer::Version:
        m_version = *t.tokenData() == '0' ? HttpVersion::Http10 : HttpVersion::Http11;
        m_responseFlags |= m_version == HttpVersion::Http10 ? Http10 : Http11;
        break;
    case RequestTokenizer::FieldName:
    case RequestTokenizer::TrailerName:
        // The name waits here until its value token arrives, which moves it out and leaves it
        // empty for the next field.
        m_pendingFieldName = QByteArray(t.tokenData(), int(t.tokenSize()));
        break;
    case RequestTokenizer::FieldValue:
        m_headers.add(std::exchange(m_pendingFieldName, QByteArray()),
                      QByteArray(t.tokenData(), int(t.valueSize())));
        break;
    case RequestTokenizer::TrailerValue:
        m_trailers.add(std::exchange(m_pendingFieldName, QByteArray()),
                       QByteArray(t.tokenData(), int(t.valueSize())));
        break;
    case RequestTokenizer::EndOfHeaders:
        // Checked once the head is complete with nothing unparsed, and a too-large announced
        // length is refused before any body bytes are read.
        if (exceedsHeadBound(0) || announcedBodyTooLarge()) {
            abort();
            return false;
        }
        m_inHead = false;
        // Runs before ReadyPending is set, so KeepAlive is already in the response flags when
        // ready() fires.
        evaluateConnection(pending);
        pending |= ReadyPending;
        break;
    case RequestTokenizer::BodyChunk:
        m_bodySize += qint64(t.tokenSize());
        // Counts every body byte of the request, so a chunked body is closed as soon as its
        // running total passes MaxBodySize.
        if (m_bodySize > MaxBodySize) {
            abort();
            return false;
        }
        m_body.append(t.tokenData(), int(t.tokenSize()));
        pending |= DataPending;
        break;
    case RequestTokenizer::Skip:
    case RequestTokenizer::EndOfBody:
        break;
    case RequestTokenizer::EndOfMessage:
        // Parse nothing after this message in this pass.
        m_tokenizer.setBuffer(m_buffer.constData() + consumed, t.tokenSize());
        // New arrivals stay in the socket until resume() reconnects, so the current request is
        // answered before the next one is read.
        disconnect(&m_socket, &QAbstractSocket::readyRead, this, &HttpServerRequest::onReadyRead);
        m_inHead = true;
        m_headSize = 0;
        pending |= EndPending;
        break;
    case RequestTokenizer::BadRequestLine:
    case RequestTokenizer::BadLineEnd:
    case RequestTokenizer::BadFieldName:
    case RequestTokenizer::BadChunkSize:
    case RequestTokenizer::HostError:
    case RequestTokenizer::BadContentLength:
    case RequestTokenizer::ContentLengthOverflow:
    case RequestTokenizer::BadTransferEncoding:
    case RequestTokenizer::ChunkSizeOverflow:
        // Any malformed token closes the socket and returns false, so onReadyRead stops without
        // trimming the buffer or emitting anything.
        abort();
        return false;
    case RequestTokenizer::NeedMoreData:
        // The loop in onReadyRead stops before ever passing this kind here.
        qFatal("unreachable");
    }
    return true;
}

void HttpServerRequest::beginRequest()
{
    m_method.clear();
    m_url.clear();
    m_headers.clear();
    m_body.clear();
    m_trailers.clear();
    m_responseFlags = ResponseFlags();
    m_inHead = true;
    m_headSize = 0;
    m_bodySize = 0;
}

// Example: "Connection: keep-alive, Upgrade" sets keepAlive and upgrade. HTTP/1.1 stays alive
// unless close appears; HTTP/1.0 only with keep-alive. A value containing close ends the scan, so
// tokens in later Connection values are not read.
void HttpServerRequest::evaluateConnection(int& pending)
{
    bool close = false;
    bool keepAlive = false;
    bool upgrade = false;
    const QList<QByteArray> values = m_headers.values("Connection");
    for (const QByteArray& value : values) {
        for (const QByteArray& part : value.split(',')) {
            const QByteArray element = trimOws(part);
            if (element.isEmpty())
                continue;
            close = close || sameToken(element, "close");
            keepAlive = keepAlive || sameToken(element, "keep-alive");
            upgrade = upgrade || sameToken(element, "upgrade");
        }
        if (close)
            break;
    }
    if (!close && (m_version == HttpVersion::Http11 || keepAlive))
        m_responseFlags |= KeepAlive;
    if (upgrade)
        pending |= UpgradePending;
}

bool HttpServerRequest::exceedsHeadBound(qint64 unparsed) const
{
    // Only while in the head: after EndOfHeaders clears m_inHead, body bytes never count toward
    // this bound.
    return m_inHead && m_headSize + unparsed > MaxHeadSize;
}

bool HttpServerRequest::announcedBodyTooLarge() const
{
    // The tokenizer's count is the Content-Length only when no Transfer-Encoding overrides it.
    return !m_headers.contains("Transfer-Encoding") && m_tokenizer.remaining() > quint64(MaxBodySize);
}

void HttpServerRequest::abort()
{
    m_socket.close();
}

void HttpServerRequest::handOver()
{
    // All three links are cut so this object no longer reads, closes or times out the socket once
    // another protocol owns it.
    disconnect(&m_socket, &QAbstractSocket::readyRead, this, &HttpServerRequest::onReadyRead);
    disconnect(&m_socket, &QAbstractSocket::disconnected, this, &HttpServerRequest::close);
    disconnect(&m_idleTimer, &QTimer::timeout, this, &HttpServerRequest::onTimeout);
    m_idleTimer.stop();
    // Bytes left after the head become the body, so the new protocol's first bytes are fetched
    // with takeBody().
    m_body = std::exchange(m_buffer, QByteArray());
    emit upgrade();
}

void HttpServerRequest::emitPending(int pending)
{
    if (pending & ReadyPending) {
        // All receivers of data and end are dropped before ready, so handlers of the previous
        // request miss this one's events; a receiver must connect in its ready handler.
        disconnect(this, &HttpServerRequest::data, nullptr, nullptr);
        disconnect(this, &HttpServerRequest::end, nullptr, nullptr);
        emit ready();
    }
    if (pending & DataPending)
        emit data();
    if (pending & EndPending)
        emit end();
}

void HttpServerRequest::onTimeout()
{
    m_socket.close();
}

} // namespace Net
