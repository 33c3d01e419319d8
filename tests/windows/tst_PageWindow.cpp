/*
 * Checks a WindowControl set up with initInPage, whose video is drawn for the page rather than
 * shown on the desktop. DesktopFixture supplies a simulated desktop whose call log must stay
 * empty. Geometry commands may only change pluginRect, the widget size and the video's geometry.
 * pageInput takes a point given as fractions of the video's size, plus an action, and turns it
 * into cell selection, full-screen toggling or ordinary Qt mouse events on child widgets. Each
 * WindowPointer is declared after its fixture so it is destroyed first, and deferred deletions are
 * flushed both there and in cleanup().
 */
#include "tests/windows/DesktopFixture.h"
#include "video/VideoControl.h"

#include <QtTest>

#include <memory>

// A plug-in window whose video goes to the page: it lives on no desktop, records what the geometry
// commands give it, and turns the page's clicks into the library's own mouse handling.
class tst_PageWindow : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void makesNoDesktopCalls();
    void geometryIsRecorded_data();
    void geometryIsRecorded();
    void clickSelectsCellUnderPoint_data();
    void clickSelectsCellUnderPoint();
    void doubleClickTogglesFullScreenOffScreen();
    void mouseReachesWidgets_data();
    void mouseReachesWidgets();
    void inputToWindowModeIsIgnored();
};

namespace
{

// Deletes the window and what it handed over for deferred deletion.
struct WindowDeleter {
    // Flushing DeferredDelete right after delete destroys what the window scheduled with
    // deleteLater now, before the test's fixture goes out of scope.
    void operator()(WindowControl* window) const
    {
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
using WindowPointer = std::unique_ptr<WindowControl, WindowDeleter>;

// Returns null when initInPage fails, which each test checks with QVERIFY. The default rect (10,
// 20, 400, 300) is what the geometry rows build on: a left cover of 40 gives (50, 20, 360, 300).
WindowPointer pageWindow(DesktopFixture& fixture, const QRect& rect = QRect(10, 20, 400, 300))
{
    WindowPointer window(new WindowControl(fixture.desktop));
    if (!window->initInPage(DesktopFixture::uuid(), rect)) {
        return nullptr;
    }
    return window;
}

VideoWidget* videoOf(const WindowControl* window)
{
    return window->components()->videoWidget();
}

// Sets a two-by-two layout with rows outer and cells inner; the click rows number the cells 0 and
// 1 on top, 2 and 3 below. VC_Release frees the value VC_SetLayout returns.
void fourCells(VideoWidget* video)
{
    const QJsonDocument layout(
        QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}, QJsonArray{QJsonObject(), QJsonObject()}});
    VC_Release(VC_SetLayout(video, &layout));
}

bool isOnScreen(const QWidget* widget)
{
    // QWidget::isVisible can be true while nothing reaches the screen, so this asks the
    // top-level's native window instead. A widget with no native window counts as off screen.
    const QWindow* handle = widget->window()->windowHandle();
    return handle && handle->isVisible();
}

// The library events of one kind that reached the page, in order.
QList<QJsonObject> eventsOf(const QSignalSpy& spy, const QString& cmd)
{
    QList<QJsonObject> events;
    // Argument 0 of eventMessage is the uuid and argument 1 the JSON text, as the selection test
    // checks.
    for (const QList<QVariant>& arguments : spy) {
        const QJsonObject event = DesktopFixture::reply(arguments.at(1).toString());
        if (event.value(QStringLiteral("cmd")).toString() == cmd) {
            events << event;
        }
    }
    return events;
}

// A widget in the video that takes every mouse event and writes it down as
// "<name> <type> <button> <buttons held> <x>,<y in the video's pixels>".
class MouseRecorder : public QWidget
{
public:
    MouseRecorder(const QString& name, const QRect& geometry, QWidget* video, QStringList& log)
        : QWidget(video)
        , m_name(name)
        , m_log(log)
    {
        setGeometry(geometry);
        // Mouse tracking lets moves with no button held arrive, which the button-less rows need.
        setMouseTracking(true);
        show();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { record("press", event); }
    void mouseMoveEvent(QMouseEvent* event) override { record("move", event); }
    void mouseReleaseEvent(QMouseEvent* event) override { record("release", event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { record("double", event); }

private:
    static QString buttonsOf(Qt::MouseButtons buttons)
    {
        QStringList names;
        // Only the left and right buttons are named. An empty set reads "none" and both buttons
        // read "left|right".
        if (buttons & Qt::LeftButton)
            names << "left";
        if (buttons & Qt::RightButton)
            names << "right";
        return names.isEmpty() ? QStringLiteral("none") : names.join('|');
    }

    void record(const char* type, QMouseEvent* event)
    {
        // event->pos() is in the recorder's own coordinates, and mapping it to the video puts both
        // recorders on one scale. For example, B at (200, 150) hit at its (100, 75) logs 300,225.
        const QPoint inVideo = mapTo(parentWidget(), event->pos());
        m_log << QStringLiteral("%1 %2 %3 %4 %5,%6")
                     .arg(m_name, QLatin1String(type), buttonsOf(event->button()),
                          buttonsOf(event->buttons()))
                     .arg(inVideo.x())
                     .arg(inVideo.y());
        // Accepting keeps the event from propagating to the video.
        event->accept();
    }

    QString m_name;
    QStringList& m_log;
};

} // namespace

void tst_PageWindow::cleanup()
{
    // Runs after every test function so that deletions scheduled during one test do not carry into
    // the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The browser window carries the page's uuid, so a search for it would succeed: none may happen.
void tst_PageWindow::makesNoDesktopCalls()
{
    DesktopFixture fixture;
    // Clearing after the fixture is built leaves only the page window's calls in the log. The
    // top-level list taken now lets the end check that no window was added or left behind.
    fixture.desktop.clearCallLog();
    const std::vector<Native::Hwnd> windowsBefore = fixture.desktop.topLevelWindows();

    WindowPointer window = pageWindow(fixture);
    QVERIFY(window);
    QVERIFY(window->isInPage());
    QVERIFY(!window->isEmbed());
    QVERIFY(window->isVisible());
    QVERIFY(videoOf(window.get())->isVisible());
    QVERIFY(!isOnScreen(window.get()));

    window->setWndGeometry(30, 40, 320, 240);
    window->setWndCover(QStringLiteral("left"), 20);
    window->cuttingPartWindow(0, 0, 50, 50, 4);
    window->repairPartWindow(0, 0, 50, 50, 4);
    window->attachToBrowser(DesktopFixture::uuid(), QString());
    window->updateParentWnd();
    window->updateZOrder(true);
    window->browserActivate();
    // Each tick moves the browser one pixel right, so a window that followed its browser would
    // have a change to react to.
    for (int tick = 0; tick < 8; ++tick) {
        fixture.desktop.moveWindow(fixture.browser, NativeRect{100 + tick, 50, 1300 + tick, 850});
        window->followBrowser();
        window->trackForeground();
        window->checkBrowserMove();
    }
    window->hide();
    window->show();
    // Destroyed before the checks so that calls and regions from teardown are counted too.
    window.reset();

    QCOMPARE(fixture.desktop.callLog(), std::vector<std::string>());
    QCOMPARE(fixture.desktop.topLevelWindows(), windowsBefore);
    QCOMPARE(fixture.desktop.liveRegionCount(), std::size_t(0));
}

void tst_PageWindow::geometryIsRecorded_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QJsonObject>("members");
    QTest::addColumn<QRect>("pluginRect");
    QTest::addColumn<QRect>("videoGeometry");

    QTest::newRow("setWndGeometry") << "setWndGeometry" << DesktopFixture::rect(5, 6, 640, 360)
                                    << QRect(5, 6, 640, 360) << QRect(0, 0, 640, 360);
    // A negative size is clamped to 0 rather than refused.
    QTest::newRow("negative size") << "setWndGeometry" << DesktopFixture::rect(5, 6, -10, -1)
                                   << QRect(5, 6, 0, 0) << QRect(0, 0, 0, 0);
    // The window gives up the covered strip; the video keeps its place and size under the cover.
    QTest::newRow("cover left") << "setWndCover" << QJsonObject{{"position", "left"}, {"size", 40}}
                                << QRect(50, 20, 360, 300) << QRect(-40, 0, 400, 300);
    // A cut leaves a page window's geometry as it was: both rectangles keep the defaults.
    QTest::newRow("cut") << "cuttingPartWindow" << DesktopFixture::rect(0, 0, 100, 100)
                         << QRect(10, 20, 400, 300) << QRect(0, 0, 400, 300);
}

void tst_PageWindow::geometryIsRecorded()
{
    QFETCH(QString, cmd);
    QFETCH(QJsonObject, members);
    QFETCH(QRect, pluginRect);
    QFETCH(QRect, videoGeometry);
    DesktopFixture fixture;
    WindowPointer window = pageWindow(fixture);
    QVERIFY(window);
    fixture.desktop.clearCallLog();

    if (cmd == QLatin1String("setWndGeometry")) {
        window->setWndGeometry(members.value("left").toInt(), members.value("top").toInt(),
                               members.value("width").toInt(), members.value("height").toInt());
    } else if (cmd == QLatin1String("setWndCover")) {
        window->setWndCover(members.value("position").toString(), members.value("size").toInt());
    } else {
        window->cuttingPartWindow(members.value("left").toInt(), members.value("top").toInt(),
                                  members.value("width").toInt(), members.value("height").toInt(), 0);
    }

    QCOMPARE(window->pluginRect(), pluginRect);
    // The widget's own size follows pluginRect.
    QCOMPARE(window->size(), pluginRect.size());
    QCOMPARE(videoOf(window.get())->geometry(), videoGeometry);
    // Every command is also checked to make no desktop calls.
    QVERIFY(fixture.desktop.callLog().empty());
}

void tst_PageWindow::clickSelectsCellUnderPoint_data()
{
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("cell");

    // x and y pick the column and row at the 0.5 line. (1.0, 1.0) on the far edge still counts as
    // cell 3, and (-3.0, 7.5) is clamped to column 0, row 1, which is cell 2.
    QTest::newRow("upper left") << QPointF(0.25, 0.25) << 0;
    QTest::newRow("upper right") << QPointF(0.75, 0.1) << 1;
    QTest::newRow("lower left") << QPointF(0.1, 0.9) << 2;
    QTest::newRow("lower right") << QPointF(0.75, 0.75) << 3;
    QTest::newRow("far corner") << QPointF(1.0, 1.0) << 3;
    QTest::newRow("outside, clamped") << QPointF(-3.0, 7.5) << 2;
}

void tst_PageWindow::clickSelectsCellUnderPoint()
{
    QFETCH(QPointF, at);
    QFETCH(int, cell);
    DesktopFixture fixture;
    WindowPointer window = pageWindow(fixture);
    QVERIFY(window);
    VideoWidget* video = videoOf(window.get());
    fourCells(video);
    QSignalSpy events(video, &VideoWidget::eventMessage);

    // A single click must yield exactly one selection message, naming the cell under the point and
    // this window's uuid.
    window->pageInput(at, PageMouse::Action::Click);

    const QList<QJsonObject> selected = eventsOf(events, QStringLiteral("window.onGetSelectWndInfo"));
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().value("wndIndex").toInt(-1), cell);
    QCOMPARE(selected.first().value("uuid").toString(), DesktopFixture::uuid());
    QCOMPARE(events.first().at(0).toString(), DesktopFixture::uuid());
}

void tst_PageWindow::doubleClickTogglesFullScreenOffScreen()
{
    DesktopFixture fixture;
    WindowPointer window = pageWindow(fixture, QRect(0, 0, 640, 360));
    QVERIFY(window);
    VideoWidget* video = videoOf(window.get());
    fourCells(video);
    // Plays in cell 3, then double-clicks at (0.9, 0.9), which is pixel (576, 324) of the 640 by
    // 360 video and lies in that cell. So cell 3 is the one left showing and the other three are
    // hidden.
    const QJsonDocument play(QJsonObject{{"wndIndex", 3}});
    VC_Release(VC_Play(video, &play));
    fixture.desktop.clearCallLog();
    QSignalSpy events(video, &VideoWidget::eventMessage);

    window->pageInput(QPointF(0.9, 0.9), PageMouse::Action::DoubleClick);

    QVERIFY(video->isFullScreen());
    QVERIFY(window->isVideoFullScreen());
    // Full screen here changes only the video's state: no native window becomes visible.
    QVERIFY(!isOnScreen(video));
    for (int other = 0; other < 3; ++other) {
        QVERIFY(VC_IsWindowHidden(video, other));
    }
    QVERIFY(!VC_IsWindowHidden(video, 3));

    // The second double click exits full screen wherever it lands, and the video goes back inside
    // the window at its old geometry.
    window->pageInput(QPointF(0.5, 0.5), PageMouse::Action::DoubleClick);

    QVERIFY(!video->isFullScreen());
    QCOMPARE(video->parentWidget(), window.get());
    QCOMPARE(video->geometry(), QRect(0, 0, 640, 360));
    const QList<QJsonObject> changes = eventsOf(events, QStringLiteral("window.onFullScreenChange"));
    // Only the exit produces a change message, carrying full false; the entry sends none.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().value("full"), QJsonValue(false));
    QVERIFY(fixture.desktop.callLog().empty());
}

void tst_PageWindow::mouseReachesWidgets_data()
{
    // Steps "action x y [button]"; A covers the video's upper left quarter, B its lower right.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // Points are fractions of the 400 by 300 video, so 0.25 maps to 100,75, 0.3 to 120,90, 0.75 to
    // 300,225 and 0.8 to 320,240. In each log line the first button field is the event's button
    // and the second the buttons held after it.
    QTest::newRow("a drag stays with the widget pressed, the button held")
        << QStringList{"press 0.25 0.25", "move 0.5 0.5", "move 0.75 0.75", "release 0.75 0.75"}
        << QStringList{"A press left left 100,75", "A move none left 200,150", "A move none left 300,225",
                       "A release left none 300,225"};
    QTest::newRow("the right button")
        << QStringList{"press 0.75 0.75 right", "move 0.8 0.8 right", "release 0.8 0.8 right"}
        << QStringList{"B press right right 300,225", "B move none right 320,240",
                       "B release right none 320,240"};
    QTest::newRow("a move without a button goes to the widget under it")
        << QStringList{"move 0.25 0.25", "move 0.75 0.75"}
        << QStringList{"A move none none 100,75", "B move none none 300,225"};
    // The right press over B's area still goes to A, which took the first press, and A keeps the
    // mouse until the right button is up too.
    QTest::newRow("a second button goes to the same widget; each release says what is still held")
        << QStringList{"press 0.25 0.25", "press 0.75 0.75 right", "release 0.75 0.75",
                       "release 0.8 0.8 right"}
        << QStringList{"A press left left 100,75", "A press right left|right 300,225",
                       "A release left right 300,225", "A release right none 320,240"};
    // A left release with nothing held and a right release while only left is held both log
    // nothing.
    QTest::newRow("a release of a button not held reaches nobody")
        << QStringList{"release 0.25 0.25", "press 0.25 0.25", "release 0.3 0.3 right"}
        << QStringList{"A press left left 100,75"};
    // The second left press first sends A a release at the last position A saw, which is 120,90
    // from the move, and only then a press to B.
    QTest::newRow("a press of the held button releases it where it was first")
        << QStringList{"press 0.25 0.25", "move 0.3 0.3", "press 0.75 0.75"}
        << QStringList{"A press left left 100,75", "A move none left 120,90", "A release left none 120,90",
                       "B press left left 300,225"};
    // A click is a left press and release. The held right button is released to A at 100,75 before
    // it.
    QTest::newRow("a click while a button is held releases it first")
        << QStringList{"press 0.25 0.25 right", "click 0.75 0.75"}
        << QStringList{"A press right right 100,75", "A release right none 100,75",
                       "B press left left 300,225", "B release left none 300,225"};
    // A double click gives four events: press, release, double, release.
    QTest::newRow("a double click") << QStringList{"doubleClick 0.75 0.75"}
                                    << QStringList{"B press left left 300,225", "B release left none 300,225",
                                                   "B double left left 300,225",
                                                   "B release left none 300,225"};
}

// The page's mouse reaches the video's widgets as Qt gives a user's: the widget that took a press
// keeps the mouse until the last button is up.
void tst_PageWindow::mouseReachesWidgets()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    DesktopFixture fixture;
    // The window sits at 0,0 with the same size as the video, so the fractions map straight to the
    // pixel figures in the rows.
    WindowPointer window = pageWindow(fixture, QRect(0, 0, 400, 300));
    QVERIFY(window);
    VideoWidget* video = videoOf(window.get());
    QCOMPARE(video->size(), QSize(400, 300));
    QStringList log;
    MouseRecorder upperLeft("A", QRect(0, 0, 200, 150), video, log);
    MouseRecorder lowerRight("B", QRect(200, 150, 200, 150), video, log);

    for (const QString& step : steps) {
        const QStringList parts = step.split(' ');
        // actionNamed maps the step's first word to an action, and an unknown word fails the test.
        const std::optional<PageMouse::Action> action = PageMouse::actionNamed(parts.at(0));
        QVERIFY(action);
        // value(3) is empty when the step has no fourth word, which means the left button.
        const Qt::MouseButton button = parts.value(3) == "right" ? Qt::RightButton : Qt::LeftButton;
        window->pageInput(QPointF(parts.at(1).toDouble(), parts.at(2).toDouble()), *action, button);
    }

    QCOMPARE(log, expected);
}

// Clicks come from the page only for windows it draws; a window on the desktop gets the user's own.
void tst_PageWindow::inputToWindowModeIsIgnored()
{
    DesktopFixture fixture;
    // create() sends window.createWnd, giving a window on the desktop rather than one in the page.
    fixture.create();
    VideoWidget* video = fixture.video();
    fourCells(video);
    QSignalSpy events(video, &VideoWidget::eventMessage);

    fixture.window()->pageInput(QPointF(0.75, 0.75), PageMouse::Action::DoubleClick);

    // No event at all reaches the page, not even the cell selection a page window sends for the
    // same input.
    QCOMPARE(events.count(), 0);
}

QTEST_MAIN(tst_PageWindow)
#include "tst_PageWindow.moc"
