/*
 * Checks RequestTokenizer, which turns raw request bytes into a stream of typed tokens (request
 * line parts, fields, body chunks, trailers, message ends) or a final error kind. The helpers feed
 * input the way its owner does. They append each piece to a buffer and hand over the whole buffer
 * with setBuffer. They then step with next() until NeedMoreData while summing tokenSize(), and
 * drop the consumed prefix so a partly scanned token stays at the front. tokens compares the
 * rendered stream for one piece, and sameStreamInEverySplit requires the same stream under every
 * cut. The remaining tests check that an error is final, that its offset counts from the
 * connection's first byte, and that a cut token is resumed rather than rescanned.
 */
#include "protocol/RequestTokenizer.h"

#include <QtTest>

using Net::RequestTokenizer;

namespace
{

// Renders bytes for expected strings and failure messages: CR, LF and TAB as \r, \n and \t. Other
// control bytes and bytes from 0x7F up become \x plus two lower-case hex digits, so 0xC3 becomes
// \xc3; everything else stays as it is.
QString escaped(const QByteArray& bytes)
{
    QString out;
    for (char c : bytes) {
        if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (c == '\t')
            out += QLatin1String("\\t");
        else if (uchar(c) < 0x20 || uchar(c) >= 0x7F)
            out += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

// Runs the tokenizer as its owner does, handing the buffer over after each piece; pieceEnds are the
// offsets at which the input is cut. Values are shown as read back (trailing SP and HTAB removed).
// Adjacent Skip and BodyChunk tokens are merged: how those split depends on where the reads end.
QStringList tokenize(const QByteArray& input, const QVector<int>& pieceEnds)
{
    RequestTokenizer tokenizer;
    QByteArray buffer;
    QStringList stream;
    QString lastKind;
    // fed is how far the input has been handed over. Callers end pieceEnds with input.size(), so
    // all the input is fed.
    int fed = 0;
    for (int end : pieceEnds) {
        buffer.append(input.mid(fed, end - fed));
        fed = end;
        // The pointer is handed over again after every append and remove, so the tokenizer is
        // never read while the buffer changes. kind() is read right after setBuffer, with no
        // next(), so setBuffer alone makes the first token available.
        tokenizer.setBuffer(buffer.constData(), std::size_t(buffer.size()));
        // consumed counts only the bytes of completed tokens in this window, so a token cut at the
        // window end keeps its bytes in the buffer.
        int consumed = 0;
        while (tokenizer.kind() != RequestTokenizer::NeedMoreData) {
            const RequestTokenizer::Kind kind = tokenizer.kind();
            const QString name = QLatin1String(RequestTokenizer::kindName(kind));
            // Values are read with value(), which drops trailing SP and HTAB. Every other token,
            // errors included, shows its raw bytes, and error tokens show as empty brackets in
            // every expected stream.
            const bool isValue =
                kind == RequestTokenizer::FieldValue || kind == RequestTokenizer::TrailerValue;
            const QString bytes = escaped(isValue ? tokenizer.value() : tokenizer.token());
            const bool mergeable = kind == RequestTokenizer::Skip || kind == RequestTokenizer::BodyChunk;
            // lastKind is updated after every token, so a Skip or BodyChunk is merged only into an
            // immediately preceding one of the same kind. For example, Skip[5] then Skip[\r\n]
            // becomes Skip[5\r\n], whatever the cut.
            if (mergeable && name == lastKind) {
                stream.last().chop(1);
                stream.last() += bytes + QLatin1Char(']');
            } else {
                stream << name + QLatin1Char('[') + bytes + QLatin1Char(']');
            }
            lastKind = name;
            // The error token is recorded before returning, so the stream ends with it.
            if (tokenizer.isError())
                return stream;
            consumed += int(tokenizer.tokenSize());
            tokenizer.next();
        }
        // Removing the consumed prefix leaves the buffer starting at the cut token, which is the
        // layout resumesPartialToken relies on.
        buffer.remove(0, consumed);
    }
    return stream;
}

// Feeds input as its owner does, cut at pieceEnds, up to the first error: its kind and offset.
QPair<RequestTokenizer::Kind, std::uint64_t> firstError(const QByteArray& input,
                                                        const QVector<int>& pieceEnds)
{
    RequestTokenizer tokenizer;
    QByteArray buffer;
    int fed = 0;
    for (int end : pieceEnds) {
        buffer.append(input.mid(fed, end - fed));
        fed = end;
        tokenizer.setBuffer(buffer.constData(), std::size_t(buffer.size()));
        int consumed = 0;
        while (tokenizer.kind() != RequestTokenizer::NeedMoreData) {
            // The check comes before tokenSize is added. The offset comes from the tokenizer, not
            // from consumed, which restarts in every window.
            if (tokenizer.isError())
                return {tokenizer.kind(), tokenizer.errorOffset()};
            consumed += int(tokenizer.tokenSize());
            tokenizer.next();
        }
        buffer.remove(0, consumed);
    }
    // NeedMoreData with offset 0 means the input ran out without an error.
    return {RequestTokenizer::NeedMoreData, 0};
}

// Expected tokens for "METHOD TARGET HTTP/1.d" plus CRLF: the fixed " HTTP/1." is one Skip, and
// only the minor digit is the Version token.
QString requestLine(const char* method, const char* target, char digit)
{
    return QStringLiteral("Method[%1] Skip[ ] RequestTarget[%2] Skip[ HTTP/1.] Version[%3] Skip[\\r\\n]")
        .arg(QLatin1String(method), QLatin1String(target), QString(QLatin1Char(digit)));
}

// The leading space lets these strings be appended straight after the request line; the Skip after
// the name holds the colon and one space.
QString field(const char* name, const char* value)
{
    return QStringLiteral(" FieldName[%1] Skip[: ] FieldValue[%2] Skip[\\r\\n]")
        .arg(QLatin1String(name), QLatin1String(value));
}

// A head-only message: the blank line is EndOfHeaders, and with no framing field, EndOfBody and
// EndOfMessage follow at once with empty tokens.
const QString noBody = QStringLiteral(" EndOfHeaders[\\r\\n] EndOfBody[] EndOfMessage[]");

} // namespace

class TestRequestTokenizer : public QObject
{
    Q_OBJECT

private slots:
    void tokens_data();
    void tokens();
    // Reuses the rows of tokens, so every expected stream is also checked under all splits.
    void sameStreamInEverySplit_data() { tokens_data(); }
    void sameStreamInEverySplit();
    void errorStateIsFinal();
    void errorNamesItsByte_data();
    void errorNamesItsByte();
    void resumesPartialToken_data();
    void resumesPartialToken();
};

void TestRequestTokenizer::tokens_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    const QString get10 = requestLine("GET", "/", '0');
    const QString get11 = requestLine("GET", "/", '1');
    const QString post10 = requestLine("POST", "/", '0');
    const QString hostA = field("Host", "a");

    // Request line and version.
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << get10 + noBody;
    // In HTTP/1.1 a missing Host shows up as HostError where EndOfHeaders would be.
    QTest::newRow("HTTP/1.1 without Host")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << get11 + QStringLiteral(" HostError[]");
    QTest::newRow("HTTP/1.1 with Host")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n") << get11 + hostA + noBody;
    QTest::newRow("Host matched case-insensitively")
        << QByteArray("GET / HTTP/1.1\r\nHOST: a\r\n\r\n") << get11 + field("HOST", "a") + noBody;
    // The second Host, matched case-insensitively, fails; 1.0 accepts the same pair.
    QTest::newRow("two Host lines") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n")
                                    << get11 + hostA + QStringLiteral(" HostError[]");
    QTest::newRow("two Host lines in HTTP/1.0 are fine")
        << QByteArray("GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n")
        << get10 + hostA + field("Host", "b") + noBody;
    // Minor digit 7 is handled like 1 and needs Host. A major version of 2 fails at that digit,
    // and the error replaces the unfinished Skip.
    QTest::newRow("HTTP/1.7 requires Host") << QByteArray("GET / HTTP/1.7\r\n\r\n")
                                            << requestLine("GET", "/", '7') + QStringLiteral(" HostError[]");
    QTest::newRow("HTTP/2.0") << QByteArray("GET / HTTP/2.0\r\n\r\n")
                              << QStringLiteral("Method[GET] Skip[ ] RequestTarget[/] BadRequestLine[]");
    QTest::newRow("HTTP/1. and a letter")
        << QByteArray("GET / HTTP/1.x\r\n\r\n")
        << QStringLiteral("Method[GET] Skip[ ] RequestTarget[/] Skip[ HTTP/1.] BadRequestLine[]");
    // A lone LF is accepted as the line end of the request line, of field lines and of the blank
    // line, and the Skip holds just the LF.
    QTest::newRow("lone LF line ends in the head")
        << QByteArray("GET /a?b=1&c HTTP/1.1\nHost: a\n\n")
        << QStringLiteral("Method[GET] Skip[ ] RequestTarget[/a?b=1&c] Skip[ HTTP/1.] Version[1] Skip[\\n] "
                          "FieldName[Host] Skip[: ] FieldValue[a] Skip[\\n] EndOfHeaders[\\n] EndOfBody[] "
                          "EndOfMessage[]");
    // CR must be followed by LF; the X after it gives BadLineEnd.
    QTest::newRow("CR without LF") << QByteArray("GET / HTTP/1.0\rX")
                                   << QStringLiteral("Method[GET] Skip[ ] RequestTarget[/] Skip[ HTTP/1.] "
                                                     "Version[0] BadLineEnd[]");
    QTest::newRow("empty method") << QByteArray(" / HTTP/1.0\r\n\r\n") << QStringLiteral("BadRequestLine[]");
    // Exactly one SP must separate method and target: a missing method, a tab or two spaces all
    // fail.
    QTest::newRow("tab after method")
        << QByteArray("GET\t/ HTTP/1.0\r\n\r\n") << QStringLiteral("Method[GET] BadRequestLine[]");
    QTest::newRow("empty target") << QByteArray("GET  HTTP/1.0\r\n\r\n")
                                  << QStringLiteral("Method[GET] Skip[ ] BadRequestLine[]");
    // #, [ and non-ASCII bytes end the target, which is emitted up to that byte before the line
    // fails.
    QTest::newRow("# in target") << QByteArray("GET /a#b HTTP/1.0\r\n\r\n")
                                 << QStringLiteral("Method[GET] Skip[ ] RequestTarget[/a] BadRequestLine[]");
    QTest::newRow("[ in target") << QByteArray("GET /[ HTTP/1.0\r\n\r\n")
                                 << QStringLiteral("Method[GET] Skip[ ] RequestTarget[/] BadRequestLine[]");
    QTest::newRow("byte above 0x7F in target")
        << QByteArray("GET /\xc3\xa4 HTTP/1.0\r\n\r\n")
        << QStringLiteral("Method[GET] Skip[ ] RequestTarget[/] BadRequestLine[]");
    // Token characters such as - and * are allowed in a method, and an authority form with a colon
    // is accepted as a target.
    QTest::newRow("token characters in method, authority target")
        << QByteArray("M-SEARCH* a:443 HTTP/1.0\r\n\r\n") << requestLine("M-SEARCH*", "a:443", '0') + noBody;

    // Header lines.
    QTest::newRow("line folding") << QByteArray("GET / HTTP/1.0\r\nA: b\r\n c\r\n\r\n")
                                  << get10 + field("A", "b") + QStringLiteral(" BadLineEnd[]");
    // A continuation line starting with SP, in the row above, fails as BadLineEnd. Whitespace
    // between name and colon fails as BadFieldName.
    QTest::newRow("space before colon") << QByteArray("GET / HTTP/1.0\r\nA : b\r\n\r\n")
                                        << get10 + QStringLiteral(" FieldName[A] BadFieldName[]");
    // An empty value still yields an empty FieldValue, and the Skip holds just the colon.
    QTest::newRow("nothing after colon")
        << QByteArray("GET / HTTP/1.0\r\nA:\r\n\r\n")
        << get10 + QStringLiteral(" FieldName[A] Skip[:] FieldValue[] Skip[\\r\\n]") + noBody;
    // All whitespace after the colon goes into the Skip. The value keeps its inner spaces and
    // case, and loses trailing SP and HTAB when read back.
    QTest::newRow("value keeps case and inner spaces, loses trailing OWS")
        << QByteArray("GET / HTTP/1.0\r\nA:  x Y \t\r\n\r\n")
        << get10 + QStringLiteral(" FieldName[A] Skip[:  ] FieldValue[x Y] Skip[\\r\\n]") + noBody;
    // Bytes above 0x7F are accepted in values, unlike in the target.
    QTest::newRow("bytes above 0x7F in a value")
        << QByteArray("GET / HTTP/1.0\r\nA: \xc3\xa4\r\n\r\n") << get10 + field("A", "\\xc3\\xa4") + noBody;
    // The value stops at the control byte, and since that byte is no line end, the line fails.
    QTest::newRow("control byte in a value")
        << QByteArray("GET / HTTP/1.0\r\nA: b\x01"
                      "c\r\n\r\n")
        << get10 + QStringLiteral(" FieldName[A] Skip[: ] FieldValue[b] BadLineEnd[]");

    // Content-Length.
    QTest::newRow("Content-Length 0005")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 0005\r\n\r\nhello")
        << post10 + field("Content-Length", "0005") +
               QStringLiteral(" EndOfHeaders[\\r\\n] BodyChunk[hello] EndOfBody[] EndOfMessage[]");
    // Leading zeros are allowed: 0005 frames exactly the five bytes of hello, and a length of 0
    // behaves like no body.
    QTest::newRow("Content-Length 0") << QByteArray("POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
                                      << post10 + field("Content-Length", "0") + noBody;
    // An empty or non-digit value fails before any FieldValue is emitted. A second Content-Length
    // fails even with the same value.
    QTest::newRow("Content-Length empty")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length:\r\n\r\n")
        << post10 + QStringLiteral(" FieldName[Content-Length] Skip[:] BadContentLength[]");
    QTest::newRow("Content-Length with a letter")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 12a\r\n\r\n")
        << post10 + QStringLiteral(" FieldName[Content-Length] Skip[: ] BadContentLength[]");
    QTest::newRow("two Content-Length lines")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx")
        << post10 + field("Content-Length", "1") + QStringLiteral(" BadContentLength[]");
    // 2^64-1 still fits: the two bytes given come out as a chunk and the rest is awaited. One
    // more, or twenty nines, gives ContentLengthOverflow.
    QTest::newRow("Content-Length 2^64-1")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 18446744073709551615\r\n\r\nab")
        << post10 + field("Content-Length", "18446744073709551615") +
               QStringLiteral(" EndOfHeaders[\\r\\n] BodyChunk[ab]");
    QTest::newRow("Content-Length 2^64")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 18446744073709551616\r\n\r\n")
        << post10 + QStringLiteral(" FieldName[Content-Length] Skip[: ] ContentLengthOverflow[]");
    QTest::newRow("Content-Length of twenty nines")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n")
        << post10 + QStringLiteral(" FieldName[Content-Length] Skip[: ] ContentLengthOverflow[]");

    // Transfer-Encoding and chunks.
    const QString chunkedHello =
        QStringLiteral(" EndOfHeaders[\\r\\n] Skip[5\\r\\n] BodyChunk[hello] Skip[\\r\\n0] "
                       "EndOfBody[\\r\\n] EndOfMessage[\\r\\n]");
    // In chunkedHello, size lines and the CRLF after each chunk are Skip tokens, and the
    // last-chunk 0 merges into the Skip after the data. EndOfBody takes the CRLF after the 0, and
    // EndOfMessage takes the blank line that ends the trailers.
    QTest::newRow("gzip, chunked")
        << QByteArray("POST / HTTP/1.0\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
        << post10 + field("Transfer-Encoding", "gzip, chunked") + chunkedHello;
    // chunked not last, chunked twice (case-insensitively), or another Transfer-Encoding after one
    // ending in chunked all fail. gzip alone passes as a field but fails once the head ends
    // without chunked framing.
    QTest::newRow("chunked, gzip")
        << QByteArray("POST / HTTP/1.0\r\nTransfer-Encoding: chunked, gzip\r\n\r\n")
        << post10 + QStringLiteral(" FieldName[Transfer-Encoding] Skip[: ] BadTransferEncoding[]");
    QTest::newRow("chunked twice")
        << QByteArray("POST / HTTP/1.0\r\nTransfer-Encoding: chunked,,Chunked\r\n\r\n")
        << post10 + QStringLiteral(" FieldName[Transfer-Encoding] Skip[: ] BadTransferEncoding[]");
    QTest::newRow("gzip alone") << QByteArray("POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n")
                                << post10 + field("Transfer-Encoding", "gzip") +
                                       QStringLiteral(" BadTransferEncoding[]");
    QTest::newRow("Transfer-Encoding after one ending in chunked")
        << QByteArray("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n")
        << post10 + field("Transfer-Encoding", "chunked") + QStringLiteral(" BadTransferEncoding[]");
    // With both framing fields, in either order, the body is read as chunks and the Content-Length
    // of 3 is not applied.
    QTest::newRow("Content-Length then chunked")
        << QByteArray(
               "POST / HTTP/1.0\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n"
               "\r\n")
        << post10 + field("Content-Length", "3") + field("Transfer-Encoding", "chunked") + chunkedHello;
    QTest::newRow("chunked then Content-Length")
        << QByteArray(
               "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n5\r\nhello\r\n0\r\n"
               "\r\n")
        << post10 + field("Transfer-Encoding", "chunked") + field("Content-Length", "3") + chunkedHello;
    const QString teChunked = post10 + field("Transfer-Encoding", "chunked");
    const QByteArray chunkedHead = "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk extensions, even a quoted string holding a space, are skipped together with the size
    // line.
    QTest::newRow("chunk extensions")
        << chunkedHead + "5;ext=\"1 x\"\r\nhello\r\n0;last\r\n\r\n"
        << teChunked + QStringLiteral(" EndOfHeaders[\\r\\n] Skip[5;ext=\"1 x\"\\r\\n] BodyChunk[hello] "
                                      "Skip[\\r\\n0;last] EndOfBody[\\r\\n] EndOfMessage[\\r\\n]");
    // Leading zeros do not count towards the limit: 25 digits with one significant digit pass. 17
    // significant hex digits overflow 64 bits, while 16 F digits (2^64-1) still fit.
    QTest::newRow("chunk size with many leading zeros")
        << chunkedHead + "0000000000000000000000005\r\nhello\r\n0\r\n\r\n"
        << teChunked +
               QStringLiteral(" EndOfHeaders[\\r\\n] Skip[0000000000000000000000005\\r\\n] BodyChunk[hello] "
                              "Skip[\\r\\n0] EndOfBody[\\r\\n] EndOfMessage[\\r\\n]");
    QTest::newRow("seventeen significant hex digits")
        << chunkedHead + "010000000000000000\r\n"
        << teChunked + QStringLiteral(" EndOfHeaders[\\r\\n] ChunkSizeOverflow[]");
    QTest::newRow("sixteen hex digits")
        << chunkedHead + "FFFFFFFFFFFFFFFF\r\nab"
        << teChunked + QStringLiteral(" EndOfHeaders[\\r\\n] "
                                      "Skip[FFFFFFFFFFFFFFFF\\r\\n] BodyChunk[ab]");
    // An empty size fails. A size line ended by a bare LF fails at that LF, unlike in the head,
    // and chunk data ended by a bare LF fails as BadLineEnd.
    QTest::newRow("empty chunk size") << chunkedHead + "\r\n"
                                      << teChunked + QStringLiteral(" EndOfHeaders[\\r\\n] BadChunkSize[]");
    QTest::newRow("chunk size line ended by LF")
        << chunkedHead + "5\nhello\r\n"
        << teChunked + QStringLiteral(" EndOfHeaders[\\r\\n] Skip[5] BadChunkSize[]");
    QTest::newRow("chunk data ended by LF")
        << chunkedHead + "5\r\nhello\n0\r\n\r\n"
        << teChunked + QStringLiteral(" EndOfHeaders[\\r\\n] Skip[5\\r\\n] BodyChunk[hello] BadLineEnd[]");
    // Trailers come between EndOfBody and EndOfMessage and read back like header values: "v "
    // becomes v, and an empty value is allowed.
    QTest::newRow("trailers")
        << chunkedHead + "2\r\nab\r\n0\r\nX-T: v \r\nY:\r\n\r\n"
        << teChunked +
               QStringLiteral(" EndOfHeaders[\\r\\n] Skip[2\\r\\n] BodyChunk[ab] Skip[\\r\\n0] "
                              "EndOfBody[\\r\\n] TrailerName[X-T] Skip[: ] TrailerValue[v] Skip[\\r\\n] "
                              "TrailerName[Y] Skip[:] TrailerValue[] Skip[\\r\\n] EndOfMessage[\\r\\n]");
    // Trailer lines and the blank line ending them also need CRLF.
    QTest::newRow("trailer line ended by LF")
        << chunkedHead + "0\r\nX-T: v\n\r\n"
        << teChunked +
               QStringLiteral(" EndOfHeaders[\\r\\n] Skip[0] EndOfBody[\\r\\n] TrailerName[X-T] Skip[: ] "
                              "TrailerValue[v] BadLineEnd[]");
    QTest::newRow("trailers ended by LF")
        << chunkedHead + "0\r\n\nX"
        << teChunked + QStringLiteral(" EndOfHeaders[\\r\\n] Skip[0] EndOfBody[\\r\\n] BadLineEnd[]");

    // Several messages on one connection, each with fresh framing.
    QTest::newRow("two requests")
        << QByteArray("POST /1 HTTP/1.0\r\nContent-Length: 2\r\n\r\nabGET /2 HTTP/1.1\r\nHost: a\r\n\r\n")
        << requestLine("POST", "/1", '0') + field("Content-Length", "2") +
               QStringLiteral(" EndOfHeaders[\\r\\n] BodyChunk[ab] EndOfBody[] EndOfMessage[] ") +
               requestLine("GET", "/2", '1') + hostA + noBody;
}

void TestRequestTokenizer::tokens()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    // One piece holds the whole input, and tokens are joined by single spaces to match the
    // expected string.
    QCOMPARE(tokenize(input, {input.size()}).join(QLatin1Char(' ')), expected);
}

void TestRequestTokenizer::sameStreamInEverySplit()
{
    QFETCH(QByteArray, input);
    const QStringList whole = tokenize(input, {input.size()});
    // Trying every two-piece cut puts each token boundary, and each byte inside a token, at a
    // window end once; the failure message names the cut.
    for (int cut = 1; cut < input.size(); ++cut) {
        const QStringList split = tokenize(input, {cut, input.size()});
        if (split != whole)
            QFAIL(qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(split.join(QLatin1Char(' ')))));
    }
    // One byte per piece gives the narrowest windows, where every multi-byte token is resumed many
    // times.
    QVector<int> bytes;
    for (int i = 1; i <= input.size(); ++i)
        bytes << i;
    QCOMPARE(tokenize(input, bytes), whole);
}

void TestRequestTokenizer::errorStateIsFinal()
{
    // The first request lacks Host under 1.1, so HostError arrives before the second request,
    // which is valid on its own.
    const QByteArray bad = "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.0\r\n\r\n";
    RequestTokenizer tokenizer;
    tokenizer.setBuffer(bad.constData(), std::size_t(bad.size()));
    while (!tokenizer.isError() && tokenizer.kind() != RequestTokenizer::NeedMoreData)
        tokenizer.next();
    QCOMPARE(tokenizer.kind(), RequestTokenizer::HostError);
    // next() does not move past an error.
    tokenizer.next();
    QCOMPARE(tokenizer.kind(), RequestTokenizer::HostError);
    const QByteArray good = "GET / HTTP/1.0\r\n\r\n";
    // The error also survives a new buffer holding a valid request.
    tokenizer.setBuffer(good.constData(), std::size_t(good.size()));
    tokenizer.next();
    QCOMPARE(tokenizer.kind(), RequestTokenizer::HostError);
}

void TestRequestTokenizer::errorNamesItsByte_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<RequestTokenizer::Kind>("kind");
    QTest::addColumn<int>("offset");
    const QByteArray chunkedHead = "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Offsets worked from the input: 11 is the 2 after "GET / HTTP/", 15 is the X after the CR, 17
    // is the space after A, and for the chunk line it is the LF after 5.
    QTest::newRow("version 2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << RequestTokenizer::BadRequestLine
                               << 11;
    QTest::newRow("CR without LF") << QByteArray("GET / HTTP/1.0\rX") << RequestTokenizer::BadLineEnd << 15;
    QTest::newRow("space before colon")
        << QByteArray("GET / HTTP/1.0\r\nA : b\r\n\r\n") << RequestTokenizer::BadFieldName << 17;
    QTest::newRow("chunk size line ended by LF")
        << chunkedHead + "5\nhello" << RequestTokenizer::BadChunkSize << chunkedHead.size() + 1;
    // 25 = 16 bytes of request line + 9 of "Host: a\r\n", the start of the second name. 33 = 17 +
    // 14 for "Content-Length" + 2 for ": ", the start of the value rather than the letter. 21 = 18
    // bytes of the first request + 3 for GET, which lands on the tab.
    QTest::newRow("second Host line: at its name")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n") << RequestTokenizer::HostError << 25;
    QTest::newRow("Content-Length with a letter: at its value")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 12a\r\n\r\n") << RequestTokenizer::BadContentLength
        << 33;
    QTest::newRow("in the second request of a connection")
        << QByteArray("GET / HTTP/1.0\r\n\r\nGET\t/") << RequestTokenizer::BadRequestLine << 21;
}

// The offset counts from the connection's first byte, however the reads cut the stream.
void TestRequestTokenizer::errorNamesItsByte()
{
    QFETCH(QByteArray, input);
    QFETCH(RequestTokenizer::Kind, kind);
    QFETCH(int, offset);
    const QPair<RequestTokenizer::Kind, std::uint64_t> expected{kind, std::uint64_t(offset)};
    // The offset must match for one piece, for one byte per piece and for every two-piece cut, so
    // it cannot depend on how much of the buffer was trimmed.
    QCOMPARE(firstError(input, {input.size()}), expected);
    QVector<int> bytes;
    for (int i = 1; i <= input.size(); ++i)
        bytes << i;
    QCOMPARE(firstError(input, bytes), expected);
    for (int cut = 1; cut < input.size(); ++cut)
        QCOMPARE(firstError(input, {cut, input.size()}), expected);
}

void TestRequestTokenizer::resumesPartialToken_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("partial");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<RequestTokenizer::Kind>("kind");
    QTest::addColumn<int>("size");
    const QByteArray head10 = "GET / HTTP/1.0\r\n";
    const QByteArray chunked = "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n";
    // size is the whole token once resumed: OPTI + ONS gives 7 for OPTIONS, and aaaa + bb gives 6
    // for the value.
    QTest::newRow("method") << QByteArray() << QByteArray("OPTI") << QByteArray("ONS / HTTP/1.0")
                            << RequestTokenizer::Method << 7;
    QTest::newRow("target") << QByteArray("GET ") << QByteArray("/abc") << QByteArray("def HTTP/1.0")
                            << RequestTokenizer::RequestTarget << 7;
    QTest::newRow("field name") << head10 << QByteArray("X-Lo") << QByteArray("ng: v\r\n")
                                << RequestTokenizer::FieldName << 6;
    QTest::newRow("field value") << head10 + "X: " << QByteArray("aaaa") << QByteArray("bb\r\n")
                                 << RequestTokenizer::FieldValue << 6;
    // The chunk-size Skip resumed from 00 ends at the digit 5 with size 3, before its CRLF. The
    // extension ;ab + c is 4, because the size 5 before it had already completed.
    QTest::newRow("chunk size") << chunked << QByteArray("00") << QByteArray("5\r\n")
                                << RequestTokenizer::Skip << 3;
    QTest::newRow("chunk extension") << chunked + "5" << QByteArray(";ab") << QByteArray("c\r\n")
                                     << RequestTokenizer::Skip << 4;
    QTest::newRow("trailer name") << chunked + "0\r\n"
                                  << QByteArray("X-T") << QByteArray("r: v\r\n")
                                  << RequestTokenizer::TrailerName << 4;
    QTest::newRow("trailer value") << chunked + "0\r\nX: " << QByteArray("vv") << QByteArray("v\r\n")
                                   << RequestTokenizer::TrailerValue << 3;
}

// A token that the window cut short is not scanned again from its start: the bytes already scanned
// are overwritten with a byte that would end the token, and the token still comes out whole.
void TestRequestTokenizer::resumesPartialToken()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, partial);
    QFETCH(QByteArray, after);
    QFETCH(RequestTokenizer::Kind, kind);
    QFETCH(int, size);
    RequestTokenizer tokenizer;
    QByteArray buffer = before + partial;
    tokenizer.setBuffer(buffer.constData(), std::size_t(buffer.size()));
    int consumed = 0;
    while (tokenizer.kind() != RequestTokenizer::NeedMoreData) {
        QVERIFY(!tokenizer.isError());
        consumed += int(tokenizer.tokenSize());
        tokenizer.next();
    }
    // Draining before + partial must complete exactly the tokens of before, leaving the cut token
    // pending.
    QCOMPARE(consumed, before.size());
    // At NeedMoreData, tokenSize() reports the bytes of the cut token already scanned, here the
    // whole partial piece.
    QCOMPARE(tokenizer.tokenSize(), std::size_t(partial.size()));
    // The new buffer keeps those bytes' places but fills them with 0x01, a byte that would end or
    // fail each of these tokens if it were scanned again.
    buffer = QByteArray(partial.size(), '\x01') + after;
    tokenizer.setBuffer(buffer.constData(), std::size_t(buffer.size()));
    // setBuffer alone yields the finished token, and its size counts the replaced bytes.
    QCOMPARE(tokenizer.kind(), kind);
    QCOMPARE(tokenizer.tokenSize(), std::size_t(size));
}

// Same generated main as the response test; the .moc include serves the Q_OBJECT class declared in
// this .cpp file.
QTEST_GUILESS_MAIN(TestRequestTokenizer)
#include "tst_requesttokenizer.moc"
