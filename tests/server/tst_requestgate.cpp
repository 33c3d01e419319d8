#include "server/OriginDecisions.h"
#include "server/OriginPolicy.h"
#include "server/OriginQuestion.h"
#include "server/WebServer.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/PageHttpClient.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/VideoControlTrace.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// Stands in for the user: records the questions; the test answers.
class ScriptedQuestion : public OriginQuestion
{
public:
    bool canAsk() const override { return true; }
    void ask(const QString& origin) override { m_asked << origin; }
    void withdraw(const QString&) override {}
    void answer(const QString& origin, bool allowed) { emit answered(origin, allowed); }

    QStringList m_asked;
};

const QByteArray kListed = "https://app.example.com";
const QByteArray kStranger = "https://evil.example";
const QByteArray kLibraryCommand = R"({"cmd":"video.getEngineSupport","uuid":"{p}","sequence":"1"})";

QByteArray upgradeHead(const QByteArray& host, const QByteArray& origin)
{
    QByteArray head = "GET / HTTP/1.1\r\nHost: " + host +
                      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!origin.isEmpty())
        head += "Origin: " + origin + "\r\n";
    return head + "\r\n";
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

private:
    PageHttpClient::Response post(const QByteArray& host, const QByteArray& origin, const QByteArray& body);
    QByteArray handshake(const QByteArray& host, const QByteArray& origin);

    VideoControlTrace m_trace;
    QTemporaryDir m_dir;
    ScriptedQuestion m_question;
    std::unique_ptr<OriginDecisions> m_decisions;
    std::unique_ptr<OriginPolicy> m_policy;
    std::unique_ptr<ServerFixture> m_stack;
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
    m_server->startServer(port, port + 1);
    QVERIFY(m_server->isListening());
    m_port = m_server->serverPort();
}

// Every case starts with an "ask" policy that knows one origin, and a user who was never asked.
void TestRequestGate::init()
{
    m_trace.clear();
    m_question.m_asked.clear();
    QFile::remove(m_dir.filePath("origins.json"));
    m_decisions = std::make_unique<OriginDecisions>(m_dir.filePath("origins.json"));
    m_decisions->remember(QString::fromUtf8(kStranger), false);
    OriginPolicy::Settings settings;
    settings.allowed = QStringList{QString::fromUtf8(kListed)};
    m_policy = std::make_unique<OriginPolicy>(settings, &m_question, m_decisions.get());
    m_server->setOriginPolicy(m_policy.get());
}

PageHttpClient::Response TestRequestGate::post(const QByteArray& host, const QByteArray& origin,
                                               const QByteArray& body)
{
    PageHttpClient::Request request;
    request.body = body;
    request.headers = {{"Host", host}};
    if (!origin.isEmpty())
        request.headers.append({"Origin", origin});
    return PageHttpClient::send(m_port, request);
}

QByteArray TestRequestGate::handshake(const QByteArray& host, const QByteArray& origin)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket.waitForConnected(3000))
        return QByteArray();
    socket.write(upgradeHead(host, origin));
    QByteArray received;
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
    QTest::newRow("program, no Origin") << host << QByteArray() << 200 << QByteArray("*");
    QTest::newRow("listed origin") << host << kListed << 200 << kListed;
    QTest::newRow("origin the user denied") << host << kStranger << 403 << QByteArray();
    QTest::newRow("localhost") << QByteArray("localhost") << QByteArray() << 200 << QByteArray("*");
    QTest::newRow("IPv6 loopback") << QByteArray("[::1]:80") << kListed << 200 << kListed;
    QTest::newRow("rebinding name") << QByteArray("attacker.example") << QByteArray() << 403 << QByteArray();
    QTest::newRow("rebinding name, listed origin")
        << QByteArray("attacker.example:33686") << kListed << 403 << QByteArray();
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
    if (status == 200)
        QCOMPARE(response.header("Vary"), QByteArray("Origin"));
    QVERIFY(m_question.m_asked.isEmpty());
}

void TestRequestGate::webSocketHandshakes_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("statusLine");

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
    QVERIFY2(handshake(host, origin).startsWith(statusLine), statusLine);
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
    request.headers = {{"Host", "127.0.0.1"},
                       {"Origin", origin},
                       {"Access-Control-Request-Method", "POST"},
                       {"Access-Control-Request-Headers", "content-type, x-page"},
                       {"Access-Control-Request-Private-Network", "true"}};
    const PageHttpClient::Response response = PageHttpClient::send(m_port, request);
    QVERIFY(response.complete);
    QCOMPARE(response.status, status);
    if (status != 204) {
        QVERIFY(!response.hasHeader("Access-Control-Allow-Origin"));
        return;
    }
    QCOMPARE(response.header("Access-Control-Allow-Origin"), origin);
    QCOMPARE(response.header("Access-Control-Allow-Methods"), QByteArray("GET, POST, OPTIONS"));
    QCOMPARE(response.header("Access-Control-Allow-Headers"), QByteArray("content-type, x-page"));
    QCOMPARE(response.header("Access-Control-Max-Age"), QByteArray("600"));
    QCOMPARE(response.header("Access-Control-Allow-Private-Network"), QByteArray("true"));
    QCOMPARE(response.header("Vary"), QByteArray("Origin"));
}

void TestRequestGate::askedOriginWaitsWithoutHoldingOthersUp()
{
    const QByteArray origin = "https://new.example";
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(waiting.waitForConnected(3000));
    waiting.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin + "\r\nContent-Length: " +
                  QByteArray::number(kLibraryCommand.size()) + "\r\n\r\n" + kLibraryCommand);
    QTRY_COMPARE(m_question.m_asked, QStringList{QString::fromUtf8(origin)});

    // Served while the user thinks; the waiting command has not run.
    const PageHttpClient::Response other = post("127.0.0.1", QByteArray(), R"({"cmd":"system.webconnect"})");
    QCOMPARE(other.status, 200);
    QVERIFY(other.body.contains("\"version\":\"1.0\""));
    QVERIFY(waiting.readAll().isEmpty());
    QCOMPARE(m_trace.calls("VC_GetEngineSupport").size(), 0);

    m_question.answer(QString::fromUtf8(origin), true);
    QByteArray received;
    QTRY_VERIFY((received += waiting.readAll()).contains("\"sequence\""));
    QVERIFY(received.startsWith("HTTP/1.1 200 "));
    QVERIFY(received.contains("Access-Control-Allow-Origin: " + origin));
    QCOMPARE(m_trace.calls("VC_GetEngineSupport").size(), 1);
    // Remembered: the next request of the origin is not asked about again.
    QCOMPARE(post("127.0.0.1", origin, kLibraryCommand).status, 200);
    QCOMPARE(m_question.m_asked.size(), 1);
}

QTEST_MAIN(TestRequestGate)
#include "tst_requestgate.moc"
