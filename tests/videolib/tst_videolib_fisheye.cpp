// Fisheye views as a user sees them: a known world filmed through an equidistant lens (rendered by the
// test into a video file), played on a real X server and dewarped; the screen shows the world's
// colours where it puts them, and the page hears where the view went.
#include "tests/mediaprocess/FisheyeScene.h"
#include "tests/mediaprocess/ScreenColour.h"
#include "tests/videolib/LibraryCall.h"
#include "tests/videolib/MediaFile.h"
#include "tests/videolib/StreamEvents.h"
#include "tests/videolib/XvfbTestMain.h"

#include "video/VideoControl.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace
{

using LibraryCall::call;
using LibraryCall::errorCode;
using LibraryCall::WidgetFunction;
using ScreenColour::describe;
using ScreenColour::near;

// The size of the rendered video. The widget is this size plus kCellBorders.
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;
// The lens circle's radius in pixels; render places its centre at the picture's centre, (320,
// 240).
constexpr double kLensRadius = 232;
// Long enough that the file still plays when the last check looks at the screen.
constexpr int kFrames = 600;
// 600 frames at 10 a second make 60 seconds of video.
constexpr int kFrameRate = 10;
// The widget's one cell, inside its borders, has the picture's shape: the picture is drawn at one
// size from the first frame on.
constexpr int kCellBorders = 4;
constexpr int kFirstFrameTimeoutMs = 10000;
constexpr int kShownTimeoutMs = 10000;
// A cruise's dwell in the test: short, so that it visits both presets quickly.
constexpr int kCruiseDwellMs = 200;
constexpr int kEventTimeoutMs = 5000;

// Turns a scene colour into a QColor so that near() can compare it with the screen.
QColor colourOf(const FisheyeScene::Colour& colour)
{
    return QColor(colour.red, colour.green, colour.blue);
}

// Collects the fisheye PTZ events since the last clear, in arrival order; each call reads the list
// afresh.
QList<QJsonObject> fisheyeEvents()
{
    QList<QJsonObject> events;
    for (const StreamEvents::Event& event : StreamEvents::instance().all()) {
        if (event.type == VC_EVENT_FISHEYE_PTZ)
            events.append(event.body);
    }
    return events;
}

} // namespace

class TestVideoLibFisheye : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void panoramaShowsTheRing_data();
    void panoramaShowsTheRing();
    void ptzMovesTheViewAndTellsThePage();
    void presetsRoundTripAndCruiseVisitsThem();
    void scanPansOnUntilStopped();
    void wallScanTurnsBackAtTheSide();
    void boxesAreKeptPerWindow();
    void refusesWhatItCannotDo_data();
    void refusesWhatItCannotDo();

private:
    QImage screen() const;
    // Waits until the screen shows the colours at the points (fractions of the widget).
    bool waitForColours(const QList<QPointF>& points, const QList<QColor>& colours);

    // Holds the config, the PNG and the video for the whole test case, and is removed with the
    // test object.
    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<QWidget> m_widget;
};

void TestVideoLibFisheye::initTestCase()
{
    // The config variable is set before any library call in this test case.
    QVERIFY(m_dir.isValid());
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath(QStringLiteral("config.json")).toLocal8Bit());
    StreamEvents::instance().install();
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("playback")));
    // The scene is rendered once, with 4 bytes per pixel, and read as RGB32 with a stride of width
    // * 4. This QImage uses the vector's memory without copying it, so it is saved while pixels
    // still lives.
    const std::vector<std::uint8_t> pixels = FisheyeScene().render(
        kPictureWidth, kPictureHeight, kPictureWidth / 2.0, kPictureHeight / 2.0, kLensRadius);
    const QImage picture(pixels.data(), kPictureWidth, kPictureHeight, kPictureWidth * 4,
                         QImage::Format_RGB32);
    const QString png = m_dir.filePath(QStringLiteral("lens.png"));
    QVERIFY(picture.save(png));
    // The video goes into the playback folder that the config names below.
    m_file = m_dir.filePath(QStringLiteral("playback/fisheye.mp4"));
    // The pipeline repeats the single PNG kFrames times at kFrameRate frames a second, with a key
    // frame every kFrameRate frames, once a second. MediaFile::make writes its failure text into
    // error.
    QString error;
    // Nearly lossless: the colours must survive coding.
    QVERIFY2(MediaFile::make(QStringLiteral("multifilesrc location=\"%1\" loop=true num-buffers=%2 "
                                            "caps=image/png,framerate=%3/1 ! pngdec ! videoconvert ! "
                                            "video/x-raw,format=I420 ! x264enc pass=quant quantizer=8 "
                                            "speed-preset=ultrafast key-int-max=%3 ! h264parse ! mp4mux ! "
                                            "filesink location=\"%4\"")
                                 .arg(png)
                                 .arg(kFrames)
                                 .arg(kFrameRate)
                                 .arg(m_file),
                             &error),
             qPrintable(error));
    // The config points playbackFilePath at the folder that holds the video, and it is handed over
    // only after the file has been made.
    QJsonObject folders;
    folders.insert(QStringLiteral("playbackFilePath"), m_dir.filePath(QStringLiteral("playback")));
    const QJsonDocument config(QJsonObject{{QStringLiteral("localConfig"), folders}});
    VC_Release(VC_SetLocalConfig(&config));
}

void TestVideoLibFisheye::init()
{
    // Events from earlier tests are dropped, so fisheyeEvents sees only the current test's events.
    StreamEvents::instance().clear();
    m_widget = std::make_unique<QWidget>();
    m_widget->setObjectName(QStringLiteral("{fisheye-test}"));
    // Every test starts with the file playing and the listener on, so the test bodies begin
    // straight from the undewarped picture.
    m_widget->setGeometry(0, 0, kPictureWidth + kCellBorders, kPictureHeight + kCellBorders);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
    VC_Release(VC_Initialize(m_widget.get()));
    // The file path serves as the url. On failure, the reply's errorModule text becomes the
    // message.
    const QJsonObject reply = call(VC_Play, m_widget.get(), {{QStringLiteral("url"), m_file}});
    QVERIFY2(errorCode(reply) == 0, qPrintable(reply.value(QStringLiteral("errorModule")).toString()));
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kFirstFrameTimeoutMs));
    // The listener starts after the first frame; without it the page hears no fisheye events, as
    // the PTZ test checks.
    QCOMPARE(errorCode(call(VC_StartFishListener, m_widget.get(), {})), 0);
}

void TestVideoLibFisheye::cleanup()
{
    // Streams are stopped before the widget is destroyed.
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

QImage TestVideoLibFisheye::screen() const
{
    // Lets pending paints go out, then grabs the root window and cuts out the widget's geometry.
    QCoreApplication::processEvents();
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(m_widget->geometry());
}

// Points are fractions of the whole grabbed widget, not of a picture rectangle. They are scaled by
// size minus 1, so 1.0 is the last pixel. Example: with a 644-wide shot, x = 0.5 reads column
// int(0.5 * 643) = 321.
bool TestVideoLibFisheye::waitForColours(const QList<QPointF>& points, const QList<QColor>& colours)
{
    QImage shot;
    // Reads from shot, which every try overwrites, so the warnings after a timeout describe the
    // last frame seen.
    const auto at = [&shot](const QPointF& point) {
        return shot.pixelColor(int(point.x() * (shot.width() - 1)), int(point.y() * (shot.height() - 1)));
    };
    const bool shown = QTest::qWaitFor(
        [&] {
            shot = screen();
            for (int index = 0; index < points.size(); ++index) {
                if (!near(at(points.at(index)), colours.at(index)))
                    return false;
            }
            return true;
        },
        kShownTimeoutMs);
    // Warns about every point, matching or not, but only when the wait timed out.
    for (int index = 0; index < points.size() && !shown; ++index)
        qWarning() << points.at(index) << "shows" << describe(at(points.at(index))) << "not"
                   << describe(colours.at(index));
    return shown;
}

void TestVideoLibFisheye::panoramaShowsTheRing_data()
{
    // The expected colours are read at the centres of the four quarters along the panorama's
    // middle row.
    QTest::addColumn<int>("placeType");
    QTest::addColumn<QList<QColor>>("quarters");
    using S = FisheyeScene;
    // The two rows differ only in place type, and the desk row expects the ceiling's colours in
    // reverse order.
    QTest::newRow("ceiling") << 0
                             << QList<QColor>{colourOf(S::kDownLeft), colourOf(S::kUpLeft),
                                              colourOf(S::kUpRight), colourOf(S::kDownRight)};
    // Seen from below, the ring runs the other way.
    QTest::newRow("desk") << 2
                          << QList<QColor>{colourOf(S::kDownRight), colourOf(S::kUpRight),
                                           colourOf(S::kUpLeft), colourOf(S::kDownLeft)};
}

void TestVideoLibFisheye::panoramaShowsTheRing()
{
    QFETCH(int, placeType);
    QFETCH(QList<QColor>, quarters);
    // The plain picture first: the lens circle with the quarters round its centre.
    QVERIFY(waitForColours({{0.35, 0.35}, {0.65, 0.65}},
                           {colourOf(FisheyeScene::kUpLeft), colourOf(FisheyeScene::kDownRight)}));
    // The place type is set before the correction type that turns on the panorama.
    QCOMPARE(errorCode(call(VC_SetPlaceType, m_widget.get(), {{QStringLiteral("placeType"), placeType}})), 0);
    QCOMPARE(errorCode(call(VC_SetCorrectionType, m_widget.get(), {{QStringLiteral("correctionType"), 2}})),
             0);
    // The quarter centres sit at 1/8, 3/8, 5/8 and 7/8 of the widget's width.
    QVERIFY(waitForColours({{0.125, 0.5}, {0.375, 0.5}, {0.625, 0.5}, {0.875, 0.5}}, quarters));
    // Back to the picture as it is.
    QCOMPARE(errorCode(call(VC_SetCorrectionType, m_widget.get(), {{QStringLiteral("correctionType"), 0}})),
             0);
    // The undewarped picture must come back exactly as it was before.
    QVERIFY(waitForColours({{0.35, 0.35}, {0.65, 0.65}},
                           {colourOf(FisheyeScene::kUpLeft), colourOf(FisheyeScene::kDownRight)}));
}

void TestVideoLibFisheye::ptzMovesTheViewAndTellsThePage()
{
    // Every PTZ test in this file sets correction type 4 before it moves the view.
    QCOMPARE(errorCode(call(VC_SetCorrectionType, m_widget.get(), {{QStringLiteral("correctionType"), 4}})),
             0);
    // Pan 135 looks toward the picture's lower right.
    QJsonObject reply =
        call(VC_FishEyePTZ, m_widget.get(),
             {{QStringLiteral("pan"), 135}, {QStringLiteral("tilt"), 45}, {QStringLiteral("zoom"), 2}});
    // The reply echoes the view the library settled on.
    QCOMPARE(errorCode(reply), 0);
    QCOMPARE(reply.value(QStringLiteral("pan")).toDouble(), 135.0);
    QVERIFY(waitForColours({{0.5, 0.5}}, {colourOf(FisheyeScene::kDownRight)}));
    // The listener reports the move; it is checked after the screen has changed.
    QVERIFY(!fisheyeEvents().isEmpty());
    QJsonObject event = fisheyeEvents().constLast();
    QCOMPARE(event.value(QStringLiteral("wndIndex")).toInt(), 0);
    QCOMPARE(event.value(QStringLiteral("pan")).toDouble(), 135.0);
    QCOMPARE(event.value(QStringLiteral("tilt")).toDouble(), 45.0);
    QCOMPARE(event.value(QStringLiteral("zoom")).toDouble(), 2.0);

    // Half a turn on, relative to where it is: the upper left.
    reply = call(VC_FishEyePTZ, m_widget.get(),
                 {{QStringLiteral("pan"), 180}, {QStringLiteral("relative"), true}});
    // Relative to 135: 135 + 180 = 315, which needs no wrap.
    QCOMPARE(reply.value(QStringLiteral("pan")).toDouble(), 315.0);
    QVERIFY(waitForColours({{0.5, 0.5}}, {colourOf(FisheyeScene::kUpLeft)}));
    QCOMPARE(fisheyeEvents().constLast().value(QStringLiteral("pan")).toDouble(), 315.0);

    reply = call(VC_FishEyeZoomIn, m_widget.get(), {});
    // A zoom in without a step multiplies by 1.25: 2 becomes 2.5.
    QCOMPARE(reply.value(QStringLiteral("zoom")).toDouble(), 2.0 * 1.25);
    QCOMPARE(fisheyeEvents().constLast().value(QStringLiteral("zoom")).toDouble(), 2.5);
    // Bounded: the zoom stops at its bound, and says so.
    reply = call(VC_FishEyePTZ, m_widget.get(), {{QStringLiteral("zoom"), 100}});
    // 100 is out of range; the reply reports the clamped zoom of 8.
    QCOMPARE(reply.value(QStringLiteral("zoom")).toDouble(), 8.0);

    // Without the listener the page hears nothing more.
    QCOMPARE(errorCode(call(VC_StopFishListener, m_widget.get(), {})), 0);
    // The count is taken after the listener stops; the zoom out must succeed yet add no event.
    const int heard = fisheyeEvents().size();
    QCOMPARE(errorCode(call(VC_FishEyeZoomOut, m_widget.get(), {})), 0);
    QCOMPARE(fisheyeEvents().size(), heard);
}

void TestVideoLibFisheye::presetsRoundTripAndCruiseVisitsThem()
{
    QCOMPARE(errorCode(call(VC_SetCorrectionType, m_widget.get(), {{QStringLiteral("correctionType"), 4}})),
             0);
    // Preset 1 looks at pan 135 and preset 2 at pan 315, both with tilt 45 and zoom 2.
    const QList<double> pans{135, 315};
    for (int id = 1; id <= 2; ++id) {
        QCOMPARE(errorCode(call(VC_FishEyePTZ, m_widget.get(),
                                {{QStringLiteral("pan"), pans.at(id - 1)},
                                 {QStringLiteral("tilt"), 45},
                                 {QStringLiteral("zoom"), 2}})),
                 0);
        // Saves the current view under the id.
        QCOMPARE(errorCode(call(VC_FishEyeSetPreset, m_widget.get(), {{QStringLiteral("presetId"), id}})), 0);
    }
    const QJsonObject first = call(VC_FishEyeGetPreset, m_widget.get(), {{QStringLiteral("presetId"), 1}});
    QCOMPARE(errorCode(first), 0);
    QCOMPARE(first.value(QStringLiteral("pan")).toDouble(), 135.0);
    QCOMPARE(first.value(QStringLiteral("tilt")).toDouble(), 45.0);
    QCOMPARE(first.value(QStringLiteral("zoom")).toDouble(), 2.0);
    // The highest number there is.
    QCOMPARE(errorCode(call(VC_FishEyeSetPreset, m_widget.get(), {{QStringLiteral("presetId"), 256}})), 0);
    // Without a presetId the reply lists every preset; the checks expect the order 1, 2, 256.
    const QJsonArray all =
        call(VC_FishEyeGetPreset, m_widget.get(), {}).value(QStringLiteral("presets")).toArray();
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.at(2).toObject().value(QStringLiteral("presetId")).toInt(), 256);
    QCOMPARE(all.at(1).toObject().value(QStringLiteral("pan")).toDouble(), 315.0);
    // Going to a preset moves the view.
    QCOMPARE(errorCode(call(VC_FishEyeGetPreset, m_widget.get(),
                            {{QStringLiteral("presetId"), 1}, {QStringLiteral("goTo"), true}})),
             0);
    QVERIFY(waitForColours({{0.5, 0.5}}, {colourOf(FisheyeScene::kDownRight)}));

    // Cleared so that the cruise's visits start at index 0.
    StreamEvents::instance().clear();
    // The cruise follows the listed order, 2 then 1, so its first visit is pan 315.
    QCOMPARE(errorCode(call(VC_StartFECCruise, m_widget.get(),
                            {{QStringLiteral("presets"), QJsonArray{2, 1}},
                             {QStringLiteral("dwellMs"), kCruiseDwellMs}})),
             0);
    // Round and round: 315, 135, 315 ...
    QVERIFY(QTest::qWaitFor([] { return fisheyeEvents().size() >= 3; }, kEventTimeoutMs));
    const QList<QJsonObject> visits = fisheyeEvents();
    QCOMPARE(visits.at(0).value(QStringLiteral("pan")).toDouble(), 315.0);
    QCOMPARE(visits.at(1).value(QStringLiteral("pan")).toDouble(), 135.0);
    QCOMPARE(visits.at(2).value(QStringLiteral("pan")).toDouble(), 315.0);
    QCOMPARE(errorCode(call(VC_StopFECCruise, m_widget.get(), {})), 0);
    // After the stop, three dwells must pass without a new event.
    const int heard = fisheyeEvents().size();
    QTest::qWait(kCruiseDwellMs * 3);
    QCOMPARE(fisheyeEvents().size(), heard);
    // Where the cruise stopped, the screen shows.
    const double stoppedAt = fisheyeEvents().constLast().value(QStringLiteral("pan")).toDouble();
    QVERIFY(waitForColours(
        {{0.5, 0.5}}, {colourOf(stoppedAt == 135.0 ? FisheyeScene::kDownRight : FisheyeScene::kUpLeft)}));
}

void TestVideoLibFisheye::scanPansOnUntilStopped()
{
    QCOMPARE(errorCode(call(VC_SetCorrectionType, m_widget.get(), {{QStringLiteral("correctionType"), 4}})),
             0);
    // Starting near 360 makes the wrap come soon.
    QCOMPARE(errorCode(call(VC_FishEyePTZ, m_widget.get(), {{QStringLiteral("pan"), 350}})), 0);
    StreamEvents::instance().clear();
    // Starting at 350 and moving up, a pan under 180 can only come after wrapping past 360.
    QCOMPARE(errorCode(call(VC_StartFECScan, m_widget.get(),
                            {{QStringLiteral("speed"), 100}, {QStringLiteral("tickMs"), 20}})),
             0);
    // Past 360 it goes round.
    QVERIFY(QTest::qWaitFor(
        [] {
            const QList<QJsonObject> events = fisheyeEvents();
            return !events.isEmpty() && events.constLast().value(QStringLiteral("pan")).toDouble() < 180;
        },
        kEventTimeoutMs));
    // A page's own move ends the scan.
    QCOMPARE(errorCode(call(VC_FishEyePTZ, m_widget.get(), {{QStringLiteral("pan"), 135}})), 0);
    const int heard = fisheyeEvents().size();
    QTest::qWait(100);
    QCOMPARE(fisheyeEvents().size(), heard);
    QCOMPARE(fisheyeEvents().constLast().value(QStringLiteral("pan")).toDouble(), 135.0);
}

void TestVideoLibFisheye::wallScanTurnsBackAtTheSide()
{
    // The place type is set first, then the correction type that PTZ uses.
    QCOMPARE(errorCode(call(VC_SetPlaceType, m_widget.get(), {{QStringLiteral("placeType"), 1}})), 0);
    QCOMPARE(errorCode(call(VC_SetCorrectionType, m_widget.get(), {{QStringLiteral("correctionType"), 4}})),
             0);
    // Starts 10 short of 90, the side the lambda checks for.
    QCOMPARE(errorCode(call(VC_FishEyePTZ, m_widget.get(), {{QStringLiteral("pan"), 80}})), 0);
    StreamEvents::instance().clear();
    QCOMPARE(errorCode(call(VC_StartFECScan, m_widget.get(),
                            {{QStringLiteral("speed"), 180}, {QStringLiteral("tickMs"), 20}})),
             0);
    // A wall's view stops at its side and comes back, never past it.
    const auto turnedBack = [] {
        bool reachedSide = false;
        for (const QJsonObject& event : fisheyeEvents()) {
            const double pan = event.value(QStringLiteral("pan")).toDouble();
            if (pan > 90.0)
                return false;
            if (reachedSide && pan < 90.0)
                return true;
            reachedSide = reachedSide || pan == 90.0;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor(turnedBack, kEventTimeoutMs));
    // The scan is stopped before cleanup.
    QCOMPARE(errorCode(call(VC_StopFECScan, m_widget.get(), {})), 0);
}

void TestVideoLibFisheye::boxesAreKeptPerWindow()
{
    // Arranges the windows so that indexes 1 to 3 exist for the box lists.
    QCOMPARE(errorCode(call(VC_ArrangeWindow, m_widget.get(), {{QStringLiteral("layout"), 4}})), 0);
    // Boxes are opaque objects: the list read back must equal the one stored.
    const QJsonArray boxes{QJsonObject{{QStringLiteral("x"), 0.1}, {QStringLiteral("y"), 0.2}},
                           QJsonObject{{QStringLiteral("id"), 7}}};
    QCOMPARE(errorCode(call(VC_SetFishBoxListInfo, m_widget.get(),
                            {{QStringLiteral("wndIndex"), 1}, {QStringLiteral("boxes"), boxes}})),
             0);
    QCOMPARE(call(VC_GetFishBoxListInfo, m_widget.get(), {{QStringLiteral("wndIndex"), 1}})
                 .value(QStringLiteral("boxes"))
                 .toArray(),
             boxes);
    // Window 2 was never given boxes, so its list reads empty.
    QVERIFY(call(VC_GetFishBoxListInfo, m_widget.get(), {{QStringLiteral("wndIndex"), 2}})
                .value(QStringLiteral("boxes"))
                .toArray()
                .isEmpty());
    // As many as the bound allows.
    QJsonArray most;
    // 256 boxes are accepted and counted; the refusal rows show that 257 are refused.
    for (int box = 0; box < 256; ++box)
        most.append(QJsonObject{{QStringLiteral("id"), box}});
    const QJsonObject taken = call(VC_SetFishBoxListInfo, m_widget.get(),
                                   {{QStringLiteral("wndIndex"), 3}, {QStringLiteral("boxes"), most}});
    QCOMPARE(errorCode(taken), 0);
    QCOMPARE(taken.value(QStringLiteral("count")).toInt(), 256);
    // A single clear empties every window: both window 3 and window 1 read empty afterwards.
    QCOMPARE(errorCode(call(VC_ClearAllWndFishBoxInfo, m_widget.get(), {})), 0);
    QVERIFY(call(VC_GetFishBoxListInfo, m_widget.get(), {{QStringLiteral("wndIndex"), 3}})
                .value(QStringLiteral("boxes"))
                .toArray()
                .isEmpty());
    QVERIFY(call(VC_GetFishBoxListInfo, m_widget.get(), {{QStringLiteral("wndIndex"), 1}})
                .value(QStringLiteral("boxes"))
                .toArray()
                .isEmpty());
}

void TestVideoLibFisheye::refusesWhatItCannotDo_data()
{
    // Functions are stored as void* and cast back to WidgetFunction in the test.
    QTest::addColumn<void*>("function");
    QTest::addColumn<QJsonObject>("params");
    const auto row = [](const char* name, WidgetFunction function, const QJsonObject& params) {
        QTest::newRow(name) << reinterpret_cast<void*>(function) << params;
    };
    row("correction type out of range", VC_SetCorrectionType, {{QStringLiteral("correctionType"), 5}});
    row("correction type missing", VC_SetCorrectionType, {});
    row("place type as text", VC_SetPlaceType, {{QStringLiteral("placeType"), QStringLiteral("wall")}});
    row("layout out of range", VC_ArrangeFECWindow, {{QStringLiteral("layout"), 3}});
    row("pan as text", VC_FishEyePTZ, {{QStringLiteral("pan"), QStringLiteral("left")}});
    row("zoom not positive", VC_FishEyePTZ, {{QStringLiteral("zoom"), 0}});
    row("zoom step not over 1", VC_FishEyeZoomIn, {{QStringLiteral("step"), 0.5}});
    // The widget plays in a single cell, so window 9 does not exist.
    row("no such window", VC_FishEyePTZ, {{QStringLiteral("wndIndex"), 9}, {QStringLiteral("pan"), 10}});
    row("radius over 1", VC_SetFishWndProperty, {{QStringLiteral("radius"), 2}});
    row("preset 0", VC_FishEyeSetPreset, {{QStringLiteral("presetId"), 0}});
    // One over 256, the highest id the presets test stores.
    row("preset over the bound", VC_FishEyeSetPreset, {{QStringLiteral("presetId"), 257}});
    // This test file never stores preset 5.
    row("preset not set", VC_FishEyeGetPreset, {{QStringLiteral("presetId"), 5}});
    row("cruise without presets", VC_StartFECCruise, {});
    row("cruise dwell too short", VC_StartFECCruise, {{QStringLiteral("dwellMs"), 1}});
    row("scan at speed 0", VC_StartFECScan, {{QStringLiteral("speed"), 0}});
    row("scan tick too long", VC_StartFECScan, {{QStringLiteral("tickMs"), 5000}});
    row("boxes not a list", VC_SetFishBoxListInfo, {{QStringLiteral("boxes"), 3}});
    QJsonArray tooMany;
    // 257 boxes, one more than boxesAreKeptPerWindow stores.
    for (int box = 0; box <= 256; ++box)
        tooMany.append(QJsonObject{{QStringLiteral("id"), box}});
    row("too many boxes", VC_SetFishBoxListInfo, {{QStringLiteral("boxes"), tooMany}});
}

void TestVideoLibFisheye::refusesWhatItCannotDo()
{
    QFETCH(void*, function);
    QFETCH(QJsonObject, params);
    // Snapshot of all presets: a refused call must leave them unchanged, give -1 with an
    // errorModule text, and send no event.
    const QJsonObject before = call(VC_FishEyeGetPreset, m_widget.get(), {});
    const QJsonObject reply = call(reinterpret_cast<WidgetFunction>(function), m_widget.get(), params);
    QCOMPARE(errorCode(reply), -1);
    QVERIFY(!reply.value(QStringLiteral("errorModule")).toString().isEmpty());
    QVERIFY(fisheyeEvents().isEmpty());
    QCOMPARE(call(VC_FishEyeGetPreset, m_widget.get(), {}), before);
}

int main(int argc, char** argv)
{
    return runTestOnXvfb<TestVideoLibFisheye>(argc, argv);
}

#include "tst_videolib_fisheye.moc"
