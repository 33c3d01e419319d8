/*
 * Serves HTTP/1.1 on loopback for transfer tests. onConnection adopts each incoming socket. onData
 * gathers bytes per socket in m_buffers until a complete header and Content-Length body are
 * present, records the Request and passes it to answer. answer picks a 401, a 206 range reply or
 * the configured status with the payload. The setters change the answer for every later request,
 * and requests pipelined on one connection are handled in arrival order.
 */
#include "tests/videolib/HttpTestServer.h"

#include <QTcpSocket>

HttpTestServer::HttpTestServer(QObject* parent)
    : QObject(parent)
    , m_server(this)
{
    // The connection is made in the constructor, so it exists before listen() can accept anyone.
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
}

bool HttpTestServer::listen()
{
    // No port is given, so the system picks a free one; url() reads it back from serverPort().
    return m_server.listen(QHostAddress::LocalHost);
}

QString HttpTestServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void HttpTestServer::onConnection()
{
    // One newConnection signal can stand for several queued sockets, so the loop drains them until
    // nextPendingConnection returns null.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // With the server as parent, a socket that never disconnects is still deleted with the
        // server.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Any partial request left in the buffer is dropped. deleteLater is used because the
            // socket is still emitting disconnected at this point.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::onData(QTcpSocket* socket)
{
    // operator[] creates an empty buffer for a socket's first data.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may hold several requests, or the tail of one and the start of the next, so the
    // loop parses until a request is incomplete.
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        // The lines are split on "\n" alone; trimmed() removes the "\r". Header names are
        // lower-cased, and lines with no colon, or a colon in first place, are ignored.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (int index = 1; index < lines.size(); ++index) {
            const int colon = lines.at(index).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(index).left(colon).trimmed().toLower(),
                                       lines.at(index).mid(colon + 1).trimmed());
        }
        // A missing Content-Length means an empty body. With the header ending at offset 100 and a
        // length of 5, the request needs 109 bytes (100 + 4 + 5).
        const qint64 length = request.headers.value("content-length", "0").toLongLong();
        // With the body incomplete, the header is parsed again on the next read; nothing is kept
        // between reads but the raw bytes.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, int(length));
        buffer.remove(0, int(headerEnd + 4 + length));
        m_requests.append(request);
        answer(socket, request);
    }
}

void HttpTestServer::answer(QTcpSocket* socket, const Request& request)
{
    // The expected header is "Basic " plus the Base64 of "user:password". The request was already
    // recorded, so rejected requests also appear in requests(). The 401 has zero length, so the
    // client can retry on the same connection.
    if (!m_credentials.isEmpty() &&
        request.headers.value("authorization") != "Basic " + m_credentials.toBase64()) {
        socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\n"
                      "Content-Length: 0\r\n\r\n");
        return;
    }
    qint64 first = 0;
    qint64 last = 0;
    // Ranges are honoured only with status 200. A missing or unusable Range header falls through
    // to the full answer.
    if (m_ranges && m_status == 200 && range(request, &first, &last)) {
        // With a 1000-byte payload and "bytes=100-199", this sends mid(100, 100) with
        // "Content-Range: bytes 100-199/1000".
        const QByteArray part = m_payload.mid(int(first), int(last - first + 1));
        socket->write("HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Range: bytes " +
                      QByteArray::number(first) + "-" + QByteArray::number(last) + "/" +
                      QByteArray::number(m_payload.size()) +
                      "\r\nContent-Length: " + QByteArray::number(part.size()) + "\r\n\r\n" + part);
        return;
    }
    // The reason phrase is "Answer" whatever the status code.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_status) + " Answer\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    if (m_ranges)
        head += "Accept-Ranges: bytes\r\n";
    // Without a length, "Connection: close" plus the disconnect after the payload is what tells
    // the client where the body ends.
    if (m_sendLength)
        head += "Content-Length: " + QByteArray::number(m_payload.size()) + "\r\n";
    else
        head += "Connection: close\r\n";
    socket->write(head + "\r\n");
    // A stall sends only the first m_stallAfter bytes and leaves the connection open, so the
    // client waits for the rest; it never disconnects, even without a length.
    if (m_stallAfter >= 0) {
        socket->write(m_payload.left(int(m_stallAfter)));
        return;
    }
    socket->write(m_payload);
    if (!m_sendLength)
        socket->disconnectFromHost();
}

// Only one "bytes=first-last" or "bytes=first-" range is accepted. "bytes=-500" fails on the empty
// first bound, and "0-1,5-6" splits into three parts and fails too. For a 1000-byte payload,
// "bytes=900-" gives 900 to 999.
bool HttpTestServer::range(const Request& request, qint64* first, qint64* last) const
{
    const QByteArray header = request.headers.value("range");
    if (!header.startsWith("bytes="))
        return false;
    const QList<QByteArray> bounds = header.mid(6).split('-');
    if (bounds.size() != 2)
        return false;
    bool ok = false;
    *first = bounds.at(0).toLongLong(&ok);
    if (!ok || *first < 0 || *first >= m_payload.size())
        return false;
    *last = bounds.at(1).isEmpty() ? m_payload.size() - 1 : bounds.at(1).toLongLong(&ok);
    // A last bound past the end is rejected rather than clamped, so the caller sends the full
    // payload.
    return ok && *last >= *first && *last < m_payload.size();
}
