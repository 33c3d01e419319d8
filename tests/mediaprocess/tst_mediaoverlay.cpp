/*
 * Each test starts the media process through MediaProcessClient with a fast heartbeat, sends Play
 * with a local file's descriptor and, where the screen is read, a view naming an X window and its
 * size, then sends Overlay messages carrying JSON and checks pixels or snapshots. Screen wraps one
 * Xvfb, an X11 client and one top-level window, and reads pixels offset by the window's placed
 * position, so every point in the tables is in window coordinates. Overlay messages go to cell 0
 * with tag 0, while Play runs carry their own tags. Pictures are counted through the frames field
 * of State messages before pixels are read. Tests that need Xvfb or the test RTSP server skip when
 * it is not available.
 */
#include "mediaipc/UniqueFd.h"
// Overlays as a user sees them: the built localservice-media plays a stream into an X window on a
// private Xvfb with a cell's overlay description, and the screen and snapshots are read back.
#include "tests/e2e/X11TestClient.h"
#include "tests/e2e/XvfbSession.h"
#include "tests/mediaprocess/MediaProcessClient.h"
#include "tests/mediaprocess/ScreenColour.h"
#include "tests/videolib/MediaFile.h"
#include "tests/videolib/RtspServerProcess.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>

using MediaIpc::Fields;
using MediaIpc::MessageType;
using Received = MediaProcessClient::Received;

namespace
{

// Colours in 0xRRGGBB order; kGreen matches the "#00ff00" of the overlay JSON, and pixels are
// checked against these through near().
constexpr quint32 kRed = 0xff0000;
constexpr quint32 kGreen = 0x00ff00;
constexpr quint32 kBlack = 0x000000;
// Sent as heartbeatMs in each Hello this file sends.
constexpr int kFastHeartbeatMs = 50;
// Size of every generated file, a 4:3 picture; the band and rectangle positions in the data tables
// follow from it.
const QSize kPictureSize(320, 240);

// A green rectangle, filled, over the middle half of the picture.
const char* const kMiddleRectangle =
    R"({"shapes":[{"id":1,"type":"rect","points":[[0.25,0.25],[0.75,0.75]],"color":"#00ff00","lineWidth":2,)"
    R"("fill":"#00ff00","fillOpacity":1}]})";

using MediaIpc::UniqueFd;
using ScreenColour::describe;
using ScreenColour::near;

// Hello fields for startAndGreet, carrying only the heartbeat period.
Fields helloFields()
{
    Fields hello;
    hello.set("heartbeatMs", kFastHeartbeatMs);
    return hello;
}

// Wraps an overlay JSON document for an Overlay message; the tests send "{}" to clear what is
// drawn.
Fields overlayFields(const std::string& json)
{
    Fields overlay;
    overlay.set("overlay", json);
    return overlay;
}

// The test server's moving box, in fractions of the picture: its left edge steps through ten places.
constexpr double kBoxFirstLeft = 0.05;
// With these values the left edge runs from 0.05 through 0.13 and so on up to 0.77, so the
// 0.2-wide box ends at most at 0.97 of the picture.
constexpr double kBoxStep = 0.08;
constexpr int kBoxSteps = 10;
constexpr double kBoxTop = 0.3;
constexpr double kBoxWidth = 0.2;
constexpr double kBoxHeight = 0.4;
constexpr double kFractionTolerance = 0.01;

// The box's step for a left edge at that fraction, -1 when it is at none of them.
int boxStep(double left, double tolerance)
{
    // The offset from the first place is measured in steps and rounded to the nearest place. It is
    // accepted only when that place exists and the leftover, turned back into a fraction, is
    // within tolerance. Example: left 0.21 gives step 2.0 and place 2; left 0.17 gives 1.5, which
    // rounds to 2 and misses by 0.04, so the result is -1.
    const double step = (left - kBoxFirstLeft) / kBoxStep;
    const long nearest = std::lround(step);
    return nearest >= 0 && nearest < kBoxSteps && std::abs(step - double(nearest)) * kBoxStep <= tolerance
               ? int(nearest)
               : -1;
}

// Waits until a State reports a frames count above the one given, so pictures have been drawn
// before pixels are read.
bool picturesShown(MediaProcessClient* client, std::int64_t frames)
{
    return client->waitFor([frames](const Received& message) {
        return message.type == MessageType::State && message.fields.integer("frames") > frames;
    });
}

// One Xvfb with one top-level window standing for a cell.
struct Screen {
    // Checked by open() through isRunning before any X connection is made.
    XvfbSession xvfb;
    std::unique_ptr<X11TestClient> x11;
    unsigned long window = 0;
    // The window's geometry as the X server reports it after creation; at() offsets every point by
    // its top-left corner.
    QRect placed;

    // Fails when Xvfb is not running or the display cannot be opened. Otherwise it creates the
    // cell's window, syncs so the server has it, and reads back where the window was placed.
    bool open(const QRect& cell)
    {
        if (!xvfb.isRunning())
            return false;
        x11 = std::make_unique<X11TestClient>(xvfb.display());
        if (!x11->isOpen())
            return false;
        window = x11->createTopLevel(QStringLiteral("cell"), QStringLiteral("cell"), cell);
        x11->sync();
        placed = x11->geometry(window);
        return true;
    }
    // Environment entry handed to startAndGreet so the media process draws on this Xvfb.
    QString display() const { return QStringLiteral("DISPLAY=") + xvfb.display(); }
    // The window's pixel at a point in its own coordinates.
    QRgb at(const QPoint& point) { return x11->grabScreen().pixel(placed.topLeft() + point); }
};

} // namespace

// Each test starts its own media process and, where needed, its own Xvfb, so nothing carries over
// between tests except the media files in m_dir.
class TestMediaOverlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void overlayLiesOnItsPartOfThePicture_data();
    void overlayLiesOnItsPartOfThePicture();
    void changeWithoutNewPicturesIsRepainted_data();
    void changeWithoutNewPicturesIsRepainted();
    void snapshotCarriesOverlaysOnlyWhenAsked_data();
    void snapshotCarriesOverlaysOnlyWhenAsked();
    void newRunStartsWithoutOverlays();
    void analyticsGoToThePageOnlyWhenOn();
    void analyticsBoxFollowsTheMetadata();

private:
    // Path of a file made in initTestCase inside the temporary directory.
    QString media(const QString& name) const { return m_dir.filePath(name); }
    // Opens the file here and passes its descriptor with the Play message; returns false when the
    // file cannot be opened or the send fails.
    bool playFile(MediaProcessClient* client, std::uint32_t run, const QString& path, Fields fields);
    // Builds the view fields: the window id as a decimal string, the size the picture is fitted
    // into, and whether it fills that size or keeps its aspect.
    Fields viewOf(const Screen& screen, const QSize& size, bool fill) const;

    // Lives as long as the test object, so the files made in initTestCase stay available to every
    // test.
    QTemporaryDir m_dir;
};

// Stops the run when the built program is missing or the temporary directory cannot be made. It
// then writes two red files: red.mp4 with 250 pictures for tests that watch a running stream, and
// short.mp4 with 10 so the "ended" row reaches its end quickly.
void TestMediaOverlay::initTestCase()
{
    QVERIFY(QFile::exists(MediaProcessClient::program()));
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(MediaFile::makeSolid(media("red.mp4"), kRed, kPictureSize, 250, true, &error),
             qPrintable(error));
    QVERIFY2(MediaFile::makeSolid(media("short.mp4"), kRed, kPictureSize, 10, true, &error),
             qPrintable(error));
}

bool TestMediaOverlay::playFile(MediaProcessClient* client, std::uint32_t run, const QString& path,
                                Fields fields)
{
    // Opened read-only and close-on-exec; UniqueFd closes this side's descriptor when playFile
    // returns, after the send.
    const UniqueFd file(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return false;
    fields.set("file", true).set("url", "file://" + path.toStdString());
    return client->send(MessageType::Play, 0, run, fields, file.get());
}

Fields TestMediaOverlay::viewOf(const Screen& screen, const QSize& size, bool fill) const
{
    Fields view;
    view.set("window", std::to_string(screen.window))
        .set("width", size.width())
        .set("height", size.height())
        .set("fill", fill);
    return view;
}

// Each row gives a cell size, fill or aspect, and three window points with the colour expected at
// each: green inside the rectangle, red beside it, and the band colour outside the picture.
void TestMediaOverlay::overlayLiesOnItsPartOfThePicture_data()
{
    QTest::addColumn<QSize>("cell");
    QTest::addColumn<bool>("fill");
    // Inside the rectangle, and beside it on the picture, in the window's pixels.
    QTest::addColumn<QPoint>("inside");
    QTest::addColumn<QPoint>("beside");
    // Outside the picture: black bands when the aspect is kept.
    QTest::addColumn<QPoint>("band");
    QTest::addColumn<quint32>("bandColour");
    // A wide cell keeping the 4:3 aspect shows the picture 160 wide from x 80: the rectangle spans
    // x 120..200; filled, it spans 80..240.
    QTest::newRow("wide, aspect kept")
        << QSize(320, 120) << false << QPoint(125, 60) << QPoint(100, 60) << QPoint(40, 60) << kBlack;
    // Filled, the 320x120 cell is all picture, so the rectangle's quarter-to-three-quarters spans
    // x 80..240 and the band point at x 40 shows red.
    QTest::newRow("wide, filled") << QSize(320, 120) << true << QPoint(85, 60) << QPoint(60, 60)
                                  << QPoint(40, 60) << kRed;
    // A tall cell keeping the aspect shows the picture 150 high from y 125: the rectangle spans
    // y 162..237; filled, 100..300.
    QTest::newRow("tall, aspect kept")
        << QSize(200, 400) << false << QPoint(100, 170) << QPoint(100, 150) << QPoint(100, 60) << kBlack;
    // Filled, the picture stretches to 400 high, so the rectangle covers y 100..300 and y 20 is
    // red picture rather than a black band.
    QTest::newRow("tall, filled") << QSize(200, 400) << true << QPoint(100, 110) << QPoint(100, 80)
                                  << QPoint(100, 20) << kRed;
}

// The overlay is sent right after Play, before the first picture, so it must hold until pictures
// arrive. It is then cleared, and the picture alone must come back.
void TestMediaOverlay::overlayLiesOnItsPartOfThePicture()
{
    QFETCH(QSize, cell);
    QFETCH(bool, fill);
    QFETCH(QPoint, inside);
    QFETCH(QPoint, beside);
    QFETCH(QPoint, band);
    QFETCH(quint32, bandColour);
    if (!XvfbSession::isInstalled())
        QSKIP("Xvfb is not installed");
    Screen screen;
    // The window sits at 40,40 on the screen; the table's points are window coordinates, which
    // Screen::at shifts by the placed position.
    QVERIFY(screen.open(QRect(QPoint(40, 40), cell)));
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields(), nullptr, {screen.display()}));
    QVERIFY(playFile(&client, 1, media("red.mp4"), viewOf(screen, cell, fill)));
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields(kMiddleRectangle)));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    // Five pictures are drawn before reading, so the screen shows the running stream rather than
    // an empty window.
    QVERIFY(picturesShown(&client, 5));
    // Polled until green or until kWaitMs passes, since the overlay reaches the screen some time
    // after the message.
    QTRY_VERIFY2_WITH_TIMEOUT(near(screen.at(inside), kGreen), qPrintable(describe(screen.at(inside))),
                              MediaProcessClient::kWaitMs);
    // Checked once, after the inside point has turned green, so the overlay is already drawn when
    // the neighbouring points are read.
    QVERIFY2(near(screen.at(beside), kRed), qPrintable(describe(screen.at(beside))));
    QVERIFY2(near(screen.at(band), bandColour), qPrintable(describe(screen.at(band))));
    // Cleared: the picture alone again.
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields("{}")));
    QTRY_VERIFY2_WITH_TIMEOUT(near(screen.at(inside), kRed), qPrintable(describe(screen.at(inside))),
                              MediaProcessClient::kWaitMs);
}

// Three ways the pictures stop coming: a paused file, a file at its end, and a live stream whose
// server went away.
void TestMediaOverlay::changeWithoutNewPicturesIsRepainted_data()
{
    QTest::addColumn<QString>("stillBecause");
    QTest::newRow("paused") << "paused";
    QTest::newRow("ended") << "ended";
    QTest::newRow("lost") << "lost";
}

// With no new pictures, an overlay change must still reach the screen by redrawing the last
// picture. Each row brings the stream to a stop, checks red in the middle, then sets and clears
// the overlay.
void TestMediaOverlay::changeWithoutNewPicturesIsRepainted()
{
    QFETCH(QString, stillBecause);
    if (!XvfbSession::isInstalled())
        QSKIP("Xvfb is not installed");
    RtspServerProcess server;
    // Only the "lost" row needs a stream that can vanish, so the RTSP server is started only
    // there, and that row is skipped when the server is not built.
    if (stillBecause == "lost") {
        if (!QFile::exists(RtspServerProcess::program()))
            QSKIP("the test RTSP server is not built");
        QVERIFY2(server.start({QStringLiteral("--pattern"), QStringLiteral("red"), QStringLiteral("--size"),
                               QStringLiteral("320x240")}),
                 qPrintable(server.errorString()));
    }
    const QSize cell(320, 240);
    Screen screen;
    QVERIFY(screen.open(QRect(QPoint(0, 0), cell)));
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields(), nullptr, {screen.display()}));
    if (stillBecause == "lost") {
        Fields play = viewOf(screen, cell, false);
        // The live stream is sent with no descriptor: only the url, over TCP.
        play.set("url", server.url().toStdString()).set("transport", "tcp");
        QVERIFY(client.send(MessageType::Play, 0, 1, play));
    } else {
        // The "ended" row plays the 10-picture short.mp4 so its end comes soon; the "paused" row
        // plays the longer red.mp4.
        QVERIFY(playFile(&client, 1, media(stillBecause == "ended" ? "short.mp4" : "red.mp4"),
                         viewOf(screen, cell, false)));
    }
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    if (stillBecause == "paused") {
        // Two pictures are drawn before pausing, so there is a picture on screen to redraw.
        QVERIFY(picturesShown(&client, 2));
        QVERIFY(client.send(MessageType::Pause, 0, 1));
        QVERIFY(client.waitFor([](const Received& message) {
            return message.type == MessageType::State && message.fields.text("state") == "paused";
        }));
    } else if (stillBecause == "lost") {
        QVERIFY(picturesShown(&client, 2));
        // Stopping the server makes the process report the stream lost, while its last picture
        // stays on screen.
        server.stop();
        QVERIFY(client.waitFor(MediaProcessClient::event("lost", 0)));
    } else {
        QVERIFY(client.waitFor(MediaProcessClient::event("ended", 0)));
    }
    const QPoint middle(160, 120);
    // Before any overlay, the middle shows the last red picture.
    QVERIFY2(near(screen.at(middle), kRed), qPrintable(describe(screen.at(middle))));
    // No picture comes: the one on show is drawn again with the overlay.
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields(kMiddleRectangle)));
    QTRY_VERIFY2_WITH_TIMEOUT(near(screen.at(middle), kGreen), qPrintable(describe(screen.at(middle))),
                              MediaProcessClient::kWaitMs);
    // x 20 is left of the rectangle's 80..240, so the redrawn picture keeps red there.
    QVERIFY(near(screen.at(QPoint(20, 120)), kRed));
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields("{}")));
    QTRY_VERIFY2_WITH_TIMEOUT(near(screen.at(middle), kRed), qPrintable(describe(screen.at(middle))),
                              MediaProcessClient::kWaitMs);
}

// Both rows set the same overlay; only the snapshot's overlays flag differs, and with it the
// colour expected in the middle.
void TestMediaOverlay::snapshotCarriesOverlaysOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("overlays");
    QTest::addColumn<quint32>("middle");
    QTest::newRow("video alone") << false << kRed;
    QTest::newRow("overlays burned in") << true << kGreen;
}

// No window is given, so the snapshot comes from the decoded picture alone, at the picture's own
// size.
void TestMediaOverlay::snapshotCarriesOverlaysOnlyWhenAsked()
{
    QFETCH(bool, overlays);
    QFETCH(quint32, middle);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields()));
    QVERIFY(playFile(&client, 1, media("red.mp4"), Fields()));
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields(kMiddleRectangle)));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    // One file per row, so the two rows do not overwrite each other.
    const QString path = m_dir.filePath(QStringLiteral("snapshot-%1.png").arg(overlays));
    {
        // Created fresh with mode 0600 and handed to the process; the block closes this side's
        // descriptor before waiting for SnapshotDone.
        const UniqueFd out(
            ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        QVERIFY(out.get() >= 0);
        Fields snapshot;
        snapshot.set("format", "png");
        // Without this field the snapshot is the video alone, whatever overlay is set.
        if (overlays)
            snapshot.set("overlays", true);
        QVERIFY(client.send(MessageType::Snapshot, 0, 7, snapshot, out.get()));
    }
    Received done;
    // Matched by type and cell. If "ok" is false, the process's message is shown.
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::SnapshotDone, 0), &done));
    QVERIFY2(done.fields.flag("ok"), done.fields.text("message").c_str());
    const QImage picture(path, "png");
    // At the picture's own size, the rectangle over its middle half.
    QCOMPARE(picture.size(), kPictureSize);
    // In 320x240 the rectangle spans x 80..240 and y 60..180. The centre and a point just inside
    // its top-left corner take the row's colour, while x 70 lies beside the rectangle and stays
    // red.
    QVERIFY2(near(picture.pixel(160, 120), middle), qPrintable(describe(picture.pixel(160, 120))));
    QVERIFY2(near(picture.pixel(85, 65), middle), qPrintable(describe(picture.pixel(85, 65))));
    QVERIFY2(near(picture.pixel(70, 120), kRed), qPrintable(describe(picture.pixel(70, 120))));
}

// An overlay set during one run must not outlive it: run 2 on the same cell starts with the
// picture alone.
void TestMediaOverlay::newRunStartsWithoutOverlays()
{
    if (!XvfbSession::isInstalled())
        QSKIP("Xvfb is not installed");
    const QSize cell(320, 240);
    Screen screen;
    QVERIFY(screen.open(QRect(QPoint(0, 0), cell)));
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields(), nullptr, {screen.display()}));
    QVERIFY(playFile(&client, 1, media("red.mp4"), viewOf(screen, cell, false)));
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields(kMiddleRectangle)));
    const QPoint middle(160, 120);
    QTRY_VERIFY_WITH_TIMEOUT(near(screen.at(middle), kGreen), MediaProcessClient::kWaitMs);
    // The same cell with a new run tag, 2, replaces run 1 without a Stop.
    QVERIFY(playFile(&client, 2, media("red.mp4"), viewOf(screen, cell, false)));
    // Matched on tag 2 so that run 1's firstFrame does not satisfy the wait.
    QVERIFY(client.waitFor([](const Received& message) {
        return message.type == MessageType::Event && message.tag == 2 &&
               message.fields.text("event") == "firstFrame";
    }));
    // Three pictures of the new run are drawn, then the middle must turn back to red.
    QVERIFY(picturesShown(&client, 3));
    QTRY_VERIFY2_WITH_TIMEOUT(near(screen.at(middle), kRed), qPrintable(describe(screen.at(middle))),
                              MediaProcessClient::kWaitMs);
}

// With page output and a metadata stream, analytics go out as Analytics messages only once an
// overlay turns them on. Each message then holds the one moving box.
void TestMediaOverlay::analyticsGoToThePageOnlyWhenOn()
{
    if (!QFile::exists(RtspServerProcess::program()))
        QSKIP("the test RTSP server is not built");
    RtspServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--pattern"), QStringLiteral("red"), QStringLiteral("--size"),
                           QStringLiteral("320x240"), QStringLiteral("--metadata")}),
             qPrintable(server.errorString()));
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields()));
    Fields play;
    play.set("url", server.url().toStdString())
        .set("transport", "tcp")
        .set("page", true)
        .set("delivery", "webcodecs")
        .set("pageVideo", "h264");
    QVERIFY(client.send(MessageType::Play, 0, 4, play));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    // A second of pictures, with ten metadata documents: none goes out while analytics is off.
    QVERIFY(picturesShown(&client, 25));
    // Every message received so far is checked, not only new ones.
    for (const Received& message : client.received())
        QVERIFY(message.type != MessageType::Analytics);
    // Analytics are switched on through the overlay document, not by a separate message type.
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields(R"({"analytics":true})")));
    QSet<int> steps;
    // Loops until the box is seen at two different places, which shows the reports follow the
    // moving metadata.
    while (steps.size() < 2) {
        Received analytics;
        QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Analytics, 0), &analytics));
        // The tag is the Play run, 4.
        QCOMPARE(analytics.tag, 4U);
        QVERIFY(analytics.fields.integer("timestampUs") >= 0);
        const QJsonArray objects =
            QJsonDocument::fromJson(QByteArray::fromStdString(analytics.fields.text("objects"))).array();
        // The metadata holds a single object; its x, y, width and height are fractions of the
        // picture.
        QCOMPARE(objects.size(), 1);
        const QJsonObject box = objects.at(0).toObject();
        QCOMPARE(box.value("id").toString(), QStringLiteral("1"));
        QCOMPARE(box.value("label").toString(), QStringLiteral("Human"));
        QVERIFY(qAbs(box.value("y").toDouble() - kBoxTop) < kFractionTolerance);
        QVERIFY(qAbs(box.value("width").toDouble() - kBoxWidth) < kFractionTolerance);
        QVERIFY(qAbs(box.value("height").toDouble() - kBoxHeight) < kFractionTolerance);
        // Any x that is not one of the ten places fails, with its value printed.
        const int step = boxStep(box.value("x").toDouble(), kFractionTolerance);
        QVERIFY2(step >= 0, qPrintable(QString::number(box.value("x").toDouble())));
        steps.insert(step);
    }
}

// On screen, analytics draw a green box where the metadata puts it. The test finds the box's edges
// along one row, checks they sit at known places, and checks that the box moves.
void TestMediaOverlay::analyticsBoxFollowsTheMetadata()
{
    if (!XvfbSession::isInstalled())
        QSKIP("Xvfb is not installed");
    if (!QFile::exists(RtspServerProcess::program()))
        QSKIP("the test RTSP server is not built");
    RtspServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--pattern"), QStringLiteral("red"), QStringLiteral("--size"),
                           QStringLiteral("320x240"), QStringLiteral("--metadata")}),
             qPrintable(server.errorString()));
    const QSize cell(320, 240);
    Screen screen;
    QVERIFY(screen.open(QRect(QPoint(0, 0), cell)));
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields(), nullptr, {screen.display()}));
    Fields play = viewOf(screen, cell, false);
    play.set("url", server.url().toStdString()).set("transport", "tcp");
    QVERIFY(client.send(MessageType::Play, 0, 1, play));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    QVERIFY(picturesShown(&client, 10));
    // The row through the box's middle: (0.3 + 0.4 / 2) × 240 = 120.
    const int middleRow = int((kBoxTop + kBoxHeight / 2) * cell.height());
    // Green columns along one row of a screen grab, in window coordinates, from left to right.
    auto greenIn = [&](const QImage& shot, int row) {
        QVector<int> columns;
        for (int x = 0; x < cell.width(); ++x) {
            if (near(shot.pixel(screen.placed.left() + x, screen.placed.top() + row), kGreen))
                columns.append(x);
        }
        return columns;
    };
    // Before analytics are on there is no green in that row, so any green seen later is the box.
    QVERIFY(greenIn(screen.x11->grabScreen(), middleRow).isEmpty());
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields(R"({"analytics":true})")));
    // The box's sides where the metadata puts it, at one of its places; and it moves.
    const double pixelTolerance = 3.0 / cell.width();
    QSet<int> steps;
    QElapsedTimer waited;
    waited.start();
    // Pumps messages for 50 ms, then grabs the screen, until two places are seen or kWaitMs
    // passes. Grabs with no green in the row, such as before the first box is drawn, are skipped.
    while (steps.size() < 2 && waited.elapsed() < MediaProcessClient::kWaitMs) {
        client.pump(50);
        const QVector<int> columns = greenIn(screen.x11->grabScreen(), middleRow);
        if (columns.isEmpty())
            continue;
        // Columns become fractions after adding one; for example, a first green column of 15 gives
        // 16/320 = 0.05, which is place 0.
        const double left = (columns.first() + 1) / double(cell.width());
        const double right = (columns.last() + 1) / double(cell.width());
        const int step = boxStep(left, pixelTolerance);
        QVERIFY2(step >= 0, qPrintable(QStringLiteral("box from %1").arg(left)));
        // The distance between the outermost green columns must be the box's 0.2 width, 64 pixels,
        // within the tolerance.
        QVERIFY2(qAbs(right - left - kBoxWidth) <= pixelTolerance, qPrintable(QString::number(right - left)));
        steps.insert(step);
    }
    // Checked again after the loop, because the loop also ends on timeout.
    QVERIFY(steps.size() >= 2);
    // Off again: no box.
    QVERIFY(client.send(MessageType::Overlay, 0, 0, overlayFields("{}")));
    // After "{}" the box must leave the row.
    QTRY_VERIFY_WITH_TIMEOUT(greenIn(screen.x11->grabScreen(), middleRow).isEmpty(),
                             MediaProcessClient::kWaitMs);
}

QTEST_GUILESS_MAIN(TestMediaOverlay)
#include "tst_mediaoverlay.moc"
