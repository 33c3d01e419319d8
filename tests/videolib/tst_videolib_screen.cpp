// What a user sees: streams drawn into their cells on a real X server.
#include "tests/mediaprocess/ScreenColour.h"
#include "tests/videolib/RtspServerProcess.h"
#include "tests/videolib/StreamEvents.h"
#include "tests/videolib/XvfbTestMain.h"

#include "video/VideoControl.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>

namespace
{

using ScreenColour::describe;
using ScreenColour::near;

// Shared by every wait in the file.
constexpr int kFirstFrameTimeoutMs = 10000;

// Returns the reply unreleased. errorCode owns it from then on, so each reply must pass through
// errorCode or VC_Release.
QJsonDocument* call(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), QWidget* widget,
                    const QJsonObject& params)
{
    const QJsonDocument request(params);
    return function(widget, &request);
}

int errorCode(QJsonDocument* reply)
{
    // A null reply or a missing key reads as 0.
    const int code = reply ? reply->object().value(QStringLiteral("errorCode")).toInt() : 0;
    VC_Release(reply);
    return code;
}

} // namespace

class TestVideoLibScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fourCellsShowFourPatterns();
    void keepsAspectOrFillsTheCell();
    void zoomShowsPartOfThePicture();
    void clickSelectsCellInSelectionColour();
    void lostCameraLooksLostUntilItReturns();

private:
    QImage screenOf(QWidget& widget) const;
    void playInto(QWidget& widget, int cell, const QString& url);

    // Streams at 320x180, 16:9.
    RtspServerProcess m_server;
    std::unique_ptr<QWidget> m_widget;
};

void TestVideoLibScreen::initTestCase()
{
    QVERIFY2(m_server.start({QStringLiteral("--size"), QStringLiteral("320x180")}),
             qPrintable(m_server.errorString()));
    StreamEvents::instance().install();
}

void TestVideoLibScreen::init()
{
    StreamEvents::instance().clear();
    m_widget = std::make_unique<QWidget>();
    m_widget->setObjectName(QStringLiteral("{screen-test}"));
    // Placed at the screen origin, so the grabbed rectangle in screenOf lines up with the widget's
    // own coordinates.
    m_widget->setGeometry(0, 0, 640, 480);
    m_widget->show();
    // The window must be on screen before the library attaches to it.
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
    VC_Release(VC_Initialize(m_widget.get()));
}

void TestVideoLibScreen::cleanup()
{
    // All cells stop before the widget goes.
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

QImage TestVideoLibScreen::screenOf(QWidget& widget) const
{
    // Runs pending paint events before the grab.
    QCoreApplication::processEvents();
    // From the X server: what is really on screen, not what the widget would paint.
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(widget.geometry());
}

void TestVideoLibScreen::playInto(QWidget& widget, int cell, const QString& url)
{
    QCOMPARE(
        errorCode(call(VC_Play, &widget, {{QStringLiteral("url"), url}, {QStringLiteral("wndIndex"), cell}})),
        0);
}

void TestVideoLibScreen::fourCellsShowFourPatterns()
{
    // Layout 4 gives 2x2 cells of 320x240 each, centred at (160,120), (480,120), (160,360) and
    // (480,360).
    QCOMPARE(errorCode(call(VC_ArrangeWindow, m_widget.get(), {{QStringLiteral("layout"), 4}})), 0);
    QCOMPARE(VC_WindowCount(m_widget.get()), 4);
    for (int cell = 0; cell < 4; ++cell)
        playInto(*m_widget, cell, m_server.url(QStringLiteral("test%1").arg(cell)));
    for (int cell = 0; cell < 4; ++cell)
        QVERIFY2(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), cell, kFirstFrameTimeoutMs),
                 qPrintable(QStringLiteral("no picture in cell %1").arg(cell)));
    const QList<QColor> expected{Qt::red, Qt::green, Qt::blue, Qt::white};
    const QList<QPoint> centres{{160, 120}, {480, 120}, {160, 360}, {480, 360}};
    QImage screen;
    // Grabs the screen again and again until all four centres are near the expected colour of
    // their cell.
    const bool shown = QTest::qWaitFor(
        [&] {
            screen = screenOf(*m_widget);
            for (int cell = 0; cell < 4; ++cell) {
                if (!near(screen.pixelColor(centres.at(cell)), expected.at(cell)))
                    return false;
            }
            return true;
        },
        kFirstFrameTimeoutMs);
    // Runs only on failure and logs what each cell showed.
    for (int cell = 0; cell < 4 && !shown; ++cell)
        qWarning() << "cell" << cell << "shows" << describe(screen.pixelColor(centres.at(cell)));
    QVERIFY(shown);
}

void TestVideoLibScreen::keepsAspectOrFillsTheCell()
{
    // The second colour, magenta, is the one the bands must show; the fourth sets the selection
    // colour.
    VC_SetWndColor(QStringLiteral("000000"), QStringLiteral("ff00ff"), QStringLiteral("404040"),
                   QStringLiteral("ffff00"));
    playInto(*m_widget, 0, m_server.url(QStringLiteral("test2")));
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kFirstFrameTimeoutMs));
    // A 16:9 picture in a 4:3 cell: bands of the cell's colour above and below it.
    const QPoint band(320, 20);
    const QPoint middle(320, 240);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QImage screen = screenOf(*m_widget);
            return near(screen.pixelColor(band), Qt::magenta) && near(screen.pixelColor(middle), Qt::blue);
        },
        kFirstFrameTimeoutMs));
    // Fill stretches the picture over the band, so the band point turns blue.
    QCOMPARE(errorCode(call(VC_SetWndRatioMode, m_widget.get(),
                            {{QStringLiteral("mode"), QStringLiteral("fill")}})),
             0);
    QVERIFY(QTest::qWaitFor([&] { return near(screenOf(*m_widget).pixelColor(band), Qt::blue); },
                            kFirstFrameTimeoutMs));
}

void TestVideoLibScreen::zoomShowsPartOfThePicture()
{
    // The smpte pattern: its left bar is grey-white, its right half holds other colours.
    playInto(*m_widget, 0, m_server.url());
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kFirstFrameTimeoutMs));
    QCOMPARE(errorCode(call(VC_SetWndRatioMode, m_widget.get(), {{QStringLiteral("mode"), 1}})), 0);
    // Gives the mode time to show before the left bar's colour is sampled at x = 10.
    QTest::qWait(200);
    const QColor leftBar = screenOf(*m_widget).pixelColor(10, 100);
    // Fractions of the picture: the left tenth, upper half.
    QCOMPARE(errorCode(call(VC_EnableEZoom, m_widget.get(),
                            {{QStringLiteral("x"), 0.0},
                             {QStringLiteral("y"), 0.0},
                             {QStringLiteral("width"), 0.1},
                             {QStringLiteral("height"), 0.5}})),
             0);
    // Zoomed into the left tenth: the whole cell shows that bar's colour.
    QVERIFY(QTest::qWaitFor([&] { return near(screenOf(*m_widget).pixelColor(600, 100), leftBar); },
                            kFirstFrameTimeoutMs));
    VC_Release(VC_DisableEZoom(m_widget.get()));
    // With zoom off, the right side at x = 600 shows other colours again.
    QVERIFY(QTest::qWaitFor([&] { return !near(screenOf(*m_widget).pixelColor(600, 100), leftBar); },
                            kFirstFrameTimeoutMs));
}

void TestVideoLibScreen::clickSelectsCellInSelectionColour()
{
    VC_SetWndColor(QStringLiteral("000000"), QStringLiteral("202020"), QStringLiteral("404040"),
                   QStringLiteral("00ff00"));
    QCOMPARE(errorCode(call(VC_ArrangeWindow, m_widget.get(), {{QStringLiteral("layout"), 4}})), 0);
    // (500, 400) lies in the bottom-right cell, index 3.
    QWidget* grid = m_widget->childAt(500, 400);
    QVERIFY(grid);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, grid->mapFrom(m_widget.get(), QPoint(500, 400)));
    // The click must yield an event, and the first one must be the selection.
    QVERIFY(QTest::qWaitFor([] { return !StreamEvents::instance().all().isEmpty(); }, 2000));
    const StreamEvents::Event event = StreamEvents::instance().all().constFirst();
    QCOMPARE(event.type, int(VC_EVENT_WINDOW_SELECTED));
    QCOMPARE(event.widget, m_widget.get());
    QCOMPARE(event.body.value(QStringLiteral("wndIndex")).toInt(), 3);
    // The border of cell 3 (from x 320, y 240) in the selection colour, cell 0's not.
    QVERIFY(QTest::qWaitFor([&] { return near(screenOf(*m_widget).pixelColor(321, 400), Qt::green); }, 2000));
    QVERIFY(!near(screenOf(*m_widget).pixelColor(1, 100), Qt::green));
    // A cell that plays has a native window of its own over the grid: its clicks still reach the grid.
    playInto(*m_widget, 0, m_server.url());
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kFirstFrameTimeoutMs));
    QWidget* video = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Picks the last visible native child, the video surface over cell 0.
            for (QWidget* child : m_widget->findChildren<QWidget*>()) {
                if (child->testAttribute(Qt::WA_NativeWindow) && child->isVisible())
                    video = child;
            }
            return video != nullptr;
        },
        kFirstFrameTimeoutMs));
    QTest::mouseClick(video, Qt::LeftButton, Qt::NoModifier, video->rect().center());
    // A click on the video selects cell 0, so its border turns green.
    QVERIFY(QTest::qWaitFor([&] { return near(screenOf(*m_widget).pixelColor(1, 100), Qt::green); }, 2000));
    // The widget's point (100, 100) is mapped into the video's coordinates. The last event must be
    // a double-click on cell 0.
    QTest::mouseDClick(video, Qt::LeftButton, Qt::NoModifier,
                       video->mapFrom(m_widget.get(), QPoint(100, 100)));
    QVERIFY(QTest::qWaitFor(
        [] {
            const QList<StreamEvents::Event> events = StreamEvents::instance().all();
            return !events.isEmpty() && events.constLast().type == VC_EVENT_WINDOW_DOUBLE_CLICKED &&
                   events.constLast().body.value(QStringLiteral("wndIndex")).toInt() == 0;
        },
        2000));
}

void TestVideoLibScreen::lostCameraLooksLostUntilItReturns()
{
    // Dimmed: well below the live picture's green, well above black.
    constexpr int kDimmedMin = 40;
    // A dimmed green must lie between 40 and 170 with red and blue at most 40. The words are
    // pixels above 200 in all three channels.
    constexpr int kDimmedMax = 170;
    constexpr int kBright = 200;
    RtspServerProcess camera;
    QVERIFY2(camera.start({QStringLiteral("--pattern"), QStringLiteral("green")}),
             qPrintable(camera.errorString()));
    // Short intervals and an 800 ms timeout let the loss and the return show within the test's
    // waits.
    QCOMPARE(errorCode(call(VC_SetReconnectInfo, m_widget.get(),
                            {{QStringLiteral("intervalMs"), 100},
                             {QStringLiteral("maxIntervalMs"), 400},
                             {QStringLiteral("timeoutMs"), 800}})),
             0);
    QCOMPARE(errorCode(call(VC_Play, m_widget.get(),
                            {{QStringLiteral("url"), camera.url()},
                             {QStringLiteral("wndIndex"), 0},
                             {QStringLiteral("transport"), QStringLiteral("tcp")}})),
             0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kFirstFrameTimeoutMs));
    // Away from the middle, where the words go.
    const QPoint picture(320, 80);
    QVERIFY(QTest::qWaitFor([&] { return near(screenOf(*m_widget).pixelColor(picture), Qt::green); },
                            kFirstFrameTimeoutMs));

    camera.stop();
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("reconnecting"), 0, kFirstFrameTimeoutMs));
    // True only when the sample point is a dimmed green and at least one white pixel lies in rows
    // 200 to 279 across the full width.
    const auto looksLost = [&](const QImage& screen) {
        const QColor seen = screen.pixelColor(picture);
        if (seen.green() < kDimmedMin || seen.green() > kDimmedMax || seen.red() > kDimmedMin ||
            seen.blue() > kDimmedMin)
            return false;
        // Light words across the middle.
        for (int y = 200; y < 280; ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                const QColor word = screen.pixelColor(x, y);
                if (word.red() > kBright && word.green() > kBright && word.blue() > kBright)
                    return true;
            }
        }
        return false;
    };
    QImage screen;
    const bool lost = QTest::qWaitFor(
        [&] {
            screen = screenOf(*m_widget);
            return looksLost(screen);
        },
        kFirstFrameTimeoutMs);
    QVERIFY2(lost, qPrintable(describe(screen.pixelColor(picture))));

    QVERIFY2(camera.start({QStringLiteral("--pattern"), QStringLiteral("green")}),
             qPrintable(camera.errorString()));
    // After the reconnect, both the sample point and the centre, where the words were, must be
    // green again.
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("reconnected"), 0, kFirstFrameTimeoutMs));
    QVERIFY(QTest::qWaitFor(
        [&] {
            screen = screenOf(*m_widget);
            return near(screen.pixelColor(picture), Qt::green) &&
                   near(screen.pixelColor(m_widget->rect().center()), Qt::green);
        },
        kFirstFrameTimeoutMs));
}

int main(int argc, char** argv)
{
    // Runs the test class under a virtual X server, which screenOf grabs from.
    return runTestOnXvfb<TestVideoLibScreen>(argc, argv);
}

#include "tst_videolib_screen.moc"
