/*
 * Runs either end of a WebSocket connection over a QAbstractSocket. The server end takes over a
 * request's socket in answerHandshake(); the client end opens its own QTcpSocket in open() and
 * checks the 101 answer in readHandshakeAnswer(). After that both ends share one path:
 * onReadyRead() appends socket bytes to m_buffer, and readFrames() feeds them to the
 * WebSocketFrameReader. That reader's results become newMessage() signals, and its close, ping and
 * pong frames go to dispatchControl(). m_state moves from Connecting (client only) to Open, to
 * Closing once a close frame is sent, and to Closed in endConnection(), which drops the socket and
 * emits disconnected(). Every outgoing frame passes through writeFrame(), which masks it only on
 * the client end.
 */
#include "protocol/WebSocket.h"

#include "protocol/HttpServerRequest.h"
#include "protocol/ProtocolLog.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

namespace Net
{

namespace
{

using Opcode = WebSocketFrameReader::Opcode;

// Sixteen random bytes encode to 24 Base64 characters, which is why the server end accepts only a
// key of ServerKeySize.
constexpr int ClientKeySize = 16;
constexpr int ServerKeySize = 24;
// The page side reads the server's 101 answer; a few KiB is plenty.
constexpr int MaxHandshakeAnswer = 64 * 1024;

// Both refusals announce keep-alive and an empty body, so the peer can read each as a complete
// HTTP answer.
const char BadRequestAnswer[] =
    "HTTP/1.1 400 Bad Request\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
const char UpgradeRequiredAnswer[] =
    "HTTP/1.1 426 Upgrade Required\r\nConnection: keep-alive\r\nContent-Length: "
    "0\r\nSec-WebSocket-Version: 13\r\n\r\n";

// The accept value is the Base64 SHA-1 of the key joined with the fixed protocol string.
// answerHandshake() and readHandshakeAnswer() both use it, so the two ends derive it the same way.
QByteArray acceptValue(const QByteArray& key)
{
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

// Each value is compared whole, ignoring case, so "WebSocket" matches "websocket".
bool anyValueEquals(const QList<QByteArray>& values, const char* expected)
{
    for (const QByteArray& value : values) {
        if (value.compare(expected, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The status goes out big-endian in two bytes: 1000 becomes 0x03, 0xE8.
QByteArray statusPayload(quint16 status)
{
    QByteArray payload;
    payload.append(char(status >> 8));
    payload.append(char(status & 0xFF));
    return payload;
}

} // namespace

// Registering the error type lets it travel through queued signal connections.
WebSocket::WebSocket(QObject* parent)
    : AbstractMessageSocket(parent)
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
}

bool WebSocket::answerHandshake(const HttpServerRequest& request, const QByteArray& head,
                                const Headers& extraHeaders)
{
    QAbstractSocket& socket = request.socket();
    const Headers& headers = request.headers();
    // The checks run in order: no websocket upgrade gets 400, a wrong version gets 426, and a key
    // of the wrong length gets no answer. Each returns false before the socket is taken over.
    if (!anyValueEquals(headers.values("Upgrade"), "websocket")) {
        socket.write(BadRequestAnswer);
        return false;
    }
    if (!headers.contains("Sec-WebSocket-Version", "13")) {
        socket.write(UpgradeRequiredAnswer);
        return false;
    }
    const QByteArray key = headers.value("Sec-WebSocket-Key");
    if (key.size() != ServerKeySize)
        return false;

    // The server end requires masked frames from the peer; the reader refuses an unmasked one as a
    // protocol error.
    m_socket = &socket;
    m_isClient = false;
    m_state = Open;
    m_reader.setMasked(true);

    // Extra headers go between the fixed upgrade lines and Sec-WebSocket-Accept, one "name: value"
    // line each.
    QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n";
    for (auto it = extraHeaders.begin(); it != extraHeaders.end(); ++it)
        answer += it.key().name() + ": " + it.value() + "\r\n";
    answer += "Sec-WebSocket-Accept: " + acceptValue(key) + "\r\n\r\n";
    socket.write(answer);

    // head holds bytes the peer sent right after its request. No readyRead will report them again,
    // so they are parsed as frames here.
    watchSocket();
    emit connected();
    if (!head.isEmpty()) {
        m_buffer = head;
        readFrames();
    }
    return true;
}

void WebSocket::watchSocket()
{
    connect(m_socket, &QAbstractSocket::readyRead, this, &WebSocket::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &WebSocket::onDisconnected);
}

void WebSocket::open(const QString& host, quint16 port, const QByteArray& path)
{
    // The socket is a child of this object and is released with deleteLater() in endConnection().
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    m_isClient = true;
    m_tcpConnected = false;
    m_state = Connecting;
    m_reader.setMasked(false);
    m_clientHost = host.toUtf8() + ':' + QByteArray::number(port);
    m_clientPath = path;
    connect(socket, &QAbstractSocket::connected, this, &WebSocket::onConnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &WebSocket::onSocketError);
    watchSocket();
    socket->connectToHost(host, port);
}

bool WebSocket::waitForConnected(int msecs)
{
    // In any other state it returns at once; a timeout leaves the state Connecting, so the result
    // is false.
    if (m_state == Connecting) {
        QEventLoop loop;
        connect(this, &WebSocket::connected, &loop, &QEventLoop::quit);
        connect(this, &WebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return m_state == Open;
}

void WebSocket::close()
{
    closeWithStatus(CloseNormal);
}

bool WebSocket::sendMessage(const QByteArray& msg)
{
    // m_messageKind defaults to Binary; setMessageKind(Text) makes sendMessage() send text frames.
    switch (m_messageKind) {
    case Text:
        return sendUtf8Message(msg);
    case Binary:
        return sendBinaryMessage(msg);
    }
    qCWarning(lcProtocol) << "Net::WebSocket::sendMessage: Invalid message type to send";
    return false;
}

bool WebSocket::sendBinaryMessage(const QByteArray& msg)
{
    return sendFrame(Opcode::OpBinary, msg);
}

bool WebSocket::sendUtf8Message(const QByteArray& msg)
{
    return sendFrame(Opcode::OpText, msg);
}

bool WebSocket::ping(const QByteArray& data)
{
    return sendFrame(Opcode::OpPing, data);
}

bool WebSocket::sendFrame(quint8 opcode, const QByteArray& payload)
{
    // Sending fails in every state but Open: before the handshake ends, and after a close frame
    // has gone out.
    if (m_state != Open || !m_socket)
        return false;
    writeFrame(opcode, payload);
    return true;
}

// The page side masks every frame with a fresh key.
void WebSocket::writeFrame(quint8 opcode, const QByteArray& payload)
{
    if (!m_socket)
        return;
    // The server end writes unmasked frames. The client end draws a new 32-bit key for each frame
    // and splits it into four bytes, high byte first.
    if (!m_isClient) {
        m_socket->write(WebSocketFrameReader::encode(opcode, payload, nullptr));
        return;
    }
    const quint32 random = QRandomGenerator::global()->generate();
    const quint8 key[4] = {quint8(random >> 24), quint8(random >> 16), quint8(random >> 8), quint8(random)};
    m_socket->write(WebSocketFrameReader::encode(opcode, payload, key));
}

void WebSocket::closeWithStatus(quint16 status)
{
    // Before the handshake is done there is no WebSocket to close with a frame, so the TCP
    // connection is aborted.
    if (m_state == Connecting) {
        m_socket->abort();
        return;
    }
    // At most one close frame leaves this end. Closing then waits for the peer's close, which
    // dispatchControl() handles.
    if (m_state == Closing || m_state == Closed)
        return;
    writeFrame(Opcode::OpClose, statusPayload(status));
    m_state = Closing;
}

void WebSocket::failWithStatus(quint16 status)
{
    // A failure sends the close frame with its status, then closes the socket without waiting for
    // the peer's answer.
    closeWithStatus(status);
    if (m_socket)
        m_socket->close();
}

void WebSocket::onReadyRead()
{
    if (!m_socket)
        return;
    // Bytes are appended, not replaced: m_buffer keeps any partial frame from the previous pass,
    // and during Connecting it holds the handshake answer.
    m_buffer.append(m_socket->readAll());
    switch (m_state) {
    case Connecting:
        return readHandshakeAnswer();
    case Open:
    case Closing:
        return readFrames();
    case Closed:
        qCWarning(lcProtocol) << "WebSocket: data received while in closed state";
        return;
    }
}

void WebSocket::readFrames()
{
    // A receiver that spins an event loop may bring more bytes; the running pass reads them.
    if (m_reading)
        return;
    m_reading = true;
    // pos indexes into m_buffer. Consumed bytes are removed only after the loop, so positions stay
    // valid while newMessage() receivers run and append more bytes.
    std::size_t pos = 0;
    bool reading = true;
    // The loop stops when the state leaves Open and Closing, as when a disconnection during a
    // receiver sets Closed.
    while (reading && (m_state == Open || m_state == Closing)) {
        const auto result = m_reader.read(m_buffer.constData(), std::size_t(m_buffer.size()), pos);
        switch (result) {
        case WebSocketFrameReader::Result::NeedMoreData:
            reading = false;
            break;
        case WebSocketFrameReader::Result::Message:
            // A message keeps the loop going, so one pass emits every complete message in the
            // buffer.
            emit newMessage(m_reader.takeMessage());
            break;
        case WebSocketFrameReader::Result::Control:
            reading = dispatchControl(m_reader.controlOpcode(), m_reader.takeControlPayload());
            break;
        case WebSocketFrameReader::Result::ProtocolError:
        case WebSocketFrameReader::Result::ControlTooLong:
            // Each error closes with its matching status. The reader's error is final, so no
            // further read is tried.
            failWithStatus(CloseProtocolError);
            reading = false;
            break;
        case WebSocketFrameReader::Result::InvalidText:
            failWithStatus(CloseInvalidPayload);
            reading = false;
            break;
        case WebSocketFrameReader::Result::MessageTooBig:
            failWithStatus(CloseMessageTooBig);
            reading = false;
            break;
        }
    }
    m_buffer.remove(0, int(pos));
    m_reading = false;
}

// Returns false when the connection is ending and nothing more is read. The reader hands over only
// close, ping and pong frames.
bool WebSocket::dispatchControl(quint8 opcode, const QByteArray& payload)
{
    switch (opcode) {
    case Opcode::OpClose:
        // A close from the peer is echoed with the same payload, unless this end already sent its
        // own. Either way the socket is closed and reading stops.
        if (m_state != Closing) {
            writeFrame(Opcode::OpClose, payload);
            m_state = Closing;
        }
        if (m_socket)
            m_socket->close();
        return false;
    case Opcode::OpPing:
        writeFrame(Opcode::OpPong, payload);
        return true;
    // Only pong reaches here, since the reader refuses every other opcode before it becomes a
    // Control result.
    default:
        emit pong(payload);
        return true;
    }
}

void WebSocket::onConnected()
{
    m_tcpConnected = true;
    // Sixteen random bytes fill four 32-bit words and encode as a 24-character key. The key is
    // kept in m_clientKey to check Sec-WebSocket-Accept later.
    QByteArray key(ClientKeySize, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(key.data()), ClientKeySize / 4);
    m_clientKey = key.toBase64();
    QByteArray request = "GET " + m_clientPath + " HTTP/1.1\r\n";
    request += "Host: " + m_clientHost + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + m_clientKey + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n\r\n";
    m_socket->write(request);
}

void WebSocket::readHandshakeAnswer()
{
    const int headEnd = m_buffer.indexOf("\r\n\r\n");
    // Without the blank line the answer is incomplete, so this waits for more data unless the
    // buffer has grown past MaxHandshakeAnswer.
    if (headEnd < 0) {
        if (m_buffer.size() > MaxHandshakeAnswer)
            rejectHandshake("answer too long");
        return;
    }
    const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    // Only a 101 status line is accepted; any other answer is refused, with its status line as the
    // reason.
    if (!lines.first().startsWith("HTTP/1.1 101"))
        return rejectHandshake(lines.first().trimmed());
    Headers headers;
    // Lines split at '\n' keep their '\r', and trimming the value drops it. A line with no name
    // before its colon is skipped.
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.add(lines[i].left(colon), lines[i].mid(colon + 1).trimmed());
    }
    // The answer must confirm the upgrade and carry the accept value derived from this end's key.
    // Connection passes if it contains "upgrade" anywhere.
    if (!anyValueEquals(headers.values("Upgrade"), "websocket") ||
        !headers.value("Connection").toLower().contains("upgrade") ||
        headers.value("Sec-WebSocket-Accept") != acceptValue(m_clientKey))
        return rejectHandshake("bad 101 answer");

    // Bytes after the blank line are already frames, so they are read at once.
    m_buffer.remove(0, headEnd + 4);
    m_state = Open;
    emit connected();
    if (!m_buffer.isEmpty())
        readFrames();
}

void WebSocket::rejectHandshake(const QByteArray& reason)
{
    qCWarning(lcProtocol) << "WebSocket: handshake refused:" << reason;
    // The state is left as Connecting; only endConnection() sets Closed.
    m_socket->abort();
}

void WebSocket::onSocketError(QAbstractSocket::SocketError error)
{
    // A connection that never came up reports no disconnection of its own.
    if (m_tcpConnected || !m_socket)
        return;
    // A connection that never came up ends here, with disconnected() and no connected().
    qCWarning(lcProtocol) << "WebSocket: cannot connect:" << error;
    endConnection();
}

void WebSocket::onDisconnected()
{
    endConnection();
}

void WebSocket::endConnection()
{
    if (!m_socket)
        return;
    // deleteLater() is used because this can run inside the socket's own signal. Clearing m_socket
    // turns a second call into a no-op, so disconnected() is emitted once.
    m_socket->deleteLater();
    m_socket = nullptr;
    m_state = Closed;
    emit disconnected();
}

} // namespace Net
