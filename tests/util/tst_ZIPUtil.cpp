/*
 * Qt Test cases for ZIPUtil, which turns the page's encoded command text back into a string:
 * percent-decoding, Base64 decoding, a comma list of byte numbers, then zlib inflate into a
 * bounded buffer, with the text ending at the first zero byte. PageCodec from the test support
 * code builds input in the other direction, and encodedPieces does the last two encoding steps by
 * hand for lists the tests craft. A plain one-byte-at-a-time inflate loop serves as the reference
 * that inflateBuffer must match on every prefix of several streams. Failure cases are checked for
 * their empty result and for the exact debug line they print.
 */
#include "tests/support/PageCodec.h"
#include "util/ZIPUtil.h"

#include <QtTest>
#include <zlib.h>

namespace
{

// The plain byte-at-a-time inflate loop that ZIPUtil::inflateBuffer must match in every outcome.
int referenceInflate(const QByteArray& source, QByteArray* destination, unsigned long* destinationLength)
{
    // Value-initialised so zalloc, zfree and opaque are null and zlib uses its own allocator;
    // avail_in and avail_out start at zero, so inflateInit reads no input.
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.constData()));
    stream.next_out = reinterpret_cast<Bytef*>(destination->data());
    if (inflateInit(&stream) != Z_OK) {
        return -1;
    }
    // Stops once output reaches the capacity passed in *destinationLength or all input has been
    // handed over; total_in and total_out count what inflate consumed and produced across calls.
    while (stream.total_out < *destinationLength && stream.total_in < static_cast<uLong>(source.size())) {
        // One byte of input and one byte of room per call, so any difference in how inflateBuffer
        // feeds zlib must not change the outcome.
        stream.avail_in = stream.avail_out = 1;
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            break;
        }
        // Any other status, such as a data error on a corrupt block or a request for a preset
        // dictionary, frees the stream and returns -1 with the length left at the capacity.
        if (status != Z_OK) {
            inflateEnd(&stream);
            return -1;
        }
    }
    // A stream that ran out of input before its end reaches here and succeeds with the partial
    // length, which is why a cut-short stream yields a prefix instead of an error.
    if (inflateEnd(&stream) != Z_OK) {
        return -1;
    }
    *destinationLength = stream.total_out;
    return 0;
}

// The whole buffer is kept, so bytes past the reported length must match as well.
struct InflateOutcome {
    int status;
    unsigned long length;
    QByteArray buffer;
};

InflateOutcome inflateWith(bool reference, const QByteArray& source, unsigned long capacity)
{
    // Both functions share this in/out convention: the length holds the capacity on entry and the
    // bytes written on return; the buffer starts as zeros.
    InflateOutcome outcome{0, capacity, QByteArray(static_cast<int>(capacity), '\0')};
    if (reference) {
        outcome.status = referenceInflate(source, &outcome.buffer, &outcome.length);
    } else {
        outcome.status =
            ZIPUtil::inflateBuffer(reinterpret_cast<const unsigned char*>(source.constData()),
                                   static_cast<unsigned long>(source.size()),
                                   reinterpret_cast<unsigned char*>(outcome.buffer.data()), &outcome.length);
    }
    return outcome;
}

// A JSON object with a fixed head and 40 numbered members, long and repetitive enough for deflate
// to emit back-references.
QByteArray sampleCommand()
{
    QByteArray text =
        R"({"cmd":"video.startPlay","uuid":"{5b1c9f1e-0000-4000-8000-000000000001}","sequence":"17",)";
    for (int i = 0; i < 40; ++i) {
        text += "\"member" + QByteArray::number(i) + "\":\"value " + QByteArray::number(i * 7919) + "\",";
    }
    return text + "\"last\":true}";
}

// A stream of literals and long matches, with a stored block in the middle.
QByteArray mixedStream()
{
    const QByteArray text = sampleCommand();
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray out(4096, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int half = text.size() / 2;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
    stream.avail_in = static_cast<uInt>(half);
    // Z_FULL_FLUSH ends the block on a byte boundary; with level 0 set, the next 40 input bytes go
    // out as a stored block, then compression resumes for the rest and Z_FINISH writes the
    // trailer. next_in advances by itself between calls.
    deflate(&stream, Z_FULL_FLUSH);
    deflateParams(&stream, Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY);
    stream.avail_in = 40;
    deflate(&stream, Z_FULL_FLUSH);
    deflateParams(&stream, Z_BEST_COMPRESSION, Z_DEFAULT_STRATEGY);
    stream.avail_in = static_cast<uInt>(text.size() - half - 40);
    deflate(&stream, Z_FINISH);
    // Keeps only the bytes deflate wrote.
    out.truncate(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Base64 of the comma list, then percent-encoding so '+', '/' and '=' survive; e.g. "120,156"
// becomes "MTIwLDE1Ng==" and then "MTIwLDE1Ng%3D%3D".
QString encodedPieces(const QByteArray& commaList)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(commaList.toBase64())));
}

} // namespace

class TestZIPUtil : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void literalPlusCorruptsBase64();
    void garbageGivesEmptyText_data();
    void garbageGivesEmptyText();
    void percentDecode_data();
    void percentDecode();
    void stepsOfEncoding();
    void base64Decode_data();
    void base64Decode();
    void commaListBytes_data();
    void commaListBytes();
    void streamCutShortYieldsPrefix();
    void inflateMatchesByteAtATime_data();
    void inflateMatchesByteAtATime();
    void inflateStopsAtCapacity();
    void inflatedTextBound_data();
    void inflatedTextBound();
    void decodedListBound_data();
    void decodedListBound();
    void textEndsAtFirstZero();
};

void TestZIPUtil::roundTrip_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("command") << QString::fromUtf8(sampleCommand());
    // Checks the text is carried as UTF-8 through the whole chain, including a character outside
    // the basic plane.
    QTest::newRow("non-ascii") << QStringLiteral("{\"title\":\"Kamera Süd \u00e9\u4e2d\u6587 \U0001F600\"}");
    QTest::newRow("single character") << QStringLiteral("x");
}

void TestZIPUtil::roundTrip()
{
    QFETCH(QString, command);
    QCOMPARE(ZIPUtil::zdecompress(PageCodec::encodeCommand(command)), command);
}

// A comma list never encodes to "+", but any Base64 text with a "+" must arrive as %2B.
void TestZIPUtil::literalPlusCorruptsBase64()
{
    const QByteArray bytes("\xfb\xef\xbe\x01\x02\x03", 6);
    const QByteArray base64 = bytes.toBase64();
    QVERIFY(base64.contains('+'));
    QCOMPARE(
        ZIPUtil::base64Decode(ZIPUtil::percentDecode(QUrl::toPercentEncoding(QString::fromLatin1(base64)))),
        bytes);
    // Without the %2B escape percentDecode turns '+' into a space, which base64Decode skips, so
    // the bytes shift and no longer match.
    QVERIFY(ZIPUtil::base64Decode(ZIPUtil::percentDecode(base64)) != bytes);
}

void TestZIPUtil::garbageGivesEmptyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("failureLogged");
    // Too short to be refused: a stream cut short.
    QTest::newRow("empty") << QString() << false;
    // base64Decode skips every one of these characters, leaving the same empty input as the row
    // above.
    QTest::newRow("not base64") << QStringLiteral("!!!***") << false;
    QTest::newRow("header only") << encodedPieces("120,156") << false;
    // Decoded, this is the list "hello, world": its two pieces hold no digits and give bytes 0 and
    // 0, which inflate rejects, so the failure line is printed.
    QTest::newRow("base64 of words") << QString::fromLatin1(QByteArray("hello, world").toBase64()) << true;
    QTest::newRow("numbers, not zlib") << encodedPieces("1,2,3,4,5,6,7,8") << true;
}

void TestZIPUtil::garbageGivesEmptyText()
{
    QFETCH(QString, text);
    QFETCH(bool, failureLogged);
    if (failureLogged) {
        // ignoreMessage also fails the test if the line is never printed.
        QTest::ignoreMessage(QtDebugMsg, "zdecompress: inflate failed");
    }
    QCOMPARE(ZIPUtil::zdecompress(text), QString());
}

// %XX with two hex digits of either case gives that byte, '+' gives a space, and a '%' not
// followed by two hex digits is kept while scanning resumes at the next character, so "%%41" gives
// "%A".
void TestZIPUtil::percentDecode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("escapes, both cases") << QByteArray("%2B%2b%3D%2f") << QByteArray("++=/");
    QTest::newRow("plus is space") << QByteArray("a+b") << QByteArray("a b");
    QTest::newRow("lone percent at end") << QByteArray("ab%") << QByteArray("ab%");
    QTest::newRow("one digit at end") << QByteArray("ab%4") << QByteArray("ab%4");
    QTest::newRow("not hexadecimal") << QByteArray("%zz%G1") << QByteArray("%zz%G1");
    QTest::newRow("percent then escape") << QByteArray("%%41") << QByteArray("%A");
    QTest::newRow("zero byte") << QByteArray("a%00b") << QByteArray("a\0b", 3);
    QTest::newRow("high byte") << QByteArray("%FF") << QByteArray("\xff");
}

void TestZIPUtil::percentDecode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, decoded);
    QCOMPARE(ZIPUtil::percentDecode(text), decoded);
}

void TestZIPUtil::stepsOfEncoding()
{
    // Characters that are not Base64 may appear anywhere, even a "%" that starts no escape.
    const QString command = QString::fromUtf8(sampleCommand());
    QString text = PageCodec::encodeCommand(command);
    // Adds two stray '%' signs, a non-ASCII letter, a space and a newline mid-text; none forms an
    // escape and base64Decode skips them all.
    text.insert(text.size() / 2, QStringLiteral("%%\xe9 \n"));
    text.append(QLatin1Char('%'));
    QCOMPARE(ZIPUtil::zdecompress(text), command);
}

// Bytes outside the Base64 alphabet, '-' and '_' included, are skipped, padding is optional, and
// decoding stops at the first '='.
void TestZIPUtil::base64Decode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("plain") << QByteArray("aGVsbG8=") << QByteArray("hello");
    QTest::newRow("no padding") << QByteArray("aGVsbG8") << QByteArray("hello");
    QTest::newRow("others skipped") << QByteArray("aG V\r\nsb-G_8\x80\xff") << QByteArray("hello");
    QTest::newRow("first = ends") << QByteArray("aGk=aGVsbG8=") << QByteArray("hi");
    QTest::newRow("plus and slash") << QByteArray("+/+/") << QByteArray("\xfb\xff\xbf");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestZIPUtil::base64Decode()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, decoded);
    QCOMPARE(ZIPUtil::base64Decode(text), decoded);
}

// Each piece between commas gives one byte: leading white space and a sign are allowed, digits are
// read up to the first non-digit, a piece without digits gives 0, and the low eight bits are kept,
// so 300 gives 0x2C and -1 gives 0xFF. Empty pieces count, so ",," gives three zero bytes.
void TestZIPUtil::commaListBytes_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("bytes") << QByteArray("120,156,0,255") << QByteArray("\x78\x9c\x00\xff", 4);
    QTest::newRow("empty is one piece") << QByteArray() << QByteArray(1, '\0');
    QTest::newRow("empty pieces") << QByteArray(",,") << QByteArray(3, '\0');
    QTest::newRow("white space and sign") << QByteArray(" \t12,+5,\n-1") << QByteArray("\x0c\x05\xff");
    QTest::newRow("low eight bits") << QByteArray("300,256,-256,99999999999999999999")
                                    << QByteArray("\x2c\x00\x00\xff", 4);
    QTest::newRow("digits up to non-digit")
        << QByteArray("7x,8 9,abc,- 3") << QByteArray("\x07\x08\x00\x00", 4);
}

void TestZIPUtil::commaListBytes()
{
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, bytes);
    QCOMPARE(ZIPUtil::commaListBytes(list), bytes);
}

void TestZIPUtil::streamCutShortYieldsPrefix()
{
    const QByteArray command = sampleCommand();
    const QByteArray stream = PageCodec::zlibCompress(command);
    // Two thirds of the compressed stream must inflate to a non-empty, proper prefix of the
    // command.
    const QByteArray cut = stream.left(stream.size() * 2 / 3);
    const QString text = ZIPUtil::zdecompress(encodedPieces(PageCodec::commaList(cut)));
    QVERIFY(!text.isEmpty());
    QVERIFY(text.size() < command.size());
    QVERIFY(command.startsWith(text.toUtf8()));
}

void TestZIPUtil::inflateMatchesByteAtATime_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<unsigned long>("capacity");
    const QByteArray compressed = PageCodec::zlibCompress(sampleCommand());
    // More room than the sample inflates to, so complete rows run to the stream end; the other two
    // stop at the capacity.
    const unsigned long roomy = 8192;
    QTest::newRow("complete") << compressed << roomy;
    QTest::newRow("complete, exact room") << compressed << static_cast<unsigned long>(sampleCommand().size());
    QTest::newRow("complete, short of room") << compressed << 100ul;
    QTest::newRow("mixed blocks") << mixedStream() << roomy;
    QByteArray badChecksum = compressed;
    // Flipping the low bit of the last byte damages only the trailing checksum, so all output is
    // produced before the failure.
    badChecksum[badChecksum.size() - 1] = static_cast<char>(badChecksum.back() ^ 1);
    QTest::newRow("bad checksum") << badChecksum << roomy;
    QByteArray corrupt = compressed;
    corrupt[compressed.size() / 2] = static_cast<char>(corrupt.at(compressed.size() / 2) ^ 0x5a);
    QTest::newRow("corrupt middle") << corrupt << roomy;
    QTest::newRow("bad header") << QByteArray("\x78\x00\x01\x02", 4) << roomy;
    QTest::newRow("preset dictionary") << QByteArray("\x78\xbb\x00\x00\x00\x01\x03\x00", 8) << roomy;
    QTest::newRow("empty") << QByteArray() << roomy;
}

// Every prefix of each stream: what was produced, the status and the buffer must equal the
// byte-at-a-time loop's, including a stream cut anywhere.
void TestZIPUtil::inflateMatchesByteAtATime()
{
    QFETCH(QByteArray, stream);
    QFETCH(unsigned long, capacity);
    // Runs from the empty prefix through the whole stream, each prefix inflated on its own.
    for (int length = 0; length <= stream.size(); ++length) {
        const QByteArray source = stream.left(length);
        const InflateOutcome expected = inflateWith(true, source, capacity);
        const InflateOutcome actual = inflateWith(false, source, capacity);
        QVERIFY2(actual.status == expected.status, qPrintable(QStringLiteral("length %1").arg(length)));
        QVERIFY2(actual.length == expected.length, qPrintable(QStringLiteral("length %1").arg(length)));
        QVERIFY2(actual.buffer == expected.buffer, qPrintable(QStringLiteral("length %1").arg(length)));
    }
}

// With 10 as the length and a 64-byte buffer filled with '#', exactly 10 bytes are written and 0
// is returned: the capacity ends inflation without an error even though the stream has more.
void TestZIPUtil::inflateStopsAtCapacity()
{
    const QByteArray stream = PageCodec::zlibCompress(sampleCommand());
    QByteArray buffer(64, '#');
    unsigned long length = 10;
    QCOMPARE(ZIPUtil::inflateBuffer(reinterpret_cast<const unsigned char*>(stream.constData()),
                                    static_cast<unsigned long>(stream.size()),
                                    reinterpret_cast<unsigned char*>(buffer.data()), &length),
             0);
    QCOMPARE(length, 10ul);
    QCOMPARE(buffer, sampleCommand().left(10) + QByteArray(54, '#'));
}

void TestZIPUtil::inflatedTextBound_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    // Accepted texts are strictly shorter than kMaxTextBytes; these ASCII texts inflate to one
    // byte per character, so the at-bound row reaches the limit and comes back empty with its own
    // debug line.
    QTest::newRow("one below the bound") << ZIPUtil::kMaxTextBytes - 1 << true;
    QTest::newRow("at the bound") << ZIPUtil::kMaxTextBytes << false;
    QTest::newRow("above the bound") << ZIPUtil::kMaxTextBytes + 1000 << false;
}

void TestZIPUtil::inflatedTextBound()
{
    QFETCH(int, length);
    QFETCH(bool, accepted);
    const QString text(length, QLatin1Char('a'));
    if (!accepted) {
        QTest::ignoreMessage(QtDebugMsg, "zdecompress: inflated text too long");
    }
    const QString result = ZIPUtil::zdecompress(PageCodec::encodeCommand(text));
    QCOMPARE(result.size(), accepted ? length : 0);
}

void TestZIPUtil::decodedListBound_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one below the bound") << ZIPUtil::kMaxTextBytes - 1 << true;
    QTest::newRow("at the bound") << ZIPUtil::kMaxTextBytes << false;
}

// The comma list is padded with the white space that numbers may start with.
void TestZIPUtil::decodedListBound()
{
    QFETCH(int, length);
    QFETCH(bool, accepted);
    const QByteArray list = PageCodec::commaList(PageCodec::zlibCompress("{\"cmd\":\"video.stop\"}"));
    // Only the first piece gains spaces, which the number reader skips, so the bytes are unchanged
    // and the list length alone decides the outcome; a list of exactly kMaxTextBytes is refused.
    const QByteArray padded = QByteArray(length - list.size(), ' ') + list;
    QCOMPARE(padded.size(), length);
    if (!accepted) {
        QTest::ignoreMessage(QtDebugMsg, "zdecompress: decoded text too long");
    }
    QCOMPARE(ZIPUtil::zdecompress(encodedPieces(padded)),
             accepted ? QStringLiteral("{\"cmd\":\"video.stop\"}") : QString());
}

void TestZIPUtil::textEndsAtFirstZero()
{
    const QByteArray stream = PageCodec::zlibCompress(QByteArray("{\"a\":1}\0tail", 12));
    // The 12 inflated bytes hold a zero after the JSON, so "tail" is dropped.
    QCOMPARE(ZIPUtil::zdecompress(encodedPieces(PageCodec::commaList(stream))), QStringLiteral("{\"a\":1}"));
    // A zero byte in the comma list ends the list.
    QCOMPARE(ZIPUtil::zdecompress(encodedPieces(PageCodec::commaList(stream) + QByteArray("\0,1,2", 5))),
             QStringLiteral("{\"a\":1}"));
}

QTEST_GUILESS_MAIN(TestZIPUtil)
#include "tst_ZIPUtil.moc"
