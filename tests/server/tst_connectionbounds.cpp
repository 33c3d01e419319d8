#include "protocol/WebSocket.h"
#include "server/Connection.h"
#include "server/MediaGate.h"
#include "server/OriginPolicy.h"
#include "server/WebServer.h"
#include "tests/support/PageCodec.h"
#include "tests/support/PageFrame.h"
#include "tests/support/PageHttpClient.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/WebServerInspector.h"
#include "video/MediaFrame.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Short enough for fast tests, long enough that a loaded machine still tells them apart.
constexpr int kBoundMs = 300;
constexpr int kClosedWithinMs = 5000;

ServerDurations shortBounds()
{
    ServerDurations durations;
    durations.idleAfterConnectMs = kBoundMs;
    durations.headCompleteMs = kBoundMs;
    durations.bodyProgressMs = kBoundMs;
    return durations;
}

QByteArray versionPost(const QByteArray& uuid)
{
    const QByteArray body =
        "{\"cmd\":\"window.getLocalServiceVersion\",\"uuid\":\"" + uuid + "\",\"sequence\":\"1\"}";
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// Debug lines that match a pattern, counted while it lives.
class LogCounter
{
public:
    explicit LogCounter(const QString& pattern)
    {
        s_pattern = QRegularExpression(pattern);
        s_count = 0;
        s_previous = qInstallMessageHandler(&LogCounter::handle);
    }
    ~LogCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_pattern.match(text).hasMatch())
            ++s_count;
        s_previous(type, context, text);
    }
    static inline QRegularExpression s_pattern;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

// A client socket on the raw descriptor, for what QTcpSocket does not do: connects that the
// server has not accepted yet, and shutting down one direction.
class RawClient
{
public:
    explicit RawClient(quint16 port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // A connect the server never takes fails in time instead of after the kernel's retries.
        const timeval connectWait{2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &connectWait, sizeof connectWait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected =
            m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isConnected() const { return m_connected; }
    bool send(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    }
    void shutdownSending() { ::shutdown(m_fd, SHUT_WR); }
    // Sends without waiting; false when the peer takes no more for now.
    bool sendNow(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT) > 0;
    }

    // Sends all of bytes while serving this thread's events; false once the peer has closed.
    bool sendServing(const QByteArray& bytes, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        qint64 sent = 0;
        while (sent < bytes.size() && !deadline.hasExpired()) {
            const ssize_t written = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                                           MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written > 0) {
                sent += written;
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            QTest::qWait(1);
        }
        return sent == bytes.size();
    }
    // Serves this thread's events until bytes holding text arrived; what arrived.
    QByteArray readUntil(const QByteArray& text, int timeoutMs)
    {
        QByteArray received;
        QDeadlineTimer deadline(timeoutMs);
        while (!received.contains(text) && !deadline.hasExpired()) {
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                received.append(buffer, int(got));
            else if (got == 0)
                break;
            else
                QTest::qWait(2);
        }
        return received;
    }

    // Serves this thread's events until the server closes the connection, reading at least once;
    // what it sent.
    QByteArray readUntilClosed(int timeoutMs, bool* closed)
    {
        QByteArray received;
        QDeadlineTimer deadline(timeoutMs);
        *closed = false;
        for (;;) {
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received.append(buffer, int(got));
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                *closed = true;
                break;
            }
            if (deadline.hasExpired())
                break;
            QTest::qWait(2);
        }
        return received;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

QByteArray upgradeHead(const QByteArray& origin)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n") + "\r\n";
}

QByteArray pollPost(const QByteArray& origin, const QByteArray& session)
{
    const QByteArray poll = "{\"cmd\":\"system.get\",\"uuid\":\"" + session + "\"}";
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n") +
           "Content-Length: " + QByteArray::number(poll.size()) + "\r\n\r\n" + poll;
}

// A binary media frame as the service builds it: video of cell 0, its sequence number as timestamp.
QByteArray videoFrame(qint64 sequence, bool key, int payloadBytes)
{
    const QByteArray payload(payloadBytes, 'v');
    const VC_MediaPacket packet{0,  VC_MEDIA_VIDEO,      VC_FORMAT_H264, key, sequence,
                                -1, payload.constData(), payload.size()};
    return MediaFrame::encode(&packet);
}

// The frames a server sent, taken from the front of bytes as far as they are complete.
struct ServerFrame {
    quint8 opcode = 0;
    QByteArray payload;
};
QList<ServerFrame> takeFrames(QByteArray& bytes)
{
    QList<ServerFrame> frames;
    for (;;) {
        if (bytes.size() < 2)
            return frames;
        const quint8 marker = quint8(bytes.at(1)) & 0x7F;
        const int extra = marker == 126 ? 2 : marker == 127 ? 8 : 0;
        if (bytes.size() < 2 + extra)
            return frames;
        quint64 length = marker;
        if (extra > 0) {
            length = 0;
            for (int i = 0; i < extra; ++i)
                length = (length << 8) | quint8(bytes.at(2 + i));
        }
        if (quint64(bytes.size()) < 2 + extra + length)
            return frames;
        frames.append({quint8(quint8(bytes.at(0)) & 0x0F), bytes.mid(2 + extra, int(length))});
        bytes.remove(0, 2 + extra + int(length));
    }
}

qint64 sequenceOf(const QByteArray& media)
{
    const std::optional<MediaFrame::Header> header = MediaFrame::decode(media);
    return header ? header->timestampUs : -1;
}

quint8 flagsOf(const QByteArray& media)
{
    const std::optional<MediaFrame::Header> header = MediaFrame::decode(media);
    return header ? header->flags : 0xFF;
}

// New descriptors take the lowest free number; a limit at that number leaves none to take.
rlim_t lowestFreeDescriptor()
{
    const int probe = ::dup(STDIN_FILENO);
    ::close(probe);
    return rlim_t(probe);
}

} // namespace

class TestConnectionBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void stalledConnectionIsClosed_data();
    void stalledConnectionIsClosed();
    void requestInPieces_data();
    void requestInPieces();
    void webSocketPageOutlivesTheBounds();
    void connectionsPastTheLimitAreClosed();
    void idleSocketsMakeRoomForAPage_data();
    void idleSocketsMakeRoomForAPage();
    void reconnectingIdleSocketsCannotKeepPagesOut_data();
    void reconnectingIdleSocketsCannotKeepPagesOut();
    void acceptingResumesAfterRunningOutOfDescriptors();
    void burstOfConnectsIsAccepted();
    void bytesAfterAWaitingRequestAreNotHoarded();
    void commandWhoseReplyGoesElsewhereIsAnsweredEmptyAtTheBound();
    void halfClosedClientGetsItsAnswer_data();
    void halfClosedClientGetsItsAnswer();
    void pageThatNeverReadsIsClosedAtTheUnsentBound();
    void pageThatStopsReadingGetsMediaDroppedToTheNextKeyFrame();
    void originPastItsPlacesIsRefusedWith503_data();
    void originPastItsPlacesIsRefusedWith503();
    void originPlacesAtTheRealBound();

private:
    quint16 start(const ServerDurations& durations);
    WebServerInspector inspect() const { return WebServerInspector(*m_server); }

    QTemporaryDir m_dir;
    std::unique_ptr<ServerFixture> m_stack;
    WebServer* m_server = nullptr;
};

void TestConnectionBounds::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath("local-config.json").toUtf8());
    qputenv("USERPROFILE", m_dir.path().toUtf8());
}

void TestConnectionBounds::cleanup()
{
    m_server = nullptr;
    m_stack.reset();
}

quint16 TestConnectionBounds::start(const ServerDurations& durations)
{
    m_stack = std::make_unique<ServerFixture>(durations);
    m_server = &m_stack->server;
    return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
}

void TestConnectionBounds::stalledConnectionIsClosed_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing after connecting") << QByteArray();
    QTest::newRow("half a head") << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-");
    QTest::newRow("body stops") << QByteArray(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n{\"cmd\"");
}

void TestConnectionBounds::stalledConnectionIsClosed()
{
    QFETCH(QByteArray, sent);
    const quint16 port = start(shortBounds());
    RawClient client(port);
    QVERIFY(client.isConnected());
    if (!sent.isEmpty())
        QVERIFY(client.send(sent));
    QTRY_COMPARE(inspect().connectionCount(), 1);
    bool closed = false;
    QCOMPARE(client.readUntilClosed(kClosedWithinMs, &closed), QByteArray());
    QVERIFY(closed);
    QTRY_COMPARE(inspect().connectionCount(), 0);
    QVERIFY(inspect().registeredUuids().isEmpty());
}

// The head has one bound from its first byte; the body only has to keep moving.
void TestConnectionBounds::requestInPieces_data()
{
    QTest::addColumn<bool>("piecesInHead");
    QTest::addColumn<bool>("served");
    QTest::newRow("body moving longer than its bound") << false << true;
    QTest::newRow("head taking longer than its bound") << true << false;
}

void TestConnectionBounds::requestInPieces()
{
    QFETCH(bool, piecesInHead);
    QFETCH(bool, served);
    const quint16 port = start(shortBounds());
    const QByteArray request = versionPost("{u}");
    const int headEnd = request.indexOf("\r\n\r\n") + 4;
    const int from = piecesInHead ? 0 : headEnd;
    const int to = piecesInHead ? headEnd : request.size();
    constexpr int kPieces = 8;
    RawClient client(port);
    QVERIFY(client.isConnected());
    if (!piecesInHead)
        QVERIFY(client.send(request.left(headEnd)));
    // Eight pieces a third of the bound apart: each gap is short, all of them together are not.
    const int pieceSize = (to - from + kPieces - 1) / kPieces;
    for (int at = from; at < to; at += pieceSize) {
        if (!client.send(request.mid(at, qMin(pieceSize, to - at))))
            break;
        QTest::qWait(kBoundMs / 3);
    }
    if (piecesInHead)
        client.send(request.mid(headEnd));
    bool closed = false;
    const QByteArray answer = client.readUntilClosed(kClosedWithinMs, &closed);
    QVERIFY(closed);
    QCOMPARE(answer.contains("\"localServiceVersion\""), served);
}

void TestConnectionBounds::webSocketPageOutlivesTheBounds()
{
    const quint16 port = start(shortBounds());
    Net::WebSocket page(nullptr);
    QList<QByteArray> messages;
    connect(&page, &Net::WebSocket::newMessage, this, [&messages](QByteArray msg) { messages << msg; });
    page.open(QStringLiteral("127.0.0.1"), port, "/");
    QVERIFY(page.waitForConnected());
    QTest::qWait(3 * kBoundMs);
    QCOMPARE(page.state(), Net::WebSocket::Open);
    page.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}"));
    QTRY_COMPARE(messages.size(), 1);
    QVERIFY(messages.first().contains("\"version\":\"1.0\""));
}

// Full of pages (every connection sent its request head): a new connection is refused.
void TestConnectionBounds::connectionsPastTheLimitAreClosed()
{
    ServerDurations durations;
    durations.maxConnections = 3;
    const quint16 port = start(durations);
    LogCounter refusals(QStringLiteral("connection limit reached"));
    std::vector<std::unique_ptr<Net::WebSocket>> admitted;
    for (int i = 0; i < durations.maxConnections; ++i) {
        admitted.push_back(std::make_unique<Net::WebSocket>(nullptr));
        admitted.back()->open(QStringLiteral("127.0.0.1"), port, "/");
        QVERIFY(admitted.back()->waitForConnected());
    }
    QTRY_COMPARE(inspect().connectionCount(), durations.maxConnections);

    // A burst past the limit: each closed at once, one line for all of them.
    for (int i = 0; i < 3; ++i) {
        RawClient refused(port);
        QVERIFY(refused.isConnected());
        bool closed = false;
        QCOMPARE(refused.readUntilClosed(kClosedWithinMs, &closed), QByteArray());
        QVERIFY(closed);
    }
    QCOMPARE(refusals.count(), 1);
    QCOMPARE(inspect().connectionCount(), durations.maxConnections);

    // Once one has gone, a page is served again.
    admitted.front().reset();
    QTRY_COMPARE(inspect().connectionCount(), durations.maxConnections - 1);
    Net::WebSocket page(nullptr);
    page.open(QStringLiteral("127.0.0.1"), port, "/");
    QVERIFY(page.waitForConnected());
    QCOMPARE(inspect().connectionCount(), durations.maxConnections);
}

namespace
{

// Bounds small enough for a test: rows where the bound of connections without a request fills
// first, and where the overall limit does.
void addIdleBoundRows()
{
    QTest::addColumn<int>("maxWithoutHead");
    QTest::addColumn<int>("maxConnections");
    QTest::newRow("bound of connections without a request") << 3 << 20;
    QTest::newRow("connection limit") << 50 << 3;
}

// A WebSocket page connects and gets its connect reply; false when it does not.
bool pageIsServed(quint16 port)
{
    RawClient page(port);
    return page.isConnected() && page.send(upgradeHead("https://app.example")) &&
           page.readUntil("\r\n\r\n", kClosedWithinMs).startsWith("HTTP/1.1 101") &&
           page.send(PageFrame::masked(0x1, R"({"cmd":"system.webconnect"})")) &&
           page.readUntil("\"errorCode\":0", kClosedWithinMs).contains("\"errorCode\":0");
}

} // namespace

void TestConnectionBounds::idleSocketsMakeRoomForAPage_data()
{
    addIdleBoundRows();
}

// The service full of sockets that sent nothing: the oldest of them is closed for each newcomer,
// with one log line for the burst, and a page gets in.
void TestConnectionBounds::idleSocketsMakeRoomForAPage()
{
    QFETCH(int, maxWithoutHead);
    QFETCH(int, maxConnections);
    ServerDurations durations;
    durations.maxConnectionsWithoutHead = maxWithoutHead;
    durations.maxConnections = maxConnections;
    const int idleCount = qMin(maxWithoutHead, maxConnections);
    const quint16 port = start(durations);
    LogCounter roomLines(QStringLiteral("closing the oldest connections that sent no request"));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < idleCount; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        QVERIFY(idle.back()->isConnected());
        QTRY_COMPARE(inspect().connectionCount(), i + 1);
    }
    QCOMPARE(roomLines.count(), 0);

    // A burst of more idle sockets, then a page: each newcomer closes the oldest idle socket.
    constexpr int kMore = 3;
    for (int i = 0; i < kMore; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        QVERIFY(idle.back()->isConnected());
    }
    QVERIFY(pageIsServed(port));
    for (size_t i = 0; i < idle.size(); ++i) {
        const bool oldest = i < size_t(kMore + 1);
        bool closed = false;
        idle[i]->readUntilClosed(oldest ? kClosedWithinMs : 0, &closed);
        QVERIFY2(closed == oldest,
                 qPrintable(QStringLiteral("idle socket %1 of %2").arg(i).arg(idle.size())));
    }
    QCOMPARE(roomLines.count(), 1);
    QVERIFY(inspect().connectionCount() <= maxConnections);
}

void TestConnectionBounds::reconnectingIdleSocketsCannotKeepPagesOut_data()
{
    addIdleBoundRows();
}

// A program that keeps the service full of fresh idle sockets, reconnecting as they are closed:
// every page that tries meanwhile is served.
void TestConnectionBounds::reconnectingIdleSocketsCannotKeepPagesOut()
{
    QFETCH(int, maxWithoutHead);
    QFETCH(int, maxConnections);
    ServerDurations durations;
    durations.maxConnectionsWithoutHead = maxWithoutHead;
    durations.maxConnections = maxConnections;
    const quint16 port = start(durations);
    constexpr int kRounds = 6;
    const int burst = qMin(maxWithoutHead, maxConnections) + 2;
    std::vector<std::unique_ptr<RawClient>> idle;
    int served = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Reconnect whatever the service closed, and more.
        idle.erase(std::remove_if(idle.begin(), idle.end(),
                                  [](const std::unique_ptr<RawClient>& client) {
                                      bool closed = false;
                                      client->readUntilClosed(0, &closed);
                                      return closed;
                                  }),
                   idle.end());
        for (int i = 0; i < burst; ++i)
            idle.push_back(std::make_unique<RawClient>(port));
        QTest::qWait(10);
        served += pageIsServed(port) ? 1 : 0;
    }
    QCOMPARE(served, kRounds);
}

void TestConnectionBounds::acceptingResumesAfterRunningOutOfDescriptors()
{
    const quint16 port = start(ServerDurations());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        QVERIFY(clients.back()->isConnected());
    }
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit exhausted = saved;
    exhausted.rlim_cur = lowestFreeDescriptor();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    QTest::qWait(3 * WebServer::kAcceptRetryMs);
    const int acceptedWhileOut = inspect().connectionCount();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QCOMPARE(acceptedWhileOut, 0);
    QTRY_COMPARE(inspect().connectionCount(), 3);
}

void TestConnectionBounds::burstOfConnectsIsAccepted()
{
    constexpr int kBurst = 500;
    // Well under a second of waiting: the kernel retries a dropped connect after a second.
    constexpr int kAcceptedWithinMs = 800;
    const quint16 port = start(ServerDurations());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kBurst; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        QVERIFY(clients.back()->isConnected());
    }
    QTRY_COMPARE_WITH_TIMEOUT(inspect().connectionCount(), kBurst, kAcceptedWithinMs);
}

// While a poll is held, the server stops reading its connection once its read buffer is full:
// the sender meets back-pressure instead of filling the server's memory.
void TestConnectionBounds::bytesAfterAWaitingRequestAreNotHoarded()
{
    // Far above what the kernel's buffers on both sides and the read buffer take together.
    constexpr qint64 kHoardedIfPast = 64 * 1024 * 1024;
    ServerDurations durations;
    durations.pollHoldMs = 60000;
    const quint16 port = start(durations);
    const QByteArray poll = "{\"cmd\":\"system.get\",\"uuid\":\"{held}\"}";
    RawClient client(port);
    QVERIFY(client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        QByteArray::number(poll.size()) + "\r\n\r\n" + poll));
    QTRY_VERIFY(inspect().pendingPollSessions().contains("{held}"));
    const QByteArray chunk(64 * 1024, 'x');
    qint64 sent = 0;
    int refusals = 0;
    while (sent < kHoardedIfPast && refusals < 50) {
        if (client.sendNow(chunk)) {
            sent += chunk.size();
            refusals = 0;
            continue;
        }
        ++refusals;
        QTest::qWait(2);
    }
    QVERIFY2(sent < kHoardedIfPast, QByteArray::number(sent).constData());
}

// A point list whose reply finds its uuid taken over by a later request of the page: the waiting
// request is answered with the empty text when its wait runs out, not before.
void TestConnectionBounds::commandWhoseReplyGoesElsewhereIsAnsweredEmptyAtTheBound()
{
    if (!QFile::exists(QCoreApplication::applicationDirPath() + "/libslf.so"))
        QSKIP("the stand-in SLF library is not built");
    const QString fifo = m_dir.filePath("slow.slf");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The point list may only read files of a configured folder.
    QFile config(m_dir.filePath("local-config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        QJsonDocument(QJsonObject{{"localConfig", QJsonObject{{"downloadPath", m_dir.path()}}}}).toJson());
    config.close();
    ServerDurations durations;
    durations.answerWaitMs = 5 * kBoundMs;
    const quint16 port = start(durations);
    const QByteArray pointList = QJsonDocument(QJsonObject{{"cmd", "video.getSlfPointList"},
                                                           {"uuid", "{u}"},
                                                           {"sequence", "p"},
                                                           {"filePath", fifo}})
                                     .toJson(QJsonDocument::Compact);
    RawClient waiting(port);
    QVERIFY(waiting.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         QByteArray::number(pointList.size()) + "\r\n\r\n" + pointList));
    QTRY_VERIFY(inspect().registeredUuids().contains("{u}"));
    RawClient later(port);
    QVERIFY(later.send(versionPost("{u}")));
    bool closed = false;
    QVERIFY(later.readUntilClosed(kClosedWithinMs, &closed).contains("\"localServiceVersion\""));
    QVERIFY(!inspect().registeredUuids().contains("{u}"));
    QCOMPARE(waiting.readUntilClosed(0, &closed), QByteArray());
    QVERIFY(!closed);

    // The job ends now; its reply has nobody left under the uuid.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
    QVERIFY(writer >= 0);
    QCOMPARE(::write(writer, "SLF1\n", 5), ssize_t(5));
    ::close(writer);
    const QByteArray raw = waiting.readUntilClosed(kClosedWithinMs, &closed);
    QVERIFY(closed);
    PageHttpClient::Response response;
    QVERIFY(PageHttpClient::parse(raw, &response));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray());
    QTRY_COMPARE(inspect().connectionCount(), 0);
}

void TestConnectionBounds::halfClosedClientGetsItsAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("answerHas");

    QTest::newRow("text road") << versionPost("{u}") << false << "\"localServiceVersion\"";
    QByteArray http10 = versionPost("{u}");
    QTest::newRow("text road, HTTP/1.0")
        << http10.replace("HTTP/1.1", "HTTP/1.0") << false << "\"localServiceVersion\"";
    const QString encoded = PageCodec::encodeCommand(
        "{\"cmd\":\"window.getLocalServiceVersion\",\"uuid\":\"{u}\",\"sequence\":\"1\"}");
    QTest::newRow("image road") << "GET /?&sequence=h&isLast=true&data=" + encoded.toLatin1() +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                << true << "\"localServiceVersion\"";
    const QByteArray poll = "{\"cmd\":\"system.get\",\"uuid\":\"{held}\"}";
    QTest::newRow("held poll") << "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                      QByteArray::number(poll.size()) + "\r\n\r\n" + poll
                               << false << "timeout";
}

// The request and the end of the client's sending side arrive together.
void TestConnectionBounds::halfClosedClientGetsItsAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, picture);
    QFETCH(QString, answerHas);
    ServerDurations durations;
    durations.pollHoldMs = kBoundMs;
    const quint16 port = start(durations);
    RawClient client(port);
    QVERIFY(client.isConnected());
    QVERIFY(client.send(request));
    client.shutdownSending();
    bool closed = false;
    const QByteArray raw = client.readUntilClosed(kClosedWithinMs, &closed);
    QVERIFY(closed);
    PageHttpClient::Response response;
    QVERIFY2(PageHttpClient::parse(raw, &response), raw.constData());
    const QString answer =
        picture ? PageCodec::decodePicture(response.body) : QString::fromUtf8(response.body);
    QVERIFY2(answer.contains(answerHas), qPrintable(answer));
    QTRY_COMPARE(inspect().connectionCount(), 0);
}

// A page that sends commands with a large sequence and never reads the replies: the replies pile up
// until the bound, then the page is closed, once, and another page is still served.
void TestConnectionBounds::pageThatNeverReadsIsClosedAtTheUnsentBound()
{
    constexpr int kCommands = 30;
    const QByteArray sequence(1000 * 1000, 's');
    const quint16 port = start(ServerDurations());
    LogCounter closings(QStringLiteral("page does not read what is sent to it"));
    RawClient page(port, 4096);
    QVERIFY(page.isConnected());
    QVERIFY(page.send(upgradeHead(QByteArray()) + PageFrame::masked(0x1, "{\"cmd\":\"system.webconnect\"}")));
    const QByteArray connected = page.readUntil("\"version\"", kClosedWithinMs);
    const QByteArray uuid =
        QRegularExpression("\"uuid\":\"([^\"]+)\"").match(connected).captured(1).toLatin1();
    QVERIFY(!uuid.isEmpty());
    const QByteArray command =
        PageFrame::masked(0x1, "{\"cmd\":\"window.getLocalServiceVersion\",\"uuid\":\"" + uuid +
                                   "\",\"sequence\":\"" + sequence + "\"}");
    int sent = 0;
    while (sent < kCommands && page.sendServing(command, kClosedWithinMs))
        ++sent;
    QTRY_COMPARE_WITH_TIMEOUT(inspect().connectionCount(), 0, kClosedWithinMs);
    // The replies that fit the bound went out: far fewer than were asked for.
    QVERIFY2(sent * sequence.size() > Connection::kMaxUnsentBytes, QByteArray::number(sent).constData());
    QCOMPARE(closings.count(), 1);
    bool closed = false;
    page.readUntilClosed(kClosedWithinMs, &closed);
    QVERIFY(closed);

    RawClient other(port);
    QVERIFY(other.send(versionPost("{other}")));
    QVERIFY(other.readUntilClosed(kClosedWithinMs, &closed).contains("\"localServiceVersion\""));
}

// A page-mode page that stops reading: pictures are dropped instead of piling up, its replies
// still come, and once it reads again its picture resumes at a key frame marked as after a gap.
void TestConnectionBounds::pageThatStopsReadingGetsMediaDroppedToTheNextKeyFrame()
{
    constexpr int kFrameBytes = 128 * 1024;
    // Far more than the kernel's buffers on both sides and the backlog bound take.
    constexpr int kFrames = 160;
    const quint16 port = start(ServerDurations());
    RawClient page(port, 4096);
    QVERIFY(page.send(upgradeHead(QByteArray()) + PageFrame::masked(0x1, "{\"cmd\":\"system.webconnect\"}")));
    QByteArray received = page.readUntil("\"version\"", kClosedWithinMs);
    const QString uuid = QRegularExpression("\"uuid\":\"([^\"]+)\"").match(received).captured(1);
    QVERIFY(!uuid.isEmpty());
    received.remove(0, received.indexOf("\r\n\r\n") + 4);

    qint64 peak = 0;
    for (int sequence = 0; sequence < kFrames; ++sequence) {
        m_server->sendMedia(uuid, *MediaFrame::frame(videoFrame(sequence, sequence == 0, kFrameBytes)));
        peak = qMax(peak, inspect().unsentBytes(uuid));
    }
    QVERIFY2(peak <= MediaGate::kMaxMediaBacklogBytes + kFrameBytes + MediaGate::kFramingBytes,
             QByteArray::number(peak).constData());
    QVERIFY(page.send(PageFrame::masked(0x1, "{\"cmd\":\"window.getLocalServiceVersion\",\"uuid\":\"" +
                                                 uuid.toUtf8() + "\",\"sequence\":\"during\"}")));

    // The page reads again: everything sent so far arrives, the reply among it.
    QList<ServerFrame> frames;
    const auto readAll = [&](const std::function<bool()>& done) {
        QDeadlineTimer deadline(kClosedWithinMs);
        while (!done() && !deadline.hasExpired()) {
            received += page.readUntil(QByteArray("\x01never"), 20);
            frames += takeFrames(received);
        }
        return done();
    };
    const auto hasReply = [&frames] {
        return std::any_of(frames.cbegin(), frames.cend(), [](const ServerFrame& f) {
            return f.opcode == 0x1 && f.payload.contains("during");
        });
    };
    QVERIFY(readAll([&] { return hasReply() && inspect().unsentBytes(uuid) == 0; }));
    QList<qint64> sequences;
    for (const ServerFrame& frame : frames) {
        if (frame.opcode == 0x2)
            sequences << sequenceOf(frame.payload);
    }
    QVERIFY(!sequences.isEmpty());
    QCOMPARE(sequences.first(), qint64(0));
    QVERIFY2(sequences.size() < kFrames, QByteArray::number(sequences.size()).constData());
    QVERIFY(std::is_sorted(sequences.cbegin(), sequences.cend()));

    // Past the gap a delta frame cannot be decoded: the picture resumes at the next key frame.
    frames.clear();
    m_server->sendMedia(uuid, *MediaFrame::frame(videoFrame(kFrames, false, 16)));
    m_server->sendMedia(uuid, *MediaFrame::frame(videoFrame(kFrames + 1, true, 16)));
    m_server->sendMedia(uuid, *MediaFrame::frame(videoFrame(kFrames + 2, false, 16)));
    QVERIFY(readAll([&frames] { return frames.size() >= 2; }));
    QCOMPARE(frames.size(), 2);
    QCOMPARE(sequenceOf(frames.at(0).payload), qint64(kFrames + 1));
    QCOMPARE(flagsOf(frames.at(0).payload),
             quint8(MediaFrame::kFlagKeyFrame | MediaFrame::kFlagDiscontinuity));
    QCOMPARE(sequenceOf(frames.at(1).payload), qint64(kFrames + 2));
    QCOMPARE(flagsOf(frames.at(1).payload), quint8(0));
    QCOMPARE(inspect().connectionCount(), 1);
}

void TestConnectionBounds::originPastItsPlacesIsRefusedWith503_data()
{
    QTest::addColumn<bool>("heldPolls");
    QTest::addColumn<QByteArray>("origin");
    QTest::newRow("WebSocket pages of one origin") << false << QByteArray("https://flood.example");
    QTest::newRow("held polls of one origin") << true << QByteArray("https://flood.example");
    QTest::newRow("WebSocket pages without an origin") << false << QByteArray();
}

void TestConnectionBounds::originPastItsPlacesIsRefusedWith503()
{
    QFETCH(bool, heldPolls);
    QFETCH(QByteArray, origin);
    ServerDurations durations;
    durations.maxConnectionsPerOrigin = 3;
    const quint16 port = start(durations);
    LogCounter refusals(QStringLiteral("connection limit of one origin reached"));
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < durations.maxConnectionsPerOrigin; ++i) {
        holders.push_back(std::make_unique<RawClient>(port));
        if (heldPolls) {
            QVERIFY(holders.back()->send(pollPost(origin, "{s" + QByteArray::number(i) + "}")));
        } else {
            QVERIFY(holders.back()->send(upgradeHead(origin)));
            QVERIFY(holders.back()->readUntil("\r\n\r\n", kClosedWithinMs).startsWith("HTTP/1.1 101"));
        }
    }
    if (heldPolls)
        QTRY_COMPARE(inspect().pendingPollSessions().size(), durations.maxConnectionsPerOrigin);

    // Past its places the origin is refused, as a page and as a request; one line for the burst.
    for (const QByteArray& request :
         {upgradeHead(origin),
          versionPost("{u}").replace("Host: 127.0.0.1\r\n",
                                     origin.isEmpty() ? QByteArray("Host: 127.0.0.1\r\n")
                                                      : "Host: 127.0.0.1\r\nOrigin: " + origin + "\r\n")}) {
        RawClient refused(port);
        QVERIFY(refused.send(request));
        bool closed = false;
        const QByteArray answer = refused.readUntilClosed(kClosedWithinMs, &closed);
        PageHttpClient::Response response;
        QVERIFY2(PageHttpClient::parse(answer, &response), answer.constData());
        QCOMPARE(response.status, 503);
        QCOMPARE(response.body, QByteArray("too-many-connections"));
        QVERIFY(closed);
    }
    QCOMPARE(refusals.count(), 1);

    // Other origins are served meanwhile.
    const QByteArray other = origin.isEmpty() ? QByteArray("https://app.example") : QByteArray();
    RawClient page(port);
    QVERIFY(page.send(upgradeHead(other)));
    QVERIFY(page.readUntil("\r\n\r\n", kClosedWithinMs).startsWith("HTTP/1.1 101"));

    // A held poll keeps its place until it is answered, even after its sender has gone.
    if (heldPolls)
        return;
    // A place given back is taken again.
    holders.front().reset();
    QTRY_COMPARE(inspect().connectionCount(), durations.maxConnectionsPerOrigin);
    RawClient again(port);
    QVERIFY(again.send(upgradeHead(origin)));
    QVERIFY(again.readUntil("\r\n\r\n", kClosedWithinMs).startsWith("HTTP/1.1 101"));
}

void TestConnectionBounds::originPlacesAtTheRealBound()
{
    const int places = ServerDurations::kMaxConnectionsPerOrigin;
    QVERIFY(places * 4 <= ServerDurations::kMaxConnections);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(2 * places + 100))
        QSKIP("the descriptor limit is too low for this test");
    const quint16 port = start(ServerDurations());
    std::vector<std::unique_ptr<RawClient>> pages;
    for (int i = 0; i < places + 1; ++i) {
        pages.push_back(std::make_unique<RawClient>(port));
        QVERIFY(pages.back()->send(upgradeHead("https://flood.example")));
    }
    int upgraded = 0;
    int refused = 0;
    for (auto& page : pages) {
        const QByteArray head = page->readUntil("\r\n\r\n", kClosedWithinMs);
        upgraded += head.startsWith("HTTP/1.1 101") ? 1 : 0;
        refused += head.startsWith("HTTP/1.1 503") ? 1 : 0;
    }
    QCOMPARE(upgraded, places);
    QCOMPARE(refused, 1);
    RawClient other(port);
    QVERIFY(other.send(upgradeHead("https://other.example")));
    QVERIFY(other.readUntil("\r\n\r\n", kClosedWithinMs).startsWith("HTTP/1.1 101"));
}

QTEST_MAIN(TestConnectionBounds)
#include "tst_connectionbounds.moc"
