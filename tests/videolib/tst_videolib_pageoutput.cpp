// Page output of the open video library: the media a page gets instead of painted cells.
#include "tests/mediaprocess/FisheyeScene.h"
#include "tests/videolib/MediaFile.h"
#include "tests/videolib/RtspServerProcess.h"
#include "tests/videolib/StreamEvents.h"

#include "video/VideoControl.h"
#include "videolib/CellGrid.h"
#include "videolib/CellView.h"
#include "videolib/LibraryContext.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace
{

// Upper bound in milliseconds for every polling wait here, whether through MediaLog::waitFor,
// StreamEvents::waitFor or QTest::qWaitFor. A condition still unmet after it fails the test
// instead of hanging the run.
constexpr int kWaitMs = 30000;
// Per-channel bound used by near(). Red, green and blue must each differ by strictly less than 60.
// For example, seen (200,30,20) against red (255,0,0) differs by 55, 30 and 20, so it matches. A
// red of 195 differs by exactly 60 and fails.
constexpr int kColourTolerance = 60;
// The fisheye file: a lens picture of FisheyeScene's world, long enough to outlast its test.
constexpr int kLensWidth = 640;
// The lens circle below is centred at (320,240). Its radius of 232 is under half this height
// (240), so the whole circle lies inside the frame.
constexpr int kLensHeight = 480;
constexpr double kLensRadius = 232;
// 400 frames at 10 a second make a 40-second file, which is longer than kWaitMs (30 s). A fisheye
// test therefore never runs off the file's end.
constexpr int kLensFrames = 400;
// Also used as x264enc key-int-max in makeLensFile, which gives a key frame every 10 frames, that
// is once a second.
constexpr int kLensFrameRate = 10;
// How long a paused cell is watched for pictures it should not send.
constexpr int kStillMs = 600;

// One media packet as the handler received it. The payload is copied into a QByteArray, so it
// outlives the callback's buffer. The field order must match the brace initialiser in
// MediaLog::handler.
struct Packet {
    QWidget* widget;
    int cell;
    VC_MediaKind kind;
    VC_MediaFormat format;
    bool keyFrame;
    qint64 timestampUs;
    QByteArray data;
    bool decodeOnly;

    // Parses the payload on each call. A coded picture is not JSON, so for one it yields an empty
    // object; only CONFIG and LAYOUT payloads give useful results.
    QJsonObject json() const { return QJsonDocument::fromJson(data).object(); }
    // Only a CONFIG naming the video track counts. An audio CONFIG therefore does not reset the
    // video runs collected by waitForVideoAfterConfig or checked after a restart.
    bool isVideoConfig() const { return kind == VC_MEDIA_CONFIG && json().value("track") == "video"; }
};

// What the media handler heard, from whatever thread.
class MediaLog
{
public:
    // A function-local static, so one log serves the whole run and is built once, with thread-safe
    // initialisation. The handler is a plain function with no object, so it reaches the log
    // through here.
    static MediaLog& instance()
    {
        static MediaLog log;
        return log;
    }
    // Installed once in initTestCase and may be called from library threads. The mutex serialises
    // appends against packets() and clear() running on the test thread.
    static void handler(QWidget* widget, const VC_MediaPacket* packet)
    {
        MediaLog& log = instance();
        QMutexLocker lock(&log.m_mutex);
        log.m_packets.append({widget, packet->cell, packet->kind, packet->format, packet->keyFrame,
                              packet->timestampUs, QByteArray(packet->data, int(packet->size)),
                              packet->decodeOnly});
    }
    // Called from init, so each test's counts and "last packet" checks see only packets delivered
    // since that test began.
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_packets.clear();
    }
    // A negative cell or kind means "any", and the two filters are ANDed. The copy is returned, so
    // callers can iterate while the handler keeps appending.
    QList<Packet> packets(int cell = -1, int kind = -1) const
    {
        QMutexLocker lock(&m_mutex);
        QList<Packet> matching;
        for (const Packet& packet : m_packets) {
            if ((cell < 0 || packet.cell == cell) && (kind < 0 || packet.kind == kind))
                matching.append(packet);
        }
        return matching;
    }
    // Polls, processing events, until at least atLeast matching packets exist. Counts are
    // cumulative since the last clear(), so callers that want new packets pass the current count
    // plus the number wanted.
    bool waitFor(int cell, int kind, int atLeast)
    {
        return QTest::qWaitFor([&] { return packets(cell, kind).size() >= atLeast; }, kWaitMs);
    }

private:
    // Mutable so that the const packets() can still lock it.
    mutable QMutex m_mutex;
    QList<Packet> m_packets;
};

// Calls one library entry point with a JSON request and returns the reply's object. An array
// params becomes an array document, which VC_SetLayout needs for its rows; anything else goes
// through toObject(). A null reply is reported as errorCode 0. The reply is handed to VC_Release
// after its object has been copied out.
QJsonObject call(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), QWidget* widget,
                 const QJsonValue& params)
{
    const QJsonDocument request =
        params.isArray() ? QJsonDocument(params.toArray()) : QJsonDocument(params.toObject());
    QJsonDocument* reply = function(widget, &request);
    const QJsonObject result = reply ? reply->object() : QJsonObject{{"errorCode", 0}};
    VC_Release(reply);
    return result;
}

// The colour test behind every pixel check: all three channels must lie within kColourTolerance of
// the expected colour.
bool near(const QColor& seen, const QColor& expected)
{
    return qAbs(seen.red() - expected.red()) < kColourTolerance &&
           qAbs(seen.green() - expected.green()) < kColourTolerance &&
           qAbs(seen.blue() - expected.blue()) < kColourTolerance;
}

// Decodes coded pictures the way a page's decoder would, and answers the last picture.
QImage decodeAccessUnits(const QList<QByteArray>& units, const QString& caps, const QString& decoder)
{
    // appsrc declares Annex B byte-stream with access-unit alignment, so each pushed QByteArray
    // must be exactly one whole coded picture. The output is forced to RGBx, four bytes a pixel,
    // which gives the width * 4 stride used below.
    const QString description = QStringLiteral("appsrc name=src caps=\"%1,stream-format=byte-stream,"
                                               "alignment=au\" format=time ! %2 ! videoconvert ! "
                                               "video/x-raw,format=RGBx ! appsink name=sink sync=false")
                                    .arg(caps, decoder);
    GError* error = nullptr;
    // When the description cannot be built, a null QImage is returned. Callers' size comparisons
    // then fail instead of reading a missing element.
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        qWarning() << (error ? error->message : "");
        g_clear_error(&error);
        return QImage();
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // The pipeline is set playing before the loop. Buffers pushed afterwards queue in appsrc and
    // are decoded in the order pushed.
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (const QByteArray& unit : units) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(unit.size()), nullptr);
        gst_buffer_fill(buffer, 0, unit.constData(), gsize(unit.size()));
        // gst_app_src_push_buffer takes ownership of the buffer, so it is not unreffed here.
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
    // End of stream makes the decoder flush the pictures it still holds. The loop below stops at
    // end of stream, or when no sample arrives within 5 seconds.
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    QImage last;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
        const GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int width = 0;
        int height = 0;
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // copy() detaches the picture from the mapped memory, which becomes invalid after
            // unmap. Each sample overwrites last, so only the final decoded picture is returned.
            last = QImage(map.data, width, height, width * 4, QImage::Format_RGBX8888).copy();
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    // Setting the pipeline to NULL stops its streaming threads before the references are dropped.
    // The references from gst_bin_get_by_name must be released as well as the pipeline's.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return last;
}

} // namespace

// Checks each way the library hands a cell's media to a page instead of painting it. init makes a
// fresh shown widget for each test, and MediaLog records what the installed media handler
// receives. Three RTSP servers and the playback files are made once in initTestCase and shared by
// all tests. Each test enables page output, plays into a cell and reads the packets back in order.
class TestVideoLibPageOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queryNamesWhatTheLibraryDelivers();
    void refusesBadParams_data();
    void refusesBadParams();
    void eachCodecReachesThePageTheWayItAsked_data();
    void eachCodecReachesThePageTheWayItAsked();
    void passedAccessUnitsDecodeToTheServedPicture();
    void fragmentedMp4DecodesToTheStreamsSize();
    void picturesFitTheCellWithTheirAspectAndFollowIt_data();
    void picturesFitTheCellWithTheirAspectAndFollowIt();
    void captureWritesTheStreamsPicture_data();
    void captureWritesTheStreamsPicture();
    void seekShowsItsTargetWithoutTheNextKeyFrame();
    void stopEndsAndDisablingPaintsAgain();
    void layoutReachesThePageAndHidingEndsACell();
    void layoutCarriesEachCellsFillAndZoom_data();
    void layoutCarriesEachCellsFillAndZoom();
    void soundOfTheSoundCellGoesToThePage_data();
    void soundOfTheSoundCellGoesToThePage();
    void reconnectStartsOverWithConfigAndKeyFrame();
    void destroyedWidgetIsNeverNamed();
    void fisheyeCellSendsItsViewsAsPictures();
    void pausedFisheyeCellSwitchesAndStaysPaused();

private:
    // Turns page output on, unless extra sets "enable" itself, for example to false.
    QJsonObject enable(const QJsonObject& extra = QJsonObject());
    // Plays the server's mount into a cell over TCP.
    QJsonObject play(const RtspServerProcess& server, int cell = 0,
                     const QString& mount = QStringLiteral("test"));
    // The size the library's view of that cell has now; it follows widget resizes.
    QSize cellSize(int cell = 0) const;
    QString oneKeyFile() const { return m_dir.filePath(QStringLiteral("playback/onekey.mp4")); }
    // An H.264 file of a fisheye lens's picture; empty when it cannot be made.
    QString makeLensFile();
    // The cell's video packets since its last video CONFIG, which has the format; false on timeout.
    bool waitForVideoAfterConfig(int format, int packets, QList<Packet>* video);
    // Plays the lens file in cell 0 with H.264 passed to the page, up to its first pictures; false when it
    // cannot.
    bool playLensFile(QList<Packet>* video);
    // Returns the call's errorCode, 0 on success.
    int setCorrectionType(int type);

    // Holds config.json, captures, playback/onekey.mp4, playback/fisheye.mp4 and page.mp4 for the
    // whole run. Because it lives that long, makeLensFile can reuse a lens file made by an earlier
    // test.
    QTemporaryDir m_dir;
    // Streams H.264 with AAC sound.
    RtspServerProcess m_h264;
    // Streams H.265 with PCMA sound.
    RtspServerProcess m_h265;
    // Streams MJPEG without sound.
    RtspServerProcess m_mjpeg;
    // A unique_ptr, so a test can destroy the widget while a cell still plays. cleanup skips the
    // stop call when the widget is already gone.
    std::unique_ptr<QWidget> m_widget;
};

namespace
{

// A JPEG picture of the stream as large as fits in the cell with the stream's aspect, no bars: the
// page places it as it places any picture (one pixel of rounding either way).
bool fitsWithItsAspect(const QSize& picture, const QSize& stream, const QSize& cell)
{
    // KeepAspectRatio scaling gives the largest size of the stream's aspect inside the cell. For a
    // 320x240 stream in a 300x150 cell that is 200x150, and in a 200x300 cell it is 200x150 too.
    // The picture must also stay within the cell's bounds.
    const QSize fitted = stream.scaled(cell, Qt::KeepAspectRatio);
    return picture.width() <= cell.width() && picture.height() <= cell.height() &&
           qAbs(picture.width() - fitted.width()) <= 1 && qAbs(picture.height() - fitted.height()) <= 1;
}

// The top-left and bottom-right pixel colours as names; used only in failure messages.
QString corners(const QImage& picture)
{
    QStringList names;
    for (const QPoint& at : {QPoint(0, 0), QPoint(picture.width() - 1, picture.height() - 1)})
        names << picture.pixelColor(at).name();
    return names.join(' ');
}

} // namespace

// The order matters: GStreamer is initialised before any decoding, the config path is exported and
// servers and files exist before VC_SetLocalConfig, and the handlers are installed last. The media
// callback stays installed for the whole run; only the log is cleared between tests.
void TestVideoLibPageOutput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The pictures a page would decode are decoded here.
    gst_init(nullptr, nullptr);
    // Points VIDEO_CONTROL_CONFIG at a config file inside the temporary directory for this
    // process.
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath(QStringLiteral("config.json")).toLocal8Bit());
    // Every server sends 320x240 at 25 frames a second, the size the tests later expect in
    // CONFIGs, decoded pictures and captures.
    const QStringList common{QStringLiteral("--size"), QStringLiteral("320x240"), QStringLiteral("--fps"),
                             QStringLiteral("25")};
    // The AAC sound here backs the "aac passes" and "aac as pcm" rows of the sound test.
    QVERIFY2(m_h264.start(common + QStringList{QStringLiteral("--audio"), QStringLiteral("aac")}),
             qPrintable(m_h264.errorString()));
    // The PCMA sound here backs the "pcma as pcm" row, which expects 8000 Hz.
    QVERIFY2(m_h265.start(common + QStringList{QStringLiteral("--codec"), QStringLiteral("h265"),
                                               QStringLiteral("--audio"), QStringLiteral("pcma")}),
             qPrintable(m_h265.errorString()));
    QVERIFY2(m_mjpeg.start(common + QStringList{QStringLiteral("--codec"), QStringLiteral("mjpeg")}),
             qPrintable(m_mjpeg.errorString()));
    // One key frame, at the start: a seek's target is far from any other.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("playback")));
    QString error;
    // 75 frames at 25 per second make 3 seconds. With key-int-max=75 and scene-cut detection off,
    // frame 0 is the file's only key frame, so a seek to 2 s lands 50 frames after it.
    QVERIFY2(MediaFile::make(
                 QStringLiteral("videotestsrc pattern=ball num-buffers=75 ! "
                                "video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! "
                                "x264enc key-int-max=75 option-string=scenecut=0 "
                                "speed-preset=ultrafast ! h264parse ! mp4mux ! filesink location=\"%1\"")
                     .arg(oneKeyFile()),
                 &error),
             qPrintable(error));
    // capturePath is where VC_Snapshot writes. playbackFilePath is the folder holding onekey.mp4
    // and fisheye.mp4.
    const QJsonDocument config(QJsonObject{
        {"localConfig", QJsonObject{{"capturePath", m_dir.filePath(QStringLiteral("captures"))},
                                    {"playbackFilePath", m_dir.filePath(QStringLiteral("playback"))}}}});
    VC_Release(VC_SetLocalConfig(&config));
    StreamEvents::instance().install();
    VC_InstallMediaCallback(MediaLog::handler);
}

// Clears both logs first, so events and packets from an earlier test cannot satisfy this test's
// waits.
void TestVideoLibPageOutput::init()
{
    StreamEvents::instance().clear();
    MediaLog::instance().clear();
    m_widget = std::make_unique<QWidget>();
    // Matches the streams' 320x240; tests that need another cell size resize the widget later.
    m_widget->resize(320, 240);
    // As the service keeps a page's widget: shown, so it hears of resizes, but never on screen.
    m_widget->setAttribute(Qt::WA_DontShowOnScreen);
    m_widget->show();
    // The widget is shown before VC_Initialize, so the library starts with a widget that already
    // receives resize events.
    VC_Release(VC_Initialize(m_widget.get()));
}

// Stops every cell before the widget is destroyed, so no stream outlives its widget into the next
// test.
void TestVideoLibPageOutput::cleanup()
{
    if (m_widget)
        VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

// Leaves an explicit "enable" in extra untouched. This is how stopEndsAndDisablingPaintsAgain
// turns page output off.
QJsonObject TestVideoLibPageOutput::enable(const QJsonObject& extra)
{
    QJsonObject params = extra;
    if (!params.contains("enable"))
        params.insert("enable", true);
    return call(VC_SetPageOutput, m_widget.get(), params);
}

// The mount defaults to "test". Tests that check colours pass their own mount.
QJsonObject TestVideoLibPageOutput::play(const RtspServerProcess& server, int cell, const QString& mount)
{
    return call(VC_Play, m_widget.get(),
                QJsonObject{{"url", server.url(mount)}, {"wndIndex", cell}, {"transport", "tcp"}});
}

// Assumes a grid exists for the widget and a view exists for the cell, as VC_Initialize and the
// layout calls leave them.
QSize TestVideoLibPageOutput::cellSize(int cell) const
{
    return OpenVideo::LibraryContext::instance().grid(m_widget.get())->view(cell)->size();
}

// A query needs no widget. The reply lists, in order, the delivery ways, the video codecs that can
// be passed through and the audio codecs.
void TestVideoLibPageOutput::queryNamesWhatTheLibraryDelivers()
{
    const QJsonObject reply = call(VC_SetPageOutput, nullptr, QJsonObject{{"query", true}});
    QCOMPARE(reply.value("errorCode").toInt(), 0);
    QCOMPARE(reply.value("delivery").toArray(), (QJsonArray{"webcodecs", "mse"}));
    QCOMPARE(reply.value("video").toArray(), (QJsonArray{"h264", "h265"}));
    QCOMPARE(reply.value("audio").toArray(), (QJsonArray{"aac", "pcm"}));
}

// Each row is one malformed request: no enable at all, enable as a number instead of a bool, an
// unlisted delivery, video as text instead of an array, and a valid request without a widget.
void TestVideoLibPageOutput::refusesBadParams_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<bool>("withWidget");
    QTest::newRow("no enable") << QJsonObject{{"video", QJsonArray{"h264"}}} << true;
    QTest::newRow("enable as number") << QJsonObject{{"enable", 1}} << true;
    QTest::newRow("unknown delivery") << QJsonObject{{"enable", true}, {"delivery", "webrtc"}} << true;
    QTest::newRow("video as text") << QJsonObject{{"enable", true}, {"video", "h264"}} << true;
    QTest::newRow("no widget") << QJsonObject{{"enable", true}} << false;
}

// Besides errorCode -1 and an errorModule prefixed with the function's name, a refused request
// must not have sent anything to the page.
void TestVideoLibPageOutput::refusesBadParams()
{
    QFETCH(QJsonObject, params);
    QFETCH(bool, withWidget);
    const QJsonObject reply = call(VC_SetPageOutput, withWidget ? m_widget.get() : nullptr, params);
    QCOMPARE(reply.value("errorCode").toInt(), -1);
    QVERIFY(reply.value("errorModule").toString().startsWith("VC_SetPageOutput: "));
    QVERIFY(MediaLog::instance().packets().isEmpty());
}

// The columns are the stream, the enable params, the format expected in the first video CONFIG,
// and that CONFIG's codec prefix. The rows show the fallbacks. H.265 goes to JPEG when it is not
// listed or when delivery is mse. MJPEG always goes to JPEG, even with both codecs listed.
void TestVideoLibPageOutput::eachCodecReachesThePageTheWayItAsked_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("codecPrefix");
    QTest::newRow("h264 passes") << "h264" << QJsonObject{{"video", QJsonArray{"h264"}}}
                                 << int(VC_FORMAT_H264) << "avc1.42";
    QTest::newRow("h265 passes") << "h265" << QJsonObject{{"video", QJsonArray{"h264", "h265"}}}
                                 << int(VC_FORMAT_H265) << "hev1.1.";
    QTest::newRow("h265 not listed") << "h265" << QJsonObject{{"video", QJsonArray{"h264"}}}
                                     << int(VC_FORMAT_JPEG) << "jpeg";
    QTest::newRow("h265 by mse") << "h265"
                                 << QJsonObject{{"delivery", "mse"}, {"video", QJsonArray{"h264", "h265"}}}
                                 << int(VC_FORMAT_JPEG) << "jpeg";
    QTest::newRow("h264 by mse") << "h264" << QJsonObject{{"delivery", "mse"}, {"video", QJsonArray{"h264"}}}
                                 << int(VC_FORMAT_FMP4_INIT) << "video/mp4; codecs=\"avc1.42";
    QTest::newRow("mjpeg") << "mjpeg" << QJsonObject{{"video", QJsonArray{"h264", "h265"}}}
                           << int(VC_FORMAT_JPEG) << "jpeg";
}

void TestVideoLibPageOutput::eachCodecReachesThePageTheWayItAsked()
{
    QFETCH(QString, stream);
    QFETCH(QJsonObject, params);
    QFETCH(int, format);
    QFETCH(QString, codecPrefix);
    // Any stream name other than h264 or h265 selects the MJPEG server.
    const RtspServerProcess& server = stream == "h264" ? m_h264 : (stream == "h265" ? m_h265 : m_mjpeg);
    QCOMPARE(enable(params).value("errorCode").toInt(), 0);
    QCOMPARE(play(server).value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 3));
    QVERIFY(StreamEvents::instance().waitFor("firstFrame", 0, kWaitMs));

    // Every packet of cell 0 in arrival order. The first must be the video CONFIG and the second a
    // video key frame.
    const QList<Packet> packets = MediaLog::instance().packets(0);
    QVERIFY(packets.first().isVideoConfig());
    const QJsonObject config = packets.first().json();
    QCOMPARE(config.value("format").toInt(), format);
    QVERIFY2(config.value("codec").toString().startsWith(codecPrefix),
             qPrintable(config.value("codec").toString()));
    const QSize size(config.value("width").toInt(), config.value("height").toInt());
    // JPEG pictures are sized to the cell with the stream's aspect. Passed codecs and fMP4 keep
    // the stream's own 320x240.
    if (format == VC_FORMAT_JPEG)
        QVERIFY(fitsWithItsAspect(size, QSize(320, 240), cellSize()));
    else
        QCOMPARE(size, QSize(320, 240));
    const Packet& first = packets.at(1);
    QCOMPARE(first.kind, VC_MEDIA_VIDEO);
    QVERIFY(first.keyFrame);
    QCOMPARE(first.format, format == VC_FORMAT_FMP4_INIT ? VC_FORMAT_FMP4_INIT : VC_MediaFormat(format));
    QCOMPARE(first.widget, m_widget.get());

    // What a painted stream tells, a page-bound one tells too.
    const QJsonObject info = call(VC_QueryPlayStatus, m_widget.get(), QJsonObject{{"wndIndex", 0}});
    QCOMPARE(info.value("state").toString(), QStringLiteral("playing"));
    QCOMPARE(info.value("width").toInt(), 320);
    QCOMPARE(info.value("height").toInt(), 240);
    QCOMPARE(StreamEvents::instance().count("firstFrame", 0), 1);
}

void TestVideoLibPageOutput::passedAccessUnitsDecodeToTheServedPicture()
{
    enable({{"video", QJsonArray{"h264"}}});
    // On mount "test0" the picture's centre is expected to be red, here and in the capture test.
    QCOMPARE(play(m_h264, 0, "test0").value("errorCode").toInt(), 0);
    // Thirty coded pictures, fed in arrival order, give the decoder enough to produce a picture
    // whose centre colour can be checked.
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 30));
    QList<QByteArray> units;
    for (const Packet& packet : MediaLog::instance().packets(0, VC_MEDIA_VIDEO)) {
        QCOMPARE(packet.format, VC_FORMAT_H264);
        // Every picture has a time, also one the stream left without.
        QVERIFY(packet.timestampUs >= 0);
        units.append(packet.data);
    }
    // Decodes the stream's own access units the way a page would, then checks the last picture's
    // size and its centre at (160,120).
    const QImage picture = decodeAccessUnits(units, "video/x-h264", "h264parse ! avdec_h264");
    QCOMPARE(picture.size(), QSize(320, 240));
    QVERIFY2(near(picture.pixelColor(160, 120), Qt::red), qPrintable(picture.pixelColor(160, 120).name()));
}

void TestVideoLibPageOutput::fragmentedMp4DecodesToTheStreamsSize()
{
    // With mse delivery, video arrives as a fragmented MP4: one init segment followed by media
    // fragments.
    enable({{"delivery", "mse"}, {"video", QJsonArray{"h264"}}});
    QCOMPARE(play(m_h264, 0, "test1").value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 12));
    const QList<Packet> video = MediaLog::instance().packets(0, VC_MEDIA_VIDEO);
    QCOMPARE(video.first().format, VC_FORMAT_FMP4_INIT);
    // An MP4 box begins with a 4-byte size followed by a 4-byte type. Bytes 4 to 7 therefore name
    // the first box: ftyp for the init segment and moof for a media fragment.
    QVERIFY(video.first().data.mid(4, 4) == "ftyp");
    QCOMPARE(video.at(1).format, VC_FORMAT_FMP4_MEDIA);
    QVERIFY(video.at(1).keyFrame);
    QVERIFY(video.at(1).data.mid(4, 4) == "moof");
    // Concatenating the packets in arrival order must give a file a standard demuxer reads to the
    // end. Of the 12 or more packets, the first is the init segment, and at least 10 frames must
    // decode.
    QByteArray file;
    for (const Packet& packet : video)
        file += packet.data;
    const QString path = m_dir.filePath("page.mp4");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    const MediaFile::Decoded decoded = MediaFile::decode(path);
    QVERIFY2(decoded.complete, qPrintable(decoded.error));
    QCOMPARE(decoded.size, QSize(320, 240));
    QVERIFY(decoded.frames >= 10);
}

void TestVideoLibPageOutput::picturesFitTheCellWithTheirAspectAndFollowIt_data()
{
    // One cell that is wider than 4:3 and one that is taller. Each should leave the 320x240
    // picture limited on a different side: 200x150 in 300x150, and 200x150 in 200x300.
    QTest::addColumn<QSize>("resized");
    QTest::newRow("wider cell") << QSize(300, 150);
    QTest::newRow("taller cell") << QSize(200, 300);
}

void TestVideoLibPageOutput::picturesFitTheCellWithTheirAspectAndFollowIt()
{
    QFETCH(QSize, resized);
    const QSize stream(320, 240);
    // An empty video list passes no codec, so the MJPEG stream arrives as JPEG pictures.
    enable({{"video", QJsonArray()}});
    QCOMPARE(play(m_mjpeg, 0, "test2").value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 3));
    // Only the newest picture is checked, since earlier ones may predate the cell's settled size.
    QImage picture = QImage::fromData(MediaLog::instance().packets(0, VC_MEDIA_VIDEO).last().data, "JPEG");
    QVERIFY2(fitsWithItsAspect(picture.size(), stream, cellSize()),
             qPrintable(QStringLiteral("%1x%2 in %3x%4")
                            .arg(picture.width())
                            .arg(picture.height())
                            .arg(cellSize().width())
                            .arg(cellSize().height())));
    // The stream's blue to the corners: no bars that the page would take for picture.
    for (const QPoint& at : {QPoint(0, 0), QPoint(picture.width() - 1, picture.height() - 1),
                             QPoint(picture.width() / 2, picture.height() / 2)})
        QVERIFY2(near(picture.pixelColor(at), Qt::blue), qPrintable(corners(picture)));

    // A resize must bring a new CONFIG, so at least two in all. Polling continues until the latest
    // CONFIG's size and the latest picture's size agree and fit the new cell.
    m_widget->resize(resized);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_CONFIG, 2));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject config = MediaLog::instance().packets(0, VC_MEDIA_CONFIG).last().json();
            picture = QImage::fromData(MediaLog::instance().packets(0, VC_MEDIA_VIDEO).last().data, "JPEG");
            return fitsWithItsAspect(picture.size(), stream, cellSize()) &&
                   QSize(config.value("width").toInt(), config.value("height").toInt()) == picture.size();
        },
        kWaitMs));
    QVERIFY2(near(picture.pixelColor(0, 0), Qt::blue), qPrintable(corners(picture)));
    QVERIFY2(near(picture.pixelColor(picture.width() - 1, picture.height() - 1), Qt::blue),
             qPrintable(corners(picture)));
}

void TestVideoLibPageOutput::captureWritesTheStreamsPicture_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QColor>("centre");
    // Columns: the stream, the enable params, the capture's file format and the colour expected at
    // its centre. Each row delivers differently, yet the capture must still hold the stream's full
    // picture.
    QTest::newRow("h264 passed, png")
        << "h264" << QJsonObject{{"video", QJsonArray{"h264"}}} << "png" << QColor(Qt::red);
    QTest::newRow("h264 by mse, jpeg")
        << "h264" << QJsonObject{{"delivery", "mse"}, {"video", QJsonArray{"h264"}}} << "jpeg"
        << QColor(Qt::red);
    QTest::newRow("mjpeg as pictures")
        << "mjpeg" << QJsonObject{{"video", QJsonArray()}} << "png" << QColor(Qt::blue);
}

// The page decodes the video itself, yet capture writes the stream's own picture, as in window mode.
void TestVideoLibPageOutput::captureWritesTheStreamsPicture()
{
    QFETCH(QString, stream);
    QFETCH(QJsonObject, params);
    QFETCH(QString, format);
    QFETCH(QColor, centre);
    QCOMPARE(enable(params).value("errorCode").toInt(), 0);
    // The mounts of the colours looked for.
    QCOMPARE(play(stream == "h264" ? m_h264 : m_mjpeg, 0, stream == "h264" ? "test0" : "test2")
                 .value("errorCode")
                 .toInt(),
             0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 5));
    QJsonObject snapshot;
    // The capture is retried until it succeeds or kWaitMs runs out. The last errorModule becomes
    // the failure message.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     snapshot =
                         call(VC_Snapshot, m_widget.get(), QJsonObject{{"wndIndex", 0}, {"format", format}});
                     return snapshot.value("errorCode").toInt() == 0;
                 },
                 kWaitMs),
             qPrintable(snapshot.value("errorModule").toString()));
    const QString path = snapshot.value("filepath").toString();
    // A "jpeg" capture is written with the .jpg extension.
    QVERIFY(path.endsWith(format == "png" ? ".png" : ".jpg"));
    const QImage picture(path);
    // The capture has the stream's 320x240, not the cell's size, and its centre at (160,120) has
    // the row's colour.
    QCOMPARE(picture.size(), QSize(320, 240));
    QVERIFY2(near(picture.pixelColor(160, 120), centre), qPrintable(picture.pixelColor(160, 120).name()));
    // Playing goes on.
    const int sent = MediaLog::instance().packets(0, VC_MEDIA_VIDEO).size();
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, sent + 3));
}

// The page gets the frames from the key frame before the target at once, those before it marked
// decode only, and decodes the target's picture from them.
void TestVideoLibPageOutput::seekShowsItsTargetWithoutTheNextKeyFrame()
{
    enable({{"video", QJsonArray{"h264"}}});
    // Plays the file with the single key frame, so that frame is the only one a seek can start
    // decoding from.
    QCOMPARE(call(VC_Play, m_widget.get(), QJsonObject{{"url", oneKeyFile()}, {"wndIndex", 0}})
                 .value("errorCode")
                 .toInt(),
             0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 3));
    // Packets sent before the seek are skipped, so only what the seek produced is examined.
    const int before = MediaLog::instance().packets(0, VC_MEDIA_VIDEO).size();
    // The seek's position of 2000 ms expressed in microseconds, the unit of timestampUs.
    const qint64 targetUs = 2000000;
    QCOMPARE(call(VC_SetTrsPlayBackParam, m_widget.get(), QJsonObject{{"wndIndex", 0}, {"position", 2000}})
                 .value("errorCode")
                 .toInt(),
             0);
    QList<Packet> sent;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Rebuilt on each poll. A decode-only key frame starts a new run. The run is complete
            // once it began decode-only and a packet without decode-only, the target, has arrived.
            sent.clear();
            const QList<Packet> video = MediaLog::instance().packets(0, VC_MEDIA_VIDEO).mid(before);
            for (const Packet& packet : video) {
                if (packet.decodeOnly && packet.keyFrame)
                    sent.clear();
                sent.append(packet);
                if (sent.first().decodeOnly && !packet.decodeOnly)
                    return true;
            }
            return false;
        },
        kWaitMs));
    QVERIFY(sent.first().keyFrame);
    // Timestamp 0 is the file's only key frame, so the run must start there and not at some later
    // frame.
    QCOMPARE(sent.first().timestampUs, qint64(0));
    // At 25 frames a second one frame lasts 40 ms, so the target must be the frame at 2 s and not
    // a neighbour.
    QVERIFY2(qAbs(sent.last().timestampUs - targetUs) < 40000,
             qPrintable(QString::number(sent.last().timestampUs)));
    QList<QByteArray> units;
    for (const Packet& packet : sent) {
        // Every packet in the run except the last, the target, must be marked decode only.
        QVERIFY(packet.decodeOnly == (&packet != &sent.last()));
        units.append(packet.data);
    }
    // The run alone, from key frame to target, must decode to a full-size picture.
    QCOMPARE(decodeAccessUnits(units, "video/x-h264", "h264parse ! avdec_h264").size(), QSize(320, 240));
}

void TestVideoLibPageOutput::stopEndsAndDisablingPaintsAgain()
{
    // Default enable with no codec list.
    enable();
    QCOMPARE(play(m_h264, 0, "test3").value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 5));

    // Disabling must end the cell for the page at once: its last packet is already END when the
    // call returns, with no wait.
    enable({{"enable", false}});
    QVERIFY(MediaLog::instance().packets(0).last().kind == VC_MEDIA_END);
    // Once painting again, the cell can be captured as in window mode. After that, nothing further
    // reaches the page for 200 ms.
    QVERIFY(StreamEvents::instance().waitFor("firstFrame", 0, kWaitMs));
    QJsonObject snapshot;
    QVERIFY2(
        QTest::qWaitFor(
            [&] {
                snapshot = call(VC_Snapshot, m_widget.get(), QJsonObject{{"wndIndex", 0}, {"format", "png"}});
                return snapshot.value("errorCode").toInt() == 0;
            },
            kWaitMs),
        qPrintable(snapshot.value("errorModule").toString()));
    const int sent = MediaLog::instance().packets().size();
    QTest::qWait(200);
    QCOMPARE(MediaLog::instance().packets().size(), sent);
    // Switching to painting does not raise a second firstFrame for the cell.
    QCOMPARE(StreamEvents::instance().count("firstFrame", 0), 1);

    // Re-enabling resumes delivery on the still-playing cell.
    enable();
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO,
                                         MediaLog::instance().packets(0, VC_MEDIA_VIDEO).size() + 3));
    // The stop call is made with null params. It must still end cell 0 for the page synchronously.
    VC_Release(VC_Stop(m_widget.get(), nullptr));
    QCOMPARE(MediaLog::instance().packets(0).last().kind, VC_MEDIA_END);
    QCOMPARE(MediaLog::instance().packets(0).last().cell, 0);
}

void TestVideoLibPageOutput::layoutReachesThePageAndHidingEndsACell()
{
    // Enabling alone sends exactly one LAYOUT packet, on VC_LAYOUT_CELL and not on any cell's
    // index.
    enable();
    QCOMPARE(MediaLog::instance().packets(VC_LAYOUT_CELL, VC_MEDIA_LAYOUT).size(), 1);
    // Two rows of two empty cell objects make a 2x2 grid. The selection of cell 3 then reaches the
    // page in the latest LAYOUT.
    call(VC_SetLayout, m_widget.get(),
         QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}, QJsonArray{QJsonObject(), QJsonObject()}});
    call(VC_SelectPlayWindow, m_widget.get(), QJsonObject{{"wndIndex", 3}});
    QJsonObject layout = MediaLog::instance().packets(VC_LAYOUT_CELL, VC_MEDIA_LAYOUT).last().json();
    QCOMPARE(layout.value("cells").toArray().size(), 4);
    QCOMPARE(layout.value("selected").toInt(), 3);
    QCOMPARE(layout.value("fullScreenCell").toInt(), -1);
    QCOMPARE(layout.value("borderWidth").toInt(), OpenVideo::CellGrid::kBorder);
    // Positions and sizes are fractions of the widget. Cell 1 is the top row's right half,
    // starting at x 0.5 with width and height 0.5.
    QCOMPARE(layout.value("cells").toArray().at(1).toObject(), (QJsonObject{{"index", 1},
                                                                            {"x", 0.5},
                                                                            {"y", 0.0},
                                                                            {"width", 0.5},
                                                                            {"height", 0.5},
                                                                            {"hidden", false},
                                                                            {"fill", false}}));

    QCOMPARE(play(m_h264, 1, "test1").value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(1, VC_MEDIA_VIDEO, 3));
    // Hiding a playing cell ends it for the page and marks it hidden in the layout. The cell then
    // stays silent for 200 ms.
    VC_HideWindow(m_widget.get(), 1);
    QCOMPARE(MediaLog::instance().packets(1).last().kind, VC_MEDIA_END);
    layout = MediaLog::instance().packets(VC_LAYOUT_CELL, VC_MEDIA_LAYOUT).last().json();
    QVERIFY(layout.value("cells").toArray().at(1).toObject().value("hidden").toBool());
    const int before = MediaLog::instance().packets(1).size();
    QTest::qWait(200);
    QCOMPARE(MediaLog::instance().packets(1).size(), before);

    // Shown again, the cell starts over: its CONFIG, then a key frame.
    VC_ShowWindow(m_widget.get(), 1);
    // At least two new packets are needed: the CONFIG and the key frame.
    QVERIFY(QTest::qWaitFor([&] { return MediaLog::instance().packets(1).size() >= before + 2; }, kWaitMs));
    const QList<Packet> resumed = MediaLog::instance().packets(1).mid(before);
    QVERIFY(resumed.at(0).isVideoConfig());
    QCOMPARE(resumed.at(1).kind, VC_MEDIA_VIDEO);
    QVERIFY(resumed.at(1).keyFrame);
}

void TestVideoLibPageOutput::layoutCarriesEachCellsFillAndZoom_data()
{
    // Steps: {"fill": params} sets the ratio mode, {"zoom": params} zooms, {"unzoom": true} ends zooms.
    QTest::addColumn<QJsonArray>("steps");
    // Only fill and the optional zoom of each cell are compared; the other layout fields are
    // dropped before comparing.
    QTest::addColumn<QJsonArray>("expected"); // cells 0 and 1: {fill, zoom?}
    const QJsonObject keep{{"fill", false}};
    const QJsonObject fill{{"fill", true}};
    const QJsonObject zoomed{
        {"fill", false}, {"zoom", QJsonObject{{"x", 0.25}, {"y", 0.5}, {"width", 0.5}, {"height", 0.25}}}};
    const QJsonObject zoomParams{{"wndIndex", 1}, {"x", 0.25}, {"y", 0.5}, {"width", 0.5}, {"height", 0.25}};
    // A mode named "fill" with a wndIndex changes only that cell.
    QTest::newRow("one cell fills") << QJsonArray{QJsonObject{
                                           {"fill", QJsonObject{{"mode", "fill"}, {"wndIndex", 1}}}}}
                                    << QJsonArray{keep, fill};
    // A numeric mode without a wndIndex applies to every cell; 1 gives the same result as "fill".
    QTest::newRow("every cell fills")
        << QJsonArray{QJsonObject{{"fill", QJsonObject{{"mode", 1}}}}} << QJsonArray{fill, fill};
    // A later "keep" for cell 0 undoes the fill only there, so cell 1 still fills.
    QTest::newRow("fill, then keep again")
        << QJsonArray{QJsonObject{{"fill", QJsonObject{{"mode", "fill"}}}},
                      QJsonObject{{"fill", QJsonObject{{"mode", "keep"}, {"wndIndex", 0}}}}}
        << QJsonArray{keep, fill};
    // The zoom rectangle is given in fractions and comes back unchanged in the zoomed cell's
    // layout entry. The other cell has no zoom key.
    QTest::newRow("zoomed") << QJsonArray{QJsonObject{{"zoom", zoomParams}}} << QJsonArray{keep, zoomed};
    QTest::newRow("zoom ended") << QJsonArray{QJsonObject{{"zoom", zoomParams}},
                                              QJsonObject{{"unzoom", true}}}
                                << QJsonArray{keep, keep};
}

void TestVideoLibPageOutput::layoutCarriesEachCellsFillAndZoom()
{
    QFETCH(QJsonArray, steps);
    QFETCH(QJsonArray, expected);
    enable();
    // One row of two cells, so the last layout must list exactly two.
    call(VC_SetLayout, m_widget.get(), QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}});
    for (const QJsonValue& value : steps) {
        const QJsonObject step = value.toObject();
        // Counted before the call and checked straight after it with no wait. The new LAYOUT has
        // to be sent synchronously.
        const int sent = MediaLog::instance().packets(VC_LAYOUT_CELL, VC_MEDIA_LAYOUT).size();
        if (step.contains("fill"))
            QCOMPARE(call(VC_SetWndRatioMode, m_widget.get(), step.value("fill").toObject())
                         .value("errorCode")
                         .toInt(),
                     0);
        else if (step.contains("zoom"))
            QCOMPARE(call(VC_EnableEZoom, m_widget.get(), step.value("zoom").toObject())
                         .value("errorCode")
                         .toInt(),
                     0);
        else
            VC_Release(VC_DisableEZoom(m_widget.get()));
        // Each change reaches the page at once.
        QVERIFY(MediaLog::instance().packets(VC_LAYOUT_CELL, VC_MEDIA_LAYOUT).size() > sent);
    }
    // Only the newest LAYOUT matters; it reflects all the steps.
    const QJsonArray cells =
        MediaLog::instance().packets(VC_LAYOUT_CELL, VC_MEDIA_LAYOUT).last().json().value("cells").toArray();
    QCOMPARE(cells.size(), 2);
    for (int index = 0; index < 2; ++index) {
        const QJsonObject cell = cells.at(index).toObject();
        QJsonObject picture{{"fill", cell.value("fill")}};
        if (cell.contains("zoom"))
            picture.insert("zoom", cell.value("zoom"));
        QCOMPARE(picture, expected.at(index).toObject());
    }
}

void TestVideoLibPageOutput::soundOfTheSoundCellGoesToThePage_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QJsonArray>("audio");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("sampleRate");
    // Columns: the stream, the audio codecs the page accepts, the expected format, codec string
    // and sample rate. AAC passes through only when listed; otherwise it becomes PCM. PCMA always
    // becomes PCM.
    QTest::newRow("aac passes") << "h264" << QJsonArray{"aac", "pcm"} << int(VC_FORMAT_AAC) << "mp4a.40.2"
                                << 48000;
    QTest::newRow("aac as pcm") << "h264" << QJsonArray{"pcm"} << int(VC_FORMAT_PCM) << "pcm-s16" << 48000;
    QTest::newRow("pcma as pcm") << "h265" << QJsonArray{"aac", "pcm"} << int(VC_FORMAT_PCM) << "pcm-s16"
                                 << 8000;
}

void TestVideoLibPageOutput::soundOfTheSoundCellGoesToThePage()
{
    QFETCH(QString, stream);
    QFETCH(QJsonArray, audio);
    QFETCH(int, format);
    QFETCH(QString, codec);
    QFETCH(int, sampleRate);
    // Both video codecs are listed, so the h265 stream's video is passed through too, and only the
    // sound's treatment differs between rows.
    enable({{"audio", audio}, {"video", QJsonArray{"h264", "h265"}}});
    QCOMPARE(play(stream == "h264" ? m_h264 : m_h265).value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 3));
    // No sound before the page opens it.
    QVERIFY(MediaLog::instance().packets(0, VC_MEDIA_AUDIO).isEmpty());
    // VC_OpenSound on cell 0 makes it the sound cell; audio CONFIG and packets follow.
    QCOMPARE(call(VC_OpenSound, m_widget.get(), QJsonObject{{"wndIndex", 0}}).value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_AUDIO, 5));
    QJsonObject config;
    // Keeps the last audio CONFIG, skipping the video ones.
    for (const Packet& packet : MediaLog::instance().packets(0, VC_MEDIA_CONFIG)) {
        if (packet.json().value("track") == "audio")
            config = packet.json();
    }
    QCOMPARE(config.value("format").toInt(), format);
    QCOMPARE(config.value("codec").toString(), codec);
    QCOMPARE(config.value("sampleRate").toInt(), sampleRate);
    QCOMPARE(config.value("channels").toInt(), 1);
    // Only AAC carries a description, and it must decode from base64 to something non-empty.
    QCOMPARE(config.contains("description"), format == VC_FORMAT_AAC);
    if (format == VC_FORMAT_AAC)
        QVERIFY(!QByteArray::fromBase64(config.value("description").toString().toLatin1()).isEmpty());
    const Packet sound = MediaLog::instance().packets(0, VC_MEDIA_AUDIO).last();
    QCOMPARE(int(sound.format), format);
    // pcm-s16 samples are two bytes each and the sound is mono, so a whole packet has an even
    // size.
    if (format == VC_FORMAT_PCM)
        QCOMPARE(sound.data.size() % 2, 0);

    // Takes no widget or cell. The first 100 ms let packets already on their way land before the
    // count is taken; none may follow in the next 300 ms.
    VC_Release(VC_CloseSound());
    QTest::qWait(100);
    const int heard = MediaLog::instance().packets(0, VC_MEDIA_AUDIO).size();
    QTest::qWait(300);
    QCOMPARE(MediaLog::instance().packets(0, VC_MEDIA_AUDIO).size(), heard);
}

void TestVideoLibPageOutput::reconnectStartsOverWithConfigAndKeyFrame()
{
    // A server of this test's own, so stopping it leaves the shared servers running for later
    // tests.
    RtspServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--size"), QStringLiteral("320x240")}),
             qPrintable(server.errorString()));
    // Short reconnect intervals, so the retry after the restart comes well within kWaitMs.
    QCOMPARE(call(VC_SetReconnectInfo, m_widget.get(),
                  QJsonObject{{"intervalMs", 100}, {"maxIntervalMs", 400}, {"timeoutMs", 800}})
                 .value("errorCode")
                 .toInt(),
             0);
    enable();
    QCOMPARE(play(server).value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 3));
    // Losing the server must end the cell for the page by the time "reconnecting" is reported.
    server.stop();
    QVERIFY(StreamEvents::instance().waitFor("reconnecting", 0, kWaitMs));
    QCOMPARE(MediaLog::instance().packets(0).last().kind, VC_MEDIA_END);
    const int before = MediaLog::instance().packets(0).size();
    QVERIFY2(server.start({QStringLiteral("--size"), QStringLiteral("320x240")}),
             qPrintable(server.errorString()));
    QVERIFY(StreamEvents::instance().waitFor("reconnected", 0, kWaitMs));
    // After reconnecting, the first two new packets must be a fresh video CONFIG and a key frame,
    // since the page's decoder starts over.
    QVERIFY(QTest::qWaitFor([&] { return MediaLog::instance().packets(0).size() >= before + 2; }, kWaitMs));
    const QList<Packet> resumed = MediaLog::instance().packets(0).mid(before);
    QVERIFY(resumed.at(0).isVideoConfig());
    QVERIFY(resumed.at(1).keyFrame);
}

void TestVideoLibPageOutput::destroyedWidgetIsNeverNamed()
{
    enable();
    QCOMPARE(play(m_h264).value("errorCode").toInt(), 0);
    QVERIFY(MediaLog::instance().waitFor(0, VC_MEDIA_VIDEO, 3));
    // The handler must not be handed a widget in the middle of its destruction.
    m_widget.reset();
    const int before = MediaLog::instance().packets().size();
    QTest::qWait(200);
    QCOMPARE(MediaLog::instance().packets().size(), before);
    QVERIFY(MediaLog::instance().packets().last().kind != VC_MEDIA_END);
}

QString TestVideoLibPageOutput::makeLensFile()
{
    // Rendered before the existence check below, but only used when the file still has to be made.
    const std::vector<std::uint8_t> pixels =
        FisheyeScene().render(kLensWidth, kLensHeight, kLensWidth / 2.0, kLensHeight / 2.0, kLensRadius);
    // Wraps the vector's bytes without copying, so pixels must outlive picture. RGB32 is four
    // bytes a pixel, hence the width * 4 stride.
    const QImage picture(pixels.data(), kLensWidth, kLensHeight, kLensWidth * 4, QImage::Format_RGB32);
    const QString png = m_dir.filePath(QStringLiteral("lens.png"));
    const QString file = m_dir.filePath(QStringLiteral("playback/fisheye.mp4"));
    // An earlier test's file is reused, since both fisheye tests play the same picture.
    if (QFile::exists(file))
        return file;
    QString error;
    // Nearly lossless: the colours must survive coding.
    if (!picture.save(png) ||
        !MediaFile::make(QStringLiteral("multifilesrc location=\"%1\" loop=true num-buffers=%2 "
                                        "caps=image/png,framerate=%3/1 ! pngdec ! videoconvert ! "
                                        "video/x-raw,format=I420 ! x264enc pass=quant quantizer=8 "
                                        "speed-preset=ultrafast key-int-max=%3 ! h264parse ! mp4mux ! "
                                        "filesink location=\"%4\"")
                             .arg(png)
                             .arg(kLensFrames)
                             .arg(kLensFrameRate)
                             .arg(file),
                         &error)) {
        qWarning() << error;
        return QString();
    }
    return file;
}

bool TestVideoLibPageOutput::waitForVideoAfterConfig(int format, int packets, QList<Packet>* video)
{
    return QTest::qWaitFor(
        [&] {
            // Rebuilt from scratch on each poll. Each video CONFIG empties the list, and audio
            // CONFIGs are skipped, so the list holds only the video packets since the latest video
            // CONFIG.
            const QList<Packet> all = MediaLog::instance().packets(0);
            video->clear();
            for (const Packet& packet : all) {
                if (packet.isVideoConfig())
                    video->clear();
                else if (packet.kind == VC_MEDIA_VIDEO)
                    video->append(packet);
            }
            auto config =
                std::find_if(all.rbegin(), all.rend(), [](const Packet& p) { return p.isVideoConfig(); });
            // The latest video CONFIG packet's format field must match, and at least the requested
            // number of video packets must have followed it.
            return config != all.rend() && config->format == format && video->size() >= packets;
        },
        kWaitMs);
}

bool TestVideoLibPageOutput::playLensFile(QList<Packet>* video)
{
    // An empty path means the file could not be made.
    const QString file = makeLensFile();
    if (file.isEmpty())
        return false;
    enable({{"video", QJsonArray{"h264"}}});
    const QJsonObject played = call(VC_Play, m_widget.get(), QJsonObject{{"url", file}, {"wndIndex", 0}});
    // At least two H.264 pictures after a matching CONFIG show that the cell is playing and
    // passing video through.
    return played.value("errorCode").toInt() == 0 && waitForVideoAfterConfig(VC_FORMAT_H264, 2, video);
}

// Sends the correction type for the widget and returns the call's errorCode, 0 on success.
int TestVideoLibPageOutput::setCorrectionType(int type)
{
    return call(VC_SetCorrectionType, m_widget.get(), QJsonObject{{"correctionType", type}})
        .value("errorCode")
        .toInt();
}

void TestVideoLibPageOutput::fisheyeCellSendsItsViewsAsPictures()
{
    QList<Packet> video;
    QVERIFY(playLensFile(&video));

    // A ceiling panorama: the world's quarters side by side, as JPEG pictures of the cell's size.
    QCOMPARE(setCorrectionType(2), 0);
    QVERIFY(waitForVideoAfterConfig(VC_FORMAT_JPEG, 10, &video));
    QCOMPARE(video.first().format, VC_FORMAT_JPEG);
    const QImage panorama = QImage::fromData(video.last().data, "JPEG");
    QCOMPARE(panorama.size(), cellSize());
    const QList<FisheyeScene::Colour> quarters{FisheyeScene::kDownLeft, FisheyeScene::kUpLeft,
                                               FisheyeScene::kUpRight, FisheyeScene::kDownRight};
    // Samples the middle row at each quarter's centre, x = (q + 0.5) / 4 * width. For a 320-wide
    // panorama that gives 40, 120, 200 and 280.
    for (int quarter = 0; quarter < quarters.size(); ++quarter) {
        const QColor seen =
            panorama.pixelColor(int((quarter + 0.5) / 4 * panorama.width()), panorama.height() / 2);
        const FisheyeScene::Colour& expected = quarters.at(quarter);
        QVERIFY2(near(seen, QColor(expected.red, expected.green, expected.blue)),
                 qPrintable(QStringLiteral("quarter %1 shows %2").arg(quarter).arg(seen.name())));
    }

    // The views follow the cell's size, announced by a CONFIG of that size.
    m_widget->resize(200, 150);
    QJsonObject config;
    QImage resized;
    // Tracks the latest video CONFIG and the latest picture across every cell 0 packet. Both must
    // match the cell's new size, and the codec must be jpeg.
    const bool followed = QTest::qWaitFor(
        [&] {
            const QList<Packet> packets = MediaLog::instance().packets(0);
            for (const Packet& packet : packets) {
                if (packet.isVideoConfig())
                    config = packet.json();
                else if (packet.kind == VC_MEDIA_VIDEO)
                    resized = QImage::fromData(packet.data, "JPEG");
            }
            return config.value("codec") == "jpeg" &&
                   QSize(config.value("width").toInt(), config.value("height").toInt()) == cellSize() &&
                   resized.size() == cellSize();
        },
        kWaitMs);
    QVERIFY2(followed,
             qPrintable(QStringLiteral("cell %1x%2, CONFIG %3, picture %4x%5")
                            .arg(cellSize().width())
                            .arg(cellSize().height())
                            .arg(QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)))
                            .arg(resized.width())
                            .arg(resized.height())));

    // Back to the lens's own picture: the passed codec again, a key frame first.
    QCOMPARE(setCorrectionType(0), 0);
    QVERIFY(waitForVideoAfterConfig(VC_FORMAT_H264, 2, &video));
    QVERIFY(video.first().keyFrame);
    QVERIFY(
        std::all_of(video.begin(), video.end(), [](const Packet& p) { return p.format == VC_FORMAT_H264; }));
    // The road changed under a playing cell: the page never heard it end.
    QVERIFY(MediaLog::instance().packets(0, VC_MEDIA_END).isEmpty());
}

void TestVideoLibPageOutput::pausedFisheyeCellSwitchesAndStaysPaused()
{
    QList<Packet> video;
    QVERIFY(playLensFile(&video));
    // Paused before the switch, so the switch has to produce a picture from the paused frame.
    QCOMPARE(call(VC_Pause, m_widget.get(), QJsonObject{{"wndIndex", 0}}).value("errorCode").toInt(), 0);
    QCOMPARE(setCorrectionType(2), 0);
    // The page sees the paused picture as the views at once.
    QVERIFY(waitForVideoAfterConfig(VC_FORMAT_JPEG, 1, &video));
    QVERIFY(!QImage::fromData(video.last().data, "JPEG").isNull());
    // At the file's ten pictures a second, a playing cell would have sent several by now.
    const int sent = MediaLog::instance().packets(0, VC_MEDIA_VIDEO).size();
    QTest::qWait(kStillMs);
    QCOMPARE(MediaLog::instance().packets(0, VC_MEDIA_VIDEO).size(), sent);
}

// Creates the Qt application and runs the private slots in declaration order, with initTestCase
// once and init and cleanup around each test.
QTEST_MAIN(TestVideoLibPageOutput)
#include "tst_videolib_pageoutput.moc"
