/*
 * Plays a browser's single HTTP request against a local port and collects the reply. send writes
 * the head built by requestHead, then sends the body either at once or after an interim 100 or a
 * timer. A local event loop runs until the answer is whole, the server closes or the deadline
 * fires. After each read, parse runs again from scratch on the whole byte buffer, so the Response
 * fields match all the bytes seen so far.
 */
#include "tests/support/PageHttpClient.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace
{

QByteArray requestHead(const PageHttpClient::Request& request)
{
    QByteArray head = request.method + ' ' + request.target + " HTTP/1.1\r\n";
    bool namesHost = false;
    for (const auto& header : request.headers) {
        head += header.first + ": " + header.second + "\r\n";
        // Host matches in any casing, so a caller's own Host replaces the default instead of
        // doubling it.
        namesHost = namesHost || header.first.compare("Host", Qt::CaseInsensitive) == 0;
    }
    if (!namesHost)
        head += "Host: 127.0.0.1\r\n";
    // An empty POST still gets "Content-Length: 0", while a GET without a body gets no length at
    // all.
    if (!request.body.isEmpty() || request.method == "POST")
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    if (request.expectContinue)
        head += "Expect: 100-continue\r\n";
    return head + "\r\n";
}

// Reads a chunked body from the front of bytes; false while incomplete.
bool readChunked(const QByteArray& bytes, QByteArray* body)
{
    int pos = 0;
    body->clear();
    for (;;) {
        const int lineEnd = bytes.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        // The size line is hex and may carry ";" extensions: "1a;x=y" gives 26.
        const int size = bytes.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toInt(&ok, 16);
        if (!ok)
            return false;
        pos = lineEnd + 2;
        // After the final "0" line, the body is complete only once the blank line that ends the
        // trailers has arrived. Searching from pos - 2 lets "0\r\n\r\n" match when there are no
        // trailers.
        if (size == 0)
            return bytes.indexOf("\r\n\r\n", pos - 2) >= 0;
        if (bytes.size() < pos + size + 2)
            return false;
        body->append(bytes.mid(pos, size));
        pos += size + 2;
    }
}

} // namespace

QByteArray PageHttpClient::Response::header(const QByteArray& name) const
{
    for (const auto& field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

bool PageHttpClient::Response::hasHeader(const QByteArray& name) const
{
    for (const auto& field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool PageHttpClient::parse(const QByteArray& raw, Response* response)
{
    response->interimStatuses.clear();
    response->headers.clear();
    response->body.clear();
    int pos = 0;
    for (;;) {
        const int headEnd = raw.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = raw.mid(pos, headEnd - pos).split('\n');
        response->statusLine = lines.value(0).trimmed();
        // "HTTP/1.1 200 OK" yields 200, taken from the second space-separated word.
        response->status = response->statusLine.split(' ').value(1).toInt();
        pos = headEnd + 4;
        // Each 1xx head is recorded and skipped, and parsing starts again at the next head.
        if (response->status >= 100 && response->status < 200) {
            response->interimStatuses.append(response->status);
            continue;
        }
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                response->headers.append({lines.at(i).left(colon), lines.at(i).mid(colon + 1).trimmed()});
        }
        break;
    }
    const QByteArray rest = raw.mid(pos);
    if (response->header("Transfer-Encoding").contains("chunked"))
        return readChunked(rest, &response->body);
    if (response->hasHeader("Content-Length")) {
        const int length = response->header("Content-Length").toInt();
        response->body = rest.left(length);
        return rest.size() >= length;
    }
    // Without chunking or Content-Length, the bytes alone do not show where the body ends. The
    // result stays incomplete, so only a close or the deadline ends send's wait.
    response->body = rest;
    return false;
}

PageHttpClient::Response PageHttpClient::send(quint16 port, const Request& request)
{
    Response response;
    QTcpSocket socket;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QTimer continueWait;
    continueWait.setSingleShot(true);
    bool bodySent = !request.expectContinue;

    // bodySent keeps the body from being written twice when the 100 and the continueWait timeout
    // both arrive.
    auto sendBody = [&] {
        if (bodySent)
            return;
        bodySent = true;
        socket.write(request.body);
    };
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&continueWait, &QTimer::timeout, &loop, sendBody);
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        socket.write(requestHead(request));
        if (bodySent)
            socket.write(request.body);
        else
            continueWait.start(request.continueWaitMs);
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        response.raw += socket.readAll();
        response.complete = parse(response.raw, &response);
        if (!bodySent && response.interimStatuses.contains(100)) {
            response.bodyAfterContinue = true;
            sendBody();
        }
        // With waitForClose set, the loop keeps running after a complete answer until the server
        // disconnects or the deadline fires.
        if (response.complete && !request.waitForClose)
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        if (socket.bytesAvailable() > 0) {
            response.raw += socket.readAll();
            response.complete = parse(response.raw, &response);
        }
        response.closed = true;
        loop.quit();
    });
    deadline.start(request.timeoutMs);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    loop.exec();
    // A still-open socket is aborted so the connection does not outlive the call.
    if (socket.state() == QAbstractSocket::ConnectedState)
        socket.abort();
    return response;
}

PageHttpClient::Response PageHttpClient::post(quint16 port, const QByteArray& body)
{
    Request request;
    request.body = body;
    return send(port, request);
}

PageHttpClient::Response PageHttpClient::get(quint16 port, const QByteArray& query)
{
    Request request;
    request.method = "GET";
    request.target = "/?" + query;
    return send(port, request);
}
