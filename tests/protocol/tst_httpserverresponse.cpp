/*
 * Drives HttpServerResponse through scripted writer calls over a loopback socket pair. For each
 * row it checks what every call returns, the bytes the peer receives, that finished fires exactly
 * once, and whether the connection is left open. Header fields come out in no fixed order, so
 * received and expected bytes both pass through normalised before comparison. A second test checks
 * reasonPhrase against a handful of codes, including one that has no phrase.
 */
#include "Loopback.h"
#include "protocol/HttpServerResponse.h"

#include <QtTest>

using Net::HttpResponseStatus;
using Net::HttpServerResponse;

namespace
{

// Header lines come out in the map's internal order: sort the field lines of every head block.
QByteArray normalised(const QByteArray& bytes)
{
    QByteArray out;
    int pos = 0;
    // Each pass handles one head block, so a 100 Continue head followed by the final head counts
    // as two blocks; the loop stops at the first byte that does not start "HTTP/1.", so a body
    // such as "3\r\nabc..." is appended untouched.
    while (bytes.mid(pos).startsWith("HTTP/1.")) {
        const int end = bytes.indexOf("\r\n\r\n", pos);
        if (end < 0)
            break;
        // Splitting on LF and trimming drops the CR from every line, so the rejoined head compares
        // equal to the CRLF form.
        QList<QByteArray> lines = bytes.mid(pos, end - pos).split('\n');
        for (QByteArray& line : lines)
            line = line.trimmed();
        // Index 0 is the status line and stays first; only the field lines are ordered.
        std::sort(lines.begin() + 1, lines.end());
        out += lines.join("\r\n") + "\r\n\r\n";
        pos = end + 4;
    }
    // A head with no blank line yet falls through here unsorted.
    return out + bytes.mid(pos);
}

// Runs a script of writer calls separated by ";" and returns their results as "1"/"0".
QString run(HttpServerResponse& response, const QString& script)
{
    QString results;
    for (const QString& step : script.split(QLatin1Char(';'))) {
        const QStringList w = step.split(QLatin1Char(' '));
        // w.value gives an empty string for a missing word, so "write " yields an empty a1 (an
        // empty write), and "headPhrase 299 " gives an empty phrase.
        const QByteArray a1 = w.value(1).toLatin1(), a2 = w.value(2).toLatin1(), a3 = w.value(3).toLatin1();
        bool ok = false;
        if (w[0] == QLatin1String("continue"))
            ok = response.writeContinue();
        else if (w[0] == QLatin1String("head"))
            ok = response.writeHead(HttpResponseStatus(a1.toInt()));
        else if (w[0] == QLatin1String("headPhrase"))
            ok = response.writeHead(a1.toInt(), a2);
        else if (w[0] == QLatin1String("headFields")) {
            // One field goes straight to writeHead, unlike "store", which adds to the response's
            // own header map after the head call.
            Net::Headers fields;
            fields.add(a2, a3);
            ok = response.writeHead(HttpResponseStatus(a1.toInt()), fields);
        } else if (w[0] == QLatin1String("store")) {
            // store cannot fail, so it always reports 1; the expected bytes show whether the field
            // reached the wire.
            response.headers().add(a1, a2);
            ok = true;
        } else if (w[0] == QLatin1String("write"))
            ok = response.write(a1);
        else if (w[0] == QLatin1String("trailer"))
            ok = response.addTrailer(a1, a2);
        else if (w[0] == QLatin1String("end"))
            ok = w.size() > 1 ? response.end(a1) : response.end();
        results += ok ? QLatin1Char('1') : QLatin1Char('0');
    }
    return results;
}

} // namespace

class TestHttpServerResponse : public QObject
{
    Q_OBJECT

private slots:
    void writes_data();
    void writes();
    void reasonPhrases_data();
    void reasonPhrases();
};

void TestHttpServerResponse::writes_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("results");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closed");

    // The flags are combined as plain ints so each row stores one int; writes() turns it back into
    // ResponseFlags.
    const int http10 = Net::Http10, http11 = Net::Http11, keep = Net::KeepAlive;
    // A body given to end on 1.1 with keep-alive goes out chunked: 3 bytes make "3\r\nabc\r\n",
    // followed by the last chunk "0\r\n\r\n". With no body, the same head carries Content-Length:
    // 0 instead.
    QTest::newRow("1.1 body of three bytes, keep-alive")
        << (http11 | keep) << "head 200;end abc"
        << "11"
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << false;
    QTest::newRow("1.1 without body")
        << (http11 | keep) << "head 200;end"
        << "11"
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: "
                      "0\r\n\r\n")
        << false;
    // Without KeepAlive, a 1.1 response says Connection: close and closes. The field stored after
    // writeHead still appears, so the head is sent only at end.
    QTest::newRow("1.1 without keep-alive closes")
        << http11 << "head 404;store Content-Type text/html;end"
        << "111"
        << QByteArray("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: "
                      "text/html\r\n\r\n")
        << true;
    // On 1.0 the writes are held back so the length can be given: "ab" + "cd" makes
    // Content-Length: 4. The stored Connection value is kept, and the connection closes even with
    // KeepAlive.
    QTest::newRow("1.0 buffers the body and closes")
        << (http10 | keep) << "head 200;store Connection x;write ab;end cd"
        << "1111" << QByteArray("HTTP/1.0 200 OK\r\nConnection: x\r\nContent-Length: 4\r\n\r\nabcd") << true;
    QTest::newRow("1.0 without body")
        << http10 << "head 204;end"
        << "11" << QByteArray("HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n") << true;
    // On 1.1 with keep-alive, the response's own Connection: keep-alive replaces a stored
    // Connection field.
    QTest::newRow("stored Connection is replaced")
        << (http11 | keep) << "head 200;store Connection close;end"
        << "111" << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n")
        << false;
    // 26 bytes make the chunk size "1a", in lower case.
    QTest::newRow("chunks in lower-case hex")
        << (http11 | keep) << "head 200;write abcdefghijklmnopqrstuvwxyz;write x;end"
        << "1111"
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n1\r\nx\r\n0\r\n\r\n")
        << false;
    // Trailers follow the last chunk "0\r\n" in the order they were added, and the blank line
    // comes after them.
    QTest::newRow("trailers after a write")
        << (http11 | keep) << "head 200;write ab;trailer X-A 1;trailer X-B 2;end"
        << "11111"
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "2\r\nab\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n")
        << false;
    QTest::newRow("fields given to writeHead come at once")
        << (http11 | keep) << "headFields 200 X-Now 1;end"
        << "11"
        << QByteArray("HTTP/1.1 200 OK\r\nX-Now: 1\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n")
        << false;
    QTest::newRow("given phrase, unknown code")
        << (http11 | keep) << "headPhrase 299 ;end"
        << "11" << QByteArray("HTTP/1.1 299 \r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n")
        << false;
    QTest::newRow("continue on 1.1") << (http11 | keep) << "continue;head 200;end"
                                     << "111"
                                     << QByteArray(
                                            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nConnection: "
                                            "keep-alive\r\nContent-Length: 0\r\n\r\n")
                                     << false;
    // With neither version flag set, the interim head says HTTP/1.0 while the final head says
    // HTTP/1.1.
    QTest::newRow("continue without a version flag")
        << keep << "continue;head 200;end"
        << "111"
        << QByteArray(
               "HTTP/1.0 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: "
               "0\r\n\r\n")
        << false;

    // Refusals write nothing and keep the state.
    QTest::newRow("continue on 1.0, after head")
        << http10 << "continue;head 200;continue;end"
        << "0101" << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n") << true;
    // Results 001001: write and end fail before any head, the first head succeeds, a second head
    // and an empty write fail, and the last end sends Content-Length: 0, so neither "ab" nor "x"
    // reaches the wire.
    QTest::newRow("write and end before head, second head, empty write")
        << (http11 | keep) << "write ab;end x;head 200;head 500;write ;end"
        << "001001" << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n")
        << false;
    // A trailer needs a chunked body already begun, so on 1.0, or on 1.1 before any write,
    // addTrailer returns false.
    QTest::newRow("trailer before body, on 1.0")
        << http10 << "head 200;trailer X-A 1;end"
        << "101" << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n") << true;
    QTest::newRow("trailer in state headers") << (http11 | keep) << "head 200;trailer X-A 1;end"
                                              << "101"
                                              << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
                                                            "Content-Length: 0\r\n\r\n")
                                              << false;
    QTest::newRow("write after trailers")
        << (http11 | keep) << "head 200;write a;trailer X 1;write b;end"
        << "11101"
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nTransfer-"
                      "Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX: 1\r\n\r\n")
        << false;
    // After end, every call fails, including a second end.
    QTest::newRow("everything after the end")
        << (http11 | keep) << "head 200;end;continue;head 200;write a;trailer X 1;end;end a"
        << "11000000" << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n")
        << false;
}

void TestHttpServerResponse::writes()
{
    QFETCH(int, flags);
    QFETCH(QString, script);
    QFETCH(QString, results);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closed);

    Loopback loop;
    HttpServerResponse response(loop.server(), Net::ResponseFlags(flags), nullptr);
    // The spy is attached before the script runs, so an emission during end is counted.
    QSignalSpy finished(&response, &HttpServerResponse::finished);
    QCOMPARE(run(response, script), results);
    QCOMPARE(finished.count(), 1);
    // A connection that should close is read until it closes; an open one is read for just the
    // expected number of bytes.
    const QByteArray received = closed ? loop.receiveUntilClosed() : loop.receive(bytes.size());
    QCOMPARE(normalised(received), normalised(bytes));
    // A closed connection is checked at once, and an open one is given a wait of 20 to show it
    // stays open.
    QCOMPARE(loop.stillOpenAfter(closed ? 0 : 20), !closed);
}

void TestHttpServerResponse::reasonPhrases_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("phrase");
    QTest::newRow("100") << 100 << QByteArray("Continue");
    QTest::newRow("203") << 203 << QByteArray("Non-Authoritative Information");
    QTest::newRow("226") << 226 << QByteArray("IM Used");
    QTest::newRow("308") << 308 << QByteArray("Resume Incomplete");
    QTest::newRow("418") << 418 << QByteArray("I'm a teapot");
    QTest::newRow("426") << 426 << QByteArray("Upgrade Required");
    QTest::newRow("499") << 499 << QByteArray("Client Closed Request");
    QTest::newRow("510") << 510 << QByteArray("Not Extended");
    // A code with no table entry gives an empty QByteArray.
    QTest::newRow("not in the table") << 299 << QByteArray();
}

void TestHttpServerResponse::reasonPhrases()
{
    QFETCH(int, code);
    QFETCH(QByteArray, phrase);
    QCOMPARE(Net::reasonPhrase(code), phrase);
}

// Generates main without a GUI application object; the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHttpServerResponse)
#include "tst_httpserverresponse.moc"
