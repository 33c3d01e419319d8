/*
 * A minimal HTTP/1.1 server on loopback for the test page. Each connection's bytes build up in a
 * socket property until the headers and the Content-Length body are complete. Then one request is
 * answered and the connection is closed. Steps queued by enqueue go out one per GET /next, and
 * bodies POSTed to /report join the report list that takeReport scans. takeReport runs the Qt
 * event loop through QTest::qWait, which is what lets handle serve the page while the test waits.
 */
#include "PageServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <ctime>

namespace
{

const QByteArray kHeaderEnd = "\r\n\r\n";

int contentLength(const QByteArray& head)
{
    // Header names are compared case-insensitively; a head without Content-Length means no body,
    // 0.
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            // toInt gives 0 for a value it can't parse.
            return line.mid(colon + 1).trimmed().toInt();
        }
    }
    return 0;
}

qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds in milliseconds: 12 s and 345678901 ns give 12345.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QByteArray contentType(const QString& file)
{
    // Chosen by the file ending only; anything else goes out as octet-stream.
    if (file.endsWith(QLatin1String(".js")) || file.endsWith(QLatin1String(".mjs")))
        return "text/javascript";
    if (file.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (file.endsWith(QLatin1String(".json")) || file.endsWith(QLatin1String(".map")))
        return "application/json";
    return "application/octet-stream";
}

} // namespace

PageServer::PageServer(const QString& pagePath, QObject* parent)
    : QObject(parent)
    , m_pagePath(pagePath)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &PageServer::onNewConnection);
}

bool PageServer::listen()
{
    // Port 0 lets the system choose a free port, which port() reads after listen succeeds.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 PageServer::port() const
{
    return m_server->serverPort();
}

void PageServer::enqueue(const QJsonObject& step)
{
    m_steps.enqueue(step);
}

void PageServer::serveFolder(const QByteArray& prefix, const QString& folder)
{
    m_folderPrefix = prefix;
    // Made absolute so that serveFile can compare cleaned paths against it.
    m_folder = QDir(folder).absolutePath();
}

bool PageServer::serveFile(QTcpSocket* socket, const QByteArray& path)
{
    if (m_folder.isEmpty() || !path.startsWith(m_folderPrefix))
        return false;
    // The query string is dropped: /dist/app.js?v=1 under the prefix /dist/ gives app.js.
    const QString relative = QString::fromUtf8(path.mid(m_folderPrefix.size()).split('?').value(0));
    // cleanPath folds ".." segments, so a path that climbs out of the folder no longer starts with
    // the folder and a slash, and the next check refuses it.
    const QString file = QDir::cleanPath(m_folder + QLatin1Char('/') + relative);
    QFile content(file);
    // Directories and unreadable files are refused too, and handle answers them with 404.
    if (!file.startsWith(m_folder + QLatin1Char('/')) || !QFileInfo(file).isFile() ||
        !content.open(QIODevice::ReadOnly))
        return false;
    answer(socket, 200, contentType(file), content.readAll());
    return true;
}

void PageServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Each readyRead parses the whole request again from the saved buffer; the socket deletes
        // itself once it is disconnected.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void PageServer::handle(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const int headerEnd = buffer.indexOf(kHeaderEnd);
    // Keeps waiting while the head or body is incomplete: a head ending at 100 with Content-Length
    // 20 needs 124 bytes, the 4 being the blank line.
    if (headerEnd < 0 || buffer.size() < headerEnd + 4 + contentLength(buffer.left(headerEnd))) {
        socket->setProperty("buffer", buffer);
        return;
    }
    // Cleared because each connection carries one request before answer closes it.
    socket->setProperty("buffer", QByteArray());
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.value(1);
    const QByteArray body = buffer.mid(headerEnd + 4);
    // Matched by prefix, so /page.html with a query string still gets the page; the other paths
    // must match exactly.
    if (path.startsWith("/page.html")) {
        QFile page(m_pagePath);
        page.open(QIODevice::ReadOnly);
        answer(socket, 200, "text/html; charset=utf-8", page.readAll());
    } else if (path == "/next") {
        if (m_steps.isEmpty()) {
            // 204 tells the page that no step is waiting yet.
            answer(socket, 204, "text/plain", QByteArray());
        } else {
            answer(socket, 200, "application/json",
                   QJsonDocument(m_steps.dequeue()).toJson(QJsonDocument::Compact));
        }
    } else if (path == "/clock") {
        // The monotonic clock the test stream stamps its pictures with, for a page to relate its own
        // clock to.
        answer(socket, 200, "text/plain", QByteArray::number(monotonicMs()));
    } else if (path == "/report") {
        // A body that is not a JSON object is stored as an empty object.
        m_reports.append(QJsonDocument::fromJson(body).object());
        answer(socket, 200, "text/plain", "ok");
    } else if (!serveFile(socket, path)) {
        answer(socket, 404, "text/plain", "not found");
    }
}

void PageServer::answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body)
{
    // Only the three statuses used here get their own reason; any other would read Not Found.
    const QByteArray reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Not Found";
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: " + type + "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket->write(response);
    // Closes after every answer, as its Connection: close header says.
    socket->disconnectFromHost();
}

QJsonObject PageServer::takeReport(const QString& kind, const QJsonObject& step, int timeoutMs, int pollMs)
{
    enqueue(step);
    QDeadlineTimer deadline(timeoutMs);
    QJsonObject found;
    // Scans from the first untaken report; the loop ends on a match, or when the deadline passes
    // before the next report arrives.
    for (int index = m_reportsTaken; found.isEmpty(); ++index) {
        // qWait runs the event loop, so the page's requests are served meanwhile.
        while (index >= m_reports.size() && !deadline.hasExpired())
            QTest::qWait(pollMs);
        if (index >= m_reports.size())
            break;
        if (m_reports.at(index).value(QStringLiteral("kind")).toString() == kind)
            found = m_reports.at(index);
    }
    // Marks every report received so far as taken, including reports of other kinds before and
    // after the match.
    skipReports();
    return found.value(QStringLiteral("data")).toObject();
}
