/*
 * Checks that MediaMessage::deliver hands a handler exactly one packet built from a cell, a kind
 * and a JSON body, and that videoConfig yields the same bytes as MediaProcess::JsonText given the
 * same fields. The record callback copies each packet and its bytes into one function-local
 * static, so a test resets that static, calls deliver and then reads it. Formats, codecs, sizes
 * and kinds come in as data-driven rows.
 */
#include "mediaprocess/JsonText.h"
#include "videoshared/MediaMessage.h"

#include <QJsonDocument>
#include <QTest>

// The enums must be registered as metatypes to serve as QTest columns and in QFETCH.
Q_DECLARE_METATYPE(VC_MediaFormat)
Q_DECLARE_METATYPE(VC_MediaKind)

class tst_MediaMessage : public QObject
{
    Q_OBJECT

private slots:
    void videoConfigIsTheMediaProcesss_data();
    void videoConfigIsTheMediaProcesss();
    void deliver_data();
    void deliver();
    void deliverWithoutHandlerDoesNothing();
};

namespace
{

// What the handler last received, copied while the packet lives.
struct Delivered {
    int calls = 0;
    QWidget* widget = nullptr;
    VC_MediaPacket packet{};
    QByteArray data;
};

// Shared by record and every test; a test clears it by assigning a fresh Delivered before calling
// deliver.
Delivered& delivered()
{
    static Delivered last;
    return last;
}

void record(QWidget* widget, const VC_MediaPacket* packet)
{
    Delivered& last = delivered();
    ++last.calls;
    last.widget = widget;
    // Copying the struct keeps its data pointer, which points into the caller's buffer; it is
    // nulled below so nothing reads it after the call returns.
    last.packet = *packet;
    last.data = QByteArray(packet->data, int(packet->size));
    last.packet.data = nullptr;
}

} // namespace

void tst_MediaMessage::videoConfigIsTheMediaProcesss_data()
{
    QTest::addColumn<VC_MediaFormat>("format");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QSize>("size");

    QTest::newRow("jpeg") << VC_FORMAT_JPEG << QStringLiteral("jpeg") << QSize(640, 360);
    QTest::newRow("h264") << VC_FORMAT_H264 << QStringLiteral("avc1.64001f") << QSize(1280, 720);
    QTest::newRow("h265") << VC_FORMAT_H265 << QStringLiteral("hvc1.1.6.L93.B0") << QSize(3840, 2160);
    QTest::newRow("fragmented mp4, quotes in the codec")
        << VC_FORMAT_FMP4_INIT << QStringLiteral("video/mp4; codecs=\"avc1.42E01E\"") << QSize(1, 1);
}

void tst_MediaMessage::videoConfigIsTheMediaProcesss()
{
    QFETCH(VC_MediaFormat, format);
    QFETCH(QString, codec);
    QFETCH(QSize, size);

    // The comparison is byte for byte, so key order (track, format, codec, width, height) and the
    // escaping of the quotes in the fmp4 row must match exactly.
    MediaProcess::JsonText expected;
    expected.setText("track", "video")
        .setNumber("format", int(format))
        .setText("codec", codec.toStdString())
        .setNumber("width", size.width())
        .setNumber("height", size.height());

    VideoShared::MediaMessage::deliver(&record, nullptr, 0, VC_MEDIA_CONFIG,
                                       VideoShared::MediaMessage::videoConfig(format, codec, size));
    // No reset is needed here because record overwrites data on every call.
    QCOMPARE(delivered().data, QByteArray::fromStdString(expected.text()));
}

void tst_MediaMessage::deliver_data()
{
    QTest::addColumn<VC_MediaKind>("kind");
    QTest::addColumn<int>("cell");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<VC_MediaFormat>("headerFormat");

    QTest::newRow("config names its format in the header")
        << VC_MEDIA_CONFIG << 3
        << VideoShared::MediaMessage::videoConfig(VC_FORMAT_H265, QStringLiteral("hvc1"), QSize(8, 8))
        << VC_FORMAT_H265;
    // An empty body must arrive as an empty payload, and a kind with no format reports
    // VC_FORMAT_NONE.
    QTest::newRow("end has no payload") << VC_MEDIA_END << 0 << QJsonObject() << VC_FORMAT_NONE;
    QTest::newRow("layout") << VC_MEDIA_LAYOUT << int(VC_LAYOUT_CELL)
                            << QJsonObject{{QStringLiteral("borderWidth"), 1}} << VC_FORMAT_NONE;
}

void tst_MediaMessage::deliver()
{
    QFETCH(VC_MediaKind, kind);
    QFETCH(int, cell);
    QFETCH(QJsonObject, body);
    QFETCH(VC_MediaFormat, headerFormat);

    delivered() = Delivered();
    // The pointer is only passed through and compared, never used as a widget, so any distinct
    // non-null value serves.
    QWidget* const widget = reinterpret_cast<QWidget*>(this);
    VideoShared::MediaMessage::deliver(&record, widget, cell, kind, body);
    const Delivered& last = delivered();
    QCOMPARE(last.calls, 1);
    QCOMPARE(last.widget, widget);
    QCOMPARE(last.packet.cell, cell);
    QCOMPARE(last.packet.kind, kind);
    QCOMPARE(last.packet.format, headerFormat);
    // Every delivered message is marked as a key frame with timestamp -1, whatever its kind.
    QVERIFY(last.packet.keyFrame);
    QCOMPARE(last.packet.timestampUs, qint64(-1));
    QCOMPARE(last.packet.size, qint64(last.data.size()));
    // A non-empty payload must parse back into the very object that was sent.
    if (body.isEmpty())
        QVERIFY(last.data.isEmpty());
    else
        QCOMPARE(QJsonDocument::fromJson(last.data).object(), body);
}

void tst_MediaMessage::deliverWithoutHandlerDoesNothing()
{
    delivered() = Delivered();
    // With a null handler deliver must return without calling anything, so calls stays 0.
    VideoShared::MediaMessage::deliver(nullptr, nullptr, 0, VC_MEDIA_END, QJsonObject());
    QCOMPARE(delivered().calls, 0);
}

// No application object is created, which is enough because no real widget is ever built.
QTEST_APPLESS_MAIN(tst_MediaMessage)
#include "tst_MediaMessage.moc"
