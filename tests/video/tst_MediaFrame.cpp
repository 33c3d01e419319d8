/*
 * Tests for MediaFrame, which packs a VC_MediaPacket into one byte array, a header of kHeaderBytes
 * big-endian fields followed by the payload, and reads that header back with decode. Round-trip
 * rows show which fields survive unchanged and which are normalised, encodeRefuses and
 * decodeRejects cover the inputs each side turns away, and two tests cover the discontinuity and
 * decode-only flags. goldenFiles compares frames and their JSON sidecars with files in a shared
 * folder, or rewrites those files when an environment variable asks.
 */
#include "video/MediaFrame.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

// Lets VC_MediaKind be a QTest column type.
Q_DECLARE_METATYPE(VC_MediaKind)

class tst_MediaFrame : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void headerBytesAreBigEndianAtTheirPlaces();
    void encodeRefuses_data();
    void encodeRefuses();
    void decodeRejects_data();
    void decodeRejects();
    void discontinuityKeepsTheRest();
    void decodeOnlyMarksVideoAlone();
    void goldenFiles_data();
    void goldenFiles();
};

namespace
{

// Fields in VC_MediaPacket's declared order; the data pointer points into payload, so payload must
// outlive the returned packet.
VC_MediaPacket packet(VC_MediaKind kind, int cell, int format, bool key, qint64 timestampUs,
                      qint64 durationUs, const QByteArray& payload)
{
    return VC_MediaPacket{cell,
                          kind,
                          static_cast<VC_MediaFormat>(format),
                          key,
                          timestampUs,
                          durationUs,
                          payload.constData(),
                          payload.size()};
}

// A 3-byte H264 key frame in cell 2; decodeRejects alters single bytes of it, so its length field
// holds 3 in its lowest byte.
QByteArray validFrame()
{
    const QByteArray payload("abc");
    const VC_MediaPacket video = packet(VC_MEDIA_VIDEO, 2, VC_FORMAT_H264, true, 40000, 40000, payload);
    return MediaFrame::encode(&video);
}

// The golden frames that the page client's tests read too. Setting LOCALSERVICE_WRITE_GOLDEN_FRAMES=1
// rewrites them from this table instead of comparing; commit the result.
const char kGoldenFramesDir[] = LOCALSERVICE_GOLDEN_FRAMES_DIR;

bool writingGoldenFrames()
{
    // Only the value 1 turns writing on; unset or any other value compares.
    return qEnvironmentVariableIntValue("LOCALSERVICE_WRITE_GOLDEN_FRAMES") == 1;
}

QString kindName(VC_MediaKind kind)
{
    // Indexed by the enum value, so the names follow VC_MediaKind's order and only the six kinds
    // encode accepts may be passed.
    static const char* const names[] = {"config", "video", "audio", "end", "layout", "overlay"};
    return QString::fromLatin1(names[kind]);
}

// What a reader of the frame must find in it, beside the frame in the folder.
QJsonObject sidecarOf(const VC_MediaPacket& packet, const MediaFrame::Header& header)
{
    const QByteArray payload(packet.data, int(packet.size));
    // Times are stored as JSON numbers, i.e. doubles, which hold every time used here exactly
    // since each is below 2^53.
    return {{QStringLiteral("kind"), kindName(packet.kind)},
            {QStringLiteral("cell"), header.cell},
            {QStringLiteral("format"), header.format},
            {QStringLiteral("keyFrame"), header.keyFrame()},
            {QStringLiteral("discontinuity"), header.discontinuity()},
            {QStringLiteral("decodeOnly"), header.decodeOnly()},
            {QStringLiteral("timestampUs"), double(header.timestampUs)},
            {QStringLiteral("durationUs"), double(header.durationUs)},
            {QStringLiteral("payloadBase64"), QString::fromLatin1(payload.toBase64())}};
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, which then fails the comparison with the
    // frame.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

void tst_MediaFrame::roundTrip_data()
{
    QTest::addColumn<VC_MediaKind>("kind");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("keyFrame");
    QTest::addColumn<qint64>("timestampUs");
    QTest::addColumn<qint64>("durationUs");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("expectedDurationUs");
    QTest::addColumn<bool>("expectedKey");

    const QByteArray config(R"({"track":"video","format":5,"codec":"jpeg","width":640,"height":360})");
    const qint64 maxDuration = MediaFrame::kMaxDurationUs;
    const qint64 maxTime = std::numeric_limits<qint64>::max();
    const qint64 minTime = std::numeric_limits<qint64>::min();
    // A config comes back as a key frame and its unknown (-1) duration as 0, while a timestamp of
    // -1 is kept.
    QTest::newRow("config, first cell") << VC_MEDIA_CONFIG << 0 << int(VC_FORMAT_JPEG) << true << qint64(-1)
                                        << qint64(-1) << config << qint64(0) << true;
    QTest::newRow("key frame, last cell, largest fields")
        << VC_MEDIA_VIDEO << 254 << int(VC_FORMAT_H265) << true << maxTime << maxDuration
        << QByteArray(1000, 'k') << maxDuration << true;
    QTest::newRow("delta frame, smallest time")
        << VC_MEDIA_VIDEO << 1 << int(VC_FORMAT_H264) << false << minTime << qint64(1)
        << QByteArray("\x00\x00\x01", 3) << qint64(1) << false;
    // A duration one past kMaxDurationUs is not clipped to the largest value but decodes as 0.
    QTest::newRow("duration too long for the field goes as unknown")
        << VC_MEDIA_VIDEO << 3 << int(VC_FORMAT_H264) << true << qint64(0) << maxDuration + 1
        << QByteArray("x") << qint64(0) << true;
    QTest::newRow("audio is always a key frame")
        << VC_MEDIA_AUDIO << 7 << int(VC_FORMAT_PCM) << false << qint64(123456) << qint64(20000)
        << QByteArray(960, '\x01') << qint64(20000) << true;
    // Key flag false on input yet true on decode: the end frame is treated like audio and overlay
    // here.
    QTest::newRow("end, no payload") << VC_MEDIA_END << 3 << int(VC_FORMAT_NONE) << false << qint64(-1)
                                     << qint64(-1) << QByteArray() << qint64(0) << true;
    QTest::newRow("layout") << VC_MEDIA_LAYOUT << MediaFrame::kLayoutCell << int(VC_FORMAT_NONE) << true
                            << qint64(-1) << qint64(-1) << QByteArray(R"({"cells":[]})") << qint64(0) << true;
    QTest::newRow("overlay is always a key frame")
        << VC_MEDIA_OVERLAY << 254 << int(VC_FORMAT_NONE) << false << qint64(-1) << qint64(-1)
        << QByteArray(R"({"shapes":[{"id":1,"type":"point","points":[[0.5,0.5]]}]})") << qint64(0) << true;
    // An overlay keeps a real timestamp when given one.
    QTest::newRow("analytics overlay keeps its time")
        << VC_MEDIA_OVERLAY << 0 << int(VC_FORMAT_NONE) << true << qint64(40000) << qint64(-1)
        << QByteArray(R"({"analytics":{"objects":[],"timestampUs":40000}})") << qint64(0) << true;
}

void tst_MediaFrame::roundTrip()
{
    QFETCH(VC_MediaKind, kind);
    QFETCH(int, cell);
    QFETCH(int, format);
    QFETCH(bool, keyFrame);
    QFETCH(qint64, timestampUs);
    QFETCH(qint64, durationUs);
    QFETCH(QByteArray, payload);
    QFETCH(qint64, expectedDurationUs);
    QFETCH(bool, expectedKey);

    const VC_MediaPacket media = packet(kind, cell, format, keyFrame, timestampUs, durationUs, payload);
    const QByteArray frame = MediaFrame::encode(&media);
    // The frame is exactly header plus payload, with the payload copied unchanged.
    QCOMPARE(frame.size(), MediaFrame::kHeaderBytes + payload.size());
    QCOMPARE(frame.mid(MediaFrame::kHeaderBytes), payload);

    const std::optional<MediaFrame::Header> header = MediaFrame::decode(frame);
    QVERIFY(header);
    QCOMPARE(header->kind, kind);
    QCOMPARE(header->cell, cell);
    QCOMPARE(header->format, format);
    QCOMPARE(header->keyFrame(), expectedKey);
    QVERIFY(!header->discontinuity());
    QCOMPARE(header->timestampUs, timestampUs);
    QCOMPARE(header->durationUs, expectedDurationUs);
    QCOMPARE(header->payloadBytes, qint64(payload.size()));
}

// Other clients read these bytes by offset: the layout itself is what must not move.
void tst_MediaFrame::headerBytesAreBigEndianAtTheirPlaces()
{
    const QByteArray payload("\xAA\xBB", 2);
    const VC_MediaPacket video =
        packet(VC_MEDIA_VIDEO, 9, VC_FORMAT_H264, true, 0x0102030405060708LL, 0x0A0B0C0DLL, payload);
    // By offset: two magic bytes, version 1 at byte 2, kind at 3, cell 9 at 4, format at 5, flags
    // at 6 with the key bit set, a zero byte at 7, the 64-bit timestamp at 8, the 32-bit duration
    // at 16, the 32-bit payload length at 20, then the payload.
    const QByteArray expected = QByteArray::fromHex("4C53"
                                                    "01"
                                                    "01"
                                                    "09"
                                                    "01"
                                                    "01"
                                                    "00"
                                                    "0102030405060708"
                                                    "0A0B0C0D"
                                                    "00000002"
                                                    "AABB");
    QCOMPARE(MediaFrame::encode(&video).toHex(), expected.toHex());

    const VC_MediaPacket unknown = packet(VC_MEDIA_END, 0, VC_FORMAT_NONE, true, -1, -1, QByteArray());
    // Bytes 8 to 19: a timestamp of -1 is stored as all ones, while a duration of -1 is stored as
    // zero.
    QCOMPARE(MediaFrame::encode(&unknown).mid(8, 12).toHex(), QByteArray("ffffffffffffffff00000000"));
}

void tst_MediaFrame::encodeRefuses_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("format");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("withData");

    // Cells run 0 to 254 for every kind but layout, which must use cell 255; the size must be
    // between 0 and kMaxPayloadBytes, and a positive size needs data.
    QTest::newRow("unknown kind") << 6 << 0 << 1 << qint64(1) << true;
    QTest::newRow("overlay in the layout's cell") << int(VC_MEDIA_OVERLAY) << 255 << 0 << qint64(1) << true;
    QTest::newRow("negative cell") << int(VC_MEDIA_VIDEO) << -1 << 1 << qint64(1) << true;
    QTest::newRow("video in the layout's cell") << int(VC_MEDIA_VIDEO) << 255 << 1 << qint64(1) << true;
    QTest::newRow("cell beyond a byte") << int(VC_MEDIA_AUDIO) << 256 << 18 << qint64(1) << true;
    QTest::newRow("layout in a cell") << int(VC_MEDIA_LAYOUT) << 0 << 0 << qint64(1) << true;
    QTest::newRow("negative size") << int(VC_MEDIA_VIDEO) << 0 << 1 << qint64(-1) << true;
    QTest::newRow("size without data") << int(VC_MEDIA_VIDEO) << 0 << 1 << qint64(3) << false;
    QTest::newRow("size beyond one frame")
        << int(VC_MEDIA_VIDEO) << 0 << 1 << MediaFrame::kMaxPayloadBytes + 1 << true;
}

void tst_MediaFrame::encodeRefuses()
{
    QFETCH(int, kind);
    QFETCH(int, cell);
    QFETCH(int, format);
    QFETCH(qint64, size);
    QFETCH(bool, withData);

    const char data[4] = {1, 2, 3, 4};
    const VC_MediaPacket media{cell,
                               static_cast<VC_MediaKind>(kind),
                               static_cast<VC_MediaFormat>(format),
                               true,
                               0,
                               0,
                               withData ? data : nullptr,
                               size};
    // Every refusal yields an empty array, as does a null packet.
    QVERIFY(MediaFrame::encode(&media).isEmpty());
    QVERIFY(MediaFrame::encode(nullptr).isEmpty());
}

void tst_MediaFrame::decodeRejects_data()
{
    QTest::addColumn<QByteArray>("frame");

    const QByteArray valid = validFrame();
    QVERIFY(MediaFrame::decode(valid));
    // Returns a copy of the valid frame with one byte overwritten.
    auto changed = [&valid](int at, char value) {
        QByteArray frame = valid;
        frame[at] = value;
        return frame;
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("shorter than a header") << valid.left(MediaFrame::kHeaderBytes - 1);
    QTest::newRow("bad magic") << changed(0, 'l');
    QTest::newRow("bad second magic byte") << changed(1, 'X');
    QTest::newRow("version 0") << changed(2, 0);
    QTest::newRow("version 2") << changed(2, 2);
    QTest::newRow("unknown kind") << changed(3, 6);
    QTest::newRow("payload cut short") << valid.left(valid.size() - 1);
    QTest::newRow("payload longer than its length") << valid + 'x';
    // Byte 23 is the length's lowest byte; 4 claims one byte more than the frame holds.
    QTest::newRow("length field says more") << changed(23, 4);
    // A 1 in the length's highest byte claims 16,777,219 bytes; as with the two rows before, the
    // length must match the payload exactly.
    QTest::newRow("length in the high byte") << changed(20, 1);
}

void tst_MediaFrame::decodeRejects()
{
    QFETCH(QByteArray, frame);
    QVERIFY(!MediaFrame::decode(frame));
}

void tst_MediaFrame::discontinuityKeepsTheRest()
{
    QByteArray frame = validFrame();
    const QByteArray before = frame;
    // Edits the encoded bytes in place and changes only byte 6, the flags byte.
    MediaFrame::setDiscontinuity(frame);

    const std::optional<MediaFrame::Header> header = MediaFrame::decode(frame);
    QVERIFY(header);
    QVERIFY(header->discontinuity());
    QVERIFY(header->keyFrame());
    QCOMPARE(header->timestampUs, 40000);
    QCOMPARE(frame.left(6), before.left(6));
    QCOMPARE(frame.mid(7), before.mid(7));

    // Too short to hold the flags byte, so it is left as it was.
    QByteArray tooShort("LS");
    MediaFrame::setDiscontinuity(tooShort);
    QCOMPARE(tooShort, QByteArray("LS"));
}

void tst_MediaFrame::decodeOnlyMarksVideoAlone()
{
    const QByteArray payload("abc");
    VC_MediaPacket video = packet(VC_MEDIA_VIDEO, 1, VC_FORMAT_H264, false, 40000, 40000, payload);
    video.decodeOnly = true;
    // The key bit is clear, so the flags byte holds the decode-only bit alone.
    QByteArray frame = MediaFrame::encode(&video);
    // Bit 2 of the flags byte; the others keep their meaning.
    QCOMPARE(quint8(frame.at(6)), MediaFrame::kFlagDecodeOnly);
    QVERIFY(MediaFrame::decode(frame)->decodeOnly());
    QVERIFY(!MediaFrame::decode(frame)->keyFrame());

    // Sound is always played.
    VC_MediaPacket audio = packet(VC_MEDIA_AUDIO, 1, VC_FORMAT_PCM, true, 40000, 20000, payload);
    audio.decodeOnly = true;
    frame = MediaFrame::encode(&audio);
    // For audio the decode-only request is ignored.
    QVERIFY(!MediaFrame::decode(frame)->decodeOnly());
    QVERIFY(!MediaFrame::decode(validFrame())->decodeOnly());
}

void tst_MediaFrame::goldenFiles_data()
{
    QTest::addColumn<VC_MediaKind>("kind");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("keyFrame");
    QTest::addColumn<bool>("decodeOnly");
    QTest::addColumn<bool>("discontinuity");
    QTest::addColumn<qint64>("timestampUs");
    QTest::addColumn<qint64>("durationUs");
    QTest::addColumn<QByteArray>("payload");

    // Past 2^32 microseconds, so that a reader taking the time as 32 bits fails.
    const qint64 time = (qint64(1) << 40) + 3;
    const QByteArray config(R"({"track":"video","format":1,"codec":"avc1.42E01E","width":640,"height":360})");
    const QByteArray annexB("\x00\x00\x00\x01\x65\x88\x84\x00\xff", 9);
    const QByteArray layout(
        R"({"rows":1,"columns":2,"cells":[{"x":0,"y":0,"width":320,"height":360}],"border":1})");
    const QByteArray overlay(R"({"shapes":[{"type":"line","points":[[0,0],[1,1]]}]})");
    QTest::newRow("config") << VC_MEDIA_CONFIG << 0 << int(VC_FORMAT_H264) << true << false << false
                            << qint64(-1) << qint64(-1) << config;
    QTest::newRow("key") << VC_MEDIA_VIDEO << 0 << int(VC_FORMAT_H264) << true << false << false << time
                         << qint64(40000) << annexB;
    // The payload here is the key row's payload without its first four bytes.
    QTest::newRow("delta-discontinuity") << VC_MEDIA_VIDEO << 0 << int(VC_FORMAT_H264) << false << false
                                         << true << time + 40000 << qint64(40000) << annexB.mid(4);
    QTest::newRow("audio") << VC_MEDIA_AUDIO << 1 << int(VC_FORMAT_AAC) << true << false << false
                           << qint64(21333) << qint64(21333) << QByteArray("\x21\x10\x05", 3);
    QTest::newRow("end") << VC_MEDIA_END << 0 << int(VC_FORMAT_NONE) << true << false << false << qint64(-1)
                         << qint64(-1) << QByteArray();
    QTest::newRow("layout") << VC_MEDIA_LAYOUT << MediaFrame::kLayoutCell << int(VC_FORMAT_NONE) << true
                            << false << false << qint64(-1) << qint64(-1) << layout;
    QTest::newRow("overlay") << VC_MEDIA_OVERLAY << 254 << int(VC_FORMAT_NONE) << true << false << false
                             << qint64(0) << qint64(0) << overlay;
    // Duration 0xFFFFFFFF is the largest value the 32-bit duration field holds.
    QTest::newRow("decode-only") << VC_MEDIA_VIDEO << 3 << int(VC_FORMAT_H265) << false << true << false
                                 << time - 80000 << qint64(0xFFFFFFFF) << annexB.mid(4);
}

void tst_MediaFrame::goldenFiles()
{
    QFETCH(VC_MediaKind, kind);
    QFETCH(int, cell);
    QFETCH(int, format);
    QFETCH(bool, keyFrame);
    QFETCH(bool, decodeOnly);
    QFETCH(bool, discontinuity);
    QFETCH(qint64, timestampUs);
    QFETCH(qint64, durationUs);
    QFETCH(QByteArray, payload);

    VC_MediaPacket media = packet(kind, cell, format, keyFrame, timestampUs, durationUs, payload);
    media.decodeOnly = decodeOnly;
    // frame() returns the encoded bytes together with the header they were made from;
    // setDiscontinuity on the Frame has to update both, which the field checks below confirm.
    std::optional<MediaFrame::Frame> framed = MediaFrame::frame(&media);
    QVERIFY(framed);
    if (discontinuity)
        MediaFrame::setDiscontinuity(*framed);
    const QByteArray& frame = framed->bytes;
    const std::optional<MediaFrame::Header> header = MediaFrame::decode(frame);
    QVERIFY(header);
    // The header made with the frame is the one a reader finds in it.
    QCOMPARE(framed->header.kind, header->kind);
    QCOMPARE(framed->header.cell, header->cell);
    QCOMPARE(framed->header.format, header->format);
    QCOMPARE(framed->header.flags, header->flags);
    QCOMPARE(framed->header.timestampUs, header->timestampUs);
    QCOMPARE(framed->header.durationUs, header->durationUs);
    QCOMPARE(framed->header.payloadBytes, header->payloadBytes);
    // encode() must match frame() from byte 7 on; only the first seven bytes, flags included, may
    // differ once discontinuity is set.
    QCOMPARE(MediaFrame::encode(&media).mid(7), frame.mid(7));
    // Built from the decoded header, so the sidecar records what a reader actually finds in the
    // bytes.
    const QByteArray sidecar = QJsonDocument(sidecarOf(media, *header)).toJson(QJsonDocument::Indented);

    // File names come from the row's data tag, e.g. <dir>/delta-discontinuity.bin and
    // <dir>/delta-discontinuity.json.
    const QString base =
        QStringLiteral("%1/%2").arg(QLatin1String(kGoldenFramesDir), QLatin1String(QTest::currentDataTag()));
    if (writingGoldenFrames()) {
        QVERIFY(writeFile(base + QStringLiteral(".bin"), frame));
        QVERIFY(writeFile(base + QStringLiteral(".json"), sidecar));
        // In writing mode nothing is compared, so the row passes whenever both writes succeed.
        return;
    }
    QCOMPARE(readFile(base + QStringLiteral(".bin")), frame);
    // Parsed objects are compared, so indentation and member order in the file do not matter.
    QCOMPARE(QJsonDocument::fromJson(readFile(base + QStringLiteral(".json"))).object(),
             QJsonDocument::fromJson(sidecar).object());
}

QTEST_APPLESS_MAIN(tst_MediaFrame)

#include "tst_MediaFrame.moc"
