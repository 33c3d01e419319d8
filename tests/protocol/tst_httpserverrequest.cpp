/*
 * Drives HttpServerRequest over a real loopback socket pair and checks what it signals after each
 * read. It also checks the request fields it exposes, its response flags, and when it closes the
 * connection. The cases cover reads split at any byte, Connection-based upgrades and the bytes
 * handed over after them, and malformed heads and bodies, which get no answer. They also cover
 * pipelined requests held until resume(), the idle timeout, and the size bounds on head and body.
 * The request gets the accepted server socket, and the test writes from the client side.
 */
#include "Loopback.h"
#include "protocol/HttpServerRequest.h"

#include <QtTest>

using Net::HttpServerRequest;

namespace
{

// Records the reader's signals as words, "/" between reads. Body notifications are connected from
// within the ready() handler, as a receiver must.
class SignalLog : public QObject
{
public:
    // Once a request has emitted ready, receivers connected to data and end before ready are
    // expected to be dropped. For that reason the log connects data and end inside the ready
    // handler.
    explicit SignalLog(HttpServerRequest& request)
        : m_request(request)
    {
        connect(&request, &HttpServerRequest::ready, this, [this] {
            m_words << QStringLiteral("ready");
            connect(&m_request, &HttpServerRequest::data, this,
                    [this] { m_words << QStringLiteral("data"); });
            connect(&m_request, &HttpServerRequest::end, this, [this] { m_words << QStringLiteral("end"); });
        });
        connect(&request, &HttpServerRequest::upgrade, this,
                [this] { m_words << QStringLiteral("upgrade"); });
        connect(&request, &HttpServerRequest::close, this, [this] { m_words << QStringLiteral("close"); });
    }
    // Appends "/" after each client read, so the expected text shows which read produced which
    // signals.
    void endOfRead() { m_words << QStringLiteral("/"); }
    QString text() const { return m_words.join(QLatin1Char(' ')); }

private:
    HttpServerRequest& m_request;
    QStringList m_words;
};

// Announces a 4-byte body; rows append "abcd" to it.
const QByteArray postHead = "POST /p?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n";
const QByteArray chunkedHead = "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

// Size is cast to int, so callers must stay within the int range.
QByteArray filler(qint64 size)
{
    return QByteArray(int(size), 'x');
}

} // namespace

class TestHttpServerRequest : public QObject
{
    Q_OBJECT

private slots:
    void signalsPerRead_data();
    void signalsPerRead();
    void oneByteAtATimeGivesTheSameRequest();
    void flagsAndUpgrade_data();
    void flagsAndUpgrade();
    void upgradeHandsOverFollowingBytes_data();
    void upgradeHandsOverFollowingBytes();
    void malformedRequestClosesWithoutAnswer_data();
    void malformedRequestClosesWithoutAnswer();
    void receiversBeforeReadyAreDropped();
    void nextRequestWaitsForResume();
    void idleTimeout();
    void headBound_data();
    void headBound();
    void bodyBound_data();
    void bodyBound();
};

// Each list element is sent as a separate read. For example, "head in pieces" logs "/ / ready end
// /" because nothing is signalled until the blank line arrives in the third read.
void TestHttpServerRequest::signalsPerRead_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no body") << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: a\r\n\r\n"} << "ready end /";
    QTest::newRow("Content-Length 0")
        << QList<QByteArray>{"POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n"} << "ready end /";
    QTest::newRow("body in the same read") << QList<QByteArray>{postHead + "abcd"} << "ready data end /";
    QTest::newRow("body in later reads")
        << QList<QByteArray>{postHead, "ab", "cd"} << "ready / data / data end /";
    QTest::newRow("head in pieces") << QList<QByteArray>{"GET / HT", "TP/1.1\r\nHo", "st: a\r\n\r\n"}
                                    << "/ / ready end /";
    // Here end comes only with the fourth read, the "\r\n" that closes the zero-size last chunk.
    QTest::newRow("chunked body") << QList<QByteArray>{chunkedHead, "2\r\nab\r\n", "2\r\ncd\r\n0\r\n", "\r\n"}
                                  << "ready / data / data / end /";
    // A Connection: Upgrade token replaces both ready and end with a single upgrade signal.
    QTest::newRow("upgrade") << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\n\r\n"}
                             << "upgrade /";
}

void TestHttpServerRequest::signalsPerRead()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, expected);
    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    SignalLog log(request);
    // send() returns once the server end has emitted readyRead. The test expects that read's
    // signals to be logged before "/" is appended.
    for (const QByteArray& bytes : reads) {
        QVERIFY(loop.send(bytes));
        log.endOfRead();
    }
    QCOMPARE(log.text(), expected);
}

void TestHttpServerRequest::oneByteAtATimeGivesTheSameRequest()
{
    // The bytes include a field repeated with different case and a trailing space, a chunk
    // extension ";e=f", and a trailer. The expected values show that lookups ignore case, that the
    // space is trimmed, and that the extension is not part of the body "abcde".
    const QByteArray bytes =
        "PUT /a/b?c=%20d HTTP/1.1\r\nHost: h\r\nX-Many: 1\r\nx-many: 2 \r\nTransfer-Encoding: "
        "chunked\r\n\r\n3\r\nabc\r\n2;e=f\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n";
    // Each call uses a fresh socket pair and request, and collects the body through takeBody() on
    // every data signal.
    auto read = [](const QList<QByteArray>& pieces) {
        Loopback loop;
        HttpServerRequest request(loop.server(), nullptr);
        QByteArray body;
        connect(&request, &HttpServerRequest::ready, &request, [&] {
            connect(&request, &HttpServerRequest::data, &request, [&] { body += request.takeBody(); });
        });
        for (const QByteArray& piece : pieces)
            loop.send(piece);
        return QStringList{QString::fromLatin1(request.method()),
                           QString::fromLatin1(request.url().toEncoded()),
                           QString::fromLatin1(request.headers().values("X-MANY").join('|')),
                           QString::fromLatin1(request.headers().value("host")),
                           QString::fromLatin1(body),
                           QString::fromLatin1(request.trailers().value("x-trailer"))};
    };
    QList<QByteArray> singleBytes;
    for (char c : bytes)
        singleBytes << QByteArray(1, c);
    const QStringList whole = read({bytes});
    QCOMPARE(whole, (QStringList{"PUT", "/a/b?c=%20d", "2|1", "h", "abcde", "t"}));
    // Sending one byte per read must give exactly the same fields as a single read, so parser
    // state has to survive a split anywhere.
    QCOMPARE(read(singleBytes), whole);
}

void TestHttpServerRequest::flagsAndUpgrade_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("flags");

    const int http10 = Net::Http10, http11 = Net::Http11, keepAlive = Net::KeepAlive;
    // Expected flags: HTTP/1.1 keeps the connection alive by default, while 1.0 needs a keep-alive
    // token. Tokens match case-insensitively, empty list elements are skipped, and close in any
    // Connection value wins.
    QTest::newRow("1.1 without Connection")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << "ready" << (http11 | keepAlive);
    QTest::newRow("1.1 close") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n") << "ready"
                               << http11;
    QTest::newRow("1.0 without Connection") << QByteArray("GET / HTTP/1.0\r\n") << "ready" << http10;
    QTest::newRow("1.0 Keep-Alive among empty elements")
        << QByteArray("GET / HTTP/1.0\r\nConnection: , ,Keep-Alive \r\n") << "ready" << (http10 | keepAlive);
    QTest::newRow("close in a later value wins over keep-alive")
        << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n") << "ready"
        << http10;
    QTest::newRow("keep-alive and Upgrade")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, "
                      "Upgrade\r\n")
        << "upgrade" << (http11 | keepAlive);
    QTest::newRow("close, Upgrade") << QByteArray(
                                           "GET / HTTP/1.1\r\nHost: a\r\nConnection: close, Upgrade\r\n")
                                    << "upgrade" << http11;
    // A Connection upgrade token switches protocols even for CONNECT, but an Upgrade field with no
    // Connection token does not.
    QTest::newRow("CONNECT is read like any request")
        << QByteArray("CONNECT a:443 HTTP/1.1\r\nHost: a\r\n") << "ready" << (http11 | keepAlive);
    QTest::newRow("CONNECT with Connection upgrade")
        << QByteArray("CONNECT a:443 HTTP/1.1\r\nHost: a\r\nConnection: upgrade\r\n") << "upgrade"
        << (http11 | keepAlive);
    QTest::newRow("Upgrade field alone does not switch")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\n") << "ready"
        << (http11 | keepAlive);
}

void TestHttpServerRequest::flagsAndUpgrade()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, signal);
    QFETCH(int, flags);
    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    SignalLog log(request);
    // Heads in the rows lack the blank line, so it is added here. The first logged word is the
    // deciding signal.
    QVERIFY(loop.send(head + "\r\n"));
    QCOMPARE(log.text().section(QLatin1Char(' '), 0, 0), signal);
    QCOMPARE(int(request.responseFlags()), flags);
}

void TestHttpServerRequest::upgradeHandsOverFollowingBytes_data()
{
    const QByteArray head = "GET /ws HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\n";
    // Opaque bytes that follow the head and belong to the new protocol.
    const QByteArray frame = "\x81\x85"
                             "first";
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QByteArray>("handedOver");
    QTest::newRow("one read") << QList<QByteArray>{head + "\r\n" + frame} << frame;
    QTest::newRow("head, then frame") << QList<QByteArray>{head + "\r\n", frame} << frame;
    // An announced body does not hold bytes back from the new protocol, whatever the reads.
    const QByteArray withLength = head + "Content-Length: 5\r\n\r\n";
    QTest::newRow("Content-Length, one read") << QList<QByteArray>{withLength + frame} << frame;
    // Splits three bytes into the frame, inside what Content-Length would have counted as body.
    QTest::newRow("Content-Length, split inside the announced body")
        << QList<QByteArray>{withLength + frame.left(3), frame.mid(3)} << frame;
}

void TestHttpServerRequest::upgradeHandsOverFollowingBytes()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QByteArray, handedOver);
    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    SignalLog log(request);
    QVERIFY(loop.send(reads.first()));
    QCOMPARE(log.text(), QStringLiteral("upgrade"));
    // The socket belongs to the new owner now: its bytes and its closing are no longer the reader's.
    for (const QByteArray& read : reads.mid(1) + QList<QByteArray>{"more"})
        QVERIFY(loop.send(read));
    QCOMPARE(log.text(), QStringLiteral("upgrade"));
    // takeBody() yields what the request had already buffered past the head, and the rest is still
    // unread on the socket. Together they must be the frame followed by "more".
    QCOMPARE(request.takeBody() + loop.server().readAll(), handedOver + "more");
    loop.client().close();
    QTest::qWait(20);
    // Closing the client after the upgrade must not produce a close signal from the request.
    QCOMPARE(log.text(), QStringLiteral("upgrade"));
}

void TestHttpServerRequest::malformedRequestClosesWithoutAnswer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("bad request line") << QByteArray("GET / HTTP/2.0\r\n\r\n");
    // HTTP/1.1 without a Host field.
    QTest::newRow("HostError") << QByteArray("GET / HTTP/1.1\r\n\r\n");
    QTest::newRow("BadContentLength") << QByteArray("POST / HTTP/1.0\r\nContent-Length: x\r\n\r\n");
    QTest::newRow("ContentLengthOverflow")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n");
    QTest::newRow("BadTransferEncoding") << QByteArray("POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n");
    QTest::newRow("ChunkSizeOverflow") << QByteArray("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                     "10000000000000000\r\n");
    // The head is complete, yet the expected log is only "close". A bad chunk size in the same
    // read stops ready from being emitted.
    QTest::newRow("error after a complete head in the same read")
        << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
}

void TestHttpServerRequest::malformedRequestClosesWithoutAnswer()
{
    QFETCH(QByteArray, bytes);
    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    SignalLog log(request);
    QVERIFY(loop.send(bytes));
    // The client must see the close and receive no bytes, meaning no error response is written.
    QVERIFY(loop.clientSeesClose());
    QCOMPARE(loop.receiveUntilClosed(), QByteArray());
    QCOMPARE(log.text(), QStringLiteral("close"));
}

void TestHttpServerRequest::receiversBeforeReadyAreDropped()
{
    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    int early = 0;
    // Connected before SignalLog, so before ready, and expected never to fire.
    connect(&request, &HttpServerRequest::end, &request, [&] { ++early; });
    SignalLog log(request);
    QVERIFY(loop.send("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(log.text(), QStringLiteral("ready end"));
    QCOMPARE(early, 0);
}

void TestHttpServerRequest::nextRequestWaitsForResume()
{
    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    SignalLog log(request);
    // A complete first request and part of a second arrive in one read. Only the first is parsed.
    QVERIFY(loop.send("GET /1 HTTP/1.1\r\nHost: a\r\n\r\nPOST /2 HTTP/1.1\r\nHost: a\r\nContent-"));
    QCOMPARE(log.text(), QStringLiteral("ready end"));
    QCOMPARE(request.url().path(), QStringLiteral("/1"));
    // Completing the second request does not parse it while the first is still being served.
    QVERIFY(loop.send("Length: 2\r\n\r\nab"));
    QCOMPARE(log.text(), QStringLiteral("ready end"));
    QCOMPARE(request.url().path(), QStringLiteral("/1"));

    // resume() processes the buffered request at once, so its signals appear before resume()
    // returns.
    request.resume();
    QCOMPARE(log.text(), QStringLiteral("ready end ready data end"));
    QCOMPARE(request.url().path(), QStringLiteral("/2"));
    QCOMPARE(request.method(), QByteArray("POST"));
    QCOMPARE(request.takeBody(), QByteArray("ab"));
    // A single Host value shows that the first request's headers were replaced, not merged.
    QCOMPARE(request.headers().values("host").size(), 1);

    // Nothing buffered: resume() only listens again.
    request.resume();
    QVERIFY(loop.send("GET /3 HTTP/1.0\r\n\r\n"));
    QCOMPARE(request.url().path(), QStringLiteral("/3"));
}

// No idle timeout applies by default, so a half-sent head stays open for 60 ms. Setting 40 ms
// closes the connection, and setting 0 afterwards cancels the timer.
void TestHttpServerRequest::idleTimeout()
{
    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    QVERIFY(loop.send("GET / HT"));
    QVERIFY(loop.stillOpenAfter(60));

    request.setIdleTimeout(40);
    QVERIFY(loop.clientSeesClose());

    Loopback other;
    HttpServerRequest quiet(other.server(), nullptr);
    quiet.setIdleTimeout(40);
    quiet.setIdleTimeout(0);
    QVERIFY(other.stillOpenAfter(80));
}

// headSize counts the whole head including the terminating blank line. A head exactly at
// MaxHeadSize is accepted and one byte more is rejected, even if the head never ends.
void TestHttpServerRequest::headBound_data()
{
    QTest::addColumn<qint64>("headSize");
    QTest::addColumn<bool>("terminated");
    QTest::addColumn<bool>("accepted");
    const qint64 max = HttpServerRequest::MaxHeadSize;
    QTest::newRow("head at the bound") << max << true << true;
    QTest::newRow("head past the bound") << max + 1 << true << false;
    QTest::newRow("unterminated head past the bound") << max + 1 << false << false;
}

void TestHttpServerRequest::headBound()
{
    QFETCH(qint64, headSize);
    QFETCH(bool, terminated);
    QFETCH(bool, accepted);
    const QByteArray start = "GET / HTTP/1.0\r\nX-Fill: ";
    const QByteArray end = terminated ? "\r\n\r\n" : "";
    // Filler fills the gap between the 24-byte start and the end. For a terminated head that is
    // headSize minus 28 bytes.
    const QByteArray head = start + filler(headSize - start.size() - end.size()) + end;
    QCOMPARE(qint64(head.size()), headSize);

    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    SignalLog log(request);
    // Written directly instead of through send(), since a large head may arrive over several
    // reads. QTRY then waits for the result.
    loop.client().write(head);
    if (accepted) {
        QTRY_COMPARE_WITH_TIMEOUT(log.text(), QStringLiteral("ready end"), Loopback::TimeoutMs);
        QVERIFY(loop.stillOpenAfter(10));
    } else {
        QVERIFY(loop.clientSeesClose());
        QCOMPARE(log.text(), QStringLiteral("close"));
    }
}

// Body bounds are checked both through Content-Length and through the running total of chunk
// sizes.
void TestHttpServerRequest::bodyBound_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    const qint64 max = HttpServerRequest::MaxBodySize;
    const QByteArray hexMax = QByteArray::number(max, 16);
    const QByteArray hexHalf = QByteArray::number(max / 2, 16);
    QTest::newRow("Content-Length at the bound")
        << "POST / HTTP/1.0\r\nContent-Length: " + QByteArray::number(max) + "\r\n\r\n"
        << filler(max) << true;
    // No body is sent, so the rejection must come from the header value alone.
    QTest::newRow("Content-Length past the bound")
        << "POST / HTTP/1.0\r\nContent-Length: " + QByteArray::number(max + 1) + "\r\n\r\n"
        << QByteArray() << false;
    QTest::newRow("chunks at the bound") << chunkedHead << hexMax + "\r\n" + filler(max) + "\r\n0\r\n\r\n"
                                         << true;
    // Two half-size chunks followed by a one-byte chunk, 2 * (max / 2) + 1 bytes in total.
    QTest::newRow("chunks past the bound")
        << chunkedHead
        << hexHalf + "\r\n" + filler(max / 2) + "\r\n" + hexHalf + "\r\n" + filler(max / 2) + "\r\n1\r\nx"
        << false;
}

void TestHttpServerRequest::bodyBound()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    Loopback loop;
    HttpServerRequest request(loop.server(), nullptr);
    SignalLog log(request);
    QByteArray received;
    connect(&request, &HttpServerRequest::ready, &request, [&] {
        connect(&request, &HttpServerRequest::data, &request, [&] { received += request.takeBody(); });
    });
    // The request and its whole body go out in one write; the test does not wait on any single
    // read.
    loop.client().write(head + body);
    if (accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(log.text().endsWith(QStringLiteral("end")), Loopback::TimeoutMs);
        // Every byte must reach the receiver through takeBody(), exactly MaxBodySize of them.
        QCOMPARE(qint64(received.size()), HttpServerRequest::MaxBodySize);
    } else {
        QVERIFY(loop.clientSeesClose());
        // A rejected body must close the connection without ever signalling end.
        QVERIFY(!log.text().contains(QStringLiteral("end")));
        QVERIFY(log.text().endsWith(QStringLiteral("close")));
    }
}

QTEST_GUILESS_MAIN(TestHttpServerRequest)
#include "tst_httpserverrequest.moc"
