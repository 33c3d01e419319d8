/*
 * Tests a WebServer over both of its transports, WebSocket and HTTP, under Qt Test. Before every
 * test, init builds a fresh ServerFixture that listens on a local port picked by the OS, using
 * short durations; cleanup destroys it. Tests drive the server through small client helpers.
 * WsPage collects WebSocket messages in arrival order. AsyncRequest runs a blocking HTTP request
 * on its own thread while serveUntil keeps the test thread's event loop turning, so the server on
 * that thread can answer. Replies and events are injected by emitting the fixture dispatcher's
 * messageResponse signal. Server state (registered uuids, per-session event queues, held polls,
 * session expiry) is read back through WebServerInspector.
 */
#include "LocalServiceVersion.h"
#include "dispatch/MessageDispatch.h"
#include "protocol/WebSocket.h"
#include "server/ChallengeCheck.h"
#include "server/WebServer.h"
#include "tests/support/PageCodec.h"
#include "tests/support/PageHttpClient.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/WebServerInspector.h"
#include "video/MediaFrame.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace
{

// Short enough for fast tests, long enough that a loaded machine still tells them apart.
ServerDurations shortDurations()
{
    ServerDurations durations;
    // The tests rely on how these three relate. A held poll is answered "timeout" after 300 ms. A
    // session whose poll has ended is expected to reach Expired about 1000 ms later, well inside
    // QTRY's default five-second wait. An unanswered HTTP command is expected to be closed within
    // 800 ms, far inside AsyncRequest::result's ten seconds.
    durations.pollHoldMs = 300;
    durations.sessionExpiryMs = 1000;
    durations.answerWaitMs = 800;
    return durations;
}

// Text that is not valid JSON, or is not an object, gives an empty QJsonObject. A later
// value(...).toString() then yields an empty string, and the test fails at its comparison instead
// of crashing.
QJsonObject objectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// Compact output has no whitespace, so tests can compare these bytes exactly with what a page
// receives or a poll returns.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The server echoes sequence in its reply, which is how tests match each reply to the command that
// caused it.
QByteArray versionCommand(const QString& uuid, const QString& sequence)
{
    return json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", uuid}, {"sequence", sequence}});
}

// Serves the test thread's events until done() or timeoutMs.
template <typename Done>
bool serveUntil(Done done, int timeoutMs)
{
    // QTest::qWait processes events while it waits, so a server living on this same thread can
    // accept connections and answer while a helper waits on it.
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(2);
    // done() is checked once more after the loop, so a condition that became true during the last
    // wait still counts as success.
    return done();
}

QByteArray eventText(const QString& uuid, const QString& name)
{
    // These texts are emitted as MessageKind::Event, and tests compare them byte for byte with
    // what is pushed or polled.
    return json({{"cmd", "event." + name}, {"uuid", uuid}});
}

// A binary media frame as the service builds it, numbered by its timestamp.
QByteArray mediaFrame(VC_MediaKind kind, int cell, bool key, qint64 sequence)
{
    // The payload differs with every sequence number, so two frames with equal header fields still
    // differ in bytes. That makes an order comparison of the frames meaningful.
    const QByteArray payload = "payload " + QByteArray::number(sequence);
    // Audio frames are labelled PCM and all other kinds H264. The payload pointer stays valid
    // through encode because payload lives until this function returns.
    const VC_MediaPacket packet{cell,
                                kind,
                                kind == VC_MEDIA_AUDIO ? VC_FORMAT_PCM : VC_FORMAT_H264,
                                key,
                                sequence,
                                -1,
                                payload.constData(),
                                payload.size()};
    return MediaFrame::encode(&packet);
}

bool isMedia(const QByteArray& message)
{
    // Separates binary media frames from JSON text replies by the fixed three-byte prefix that
    // MediaFrame::encode is expected to write.
    return message.startsWith("LS\x01");
}

// A page on a WebSocket connection.
class WsPage
{
public:
    // The message handler is connected before the socket opens, so no early message is missed.
    // waitForConnected blocks until the handshake finishes.
    explicit WsPage(quint16 port)
        : m_socket(nullptr)
    {
        QObject::connect(&m_socket, &Net::WebSocket::newMessage,
                         [this](QByteArray msg) { m_messages.append(msg); });
        m_socket.open(QStringLiteral("127.0.0.1"), port, "/");
        m_socket.waitForConnected();
    }

    bool isOpen() const { return m_socket.state() == Net::WebSocket::Open; }
    void send(const QByteArray& text) { m_socket.sendUtf8Message(text); }
    void close() { m_socket.close(); }

    // The next message, or null after timeoutMs.
    QByteArray next(int timeoutMs = 3000)
    {
        // Messages are taken front first, so a page reads them in arrival order. On timeout the
        // result is a default-constructed, null array, which tests check with isNull.
        serveUntil([this] { return !m_messages.isEmpty(); }, timeoutMs);
        return m_messages.isEmpty() ? QByteArray() : m_messages.takeFirst();
    }

    // Sends webconnect and returns the uuid the service gave this page.
    QString connectUuid()
    {
        // This assumes the first message to arrive is the webconnect reply. Any earlier message
        // would be parsed as the reply instead.
        send("{\"cmd\":\"system.webconnect\"}");
        return objectOf(next()).value("uuid").toString();
    }

    // Returns a copy, so tests can check for unread messages without consuming them.
    QList<QByteArray> pending() const { return m_messages; }

private:
    Net::WebSocket m_socket;
    QList<QByteArray> m_messages;
};

// An HTTP request running on a thread of its own while the test thread serves the server.
class AsyncRequest
{
public:
    // The worker lambda writes m_response through this. The thread is started in the constructor
    // body, not in the initializer, because m_response is declared after m_thread and must already
    // exist when the worker writes it.
    AsyncRequest(quint16 port, const PageHttpClient::Request& request)
        : m_thread(
              QThread::create([this, port, request] { m_response = PageHttpClient::send(port, request); }))
    {
        m_thread->start();
    }
    // Joining the worker here keeps its write to m_response from outliving the object. Tests call
    // result() first, so the thread has usually finished by now.
    ~AsyncRequest() { m_thread->wait(); }

    bool isDone() const { return m_thread->isFinished(); }
    // Serves the test thread for up to ten seconds. m_response is read only once the worker has
    // finished; otherwise a default-constructed Response is returned.
    PageHttpClient::Response result()
    {
        serveUntil([this] { return m_thread->isFinished(); }, 10000);
        return m_thread->isFinished() ? m_response : PageHttpClient::Response();
    }

private:
    std::unique_ptr<QThread> m_thread;
    PageHttpClient::Response m_response;
};

PageHttpClient::Request postOf(const QByteArray& body)
{
    // Only the body is set; every other field keeps Request's defaults.
    PageHttpClient::Request request;
    request.body = body;
    return request;
}

QByteArray pollCommand(const QString& session)
{
    // This is the long poll. The tests expect it to be held until an event arrives, answered
    // "timeout" after pollHoldMs, or answered "invalid" when the session has expired.
    return json({{"cmd", "system.get"}, {"uuid", session}});
}

QByteArray detectQuery(const QByteArray& sessionID, const QByteArray& user, const QByteArray& challenge,
                       int iterations, int random)
{
    // Parameters are joined in a fixed order without escaping, so callers pass already-encoded
    // text such as "web%20user". The digests the tests pass are computed over the decoded "web
    // user".
    return "x=1&sessionID=" + sessionID + "&user=" + user + "&challenge=" + challenge +
           "&iterations=" + QByteArray::number(iterations) + "&random=" + QByteArray::number(random);
}

} // namespace

// Fixture per test: m_stack owns the server, and m_server and m_port describe it for the current
// test only.
class TestWebServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void webSocketConnectReplyCarriesTheConnectionUuid();
    void twoPagesOnlyGetTheirOwnReplies();
    void commandNamingAnotherPageRunsNothing_data();
    void commandNamingAnotherPageRunsNothing();
    void detectPortOverWebSocket_data();
    void detectPortOverWebSocket();
    void unroutableWebSocketTextGetsNothing_data();
    void unroutableWebSocketTextGetsNothing();
    void eventForAWebSocketPageIsPushedNotQueued();
    void eventOfNoPageIsDroppedAndTheEmptySessionHasNoEvents();
    void eachSessionQueueIsBoundedOldestFirst();
    void closingAWebSocketForgetsItAndItsEvents();
    void failedHandshakeEndsTheConnection();
    void messageSentWithTheHandshakeIsServed();
    void configuredPathsAreValidOnANewConnection();
    void readingPageGetsEveryMediaFrameInOrder();
    void mediaGoesToWebSocketPagesOnly();
    void pageModeWindowStreamsToItsWebSocket();

    void httpConnectReply();
    void httpCommandGetsTheDispatcherReply();
    void httpUnansweredCommandGetsAnEmptyBodyInTime_data();
    void httpUnansweredCommandGetsAnEmptyBodyInTime();
    void expectContinueGetsTheInterimAnswerFirst();
    void detectPictureOverHttp_data();
    void detectPictureOverHttp();
    void packagesOfOneSequence();
    void sequenceIdsOfTwoOriginsStayApart();
    void singleLastPackageIsDecodedAlone();
    void undecodablePackageGetsAnEmptyPictureInTime();

    void pollWithNothingTimesOutThenNextPollCancelsExpiry();
    void silentSessionExpiresAndIsToldInvalid();
    void eventAnswersTheHeldPollThenIsDelivered();
    void twoEventsAreDeliveredOldestFirst();
    void secondPollDisplacesTheFirst();
    void expiredSessionIsToldInvalidOnlyIfItPollsFirst_data();
    void expiredSessionIsToldInvalidOnlyIfItPollsFirst();
    void disconnectAnswersHeldPollAndDropsEvents();
    void httpRequestNamingAWebSocketPageLeavesItAlone_data();
    void httpRequestNamingAWebSocketPageLeavesItAlone();

    void startServerSkipsAnUnusablePort_data();
    void startServerSkipsAnUnusablePort();
    void teardownReleasesWaitingRequests();

private:
    QString httpSessionUuid();
    void start(ServerDurations durations);
    // Builds a new inspector over the current server on each call, so it is valid only while
    // m_stack exists.
    WebServerInspector inspect() const { return WebServerInspector(*m_server); }

    // Holds the configuration file that VIDEO_CONTROL_CONFIG points to, so it must live for the
    // whole run.
    QTemporaryDir m_dir;
    std::unique_ptr<ServerFixture> m_stack;
    WebServer* m_server = nullptr;
    // Assigned by the OS when start listens on port 0.
    quint16 m_port = 0;
};

void TestWebServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Written once for the whole run. The record path contains a ".." step, and
    // configuredPathsAreValidOnANewConnection expects "/srv/b" not to be accepted.
    const QString config = m_dir.filePath("local-config.json");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        json({{"localConfig", QJsonObject{{"downloadPath", "/srv/video"}, {"recordPath", "/srv/a/../b"}}}}));
    file.close();
    // Both variables are set here, before init builds any ServerFixture.
    qputenv("VIDEO_CONTROL_CONFIG", config.toUtf8());
    qputenv("USERPROFILE", m_dir.path().toUtf8());
}

void TestWebServer::start(ServerDurations durations)
{
    // Replaces any earlier fixture; teardownReleasesWaitingRequests calls this a second time after
    // init with its own durations.
    m_stack = std::make_unique<ServerFixture>(durations);
    m_server = &m_stack->server;
    // A failing QVERIFY here returns only from start, not from the test. The test is still marked
    // failed.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_port = m_server->serverPort();
}

void TestWebServer::init()
{
    start(shortDurations());
}

void TestWebServer::cleanup()
{
    // The raw pointer is cleared before the fixture it points into is destroyed.
    m_server = nullptr;
    m_stack.reset();
}

void TestWebServer::webSocketConnectReplyCarriesTheConnectionUuid()
{
    WsPage page(m_port);
    QVERIFY(page.isOpen());
    page.send("{\"cmd\":\"system.webconnect\"}");
    const QByteArray reply = page.next();
    const QString uuid = objectOf(reply).value("uuid").toString();
    // An exact byte comparison, so key order, compact form and the version string are all pinned
    // down.
    QCOMPARE(reply, QByteArray("{\"errorCode\":0,\"errorModule\":0,\"uuid\":\"") + uuid.toUtf8() +
                        "\",\"version\":\"1.0\"}");
    QVERIFY(!QUuid::fromString(uuid).isNull());
    // The uuid is expected in QUuid's braced text form.
    QVERIFY(uuid.startsWith('{'));
    QVERIFY(inspect().registeredUuids().contains(uuid));
}

void TestWebServer::twoPagesOnlyGetTheirOwnReplies()
{
    WsPage first(m_port);
    WsPage second(m_port);
    const QString firstUuid = first.connectUuid();
    const QString secondUuid = second.connectUuid();
    QVERIFY(firstUuid != secondUuid);
    // The two pages' commands are sent interleaved. Each page must still get back only its own
    // replies, in its own sequence order (f0..f4 and s0..s4).
    for (int i = 0; i < 5; ++i) {
        first.send(versionCommand(firstUuid, QStringLiteral("f%1").arg(i)));
        second.send(versionCommand(secondUuid, QStringLiteral("s%1").arg(i)));
    }
    for (int i = 0; i < 5; ++i) {
        const QJsonObject a = objectOf(first.next());
        const QJsonObject b = objectOf(second.next());
        QCOMPARE(a.value("sequence").toString(), QStringLiteral("f%1").arg(i));
        QCOMPARE(a.value("uuid").toString(), firstUuid);
        QCOMPARE(a.value("localServiceVersion").toString(), QString(LOCALSERVICE_VERSION));
        QCOMPARE(b.value("sequence").toString(), QStringLiteral("s%1").arg(i));
        QCOMPARE(b.value("uuid").toString(), secondUuid);
    }
}

void TestWebServer::commandNamingAnotherPageRunsNothing_data()
{
    QTest::addColumn<QString>("cmd");
    // If the server honoured this row, it would remove page A's window; the check after the
    // command shows the window survives.
    QTest::newRow("window: destroy the other's window") << "window.destroyWnd";
    QTest::newRow("window: version") << "window.getLocalServiceVersion";
    QTest::newRow("video") << "video.getLocalConfig";
    QTest::newRow("other") << "other.getUSBCardSerial";
}

void TestWebServer::commandNamingAnotherPageRunsNothing()
{
    QFETCH(QString, cmd);
    WsPage pageA(m_port);
    WsPage pageB(m_port);
    const QString uuidA = pageA.connectUuid();
    const QString uuidB = pageB.connectUuid();
    pageA.send(json({{"cmd", "window.createWnd"}, {"uuid", uuidA}, {"sequence", "a1"}}));
    QCOMPARE(objectOf(pageA.next()).value("sequence").toString(), QString("a1"));
    QVERIFY(m_stack->windows.window(uuidA));

    // Page B names A's uuid. The next command uses B's own uuid, so its reply shows the first
    // command was answered before it.
    pageB.send(json({{"cmd", cmd}, {"uuid", uuidA}, {"sequence", "b1"}}));
    pageB.send(versionCommand(uuidB, "b2"));
    // B's command is answered with the empty text, in its turn; B's own session still works.
    QCOMPARE(pageB.next(), QByteArray(""));
    QCOMPARE(objectOf(pageB.next()).value("sequence").toString(), QString("b2"));
    QVERIFY(m_stack->windows.window(uuidA));
    // Nothing about B's command may reach page A.
    QVERIFY(pageA.pending().isEmpty());
    pageA.send(versionCommand(uuidA, "a2"));
    QCOMPARE(objectOf(pageA.next()).value("sequence").toString(), QString("a2"));
}

void TestWebServer::detectPortOverWebSocket_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<int>("errorCode");

    // The digest is computed over the decoded user name, while the message carries it
    // percent-encoded. The server is expected to decode the name before checking.
    const QByteArray digest = ChallengeCheck::digest("web user", "ch", 42, 7);
    QTest::newRow("passing") << QJsonObject{{"sessionID", QString(digest)},
                                            {"user", "web%20user"},
                                            {"challenge", "ch"},
                                            {"iterations", 42},
                                            {"random", "7"}}
                             << 0;
    // The same digest in capitals is expected to fail, so the comparison must be exact.
    QTest::newRow("wrong sessionID") << QJsonObject{{"sessionID", QString(digest.toUpper())},
                                                    {"user", "web%20user"},
                                                    {"challenge", "ch"},
                                                    {"iterations", 42},
                                                    {"random", "7"}}
                                     << -1;
    // random is sent as a JSON number instead of a string. Per the row name, it then counts as 0,
    // which does not match the digest made with 7.
    QTest::newRow("random as a number counts as 0") << QJsonObject{{"sessionID", QString(digest)},
                                                                   {"user", "web%20user"},
                                                                   {"challenge", "ch"},
                                                                   {"iterations", 42},
                                                                   {"random", 7}}
                                                    << -1;
    QTest::newRow("no fields") << QJsonObject{} << -1;
}

void TestWebServer::detectPortOverWebSocket()
{
    QFETCH(QJsonObject, fields);
    QFETCH(int, errorCode);
    WsPage page(m_port);
    QJsonObject message = fields;
    // The test's connection never sent webconnect. The reply is still expected to carry a
    // registered uuid.
    message.insert("cmd", "detectport");
    page.send(json(message));
    const QJsonObject reply = objectOf(page.next());
    // The default of 99 makes a missing errorCode fail the comparison instead of reading as 0.
    QCOMPARE(reply.value("errorCode").toInt(99), errorCode);
    QCOMPARE(reply.value("version").toString(), QString("1.0"));
    const QString uuid = reply.value("uuid").toString();
    QVERIFY(inspect().registeredUuids().contains(uuid));
    // The connection stays usable either way.
    page.send(versionCommand(uuid, "after"));
    QCOMPARE(objectOf(page.next()).value("sequence").toString(), QString("after"));
}

void TestWebServer::unroutableWebSocketTextGetsNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("not JSON") << QByteArray("hello");
    QTest::newRow("truncated object") << QByteArray("{\"cmd\":\"window.getLocalServiceVersion\"");
    QTest::newRow("no cmd") << QByteArray("{\"uuid\":\"x\"}");
    // Module names are expected to be matched case-sensitively, and so are method names (next two
    // rows).
    QTest::newRow("unknown module") << QByteArray("{\"cmd\":\"system.getX\"}");
    QTest::newRow("module in capitals") << QByteArray("{\"cmd\":\"WINDOW.getLocalServiceVersion\"}");
    QTest::newRow("unknown method") << QByteArray("{\"cmd\":\"window.getlocalserviceversion\"}");
}

void TestWebServer::unroutableWebSocketTextGetsNothing()
{
    QFETCH(QByteArray, text);
    WsPage page(m_port);
    const QString uuid = page.connectUuid();
    // "not JSON" and the truncated text parse to an empty object and are sent unchanged. The other
    // rows get the page's own uuid, so only cmd is at fault.
    QJsonObject object = objectOf(text);
    if (!object.isEmpty()) {
        object.insert("uuid", uuid);
        text = json(object);
    }
    page.send(text);
    page.send(versionCommand(uuid, "marker"));
    // Commands are served in order: the first thing back must be the marker's reply.
    QCOMPARE(objectOf(page.next()).value("sequence").toString(), QString("marker"));
    // The short wait catches a late reply to the bad text that would follow the marker's reply.
    QTest::qWait(30);
    QVERIFY(page.pending().isEmpty());
}

void TestWebServer::eventForAWebSocketPageIsPushedNotQueued()
{
    WsPage page(m_port);
    const QString uuid = page.connectUuid();
    const QByteArray event = eventText(uuid, "selected");
    // "{other}" has no connection, so its event has nowhere to be pushed.
    const QByteArray otherEvent = eventText("{other}", "selected");
    emit m_stack->dispatch.messageResponse(uuid, QString::fromUtf8(event), MessageKind::Event);
    emit m_stack->dispatch.messageResponse("{other}", QString::fromUtf8(otherEvent), MessageKind::Event);
    QCOMPARE(page.next(), event);
    // Queues are per session: only the session without a connection has one.
    QCOMPARE(inspect().queuedSessions(), QStringList{"{other}"});
    QCOMPARE(inspect().eventQueue("{other}"), QStringList{otherEvent});

    page.send(versionCommand(uuid, "1"));
    QCOMPARE(objectOf(page.next()).value("sequence").toString(), QString("1"));
    // An ordinary command on another session leaves the queued event untouched.
    QCOMPARE(inspect().eventQueue("{other}"), QStringList{otherEvent});
}

// An alarm that no page's window raised must not reach a page that polls the empty session.
void TestWebServer::eventOfNoPageIsDroppedAndTheEmptySessionHasNoEvents()
{
    const QString session = httpSessionUuid();
    // The empty uuid belongs to no page, so this event must be dropped rather than queued.
    emit m_stack->dispatch.messageResponse(
        "", QString::fromUtf8(json({{"cmd", "window.onUploadAlarmInfo"}, {"alarm", "secret"}})),
        MessageKind::Event);
    QVERIFY(inspect().queuedSessions().isEmpty());

    // A poll of the empty session is answered at once with an empty body and is not held. A poll
    // with no uuid at all gets the same answer.
    const PageHttpClient::Response empty = PageHttpClient::post(m_port, pollCommand(""));
    QVERIFY(empty.complete);
    QCOMPARE(empty.body, QByteArray());
    QVERIFY(inspect().pendingPollSessions().isEmpty());
    const PageHttpClient::Response noUuid = PageHttpClient::post(m_port, R"({"cmd":"system.get"})");
    QCOMPARE(noUuid.body, QByteArray());
    // A real session still polls as before.
    QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body, QByteArray("timeout"));
}

void TestWebServer::eachSessionQueueIsBoundedOldestFirst()
{
    const QString session = httpSessionUuid();
    const int overflow = 5;
    // Example with kMaxQueuedEvents = N: events 0..N+4 are emitted, the oldest five are dropped,
    // and events 5..N+4 remain. The queue's first entry is therefore number 5.
    for (int i = 0; i < ServerDurations::kMaxQueuedEvents + overflow; ++i)
        emit m_stack->dispatch.messageResponse(
            session, QString::fromUtf8(eventText(session, QString::number(i))), MessageKind::Event);
    const QByteArray other = eventText("{other}", "kept");
    emit m_stack->dispatch.messageResponse("{other}", QString::fromUtf8(other), MessageKind::Event);
    const QStringList queued = inspect().eventQueue(session);
    QCOMPARE(queued.size(), ServerDurations::kMaxQueuedEvents);
    QCOMPARE(queued.first(), QString::fromUtf8(eventText(session, QString::number(overflow))));
    // The bound applies per session: "{other}" keeps its single event.
    QCOMPARE(inspect().eventQueue("{other}"), QStringList{other});
    QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body,
             eventText(session, QString::number(overflow)));
    // A poll removes one event from the front of the queue.
    QCOMPARE(inspect().eventQueue(session).size(), ServerDurations::kMaxQueuedEvents - 1);
}

void TestWebServer::closingAWebSocketForgetsItAndItsEvents()
{
    // Held in a unique_ptr, though the test only closes the page and never destroys it early.
    auto page = std::make_unique<WsPage>(m_port);
    const QString uuid = page->connectUuid();
    QVERIFY(inspect().registeredUuids().contains(uuid));
    const QByteArray kept = eventText("{http}", "x");
    emit m_stack->dispatch.messageResponse(uuid, QString::fromUtf8(eventText(uuid, "selected")),
                                           MessageKind::Event);
    emit m_stack->dispatch.messageResponse("{http}", QString::fromUtf8(kept), MessageKind::Event);
    QCOMPARE(page->next(), eventText(uuid, "selected"));
    page->close();
    // QTRY is needed because the server unregisters the connection only after the close reaches
    // it.
    QTRY_VERIFY(!inspect().registeredUuids().contains(uuid));
    // Only the closed page's queue is affected; "{http}" still has its event.
    QCOMPARE(inspect().queuedSessions(), QStringList{"{http}"});
    // A reply for the closed connection is dropped without harm.
    emit m_stack->dispatch.messageResponse(uuid, "{\"errorCode\":0}", MessageKind::Reply);
    QVERIFY(inspect().registeredUuids().isEmpty());
}

void TestWebServer::failedHandshakeEndsTheConnection()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(3000));
    // The server is expected to register a uuid as soon as the TCP connection is accepted, before
    // any handshake bytes arrive.
    QTRY_COMPARE(inspect().registeredUuids().size(), 1);
    // The version header is not 13, so the handshake is refused. The server is expected to answer
    // 426 and drop the connection's uuid.
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                 "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // Waits until either the answer has arrived or the connection has closed, whichever comes
    // first.
    QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState || socket.bytesAvailable() > 0);
    QTRY_VERIFY(inspect().registeredUuids().isEmpty());
    QVERIFY(socket.readAll().startsWith("HTTP/1.1 426 Upgrade Required"));
}

void TestWebServer::messageSentWithTheHandshakeIsServed()
{
    const QByteArray payload = "{\"cmd\":\"system.webconnect\"}";
    const QByteArray mask = "\x11\x22\x33\x44";
    // Builds a masked client text frame by hand, per RFC 6455. 0x81 is FIN plus the text opcode.
    // The next byte sets the mask bit over a 7-bit length: this payload is 27 bytes, below 126, so
    // no extended length is needed.
    QByteArray frame("\x81");
    frame.append(char(0x80 | payload.size()));
    frame.append(mask);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask.at(i % 4)));

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(3000));
    // The handshake and the frame go out in one write, so they reach the server together. The
    // server must serve the frame bytes that follow the request header.
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
                 frame);
    QByteArray received;
    // received accumulates across QTRY retries, because the 101 answer and the reply may arrive in
    // separate reads.
    QTRY_VERIFY((received += socket.readAll()).contains("\"version\":\"1.0\""));
    QVERIFY(received.startsWith("HTTP/1.1 101 Switching Protocols"));
    QVERIFY(received.contains("\"errorCode\":0"));
}

void TestWebServer::configuredPathsAreValidOnANewConnection()
{
#ifdef Q_OS_WIN
    QSKIP("written in POSIX paths");
#endif
    WsPage page(m_port);
    const QString uuid = page.connectUuid();
    // A configured directory is accepted, and so is a file beneath it. A different case is
    // rejected.
    QVERIFY(m_server->isValidPath(uuid, "/srv/video"));
    QVERIFY(m_server->isValidPath(uuid, "/srv/video/a.mp4"));
    QVERIFY(!m_server->isValidPath(uuid, "/srv/Video"));
    QVERIFY(!m_server->isValidPath(uuid, "/srv/b"));
    // Paths added this way belong to one uuid: another page and an unknown uuid do not get them.
    m_server->addValidPath(uuid, "/home/u/picked.mp4");
    QVERIFY(m_server->isValidPath(uuid, "/home/u/picked.mp4"));
    WsPage other(m_port);
    QVERIFY(!m_server->isValidPath(other.connectUuid(), "/home/u/picked.mp4"));
    QVERIFY(!m_server->isValidPath("{unknown}", "/srv/video"));
}

void TestWebServer::readingPageGetsEveryMediaFrameInOrder()
{
    WsPage page(m_port);
    const QString uuid = page.connectUuid();
    QList<QByteArray> sent;
    // 1 layout frame, 2 config frames, 40 video and 40 audio frames, and 1 end frame: 84 frames in
    // all. Video frames alternate between cells 0 and 1, and only the first frame of each cell is
    // a key frame.
    sent << mediaFrame(VC_MEDIA_LAYOUT, 255, true, 0);
    for (int cell = 0; cell < 2; ++cell)
        sent << mediaFrame(VC_MEDIA_CONFIG, cell, true, 0);
    for (int sequence = 0; sequence < 40; ++sequence) {
        sent << mediaFrame(VC_MEDIA_VIDEO, sequence % 2, sequence < 2, sequence);
        sent << mediaFrame(VC_MEDIA_AUDIO, 0, true, sequence);
    }
    sent << mediaFrame(VC_MEDIA_END, 1, true, 0);
    for (int i = 0; i < sent.size(); ++i) {
        m_server->sendMedia(uuid, *MediaFrame::frame(sent.at(i)));
        // At i == 42 a text command is sent halfway through the stream. Its reply may fall
        // anywhere among the frames, but must not disturb their order.
        if (i == sent.size() / 2)
            page.send(versionCommand(uuid, "amid"));
    }
    QList<QByteArray> media;
    QList<QByteArray> texts;
    // Reads until all 84 frames and at least one text reply have arrived. A timeout yields a null
    // message and fails the test.
    while (media.size() < sent.size() || texts.isEmpty()) {
        const QByteArray message = page.next();
        QVERIFY(!message.isNull());
        (isMedia(message) ? media : texts) << message;
    }
    QCOMPARE(media, sent);
    QCOMPARE(objectOf(texts.first()).value("sequence").toString(), QString("amid"));
}

void TestWebServer::mediaGoesToWebSocketPagesOnly()
{
    const QString session = httpSessionUuid();
    AsyncRequest held(m_port, postOf(pollCommand(session)));
    QTRY_VERIFY(inspect().pendingPollSessions().contains(session));
    // The HTTP session's held poll is not woken by media, and nothing is queued for it. A frame
    // for "{nobody}" goes nowhere.
    m_server->sendMedia(session, *MediaFrame::frame(mediaFrame(VC_MEDIA_VIDEO, 0, true, 1)));
    m_server->sendMedia("{nobody}", *MediaFrame::frame(mediaFrame(VC_MEDIA_VIDEO, 0, true, 2)));
    // The poll learns of nothing but its bound, and nothing is kept for the session.
    QCOMPARE(held.result().body, QByteArray("timeout"));
    QVERIFY(inspect().queuedSessions().isEmpty());

    // A WebSocket page gets only the frames of its own uuid.
    WsPage page(m_port);
    const QString uuid = page.connectUuid();
    m_server->sendMedia(session, *MediaFrame::frame(mediaFrame(VC_MEDIA_VIDEO, 0, true, 3)));
    m_server->sendMedia(uuid, *MediaFrame::frame(mediaFrame(VC_MEDIA_VIDEO, 0, true, 4)));
    // Frame 3 went to the HTTP session's uuid. Frame 4 being the page's first message shows frame
    // 3 never reached the page.
    QCOMPARE(page.next(), mediaFrame(VC_MEDIA_VIDEO, 0, true, 4));
}

// The whole road with the stand-in library: a window in the page plays, and its page's WebSocket
// carries the cell's configuration and then its pictures, beside the replies.
void TestWebServer::pageModeWindowStreamsToItsWebSocket()
{
    WsPage page(m_port);
    const QString uuid = page.connectUuid();
    const QJsonObject rect{{"left", 0}, {"top", 0}, {"width", 320}, {"height", 240}};
    page.send(json(
        {{"cmd", "window.createWnd"}, {"uuid", uuid}, {"sequence", "c"}, {"rect", rect}, {"mode", "page"}}));
    page.send(json({{"cmd", "video.startPlay"}, {"uuid", uuid}, {"sequence", "p"}, {"wndIndex", 0}}));
    QList<QJsonObject> replies;
    QList<MediaFrame::Header> headers;
    QByteArray picture;
    // Loops until both replies (createWnd and startPlay) and a video picture for cell 0 have
    // arrived. Header frames are collected along the way.
    while (replies.size() < 2 || picture.isEmpty()) {
        const QByteArray message = page.next();
        QVERIFY(!message.isNull());
        if (!isMedia(message)) {
            replies << objectOf(message);
            continue;
        }
        const std::optional<MediaFrame::Header> header = MediaFrame::decode(message);
        QVERIFY(header);
        headers << *header;
        if (header->kind == VC_MEDIA_VIDEO && header->cell == 0)
            picture = message.mid(MediaFrame::kHeaderBytes);
    }
    QCOMPARE(replies.at(0).value("mode").toString(), QString("page"));
    QCOMPARE(replies.at(1).value("errorCode").toInt(-1), 0);
    const auto firstOfCell = std::find_if(headers.cbegin(), headers.cend(),
                                          [](const MediaFrame::Header& h) { return h.cell == 0; });
    QVERIFY(firstOfCell != headers.cend());
    // A cell's configuration must precede its pictures.
    QCOMPARE(firstOfCell->kind, VC_MEDIA_CONFIG);
    // The video payload after the header is expected to decode as a JPEG image.
    QVERIFY(!QImage::fromData(picture, "JPEG").isNull());
}

QString TestWebServer::httpSessionUuid()
{
    // The webconnect reply's uuid names an HTTP session for later polls. The result is empty if
    // the reply is not valid JSON.
    return objectOf(PageHttpClient::post(m_port, "{\"cmd\":\"system.webconnect\"}").body)
        .value("uuid")
        .toString();
}

void TestWebServer::httpConnectReply()
{
    const PageHttpClient::Response response = PageHttpClient::post(m_port, "{\"cmd\":\"system.webconnect\"}");
    QVERIFY(response.complete);
    QCOMPARE(response.status, 200);
    QCOMPARE(response.header("Content-Type"), QByteArray("text/html"));
    QCOMPARE(response.header("Access-Control-Allow-Origin"), QByteArray("*"));
    const QString uuid = objectOf(response.body).value("uuid").toString();
    QVERIFY(!QUuid::fromString(uuid).isNull());
    QCOMPARE(response.body, QByteArray("{\"errorCode\":0,\"errorModule\":0,\"uuid\":\"") + uuid.toUtf8() +
                                "\",\"version\":\"1.0\"}");
    // The uuid of the HTTP connection itself is not kept once it has answered. QTRY waits out the
    // asynchronous close.
    QTRY_VERIFY(inspect().registeredUuids().isEmpty());
}

void TestWebServer::httpCommandGetsTheDispatcherReply()
{
    const QString session = httpSessionUuid();
    PageHttpClient::Request request = postOf(versionCommand(session, "9"));
    // The server is expected to close the connection after its reply, and the client waits to see
    // that close.
    request.waitForClose = true;
    const PageHttpClient::Response response = PageHttpClient::send(m_port, request);
    QVERIFY(response.complete);
    QVERIFY(response.closed);
    QCOMPARE(response.header("Content-Type"), QByteArray("text/html"));
    QCOMPARE(response.header("Access-Control-Allow-Origin"), QByteArray("*"));
    const QJsonObject reply = objectOf(response.body);
    QCOMPARE(reply.value("uuid").toString(), session);
    QCOMPARE(reply.value("sequence").toString(), QString("9"));
    QCOMPARE(reply.value("localServiceVersion").toString(), QString(LOCALSERVICE_VERSION));
    QTRY_VERIFY(inspect().registeredUuids().isEmpty());
}

void TestWebServer::httpUnansweredCommandGetsAnEmptyBodyInTime_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QByteArray("not json");
    QTest::newRow("unknown method") << QByteArray("{\"cmd\":\"window.nothing\",\"uuid\":\"u1\"}");
    QTest::newRow("unknown module") << QByteArray("{\"cmd\":\"system.other\",\"uuid\":\"u1\"}");
}

void TestWebServer::httpUnansweredCommandGetsAnEmptyBodyInTime()
{
    QFETCH(QByteArray, body);
    PageHttpClient::Request request = postOf(body);
    request.waitForClose = true;
    // AsyncRequest keeps the test thread serving events while the request waits out answerWaitMs.
    AsyncRequest pending(m_port, request);
    const PageHttpClient::Response response = pending.result();
    QVERIFY(response.complete);
    QVERIFY(response.closed);
    QVERIFY(response.body.isEmpty());
    // An empty answer still carries the usual content type.
    QCOMPARE(response.header("Content-Type"), QByteArray("text/html"));
    // The abandoned worker is forgotten: nothing points at it any more.
    QTRY_VERIFY(inspect().registeredUuids().isEmpty());
}

void TestWebServer::expectContinueGetsTheInterimAnswerFirst()
{
    const QString session = httpSessionUuid();
    PageHttpClient::Request request = postOf(versionCommand(session, "c"));
    request.expectContinue = true;
    // Long enough that the client does not send its body before the server's interim answer
    // arrives. bodyAfterContinue then confirms the order.
    request.continueWaitMs = 5000;
    AsyncRequest pending(m_port, request);
    const PageHttpClient::Response response = pending.result();
    QVERIFY(response.complete);
    QVERIFY(response.bodyAfterContinue);
    QCOMPARE(response.interimStatuses, QList<int>{100});
    QCOMPARE(response.status, 200);
    QCOMPARE(objectOf(response.body).value("sequence").toString(), QString("c"));
}

void TestWebServer::detectPictureOverHttp_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("answered");

    // random is negative here, and it is given as a plain number in the query.
    const QByteArray digest = ChallengeCheck::digest("web user", "ch", 3, -9);
    QTest::newRow("passing") << QByteArray("GET") << detectQuery(digest, "web%20user", "ch", 3, -9) << true;
    // A digest cut to 10 characters must fail.
    QTest::newRow("wrong sessionID") << QByteArray("GET")
                                     << detectQuery(digest.left(10), "web%20user", "ch", 3, -9) << false;
    // These last two rows get no complete answer, only a closed connection.
    QTest::newRow("options preflight") << QByteArray("OPTIONS") << QByteArray() << false;
    QTest::newRow("data as first parameter is a detect")
        << QByteArray("GET") << QByteArray("data=abc&sequence=1") << false;
}

void TestWebServer::detectPictureOverHttp()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, query);
    QFETCH(bool, answered);
    PageHttpClient::Request request;
    request.method = method;
    // With no query, the request goes to "/".
    request.target = query.isEmpty() ? QByteArray("/") : "/?" + query;
    request.waitForClose = true;
    const PageHttpClient::Response response = PageHttpClient::send(m_port, request);
    QVERIFY(response.closed);
    QCOMPARE(response.complete, answered);
    if (answered) {
        QCOMPARE(response.header("Content-Type"), QByteArray("image/bmp"));
        QCOMPARE(response.header("Access-Control-Allow-Origin"), QByteArray("*"));
        // The answer is a picture whose encoded text reads "detect".
        QCOMPARE(PageCodec::decodePicture(response.body), QString("detect"));
    }
    QTRY_VERIFY(inspect().registeredUuids().isEmpty());
}

void TestWebServer::packagesOfOneSequence()
{
    const QString session = httpSessionUuid();
    const QString encoded = PageCodec::encodeCommand(QString::fromUtf8(versionCommand(session, "pkg")));
    // Three pieces, never cut inside a percent escape.
    int firstCut = encoded.size() / 3;
    // The cut moves forward until neither of the two characters before it is '%', so no "%XY"
    // escape is split. For example, "ab%2" with the cut after '2' moves one place, keeping "%2X"
    // whole.
    while (encoded.at(firstCut - 1) == '%' || encoded.at(firstCut - 2) == '%')
        ++firstCut;
    int secondCut = 2 * encoded.size() / 3;
    while (encoded.at(secondCut - 1) == '%' || encoded.at(secondCut - 2) == '%')
        ++secondCut;
    const QStringList pieces{encoded.left(firstCut), encoded.mid(firstCut, secondCut - firstCut),
                             encoded.mid(secondCut)};

    // Each piece before the last is acknowledged with a picture reading "continue". The last
    // piece, marked isLast, yields the reply to the whole command.
    for (int i = 0; i < 2; ++i) {
        const auto response =
            PageHttpClient::get(m_port, "x=1&sequence=seq7&data=" + pieces.at(i).toLatin1());
        QVERIFY(response.complete);
        QCOMPARE(response.header("Content-Type"), QByteArray("image/bmp"));
        QCOMPARE(PageCodec::decodePicture(response.body), QString("continue"));
    }
    const auto last =
        PageHttpClient::get(m_port, "x=1&sequence=seq7&data=" + pieces.at(2).toLatin1() + "&isLast=true");
    QVERIFY(last.complete);
    QCOMPARE(last.header("Content-Type"), QByteArray("image/bmp"));
    QCOMPARE(last.header("Access-Control-Allow-Origin"), QByteArray("*"));
    const QJsonObject reply = objectOf(PageCodec::decodePicture(last.body).toUtf8());
    QCOMPARE(reply.value("sequence").toString(), QString("pkg"));
    QCOMPARE(reply.value("localServiceVersion").toString(), QString(LOCALSERVICE_VERSION));
    QTRY_VERIFY(inspect().registeredUuids().isEmpty());
}

// Another origin that sends a piece under the same sequence id neither spoils nor takes the
// first page's command.
void TestWebServer::sequenceIdsOfTwoOriginsStayApart()
{
    const QString session = httpSessionUuid();
    const QString encoded = PageCodec::encodeCommand(QString::fromUtf8(versionCommand(session, "mine")));
    int cut = encoded.size() / 2;
    while (encoded.at(cut - 1) == '%' || encoded.at(cut - 2) == '%')
        ++cut;
    // The query begins with "&", leaving an empty first parameter. Each request carries its own
    // Origin header.
    const auto piece = [this](const QByteArray& origin, const QByteArray& query) {
        PageHttpClient::Request request;
        request.method = "GET";
        request.target = "/?" + query;
        request.headers = {{"Origin", origin}};
        return PageCodec::decodePicture(PageHttpClient::send(m_port, request).body);
    };
    QCOMPARE(piece("http://a.example", "&sequence=7&data=" + encoded.left(cut).toLatin1()),
             QString("continue"));
    QCOMPARE(piece("http://b.example", "&sequence=7&data=AAAA"), QString("continue"));
    // Origin b's last piece completes only b's own pieces, and the garbage yields an empty picture
    // text.
    QCOMPARE(piece("http://b.example", "&sequence=7&data=AAAA&isLast=true"), QString());
    const QJsonObject reply =
        objectOf(piece("http://a.example", "&sequence=7&data=" + encoded.mid(cut).toLatin1() + "&isLast=true")
                     .toUtf8());
    // Origin a's command is reassembled intact despite b using the same sequence id.
    QCOMPARE(reply.value("sequence").toString(), QString("mine"));
}

void TestWebServer::singleLastPackageIsDecodedAlone()
{
    const QString encoded = PageCodec::encodeCommand("{\"cmd\":\"system.webconnect\"}");
    // A single piece already marked isLast is decoded as the whole command.
    const auto response = PageHttpClient::get(m_port, "&isLast=true&sequence=one&data=" + encoded.toLatin1());
    QVERIFY(response.complete);
    const QJsonObject reply = objectOf(PageCodec::decodePicture(response.body).toUtf8());
    QCOMPARE(reply.value("errorCode").toInt(99), 0);
    QVERIFY(!QUuid::fromString(reply.value("uuid").toString()).isNull());
}

void TestWebServer::undecodablePackageGetsAnEmptyPictureInTime()
{
    PageHttpClient::Request request;
    request.method = "GET";
    request.target = "/?&sequence=bad&isLast=true&data=garbage";
    AsyncRequest pending(m_port, request);
    const PageHttpClient::Response response = pending.result();
    QVERIFY(response.complete);
    QCOMPARE(response.header("Content-Type"), QByteArray("image/bmp"));
    bool ok = false;
    // The picture itself decodes (ok is true), but the text it carries is empty.
    QCOMPARE(PageCodec::decodePicture(response.body, &ok), QString());
    QVERIFY(ok);
    QTRY_VERIFY(inspect().registeredUuids().isEmpty());
}

void TestWebServer::pollWithNothingTimesOutThenNextPollCancelsExpiry()
{
    const QString session = httpSessionUuid();
    // The first poll is held for pollHoldMs and times out, which starts the session's expiry
    // timer.
    QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body, QByteArray("timeout"));
    QCOMPARE(inspect().expiryOf(session), HttpSession::Expiry::Running);

    AsyncRequest held(m_port, postOf(pollCommand(session)));
    QTRY_VERIFY(inspect().pendingPollSessions().contains(session));
    // A new poll arriving stops the expiry timer while the poll is held.
    QCOMPARE(inspect().expiryOf(session), HttpSession::Expiry::None);
    QCOMPARE(held.result().body, QByteArray("timeout"));
}

void TestWebServer::silentSessionExpiresAndIsToldInvalid()
{
    const QString session = httpSessionUuid();
    QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body, QByteArray("timeout"));
    // The server logs this message when the session expires. The test expects the message and
    // keeps it out of the log.
    QTest::ignoreMessage(QtDebugMsg, "timerEvent get timeout");
    QTRY_COMPARE(inspect().expiryOf(session), HttpSession::Expiry::Expired);
    const auto response = PageHttpClient::post(m_port, pollCommand(session));
    // The poll of an expired session is answered "invalid" at once, and the session's state is
    // removed.
    QCOMPARE(response.body, QByteArray("invalid"));
    // Answered at once, and nothing of the session is left behind.
    QVERIFY(inspect().sessions().isEmpty());
}

void TestWebServer::eventAnswersTheHeldPollThenIsDelivered()
{
    const QString session = httpSessionUuid();
    AsyncRequest held(m_port, postOf(pollCommand(session)));
    QTRY_VERIFY(inspect().pendingPollSessions().contains(session));
    const QByteArray event = eventText(session, "drawEnd");
    emit m_stack->dispatch.messageResponse(session, QString::fromUtf8(event), MessageKind::Event);
    // The event wakes the held poll with "timeout", not with the event itself. The event stays
    // queued for the next poll.
    QCOMPARE(held.result().body, QByteArray("timeout"));
    // No expiry timer for a poll answered by an event.
    QCOMPARE(inspect().expiryOf(session), HttpSession::Expiry::None);
    QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body, event);
    QVERIFY(inspect().sessions().isEmpty());
}

void TestWebServer::twoEventsAreDeliveredOldestFirst()
{
    const QString session = httpSessionUuid();
    const QByteArray first = eventText(session, "one");
    const QByteArray second = eventText(session, "two");
    emit m_stack->dispatch.messageResponse(session, QString::fromUtf8(first), MessageKind::Event);
    emit m_stack->dispatch.messageResponse(session, QString::fromUtf8(second), MessageKind::Event);
    // Queued events come out oldest first, one per poll.
    QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body, first);
    QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body, second);
    QVERIFY(inspect().queuedSessions().isEmpty());
}

void TestWebServer::secondPollDisplacesTheFirst()
{
    const QString session = httpSessionUuid();
    AsyncRequest first(m_port, postOf(pollCommand(session)));
    QTRY_VERIFY(inspect().pendingPollSessions().contains(session));
    AsyncRequest second(m_port, postOf(pollCommand(session)));
    // The second poll's arrival answers the first with "timeout" at once. The second poll stays
    // held until its own pollHoldMs runs out.
    const PageHttpClient::Response displaced = first.result();
    QCOMPARE(displaced.body, QByteArray("timeout"));
    QVERIFY(!second.isDone());
    QCOMPARE(inspect().pendingPollSessions(), QStringList{session});
    QCOMPARE(second.result().body, QByteArray("timeout"));
    // Only the second poll's timer ran out: one expiry timer, no stray answers.
    QCOMPARE(inspect().expiryOf(session), HttpSession::Expiry::Running);
    QVERIFY(inspect().pendingPollSessions().isEmpty());
}

void TestWebServer::expiredSessionIsToldInvalidOnlyIfItPollsFirst_data()
{
    QTest::addColumn<int>("otherPolls");
    QTest::newRow("first poll after the expiry") << 0;
    QTest::newRow("after one poll of another session") << 1;
    QTest::newRow("after several") << 5;
}

void TestWebServer::expiredSessionIsToldInvalidOnlyIfItPollsFirst()
{
    QFETCH(int, otherPolls);
    const QString session = httpSessionUuid();
    const QString other = httpSessionUuid();
    QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body, QByteArray("timeout"));
    QTest::ignoreMessage(QtDebugMsg, "timerEvent get timeout");
    QTRY_COMPARE(inspect().expiryOf(session), HttpSession::Expiry::Expired);

    // Polls of another session, each answered at once by a queued event.
    for (int poll = 1; poll <= otherPolls; ++poll) {
        const QByteArray event = eventText(other, QString::number(poll));
        emit m_stack->dispatch.messageResponse(other, QString::fromUtf8(event), MessageKind::Event);
        QCOMPARE(PageHttpClient::post(m_port, pollCommand(other)).body, event);
    }
    // With no poll in between, the expired session is told "invalid". After another session has
    // polled, it is expected to have no state left, so its next poll is held like a new one.
    if (otherPolls == 0) {
        QCOMPARE(PageHttpClient::post(m_port, pollCommand(session)).body, QByteArray("invalid"));
    } else {
        // No longer expired: the session's next poll is held, and nothing is kept for it meanwhile.
        QVERIFY(inspect().sessions().isEmpty());
        AsyncRequest held(m_port, postOf(pollCommand(session)));
        QTRY_VERIFY(inspect().pendingPollSessions().contains(session));
        QCOMPARE(held.result().body, QByteArray("timeout"));
    }
}

void TestWebServer::disconnectAnswersHeldPollAndDropsEvents()
{
    const QString session = httpSessionUuid();
    const QByteArray kept = eventText("{keep}", "x");
    emit m_stack->dispatch.messageResponse("{keep}", QString::fromUtf8(kept), MessageKind::Event);
    AsyncRequest held(m_port, postOf(pollCommand(session)));
    QTRY_VERIFY(inspect().pendingPollSessions().contains(session));
    // The disconnect is answered "disconnect", and the held poll is released with "timeout". The
    // unrelated "{keep}" session survives.
    const auto response =
        PageHttpClient::post(m_port, json({{"cmd", "system.disconnect"}, {"uuid", session}}));
    QCOMPARE(response.body, QByteArray("disconnect"));
    QCOMPARE(held.result().body, QByteArray("timeout"));
    QCOMPARE(inspect().sessions(), QStringList{"{keep}"});

    // Events of a session that is not polling go with it.
    emit m_stack->dispatch.messageResponse(session, QString::fromUtf8(eventText(session, "one")),
                                           MessageKind::Event);
    emit m_stack->dispatch.messageResponse(session, QString::fromUtf8(eventText(session, "two")),
                                           MessageKind::Event);
    QCOMPARE(inspect().eventQueue(session).size(), 2);
    // A session that is not polling is disconnected together with its two queued events.
    PageHttpClient::post(m_port, json({{"cmd", "system.disconnect"}, {"uuid", session}}));
    QCOMPARE(inspect().queuedSessions(), QStringList{"{keep}"});
}

void TestWebServer::httpRequestNamingAWebSocketPageLeavesItAlone_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::newRow("command") << "window.getLocalServiceVersion";
    QTest::newRow("poll") << "system.get";
    QTest::newRow("disconnect") << "system.disconnect";
}

void TestWebServer::httpRequestNamingAWebSocketPageLeavesItAlone()
{
    QFETCH(QString, cmd);
    WsPage page(m_port);
    const QString uuid = page.connectUuid();
    const QByteArray event = eventText(uuid, "selected");
    emit m_stack->dispatch.messageResponse(uuid, QString::fromUtf8(event), MessageKind::Event);
    QCOMPARE(page.next(), event);

    // The HTTP request is answered 200 with an empty body, whichever command it carries.
    const PageHttpClient::Response response =
        PageHttpClient::post(m_port, json({{"cmd", cmd}, {"uuid", uuid}, {"sequence", "http"}}));
    QVERIFY(response.complete);
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray());

    // The page keeps its session and its replies; its events were pushed, never queued for polls.
    QVERIFY(inspect().queuedSessions().isEmpty());
    QVERIFY(inspect().registeredUuids().contains(uuid));
    page.send(versionCommand(uuid, "ws"));
    QCOMPARE(objectOf(page.next()).value("sequence").toString(), QStringLiteral("ws"));
    QVERIFY(page.isOpen());
}

void TestWebServer::startServerSkipsAnUnusablePort_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("a server listens on it") << true;
    // A socket bound without listening refuses the probe's connect, yet holds the port: a client
    // connection of this machine can hold a port of the range in just this way.
    QTest::newRow("bound, not listening") << false;
}

void TestWebServer::startServerSkipsAnUnusablePort()
{
    QFETCH(bool, listening);
    // Below the ephemeral range, so that no client connection of this machine holds the ports.
    QTcpServer busy;
    QTcpSocket holder;
    quint16 heldPort = 0;
    // Looks for a pair of ports: candidate+1 is free (proved by listening on it, then released
    // when next goes out of scope), while candidate stays held. Stepping by 2 keeps the pairs
    // apart. A failed listen or bind simply moves on to the next candidate.
    for (quint16 candidate = 21000; candidate < 23000 && !heldPort; candidate += 2) {
        QTcpServer next;
        if (next.listen(QHostAddress::LocalHost, candidate + 1) &&
            (listening ? busy.listen(QHostAddress::LocalHost, candidate)
                       : holder.bind(QHostAddress::LocalHost, candidate)))
            heldPort = candidate;
    }
    QVERIFY(heldPort);
    ServerFixture stack(shortDurations());
    WebServer& server = stack.server;
    // Port numbers are used by their low 16 bits.
    server.startServer(heldPort + 65536, heldPort + 65536 + 2);
    QVERIFY(server.isListening());
    QCOMPARE(server.serverPort(), quint16(heldPort + 1));
}

void TestWebServer::teardownReleasesWaitingRequests()
{
    ServerDurations durations;
    // The long durations mean that only teardown can release these polls.
    durations.answerWaitMs = 60000;
    durations.pollHoldMs = 50000;
    start(durations);
    // Neither uuid ever connected, yet both polls are expected to be held.
    AsyncRequest otherPoll(m_port, postOf(pollCommand("{other}")));
    AsyncRequest poll(m_port, postOf(pollCommand("{held}")));
    QTRY_VERIFY(inspect().pendingPollSessions().contains("{held}"));
    QTRY_VERIFY(inspect().pendingPollSessions().contains("{other}"));
    QElapsedTimer teardown;
    teardown.start();
    m_server = nullptr;
    m_stack.reset();
    // Teardown must not wait out the held polls.
    QVERIFY(teardown.elapsed() < durations.pollHoldMs);
    for (AsyncRequest* released : {&otherPoll, &poll}) {
        const PageHttpClient::Response response = released->result();
        QVERIFY(response.closed);
        QVERIFY(response.complete);
        // Each released client gets a complete, closed response with an empty body.
        QCOMPARE(response.body, QByteArray());
    }
}

// The moc include is needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestWebServer)
#include "tst_webserver.moc"
