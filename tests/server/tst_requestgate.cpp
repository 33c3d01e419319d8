/*
 * Drives a running WebServer over loopback sockets to test how it gates requests by Host and
 * Origin, covering command POSTs, WebSocket upgrades, CORS preflights and the GET /access state
 * query. One server serves the whole run. Before each case, init installs a fresh OriginPolicy
 * whose decisions already deny kStranger and whose list allows kListed and *.trusted.example.
 * ScriptedQuestion takes the user's place: the policy's questions land in m_asked, and the test
 * answers them or decides through setDecision while held connections wait on raw sockets. Counting
 * VC_GetEngineSupport calls in the trace shows that a refused request ran nothing, and the
 * fixture's window registry shows which windows a denial closes.
 */
#include "LocalServiceVersion.h"
#include "server/OriginDecisions.h"
#include "server/OriginPolicy.h"
#include "server/OriginQuestion.h"
#include "server/WebServer.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/PageFrame.h"
#include "tests/support/PageHttpClient.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/VideoControlTrace.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{

// Stands in for the user: records the questions; the test answers.
class ScriptedQuestion : public OriginQuestion
{
public:
    // False models a machine with no display, which the access query reports as nobody-to-ask.
    bool canAsk() const override { return m_canAsk; }
    // Only records the origin; nothing is settled until a test calls answer or decides through the
    // policy.
    void ask(const QString& origin) override { m_asked << origin; }
    void withdraw(const QString&) override {}
    // Emits answered for the origin, as a real prompt reports the user's choice.
    void answer(const QString& origin, bool allowed) { emit answered(origin, allowed); }

    bool m_canAsk = true;
    QStringList m_asked;
};

// In the policy's allowed list, so it passes without a question.
const QByteArray kListed = "https://app.example.com";
// Stored as denied in usePolicy, so it is refused without a question.
const QByteArray kStranger = "https://evil.example";
// Its run shows up as one VC_GetEngineSupport call in the trace.
const QByteArray kLibraryCommand = R"({"cmd":"video.getEngineSupport","uuid":"{p}","sequence":"1"})";

// The malformed origins in refusalsSayWhy_data all end in this pattern's suffix and must still be
// refused.
const QByteArray kTrustedPattern = "*.trusted.example";

// Writes one Origin header per entry, so an empty list sends none and two entries send a
// duplicate. The fixed key suffices because the cases read only the response head.
QByteArray upgradeHead(const QByteArray& host, const QByteArrayList& origins)
{
    QByteArray head = "GET / HTTP/1.1\r\nHost: " + host +
                      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    for (const QByteArray& origin : origins)
        head += "Origin: " + origin + "\r\n";
    return head + "\r\n";
}

// What GET /access answers: the state, and the service's name and version, to every origin.
QByteArray accessBody(const QByteArray& state)
{
    // LOCALSERVICE_VERSION must expand to a string literal, which is joined with the raw literals
    // at compile time, so the expected body follows the built version.
    return R"({"access":")" + state +
           R"(","service":"LocalService","version":")" LOCALSERVICE_VERSION R"("})";
}

// An empty origin means no Origin header at all; rows that need an empty header pass the list {""}
// directly.
QByteArrayList originList(const QByteArray& origin)
{
    return origin.isEmpty() ? QByteArrayList() : QByteArrayList{origin};
}

} // namespace

class TestRequestGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void commandRequests_data();
    void commandRequests();
    void webSocketHandshakes_data();
    void webSocketHandshakes();
    void preflights_data();
    void preflights();
    void askedOriginWaitsWithoutHoldingOthersUp();
    void refusalsSayWhy_data();
    void refusalsSayWhy();
    void accessQuery_data();
    void accessQuery();
    void accessQueryWhileAsking();
    void heldHandshakeCompletesOnAllow();
    void decisionFromTheSitesListAnswersAWaitingPage_data();
    void decisionFromTheSitesListAnswersAWaitingPage();
    void siteDeniedFromTheSitesListLosesItsPages();
    void siteDeniedFromTheSitesListLosesItsWindows();

private:
    PageHttpClient::Response post(const QByteArray& host, const QByteArrayList& origins,
                                  const QByteArray& body);
    PageHttpClient::Response post(const QByteArray& host, const QByteArray& origin, const QByteArray& body)
    {
        return post(host, originList(origin), body);
    }
    PageHttpClient::Response getAccess(const QByteArray& target, const QByteArrayList& origins,
                                       const QByteArray& host = "127.0.0.1");
    QByteArray handshake(const QByteArray& host, const QByteArrayList& origins);
    void usePolicy(OriginPolicy::Mode mode);

    // Records the library calls that commands make; it is cleared before each case.
    VideoControlTrace m_trace;
    // Holds origins.json, which usePolicy deletes and recreates.
    QTemporaryDir m_dir;
    ScriptedQuestion m_question;
    std::unique_ptr<OriginDecisions> m_decisions;
    // The policy refers to m_question and m_decisions, so both must outlive it; usePolicy releases
    // it first.
    std::unique_ptr<OriginPolicy> m_policy;
    std::unique_ptr<ServerFixture> m_stack;
    // Points into m_stack and is valid once initTestCase has run.
    WebServer* m_server = nullptr;
    quint16 m_port = 0;
};

void TestRequestGate::initTestCase()
{
    QVERIFY(m_trace.isValid());
    QVERIFY(m_dir.isValid());
    m_stack = std::make_unique<ServerFixture>();
    m_server = &m_stack->server;
    const quint16 port = freeLoopbackPorts();
    // One server for all cases. m_port takes the port the server reports rather than the one
    // passed in.
    m_server->startServer(port, port + 1);
    QVERIFY(m_server->isListening());
    m_port = m_server->serverPort();
}

// Every case starts with an "ask" policy that knows one origin, and a user who was never asked.
void TestRequestGate::init()
{
    m_trace.clear();
    m_question.m_asked.clear();
    m_question.m_canAsk = true;
    // Rebuilding the policy also discards any decision that setDecision stored in an earlier case.
    usePolicy(OriginPolicy::Mode::Ask);
}

// The decisions know one denied origin; the list holds one origin and one pattern.
void TestRequestGate::usePolicy(OriginPolicy::Mode mode)
{
    // The server lets go of the policy before it is destroyed, so it never holds a pointer to a
    // deleted one.
    m_server->setOriginPolicy(nullptr);
    m_policy.reset();
    // Deleting the file first makes OriginDecisions start with no stored answers, whatever the
    // previous case left.
    QFile::remove(m_dir.filePath("origins.json"));
    m_decisions = std::make_unique<OriginDecisions>(m_dir.filePath("origins.json"));
    m_decisions->remember(QString::fromUtf8(kStranger), false);
    OriginPolicy::Settings settings;
    settings.mode = mode;
    settings.allowed = QStringList{QString::fromUtf8(kListed), QString::fromUtf8(kTrustedPattern)};
    m_policy = std::make_unique<OriginPolicy>(settings, &m_question, m_decisions.get());
    m_server->setOriginPolicy(m_policy.get());
}

PageHttpClient::Response TestRequestGate::post(const QByteArray& host, const QByteArrayList& origins,
                                               const QByteArray& body)
{
    PageHttpClient::Request request;
    request.body = body;
    request.headers = {{"Host", host}};
    for (const QByteArray& origin : origins)
        request.headers.append({"Origin", origin});
    // Cases whose request must stay pending while the test goes on write to their own QTcpSocket
    // instead.
    return PageHttpClient::send(m_port, request);
}

PageHttpClient::Response TestRequestGate::getAccess(const QByteArray& target, const QByteArrayList& origins,
                                                    const QByteArray& host)
{
    PageHttpClient::Request request;
    request.method = "GET";
    request.target = target;
    request.headers = {{"Host", host}};
    for (const QByteArray& origin : origins)
        request.headers.append({"Origin", origin});
    // Caps the wait: the query-string row expects no answer and status 0.
    request.timeoutMs = 1000;
    return PageHttpClient::send(m_port, request);
}

// Returns the response head, read up to the blank line that ends the headers, or an empty array if
// connecting or reading times out, so a startsWith check on it then fails.
QByteArray TestRequestGate::handshake(const QByteArray& host, const QByteArrayList& origins)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket.waitForConnected(3000))
        return QByteArray();
    socket.write(upgradeHead(host, origins));
    QByteArray received;
    // Each run of the predicate appends what has arrived. qWaitFor spins the event loop, which
    // lets the in-process server read the head and answer.
    if (!QTest::qWaitFor([&] { return (received += socket.readAll()).contains("\r\n\r\n"); }, 5000))
        return QByteArray();
    return received;
}

void TestRequestGate::commandRequests_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allowOrigin");

    const QByteArray host = "127.0.0.1:" + QByteArray::number(33686);
    // With no Origin the caller counts as a local program: allowed, with Allow-Origin *.
    QTest::newRow("program, no Origin") << host << QByteArray() << 200 << QByteArray("*");
    QTest::newRow("listed origin") << host << kListed << 200 << kListed;
    // A refusal still names the origin in Allow-Origin, so the page can read it.
    QTest::newRow("origin the user denied") << host << kStranger << 403 << kStranger;
    QTest::newRow("localhost") << QByteArray("localhost") << QByteArray() << 200 << QByteArray("*");
    // Bracketed IPv6 loopback with a port counts as a local Host.
    QTest::newRow("IPv6 loopback") << QByteArray("[::1]:80") << kListed << 200 << kListed;
    // A Host name outside the loopback names is refused, and with no Origin there is nothing to
    // echo.
    QTest::newRow("rebinding name") << QByteArray("attacker.example") << QByteArray() << 403 << QByteArray();
    // A listed Origin does not save a wrong Host, but being a single good Origin it is echoed.
    QTest::newRow("rebinding name, listed origin")
        << QByteArray("attacker.example:33686") << kListed << 403 << kListed;
}

void TestRequestGate::commandRequests()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    QFETCH(QByteArray, allowOrigin);

    const PageHttpClient::Response response = post(host, origin, kLibraryCommand);
    QVERIFY2(response.complete, response.raw.constData());
    QCOMPARE(response.status, status);
    QCOMPARE(response.header("Access-Control-Allow-Origin"), allowOrigin);
    // A refused request runs nothing.
    QCOMPARE(m_trace.calls("VC_GetEngineSupport").size(), status == 200 ? 1 : 0);
    // Vary: Origin stops a cache from handing one origin's answer to another.
    if (status == 200)
        QCOMPARE(response.header("Vary"), QByteArray("Origin"));
    // None of these rows is a new origin, so nobody is asked.
    QVERIFY(m_question.m_asked.isEmpty());
}

void TestRequestGate::webSocketHandshakes_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("statusLine");

    // 101 means the upgrade went through; 403 means the gate refused it first.
    QTest::newRow("program") << QByteArray("127.0.0.1") << QByteArray() << QByteArray("HTTP/1.1 101 ");
    QTest::newRow("listed origin") << QByteArray("127.0.0.1") << kListed << QByteArray("HTTP/1.1 101 ");
    QTest::newRow("denied origin") << QByteArray("127.0.0.1") << kStranger << QByteArray("HTTP/1.1 403 ");
    QTest::newRow("rebinding name") << QByteArray("attacker.example") << kListed
                                    << QByteArray("HTTP/1.1 403 ");
}

void TestRequestGate::webSocketHandshakes()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, statusLine);
    QVERIFY2(handshake(host, originList(origin)).startsWith(statusLine), statusLine);
}

void TestRequestGate::preflights_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");

    QTest::newRow("listed origin") << kListed << 204;
    QTest::newRow("denied origin") << kStranger << 403;
}

void TestRequestGate::preflights()
{
    QFETCH(QByteArray, origin);
    QFETCH(int, status);

    PageHttpClient::Request request;
    request.method = "OPTIONS";
    // Asks for POST, two custom headers and private-network access; an allowed origin is granted
    // all of them.
    request.headers = {{"Host", "127.0.0.1"},
                       {"Origin", origin},
                       {"Access-Control-Request-Method", "POST"},
                       {"Access-Control-Request-Headers", "content-type, x-page"},
                       {"Access-Control-Request-Private-Network", "true"}};
    const PageHttpClient::Response response = PageHttpClient::send(m_port, request);
    QVERIFY(response.complete);
    QCOMPARE(response.status, status);
    // A refused preflight is still readable by the page: it carries the origin and the reason.
    if (status != 204) {
        QCOMPARE(response.header("Access-Control-Allow-Origin"), origin);
        QCOMPARE(response.header("Vary"), QByteArray("Origin"));
        QCOMPARE(response.body, QByteArray("denied"));
        return;
    }
    QCOMPARE(response.header("Access-Control-Allow-Origin"), origin);
    QCOMPARE(response.header("Access-Control-Allow-Methods"), QByteArray("GET, POST, OPTIONS"));
    // Here the allowed headers equal the requested list.
    QCOMPARE(response.header("Access-Control-Allow-Headers"), QByteArray("content-type, x-page"));
    // Max-Age 600 lets the browser reuse the grant for ten minutes.
    QCOMPARE(response.header("Access-Control-Max-Age"), QByteArray("600"));
    // Answers the private-network request header that the preflight sent.
    QCOMPARE(response.header("Access-Control-Allow-Private-Network"), QByteArray("true"));
    QCOMPARE(response.header("Vary"), QByteArray("Origin"));
}

void TestRequestGate::askedOriginWaitsWithoutHoldingOthersUp()
{
    const QByteArray origin = "https://new.example";
    // A raw socket lets the request stay open while the user is asked and the test goes on.
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(waiting.waitForConnected(3000));
    waiting.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin + "\r\nContent-Length: " +
                  QByteArray::number(kLibraryCommand.size()) + "\r\n\r\n" + kLibraryCommand);
    // QTRY runs the event loop while it polls, so the in-process server can read the request and
    // ask.
    QTRY_COMPARE(m_question.m_asked, QStringList{QString::fromUtf8(origin)});

    // Served while the user thinks; the waiting command has not run.
    const PageHttpClient::Response other = post("127.0.0.1", QByteArray(), R"({"cmd":"system.webconnect"})");
    QCOMPARE(other.status, 200);
    QVERIFY(other.body.contains("\"version\":\"1.0\""));
    // The held request has no reply yet, and its command has not run.
    QVERIFY(waiting.readAll().isEmpty());
    QCOMPARE(m_trace.calls("VC_GetEngineSupport").size(), 0);

    m_question.answer(QString::fromUtf8(origin), true);
    QByteArray received;
    // The reply may arrive in several reads, so bytes are collected until its sequence field
    // appears.
    QTRY_VERIFY((received += waiting.readAll()).contains("\"sequence\""));
    QVERIFY(received.startsWith("HTTP/1.1 200 "));
    QVERIFY(received.contains("Access-Control-Allow-Origin: " + origin));
    QCOMPARE(m_trace.calls("VC_GetEngineSupport").size(), 1);
    // Remembered: the next request of the origin is not asked about again.
    QCOMPARE(post("127.0.0.1", origin, kLibraryCommand).status, 200);
    QCOMPARE(m_question.m_asked.size(), 1);
}

void TestRequestGate::refusalsSayWhy_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArrayList>("origins");
    QTest::addColumn<QByteArray>("reason");
    // The refused page may read the reason only when it sent one good Origin.
    QTest::addColumn<bool>("readable");

    // Modes go in as int and are cast back in refusalsSayWhy, so the column needs no registered
    // metatype.
    const int ask = int(OriginPolicy::Mode::Ask);
    const int list = int(OriginPolicy::Mode::List);
    const QByteArray host = "127.0.0.1";
    // Each row pairs the case with the reason body the server sends. Only a single well-formed
    // Origin makes the reason readable.
    QTest::newRow("denied") << ask << host << QByteArrayList{kStranger} << QByteArray("denied") << true;
    QTest::newRow("not listed") << list << host << QByteArrayList{"https://new.example"}
                                << QByteArray("not-listed") << true;
    QTest::newRow("rebinding name") << ask << QByteArray("attacker.example") << QByteArrayList{kListed}
                                    << QByteArray("bad-host") << true;
    QTest::newRow("rebinding name, no Origin")
        << ask << QByteArray("attacker.example") << QByteArrayList() << QByteArray("bad-host") << false;
    // The literal "null" and an empty Origin are refused as malformed, not asked about. So are the
    // next four, which end in ".trusted.example" but carry a path, a fragment, a port or userinfo,
    // so none of them is a plain origin under the pattern.
    QTest::newRow("null") << ask << host << QByteArrayList{"null"} << QByteArray("bad-origin") << false;
    QTest::newRow("empty Origin") << ask << host << QByteArrayList{""} << QByteArray("bad-origin") << false;
    // Each of these passed as a subdomain of the listed pattern.
    for (const char* origin : {"https://evil.com/.trusted.example", "https://evil.com#.trusted.example",
                               "https://evil.com:1.trusted.example", "https://user@a.trusted.example"})
        QTest::newRow(origin) << list << host << QByteArrayList{origin} << QByteArray("bad-origin") << false;
    // Two Origin headers are refused whatever their order, and neither is echoed.
    QTest::newRow("two Origins, refused one first")
        << list << host << QByteArrayList{kStranger, kListed} << QByteArray("bad-origin") << false;
    QTest::newRow("two Origins, allowed one first")
        << list << host << QByteArrayList{kListed, kStranger} << QByteArray("bad-origin") << false;
}

// Every refusal, on both roads, says why, varies by Origin and runs nothing.
void TestRequestGate::refusalsSayWhy()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, host);
    QFETCH(QByteArrayList, origins);
    QFETCH(QByteArray, reason);
    QFETCH(bool, readable);
    // A row may need List mode, so the policy that init installed is rebuilt for it.
    usePolicy(OriginPolicy::Mode(mode));

    // The list overload is used, so the empty-Origin row sends an empty header rather than none.
    const PageHttpClient::Response response = post(host, origins, kLibraryCommand);
    QVERIFY2(response.complete, response.raw.constData());
    QCOMPARE(response.status, 403);
    QCOMPARE(response.body, reason);
    QCOMPARE(response.header("Vary"), QByteArray("Origin"));
    QCOMPARE(response.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    // Allow-Origin echoes the first Origin only for readable rows; the other rows get no such
    // header.
    QCOMPARE(response.header("Access-Control-Allow-Origin"), readable ? origins.first() : QByteArray());
    QCOMPARE(m_trace.calls("VC_GetEngineSupport").size(), 0);

    // The same request sent as a WebSocket upgrade must be refused the same way.
    const QByteArray upgrade = handshake(host, origins);
    QVERIFY2(upgrade.startsWith("HTTP/1.1 403 "), upgrade.constData());
    QVERIFY(upgrade.contains("\r\nVary: Origin\r\n"));
    QVERIFY(m_question.m_asked.isEmpty());
}

void TestRequestGate::accessQuery_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArrayList>("origins");
    QTest::addColumn<bool>("canAsk");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray access = "/access";
    // The query answers 200 with the state for any single well-formed Origin, even a denied one;
    // only malformed or duplicate Origins get 403.
    QTest::newRow("program") << access << QByteArrayList() << true << 200 << accessBody("allowed");
    QTest::newRow("listed") << access << QByteArrayList{kListed} << true << 200 << accessBody("allowed");
    QTest::newRow("pattern") << access << QByteArrayList{"https://a.trusted.example"} << true << 200
                             << accessBody("allowed");
    QTest::newRow("denied") << access << QByteArrayList{kStranger} << true << 200 << accessBody("denied");
    QTest::newRow("never asked") << access << QByteArrayList{"https://new.example"} << true << 200
                                 << accessBody("undecided");
    // With nobody to ask, an undecided origin is reported as nobody-to-ask instead of undecided.
    QTest::newRow("no display") << access << QByteArrayList{"https://new.example"} << false << 200
                                << accessBody("nobody-to-ask");
    QTest::newRow("malformed") << access << QByteArrayList{"https://evil.com/.trusted.example"} << true << 403
                               << QByteArray("bad-origin");
    // Two copies of the same listed origin still count as a duplicate.
    QTest::newRow("two Origins") << access << QByteArrayList{kListed, kListed} << true << 403
                                 << QByteArray("bad-origin");
    // Not the access query: a GET with a query is the challenge road, which leaves a bad one unanswered.
    QTest::newRow("with a query") << QByteArray("/access?x=1") << QByteArrayList{kListed} << true << 0
                                  << QByteArray();
}

// Answered at once, without asking anybody.
void TestRequestGate::accessQuery()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArrayList, origins);
    QFETCH(bool, canAsk);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_question.m_canAsk = canAsk;

    const PageHttpClient::Response response = getAccess(target, origins);
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
    // Querying never triggers a question, whatever the state.
    QVERIFY(m_question.m_asked.isEmpty());
    // The row the server leaves unanswered has no headers to check.
    if (status == 0)
        return;
    QCOMPARE(response.header("Vary"), QByteArray("Origin"));
    if (status != 200)
        return;
    QCOMPARE(response.header("Access-Control-Allow-Origin"),
             origins.isEmpty() ? QByteArray("*") : origins.first());
    QCOMPARE(response.header("Content-Type"), QByteArray("application/json"));
    // no-store keeps a cached state from hiding a later decision.
    QCOMPARE(response.header("Cache-Control"), QByteArray("no-store"));
}

// A page whose request waits learns that the service is asking; the Host is checked all the same.
void TestRequestGate::accessQueryWhileAsking()
{
    const QByteArray origin = "https://new.example";
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(waiting.waitForConnected(3000));
    // A held upgrade puts the origin in the middle of being asked.
    waiting.write(upgradeHead("127.0.0.1", {origin}));
    QTRY_COMPARE(m_question.m_asked, QStringList{QString::fromUtf8(origin)});

    QCOMPARE(getAccess("/access", {origin}).body, accessBody("asking"));
    // A browser that preflights the query gets its answer at once too, whatever the origin's state.
    PageHttpClient::Request preflight;
    preflight.method = "OPTIONS";
    preflight.target = "/access";
    // This preflight sends no Host header, and its origin is still undecided, yet it is answered
    // 204 at once.
    preflight.headers = {{"Origin", origin}, {"Access-Control-Request-Method", "GET"}};
    preflight.timeoutMs = 1000;
    PageHttpClient::Response preflightAnswer = PageHttpClient::send(m_port, preflight);
    QCOMPARE(preflightAnswer.status, 204);
    QCOMPARE(preflightAnswer.header("Access-Control-Allow-Origin"), origin);
    // The same query with a wrong Host is refused as bad-host and raises no new question.
    const PageHttpClient::Response rebound = getAccess("/access", {origin}, "attacker.example");
    QCOMPARE(rebound.status, 403);
    QCOMPARE(rebound.body, QByteArray("bad-host"));
    QCOMPARE(m_question.m_asked.size(), 1);

    // Denying settles the held upgrade with 403 denied and turns the queried state to denied.
    m_question.answer(QString::fromUtf8(origin), false);
    QCOMPARE(getAccess("/access", {origin}).body, accessBody("denied"));
    // The preflight is still 204 after the denial, since it does not depend on the decision.
    preflightAnswer = PageHttpClient::send(m_port, preflight);
    QCOMPARE(preflightAnswer.status, 204);
    QByteArray refused;
    PageHttpClient::Response parsed;
    // The refusal may come in several reads, so bytes are collected until a whole response parses.
    QTRY_VERIFY(PageHttpClient::parse(refused += waiting.readAll(), &parsed));
    QCOMPARE(parsed.status, 403);
    QCOMPARE(parsed.body, QByteArray("denied"));
}

// The handshake waits while the user is asked and completes as soon as the answer is in.
void TestRequestGate::heldHandshakeCompletesOnAllow()
{
    const QByteArray origin = "https://camera.example";
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(page.waitForConnected(3000));
    page.write(upgradeHead("127.0.0.1", {origin}));
    QTRY_COMPARE(m_question.m_asked, QStringList{QString::fromUtf8(origin)});
    // No bytes arrive within 100 ms, which shows the upgrade is held while the question is open.
    QVERIFY(!page.waitForReadyRead(100));

    m_question.answer(QString::fromUtf8(origin), true);
    // The answer goes out from the answer's own turn of the event loop: one short wait suffices.
    QVERIFY(page.waitForReadyRead(1000));
    QVERIFY(page.readAll().startsWith("HTTP/1.1 101 "));
}

void TestRequestGate::decisionFromTheSitesListAnswersAWaitingPage_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("allowed") << true << QByteArray("HTTP/1.1 101 ");
    QTest::newRow("denied") << false << QByteArray("HTTP/1.1 403 ");
}

// The user decides in the list of sites while a page waits for the site's question: the page has
// its answer at once.
void TestRequestGate::decisionFromTheSitesListAnswersAWaitingPage()
{
    QFETCH(bool, allowed);
    QFETCH(QByteArray, status);
    const QByteArray origin = "https://camera.example";
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(page.waitForConnected(3000));
    page.write(upgradeHead("127.0.0.1", {origin}));
    QTRY_COMPARE(m_question.m_asked, QStringList{QString::fromUtf8(origin)});

    // Deciding through the policy, without the question's answered signal, settles the waiting
    // upgrade: 101 when allowed, 403 when denied.
    m_policy->setDecision(QString::fromUtf8(origin), allowed);
    QVERIFY(page.waitForReadyRead(1000));
    QVERIFY(page.readAll().startsWith(status));
    // The decision also shows in later access queries.
    QCOMPARE(getAccess("/access", {origin}).body, accessBody(allowed ? "allowed" : "denied"));
}

// Denied from the list, a site's open pages are closed at once; other sites' pages stay, and the
// site's next page is refused until it is allowed again.
void TestRequestGate::siteDeniedFromTheSitesListLosesItsPages()
{
    const QByteArray origin = "https://camera.example";
    // Allowed beforehand, so no upgrade is held for a question.
    m_policy->setDecision(QString::fromUtf8(origin), true);
    std::vector<std::unique_ptr<QTcpSocket>> pages;
    // Two pages of the origin being decided and one of a listed origin, each with a completed
    // upgrade.
    for (const QByteArray& pageOrigin : {origin, origin, kListed}) {
        pages.push_back(std::make_unique<QTcpSocket>());
        pages.back()->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(pages.back()->waitForConnected(3000));
        pages.back()->write(upgradeHead("127.0.0.1", {pageOrigin}));
        QByteArray answer;
        QTRY_VERIFY((answer += pages.back()->readAll()).contains("\r\n\r\n"));
        QVERIFY(answer.startsWith("HTTP/1.1 101 "));
    }

    m_policy->setDecision(QString::fromUtf8(origin), false);
    QTRY_COMPARE(pages.at(0)->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(pages.at(1)->state(), QAbstractSocket::UnconnectedState);
    // Gives a wrong close of the listed page time to show before its state is checked.
    QTest::qWait(100);
    QCOMPARE(pages.at(2)->state(), QAbstractSocket::ConnectedState);
    // The denial holds for new pages until the origin is allowed again.
    QVERIFY(handshake("127.0.0.1", {origin}).startsWith("HTTP/1.1 403 "));

    m_policy->setDecision(QString::fromUtf8(origin), true);
    QVERIFY(handshake("127.0.0.1", {origin}).startsWith("HTTP/1.1 101 "));
}

namespace
{

// Builds a window.createWnd command for the given page uuid with a 320 by 240 rectangle at the top
// left.
QByteArray createWnd(const QByteArray& uuid)
{
    return "{\"cmd\":\"window.createWnd\",\"uuid\":\"" + uuid +
           "\",\"sequence\":\"1\",\"rect\":{\"left\":0,\"top\":0,\"width\":320,\"height\":240}}";
}

} // namespace

// A denied site's windows close with its pages: the WebSocket page's and the HTTP page's, whose
// held poll ends.
void TestRequestGate::siteDeniedFromTheSitesListLosesItsWindows()
{
    const QByteArray origin = "https://camera.example";
    m_policy->setDecision(QString::fromUtf8(origin), true);

    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(page.waitForConnected(3000));
    // The upgrade head and a first frame go in one write. Opcode 0x1 marks a WebSocket text frame,
    // and frames from a client are masked under that protocol.
    page.write(upgradeHead("127.0.0.1", {origin}) +
               PageFrame::masked(0x1, "{\"cmd\":\"system.webconnect\"}"));
    QByteArray received;
    // Captures the braced uuid that the server's reply to system.webconnect carries.
    const QRegularExpression uuidPattern(QStringLiteral("\"uuid\":\"(\\{[^\"]+\\})\""));
    QTRY_VERIFY(uuidPattern.match(QString::fromLatin1(received += page.readAll())).hasMatch());
    // The match is run again on the full buffer because the match inside QTRY is not kept.
    const QByteArray pageUuid = uuidPattern.match(QString::fromLatin1(received)).captured(1).toLatin1();
    page.write(PageFrame::masked(0x1, createWnd(pageUuid)));
    // The window appears only after the server has handled the frame, so it is awaited.
    QTRY_VERIFY(m_stack->windows.window(QString::fromLatin1(pageUuid)));

    // An HTTP page names its session uuid in each command, so the test picks one.
    const QByteArray httpSession = "{http-page}";
    QCOMPARE(post("127.0.0.1", origin, createWnd(httpSession)).status, 200);
    QVERIFY(m_stack->windows.window(QString::fromLatin1(httpSession)));
    QTcpSocket poll;
    poll.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(poll.waitForConnected(3000));
    // The server holds this system.get open, as the connected state after 100 ms shows.
    const QByteArray pollBody = "{\"cmd\":\"system.get\",\"uuid\":\"" + httpSession + "\"}";
    poll.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
               "\r\nContent-Length: " + QByteArray::number(pollBody.size()) + "\r\n\r\n" + pollBody);
    QTest::qWait(100);
    QCOMPARE(poll.state(), QAbstractSocket::ConnectedState);

    // Denying closes both windows and ends both connections, including the held poll.
    m_policy->setDecision(QString::fromUtf8(origin), false);
    QTRY_VERIFY(!m_stack->windows.window(QString::fromLatin1(pageUuid)));
    QTRY_VERIFY(!m_stack->windows.window(QString::fromLatin1(httpSession)));
    QTRY_COMPARE(page.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(poll.state(), QAbstractSocket::UnconnectedState);
}

// Runs the cases under QTEST_MAIN, which creates a full application object rather than the
// GUI-less one the store test uses.
QTEST_MAIN(TestRequestGate)
#include "tst_requestgate.moc"
