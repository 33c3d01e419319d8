// Drawing over a playing cell, as a user sees it on a real X server: shapes, grids, texts and
// analytics boxes in the picture, and a real mouse drawing through the X server's input.
#include "tests/mediaprocess/ScreenColour.h"
#include "tests/videolib/LibraryCall.h"
#include "tests/videolib/RtspServerProcess.h"
#include "tests/videolib/StreamEvents.h"
#include "tests/videolib/XvfbTestMain.h"

#include "video/VideoControl.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

namespace
{

using LibraryCall::call;
using LibraryCall::errorCode;
using LibraryCall::WidgetFunction;
using ScreenColour::describe;
using ScreenColour::near;

// The first frame gets the longest wait, since play() blocks on it before it looks at the screen
// at all.
constexpr int kFirstFrameTimeoutMs = 15000;
constexpr int kShownTimeoutMs = 10000;
constexpr int kEventTimeoutMs = 10000;
constexpr int kXdotoolTimeoutMs = 10000;
// How long a colour that must not come is watched for.
constexpr int kAbsenceWatchMs = 1500;
// The size both servers stream, as passed by "--size 320x180" in initTestCase; pictureRect fits
// this shape into the cell.
const QSize kPicture(320, 180);
// The mouse lands on whole pixels, and the cell's border takes a few.
constexpr double kMousePixelSlack = 4.0;

// Both servers stream the blue pattern, so any spot of the picture with nothing drawn on it reads
// blue. Every shape in these tests is drawn in "#ffff00", which is yellow.
const QColor kPictureColour(Qt::blue);
const QColor kShapeColour(Qt::yellow);
// The media process draws analytics boxes in green.
const QColor kAnalyticsColour(Qt::green);

// Where the picture lies in a cell of the given size: stretched, or fitted with bands.
QRectF pictureRect(const QSize& cell, bool fill)
{
    // With fill, the picture is stretched over the whole cell, so picture fractions map straight
    // to cell pixels.
    if (fill)
        return QRectF(QPointF(0, 0), QSizeF(cell));
    // With keep, the picture is scaled to fit with its aspect kept and then centred. Example:
    // 320x180 in 640x480 gives 640x360 at offset (0, 60), with bands of 60 pixels above and below.
    // In 800x300 it gives about 533x300 at offset (133.3, 0), with bands at the sides.
    const QSizeF fitted = QSizeF(kPicture).scaled(QSizeF(cell), Qt::KeepAspectRatio);
    return QRectF(QPointF((cell.width() - fitted.width()) / 2, (cell.height() - fitted.height()) / 2),
                  fitted);
}

// Turns fractions of the picture (0 to 1) into a widget pixel, rounded by toPoint. Example: with
// the picture at (0, 60, 640x360), the fraction (0.5, 0.5) gives (320, 240).
QPoint onScreen(const QRectF& picture, double x, double y)
{
    return QPointF(picture.left() + x * picture.width(), picture.top() + y * picture.height()).toPoint();
}

// A two-element [x, y] array of picture fractions, the form that every "points" list below uses.
QJsonArray point(double x, double y)
{
    return QJsonArray{x, y};
}

// Whether any pixel in the area shows the colour.
bool anyIn(const QImage& screen, const QRect& area, const QColor& colour)
{
    // Clipping first keeps pixelColor inside the shot when an area, such as a square widened by 2
    // pixels around an edge, runs past it. An empty intersection skips both loops and gives false.
    // The scan goes row by row and stops at the first match.
    const QRect clipped = area.intersected(screen.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (near(screen.pixelColor(x, y), colour))
                return true;
        }
    }
    return false;
}

// A spot given in picture fractions and the colour it must show; showsProbes maps it through
// m_picture.
struct Probe {
    QPointF fraction;
    QColor expected;
};

} // namespace

class TestVideoLibDrawScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void drawingLiesOnThePicture_data();
    void drawingLiesOnThePicture();
    void mouseDragDrawsARectangle_data();
    void mouseDragDrawsARectangle();
    void mouseClickTogglesGridCell();
    void analyticsBoxFollowsTheMetadata();

private:
    QImage screen() const;
    void play(const QString& url, const QSize& size, bool fill);
    bool waitForScreen(const std::function<bool(const QImage&)>& shown,
                       int timeoutMs = kShownTimeoutMs) const;
    bool showsProbes(const QList<Probe>& probes, QString* seen = nullptr) const;
    bool runXdotool(const QStringList& arguments) const;
    QStringList pressAt(const QPoint& widgetPoint) const;
    QList<QJsonObject> drawEvents(const QString& name) const;

    // Serves the plain blue pattern for the drawing and mouse tests.
    RtspServerProcess m_server;
    // Same pattern started with "--metadata"; only the analytics test plays it.
    RtspServerProcess m_metadataServer;
    // Made anew in init and destroyed in cleanup, so each test starts on a fresh widget.
    std::unique_ptr<QWidget> m_widget;
    // The picture's rectangle in widget pixels, set by play; every probe and area is placed
    // through it, so play must run before any check.
    QRectF m_picture;
};

void TestVideoLibDrawScreen::initTestCase()
{
    // QSKIP in initTestCase skips every test function of the class, not only the two that drive
    // the mouse through xdotool.
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (tools/deps.sh installs it)");
    const QStringList options{QStringLiteral("--size"), QStringLiteral("320x180"),
                              QStringLiteral("--pattern"), QStringLiteral("blue")};
    // Both servers start once for the whole test case and serve the same 320x180 blue picture;
    // only the second adds metadata.
    QVERIFY2(m_server.start(options), qPrintable(m_server.errorString()));
    QVERIFY2(m_metadataServer.start(options + QStringList{QStringLiteral("--metadata")}),
             qPrintable(m_metadataServer.errorString()));
    StreamEvents::instance().install();
}

void TestVideoLibDrawScreen::init()
{
    // Events from earlier tests are dropped, so drawEvents sees only what the current test caused.
    StreamEvents::instance().clear();
    m_widget = std::make_unique<QWidget>();
    m_widget->setObjectName(QStringLiteral("{draw-screen-test}"));
}

void TestVideoLibDrawScreen::cleanup()
{
    // Guards against a widget that is already gone. Streams are stopped while the widget still
    // exists; reset then destroys it.
    if (!m_widget)
        return;
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

QImage TestVideoLibDrawScreen::screen() const
{
    // Lets pending paints go out before the grab. The grab takes the whole root window, and copy
    // cuts the widget's geometry out of it.
    QCoreApplication::processEvents();
    // From the X server: what is really on screen, not what the widget would paint.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(m_widget->geometry());
}

void TestVideoLibDrawScreen::play(const QString& url, const QSize& size, bool fill)
{
    // Placed at the origin so that the rectangle screen() copies lines up with the window. The
    // window is shown and exposed before the library initialises on it.
    m_widget->setGeometry(QRect(QPoint(0, 0), size));
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
    VC_Release(VC_Initialize(m_widget.get()));
    // The ratio mode is set before VC_Play, as "fill" or "keep", matching the two cases of
    // pictureRect.
    QCOMPARE(
        errorCode(call(VC_SetWndRatioMode, m_widget.get(),
                       {{QStringLiteral("mode"), fill ? QStringLiteral("fill") : QStringLiteral("keep")}})),
        0);
    QCOMPARE(errorCode(call(VC_Play, m_widget.get(),
                            {{QStringLiteral("url"), url}, {QStringLiteral("wndIndex"), 0}})),
             0);
    // Waits for the first frame of window 0, the wndIndex passed to VC_Play.
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kFirstFrameTimeoutMs));
    // m_picture is set only after the first frame. The middle of the picture must then read blue,
    // so tests start from a picture that is really on screen. A failed QVERIFY here returns only
    // from play, which is why each caller checks currentTestFailed.
    m_picture = pictureRect(size, fill);
    const QPoint middle = onScreen(m_picture, 0.5, 0.5);
    QVERIFY2(
        waitForScreen([&](const QImage& image) { return near(image.pixelColor(middle), kPictureColour); }),
        "the picture never showed");
}

bool TestVideoLibDrawScreen::waitForScreen(const std::function<bool(const QImage&)>& shown,
                                           int timeoutMs) const
{
    // Each try takes a fresh grab; qWaitFor runs events between tries and gives false once
    // timeoutMs passes. The analytics test relies on that false to watch for the absence of a
    // colour.
    return QTest::qWaitFor([&] { return shown(screen()); }, timeoutMs);
}

bool TestVideoLibDrawScreen::showsProbes(const QList<Probe>& probes, QString* seen) const
{
    // One grab serves all probes, so they are judged on the same frame. Every probe is read even
    // after a mismatch, so the message lists all colours in probe order.
    const QImage image = screen();
    bool all = true;
    QStringList colours;
    for (const Probe& probe : probes) {
        const QColor colour = image.pixelColor(onScreen(m_picture, probe.fraction.x(), probe.fraction.y()));
        colours.append(describe(colour));
        all = all && near(colour, probe.expected);
    }
    if (seen)
        *seen = colours.join(QLatin1Char(' '));
    return all;
}

bool TestVideoLibDrawScreen::runXdotool(const QStringList& arguments) const
{
    // The whole argument list runs as one xdotool command chain. A timeout, a crash or a nonzero
    // exit code gives false.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // Wait with the event loop running: the library answers the mouse on this thread.
    const bool finished =
        QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, kXdotoolTimeoutMs);
    return finished && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

QStringList TestVideoLibDrawScreen::pressAt(const QPoint& widgetPoint) const
{
    // Gives xdotool's "mousemove" arguments for a widget point, mapped to global coordinates
    // because xdotool moves the pointer in screen pixels. Callers append the press, click or
    // release themselves.
    const QPoint global = m_widget->mapToGlobal(widgetPoint);
    return {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
}

QList<QJsonObject> TestVideoLibDrawScreen::drawEvents(const QString& name) const
{
    QList<QJsonObject> found;
    // Keeps only draw-end events whose "event" field matches, in the order they arrived; the tests
    // ask for "finished" and "changed".
    for (const StreamEvents::Event& event : StreamEvents::instance().all()) {
        if (event.type == VC_EVENT_DRAW_END && event.body.value(QStringLiteral("event")).toString() == name)
            found.append(event.body);
    }
    return found;
}

void TestVideoLibDrawScreen::drawingLiesOnThePicture_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fill");
    // Two cell shapes: taller than the picture (bands above and below) and wider (bands at the sides).
    for (const QSize& size : {QSize(640, 480), QSize(800, 300)}) {
        // Each cell size is run in keep and fill, which makes four rows named like "640x480 keep".
        for (const bool fill : {false, true}) {
            const QString name = QStringLiteral("%1x%2 %3")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(fill ? QStringLiteral("fill") : QStringLiteral("keep"));
            QTest::newRow(qPrintable(name)) << size << fill;
        }
    }
}

void TestVideoLibDrawScreen::drawingLiesOnThePicture()
{
    QFETCH(QSize, size);
    QFETCH(bool, fill);
    play(m_server.url(), size, fill);
    // Stops here if play failed, because its QVERIFYs returned only from play itself.
    QVERIFY(!QTest::currentTestFailed());

    // A filled rectangle, and a 2×2 grid with its top-left and bottom-right cells on.
    const QJsonObject rect{{QStringLiteral("points"), QJsonArray{point(0.2, 0.3), point(0.5, 0.6)}},
                           {QStringLiteral("color"), QStringLiteral("#ffff00")},
                           {QStringLiteral("fill"), QStringLiteral("#ffff00")},
                           {QStringLiteral("fillOpacity"), 1.0}};
    // The rectangle spans (0.2, 0.3) to (0.5, 0.6) of the picture. Its fill is yellow at full
    // opacity, so its inside reads yellow and not blue.
    QCOMPARE(errorCode(call(VC_SetRectInfo, m_widget.get(), {{QStringLiteral("shapes"), QJsonArray{rect}}})),
             0);
    // Each cell of the grid is 0.15 wide and 0.4 high. The cells string is read row by row, as the
    // click test's bottom-left cell coming back as "0010" shows.
    const QJsonObject grid{{QStringLiteral("points"), QJsonArray{point(0.6, 0.1), point(0.9, 0.9)}},
                           {QStringLiteral("rows"), 2},
                           {QStringLiteral("columns"), 2},
                           {QStringLiteral("cells"), QStringLiteral("1001")},
                           {QStringLiteral("color"), QStringLiteral("#ffff00")},
                           {QStringLiteral("fill"), QStringLiteral("#ffff00")},
                           {QStringLiteral("fillOpacity"), 1.0}};
    QCOMPARE(errorCode(call(VC_SetGridInfo, m_widget.get(), {{QStringLiteral("grid"), grid}})), 0);
    // The first three probes are inside the rectangle: its centre and two corners. The next four
    // lie just outside each of its sides. Then come the four grid cell centres: the columns at 0.6
    // to 0.75 and 0.75 to 0.9 have centres 0.675 and 0.825, and the rows at 0.1 to 0.5 and 0.5 to
    // 0.9 have centres 0.3 and 0.7. The last probe is just above the grid.
    const QList<Probe> drawn{
        {{0.35, 0.45}, kShapeColour},   {{0.23, 0.33}, kShapeColour},   {{0.47, 0.57}, kShapeColour},
        {{0.15, 0.45}, kPictureColour}, {{0.55, 0.45}, kPictureColour}, {{0.35, 0.24}, kPictureColour},
        {{0.35, 0.66}, kPictureColour}, {{0.675, 0.3}, kShapeColour},   {{0.825, 0.7}, kShapeColour},
        {{0.825, 0.3}, kPictureColour}, {{0.675, 0.7}, kPictureColour}, {{0.75, 0.04}, kPictureColour}};
    QString seen;
    // Polled, because the drawing shows up some frames after the call; seen keeps the colours of
    // the last try for the message.
    const bool shown = QTest::qWaitFor([&] { return showsProbes(drawn, &seen); }, kShownTimeoutMs);
    QVERIFY2(shown, qPrintable(QStringLiteral("the shapes are not where they lie: ") + seen));

    // One call clears both the rectangle and the grid; the check looks at one point of each.
    VC_Release(VC_ClearGraphics(m_widget.get()));
    const QList<Probe> cleared{{{0.35, 0.45}, kPictureColour}, {{0.675, 0.3}, kPictureColour}};
    QVERIFY2(QTest::qWaitFor([&] { return showsProbes(cleared, &seen); }, kShownTimeoutMs),
             qPrintable(QStringLiteral("the shapes stayed: ") + seen));

    // A text: its strokes inside its box, nothing of its colour left of or below it.
    const QJsonObject text{{QStringLiteral("text"), QStringLiteral("HHH")},
                           {QStringLiteral("x"), 0.3},
                           {QStringLiteral("y"), 0.3},
                           {QStringLiteral("size"), 0.3},
                           {QStringLiteral("color"), QStringLiteral("#ffff00")}};
    QCOMPARE(
        errorCode(call(VC_SetTextOverlay, m_widget.get(), {{QStringLiteral("texts"), QJsonArray{text}}})), 0);
    // The text is anchored at (0.3, 0.3), and its strokes must fall between there, the right edge
    // and 0.6 down. The strip to the left ends at 0.27 and the band below starts at 0.65, leaving
    // small gaps beside the box.
    const QRect box(onScreen(m_picture, 0.3, 0.3), onScreen(m_picture, 1.0, 0.6));
    const QRect left(onScreen(m_picture, 0.0, 0.0), onScreen(m_picture, 0.27, 1.0));
    const QRect below(onScreen(m_picture, 0.0, 0.65), onScreen(m_picture, 1.0, 1.0));
    QVERIFY2(waitForScreen([&](const QImage& image) { return anyIn(image, box, kShapeColour); }),
             "the text never showed");
    // A fresh grab taken after the text showed, so that the left and below checks judge a frame
    // that has the text in it.
    const QImage withText = screen();
    QVERIFY2(!anyIn(withText, left, kShapeColour) && !anyIn(withText, below, kShapeColour),
             "the text is not where it lies");
    // An empty list removes the text again.
    QCOMPARE(errorCode(call(VC_SetTextOverlay, m_widget.get(), {{QStringLiteral("texts"), QJsonArray()}})),
             0);
    QVERIFY2(waitForScreen([&](const QImage& image) { return !anyIn(image, box, kShapeColour); }),
             "the text stayed");
}

void TestVideoLibDrawScreen::mouseDragDrawsARectangle_data()
{
    QTest::addColumn<bool>("fill");
    // The drag runs in both ratio modes, so the reported points are checked as picture fractions
    // both with bands and with a stretched picture.
    QTest::newRow("keep") << false;
    QTest::newRow("fill") << true;
}

void TestVideoLibDrawScreen::mouseDragDrawsARectangle()
{
    QFETCH(bool, fill);
    play(m_server.url(), QSize(640, 480), fill);
    QVERIFY(!QTest::currentTestFailed());
    // Rectangle drawing is switched on, with its colour and width set, before any mouse input
    // arrives.
    QCOMPARE(errorCode(
                 call(VC_SetDrawStatus, m_widget.get(),
                      {{QStringLiteral("enable"), true}, {QStringLiteral("shape"), QStringLiteral("rect")}})),
             0);
    QCOMPARE(errorCode(call(
                 VC_SetDrawShapeInfo, m_widget.get(),
                 {{QStringLiteral("color"), QStringLiteral("#ffff00")}, {QStringLiteral("lineWidth"), 6}})),
             0);

    // Picture fractions; the finished event's points are compared in the same units.
    const QPointF from(0.2, 0.25);
    const QPointF to(0.7, 0.75);
    const QPoint start = onScreen(m_picture, from.x(), from.y());
    const QPoint end = onScreen(m_picture, to.x(), to.y());
    // Moves the pointer to the start and presses button 1.
    QStringList drag = pressAt(start) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")};
    // A drag the way a hand makes it: several moves between press and release.
    constexpr int kDragSteps = 8;
    // Each step sleeps 30 ms and then moves. The last step lands exactly on the end, since (end -
    // start) * 8 / 8 == end - start. Example in keep mode: start (128, 150) and end (448, 330);
    // step 4 gives (128, 150) + (320, 180) * 4 / 8 = (288, 240).
    for (int step = 1; step <= kDragSteps; ++step) {
        drag += QStringList{QStringLiteral("sleep"), QStringLiteral("0.03")} +
                pressAt(start + (end - start) * step / kDragSteps);
    }
    // The button is released only after the last move, at the end point.
    drag += QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
    // One xdotool process runs the whole drag, from press through the moves to release.
    QVERIFY(runXdotool(drag));

    // Polled with events running, because the finished event arrives asynchronously after the
    // release.
    QVERIFY(
        QTest::qWaitFor([&] { return !drawEvents(QStringLiteral("finished")).isEmpty(); }, kEventTimeoutMs));
    // Only the first finished event is checked; a single drag should yield one rectangle.
    const QJsonObject shape = drawEvents(QStringLiteral("finished")).constFirst();
    QCOMPARE(shape.value(QStringLiteral("type")).toString(), QStringLiteral("rect"));
    QCOMPARE(shape.value(QStringLiteral("wndIndex")).toInt(), 0);
    const QJsonArray points = shape.value(QStringLiteral("points")).toArray();
    QCOMPARE(points.size(), 2);
    // The pixel slack is turned into picture fractions. In keep mode the picture is 640x360, so
    // 4/640 is about 0.006 in x and 4/360 about 0.011 in y.
    const double slackX = kMousePixelSlack / m_picture.width();
    const double slackY = kMousePixelSlack / m_picture.height();
    const QList<QPointF> expected{from, to};
    // Point 0 must match the press position and point 1 the release position.
    for (int i = 0; i < 2; ++i) {
        const QJsonArray got = points.at(i).toArray();
        QVERIFY2(qAbs(got.at(0).toDouble() - expected.at(i).x()) <= slackX &&
                     qAbs(got.at(1).toDouble() - expected.at(i).y()) <= slackY,
                 qPrintable(QStringLiteral("point %1 is (%2, %3)")
                                .arg(i)
                                .arg(got.at(0).toDouble())
                                .arg(got.at(1).toDouble())));
    }
    // Its outline on screen: the middles of its top and left edges, not its inside.
    const QPoint top = onScreen(m_picture, 0.45, from.y());
    // The 5x5 squares around the edge points allow for the 6-pixel line and for rounding. The
    // inside must stay blue because no fill was set for the drawn shape.
    const QPoint leftEdge = onScreen(m_picture, from.x(), 0.5);
    const QPoint inside = onScreen(m_picture, 0.45, 0.5);
    QVERIFY2(waitForScreen([&](const QImage& image) {
                 return anyIn(image, QRect(top - QPoint(2, 2), QSize(5, 5)), kShapeColour) &&
                        anyIn(image, QRect(leftEdge - QPoint(2, 2), QSize(5, 5)), kShapeColour) &&
                        near(image.pixelColor(inside), kPictureColour);
             }),
             "the drawn rectangle is not on screen");
}

void TestVideoLibDrawScreen::mouseClickTogglesGridCell()
{
    // Keep mode at 640x480 places the picture at (0, 60, 640x360).
    play(m_server.url(), QSize(640, 480), false);
    QVERIFY(!QTest::currentTestFailed());
    // A 2x2 grid over the whole picture with every cell off, so the one toggled cell stands out.
    const QJsonObject grid{{QStringLiteral("points"), QJsonArray{point(0.0, 0.0), point(1.0, 1.0)}},
                           {QStringLiteral("rows"), 2},
                           {QStringLiteral("columns"), 2},
                           {QStringLiteral("cells"), QStringLiteral("0000")},
                           {QStringLiteral("color"), QStringLiteral("#ffff00")},
                           {QStringLiteral("fill"), QStringLiteral("#ffff00")},
                           {QStringLiteral("fillOpacity"), 1.0}};
    // The grid must exist before grid drawing is switched on and the click arrives.
    QCOMPARE(errorCode(call(VC_SetGridInfo, m_widget.get(), {{QStringLiteral("grid"), grid}})), 0);
    QCOMPARE(errorCode(
                 call(VC_SetDrawStatus, m_widget.get(),
                      {{QStringLiteral("enable"), true}, {QStringLiteral("shape"), QStringLiteral("grid")}})),
             0);
    // The bottom-left cell.
    QVERIFY(runXdotool(pressAt(onScreen(m_picture, 0.25, 0.75)) +
                       QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    // Waits for a grid change caused by the click.
    QVERIFY(
        QTest::qWaitFor([&] { return !drawEvents(QStringLiteral("changed")).isEmpty(); }, kEventTimeoutMs));
    // The latest change is taken, since it carries the grid's state after the click.
    const QJsonObject changed = drawEvents(QStringLiteral("changed")).constLast();
    QCOMPARE(changed.value(QStringLiteral("type")).toString(), QStringLiteral("grid"));
    // Row by row, the bottom-left cell is the third, so only its digit flips to 1.
    QCOMPARE(changed.value(QStringLiteral("cells")).toString(), QStringLiteral("0010"));
    // Probes sit at the centres of the four cells: only the clicked one is yellow.
    const QList<Probe> toggled{{{0.25, 0.75}, kShapeColour},
                               {{0.25, 0.25}, kPictureColour},
                               {{0.75, 0.25}, kPictureColour},
                               {{0.75, 0.75}, kPictureColour}};
    QString seen;
    QVERIFY2(QTest::qWaitFor([&] { return showsProbes(toggled, &seen); }, kShownTimeoutMs),
             qPrintable(QStringLiteral("the toggled cell is not shown: ") + seen));
}

void TestVideoLibDrawScreen::analyticsBoxFollowsTheMetadata()
{
    // This test plays the stream that carries analytics metadata.
    play(m_metadataServer.url(), QSize(640, 480), false);
    QVERIFY(!QTest::currentTestFailed());
    // toAlignedRect rounds the picture outward to whole pixels; shrinking it by 2 keeps the cell's
    // edge pixels out of every scan.
    const QRect picture = m_picture.toAlignedRect().adjusted(2, 2, -2, -2);
    // Off at first: no box, however long the metadata flows.
    QVERIFY2(!waitForScreen([&](const QImage& image) { return anyIn(image, picture, kAnalyticsColour); },
                            kAbsenceWatchMs),
             "a box showed with analytics off");

    // Turns analytics on for window 0, the one that is playing.
    QCOMPARE(errorCode(call(VC_EnableIVS, m_widget.get(),
                            {{QStringLiteral("wndIndex"), 0}, {QStringLiteral("enable"), true}})),
             0);
    // The box spans 0.3 to 0.7 of the picture's height and 0.2 of its width, moving right.
    const int topRow = onScreen(m_picture, 0, 0.3).y();
    // Halfway between the box's top at 0.3 and its bottom at 0.7, where both of its sides must
    // cross.
    const int middleRow = onScreen(m_picture, 0, 0.5).y();
    // Bands outside the box's height span, with a 0.05 gap on each side; green in either band
    // fails the check.
    const QRect above(onScreen(m_picture, 0, 0.05), onScreen(m_picture, 1, 0.25));
    const QRect beneath(onScreen(m_picture, 0, 0.75), onScreen(m_picture, 1, 0.95));
    QString found;
    // Each try grabs a frame and first looks for green anywhere in a 5-pixel strip around the
    // box's top row.
    const bool boxShown = waitForScreen([&](const QImage& image) {
        const QRect topEdge(picture.left(), topRow - 2, picture.width(), 5);
        if (!anyIn(image, topEdge, kAnalyticsColour))
            return false;
        // The run of the box's colour along its top edge.
        int first = -1;
        int last = -1;
        // Checks the same 5-pixel strip one column at a time: first ends as the leftmost green
        // column and last as the rightmost.
        for (int x = picture.left(); x <= picture.right(); ++x) {
            if (anyIn(image, QRect(x, topRow - 2, 1, 5), kAnalyticsColour)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        // Width as a fraction of the picture. Example: in a 640-wide picture, 0.2 is 128 pixels,
        // and 0.04 of slack accepts runs longer than about 102 and shorter than about 154 pixels.
        const double width = (last - first) / m_picture.width();
        // Both ends of the run must also show green on the middle row, within 2 pixels, so the run
        // is the top of a box and not a stray line.
        const bool sides = anyIn(image, QRect(first - 2, middleRow, 5, 1), kAnalyticsColour) &&
                           anyIn(image, QRect(last - 2, middleRow, 5, 1), kAnalyticsColour);
        // Kept from the last try for the failure message.
        found = QStringLiteral("top edge from %1 to %2").arg(first).arg(last);
        // Only the width and the vertical span are checked, not the box's x position, since the
        // box moves right.
        return qAbs(width - 0.2) < 0.04 && sides && !anyIn(image, above, kAnalyticsColour) &&
               !anyIn(image, beneath, kAnalyticsColour);
    });
    QVERIFY2(boxShown, qPrintable(QStringLiteral("no box where the metadata puts it; ") + found));

    // Turning analytics off again must make the box leave the screen.
    QCOMPARE(errorCode(call(VC_EnableIVS, m_widget.get(),
                            {{QStringLiteral("wndIndex"), 0}, {QStringLiteral("enable"), false}})),
             0);
    QVERIFY2(waitForScreen([&](const QImage& image) { return !anyIn(image, picture, kAnalyticsColour); }),
             "the box stayed with analytics off");
}

int main(int argc, char** argv)
{
    return runTestOnXvfb<TestVideoLibDrawScreen>(argc, argv);
}

#include "tst_videolib_drawscreen.moc"
