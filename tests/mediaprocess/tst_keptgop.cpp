// The coded pictures a page-mode cell keeps for snapshots: from the last key frame, within its bound.
#include "mediaprocess/CodecTable.h"
#include "mediaprocess/GopPicture.h"
#include "mediaprocess/KeptGop.h"

#include <QColor>
#include <QTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

using MediaProcess::CapsHandle;
using MediaProcess::CodecTable;
using MediaProcess::GopPicture;
using MediaProcess::KeptGop;
using MediaProcess::SampleHandle;

namespace
{

// The content is left as allocated. A buffer counts as a key frame only by lacking
// GST_BUFFER_FLAG_DELTA_UNIT, which is set here for every non-key picture.
GstBuffer* picture(std::size_t bytes, bool key)
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    if (!key)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    return buffer;
}

void put(KeptGop& kept, std::size_t bytes, bool key)
{
    GstBuffer* buffer = picture(bytes, key);
    // The caller's reference is dropped right after, so the later size checks pass only while
    // KeptGop holds a reference of its own to what it keeps.
    kept.put(buffer);
    gst_buffer_unref(buffer);
}

void setCaps(KeptGop& kept, const char* description)
{
    const CapsHandle caps(gst_caps_from_string(description));
    kept.setCaps(caps.get());
}

// Every coded picture of a short solid-colour stream, as a page-mode cell's branch puts them out.
KeptGop::Group codedStream(const QString& coding, int pictures)
{
    // videotestsrc puts out the given number of raw frames of one colour, %2 is the encoder and
    // parser chain, and sync=false lets the appsink hand samples over as fast as they are made.
    const QString description =
        QStringLiteral("videotestsrc num-buffers=%1 pattern=solid-color foreground-color=0xff20c040 ! "
                       "video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! %2 ! "
                       "appsink name=sink sync=false")
            .arg(pictures)
            .arg(coding);
    KeptGop kept;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    // If the description cannot be parsed, the empty group makes the caller's non-empty check
    // fail.
    if (!pipeline)
        return kept.group();
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The pull returns null at end of stream or after ten seconds without a sample, which ends the
    // loop. Caps are set before each picture, and identical caps keep the group, as
    // newCapsOrAFlushStartOver shows.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        kept.setCaps(gst_sample_get_caps(sample));
        kept.put(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // gst_bin_get_by_name returned a new reference, so the sink is released as well as the
    // pipeline.
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return kept.group();
}

// Returns an invalid QColor if conversion, reading the caps or mapping fails.
QColor centreOf(GstSample* picture)
{
    const CapsHandle rgb(gst_caps_from_string("video/x-raw,format=RGBx"));
    const SampleHandle converted(gst_video_convert_sample(picture, rgb.get(), 5 * GST_SECOND, nullptr));
    GstVideoInfo info;
    if (!converted || !gst_video_info_from_caps(&info, gst_sample_get_caps(converted.get())))
        return QColor();
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(converted.get());
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return QColor();
    // RGBx uses four bytes per pixel. For 320x240 the pixel read starts at row 120 times the
    // stride, plus 160 times 4, and its first three bytes are red, green and blue.
    const guint8* pixel = map.data + (info.height / 2) * info.stride[0] + (info.width / 2) * 4;
    const QColor colour(pixel[0], pixel[1], pixel[2]);
    gst_buffer_unmap(buffer, &map);
    return colour;
}

} // namespace

class TestKeptGop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }
    void keepsFromTheLastKeyFrame();
    void newCapsOrAFlushStartOver();
    void stopsGrowingAtTheBound_data();
    void stopsGrowingAtTheBound();
    void decodesToTheGroupsLastPicture_data();
    void decodesToTheGroupsLastPicture();
    void anEmptyGroupHasNoPicture();
};

void TestKeptGop::keepsFromTheLastKeyFrame()
{
    KeptGop kept;
    setCaps(kept, "video/x-h264");
    // Nothing decodes from a delta frame without its key frame.
    put(kept, 100, false);
    QVERIFY(kept.group().empty());
    put(kept, 1000, true);
    put(kept, 100, false);
    put(kept, 100, false);
    // The key frame and two deltas give 3 pictures of 1000 + 100 + 100 = 1200 bytes.
    QCOMPARE(kept.group().buffers.size(), std::size_t(3));
    QCOMPARE(kept.bytes(), std::size_t(1200));
    // A new key frame drops the old group, leaving 2000 + 50 = 2050 bytes in 2 pictures.
    put(kept, 2000, true);
    put(kept, 50, false);
    const KeptGop::Group group = kept.group();
    QCOMPARE(group.buffers.size(), std::size_t(2));
    QCOMPARE(gst_buffer_get_size(group.buffers.front().get()), gsize(2000));
    QCOMPARE(kept.bytes(), std::size_t(2050));
}

void TestKeptGop::newCapsOrAFlushStartOver()
{
    KeptGop kept;
    setCaps(kept, "video/x-h264,width=320,height=240");
    put(kept, 1000, true);
    // The same caps again (a repeated caps event) keep the group.
    setCaps(kept, "video/x-h264,width=320,height=240");
    QCOMPARE(kept.group().buffers.size(), std::size_t(1));
    // Changed caps empty the group. clear() does the same and also brings the byte count back to
    // zero.
    setCaps(kept, "video/x-h264,width=640,height=480");
    QVERIFY(kept.group().empty());
    put(kept, 1000, true);
    kept.clear();
    QVERIFY(kept.group().empty());
    QCOMPARE(kept.bytes(), std::size_t(0));
}

void TestKeptGop::stopsGrowingAtTheBound_data()
{
    // The columns are the key frame size, the first delta size, how many deltas follow, and how
    // many pictures should stay.
    QTest::addColumn<std::size_t>("keyBytes");
    QTest::addColumn<std::size_t>("deltaBytes");
    QTest::addColumn<int>("deltas");
    QTest::addColumn<int>("kept");
    const std::size_t bound = KeptGop::kMaxKeptGopBytes;
    // After the first, every delta frame has 10 bytes.
    QTest::newRow("exactly at the bound") << bound - 30 << std::size_t(20) << 2 << 3;
    QTest::newRow("one byte over") << bound - 29 << std::size_t(20) << 2 << 2;
    // Once one picture is left out, the rest could not be decoded without it.
    QTest::newRow("small deltas after a left-out one") << bound - 10 << std::size_t(20) << 5 << 1;
    QTest::newRow("key frame over the bound") << bound + 1 << std::size_t(10) << 3 << 0;
}

void TestKeptGop::stopsGrowingAtTheBound()
{
    QFETCH(std::size_t, keyBytes);
    QFETCH(std::size_t, deltaBytes);
    QFETCH(int, deltas);
    QFETCH(int, kept);
    KeptGop gop;
    setCaps(gop, "video/x-h264");
    put(gop, keyBytes, true);
    for (int delta = 0; delta < deltas; ++delta)
        put(gop, delta == 0 ? deltaBytes : std::min<std::size_t>(deltaBytes, 10), false);
    QCOMPARE(int(gop.group().buffers.size()), kept);
    QVERIFY(gop.bytes() <= KeptGop::kMaxKeptGopBytes);
    // The next key frame starts a group that grows again.
    put(gop, 100, true);
    put(gop, 100, false);
    QCOMPARE(gop.group().buffers.size(), std::size_t(2));
}

void TestKeptGop::decodesToTheGroupsLastPicture_data()
{
    QTest::addColumn<QString>("coding");
    QTest::addColumn<QString>("caps");
    // key-int-max=10 places key frames at pictures 0, 10 and 20. config-interval=-1 makes
    // h264parse repeat the parameter sets with each IDR, so a group that starts at a key frame
    // carries them.
    const QString x264 =
        QStringLiteral("x264enc key-int-max=10 speed-preset=ultrafast ! h264parse config-interval=-1 ! ");
    QTest::newRow("h264 annex b") << x264 + "video/x-h264,stream-format=byte-stream,alignment=au"
                                  << "video/x-h264";
    QTest::newRow("h264 avc, as for mse") << x264 + "video/x-h264,stream-format=avc,alignment=au"
                                          << "video/x-h264";
    // JPEG pictures carry no delta flag, so each one starts a new group holding just that picture.
    QTest::newRow("mjpeg") << "jpegenc ! jpegparse"
                           << "image/jpeg";
}

void TestKeptGop::decodesToTheGroupsLastPicture()
{
    QFETCH(QString, coding);
    QFETCH(QString, caps);
    // 25 pictures, a key frame every 10: the last group has 5.
    const KeptGop::Group group = codedStream(coding, 25);
    QVERIFY(!group.empty());
    // The decoded sample must carry this timestamp. That shows decoding runs through the whole
    // group and hands back its last picture rather than the key frame.
    const GstClockTime lastTime = GST_BUFFER_PTS(group.buffers.back().get());
    std::string error;
    const SampleHandle picture = GopPicture::decode(group, *CodecTable::byCaps(caps.toStdString()), &error);
    QVERIFY2(picture, error.c_str());
    GstVideoInfo info;
    QVERIFY(gst_video_info_from_caps(&info, gst_sample_get_caps(picture.get())));
    QCOMPARE(QSize(info.width, info.height), QSize(320, 240));
    QCOMPARE(GST_BUFFER_PTS(gst_sample_get_buffer(picture.get())), lastTime);
    const QColor centre = centreOf(picture.get());
    // The foreground 0xff20c040 is alpha, red, green, blue, giving red 0x20, green 0xc0 and blue
    // 0x40. Each channel may differ by under 40 to allow for coding and colour conversion losses.
    QVERIFY2(qAbs(centre.red() - 0x20) < 40 && qAbs(centre.green() - 0xc0) < 40 &&
                 qAbs(centre.blue() - 0x40) < 40,
             qPrintable(centre.name()));
}

void TestKeptGop::anEmptyGroupHasNoPicture()
{
    KeptGop kept;
    std::string error;
    // An empty group yields no sample and must leave a non-empty error text.
    QVERIFY(!GopPicture::decode(kept.group(), *CodecTable::byCaps("video/x-h264"), &error));
    QVERIFY(!error.empty());
}

QTEST_GUILESS_MAIN(TestKeptGop)
#include "tst_keptgop.moc"
