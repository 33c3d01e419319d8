/*
 * Tests how a WindowControlManager keeps a plug-in window with its browser window on a simulated
 * desktop. Each test builds a DesktopFixture and runs the manager's followBrowsers and
 * trackBrowsers steps directly, through timers, or through page commands sent with fixture.send.
 * It then checks the native window's rectangle, stacking order, parent, visibility and mode, and
 * the desktop's call log. A message handler installed in init and removed in cleanup collects
 * every log message into s_log, so ticksAreQuietByDefault can check that the ticks log nothing
 * new.
 */
#include "tests/windows/DesktopFixture.h"

#include <QtTest>

#include <algorithm>

// The periodic steps that keep a plug-in window with its browser window.
class tst_WindowTracking : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before and cleanup after each test function, so every test logs into a
    // fresh s_log.
    void init();
    void cleanup();
    void overlayFollowsBrowserMove();
    void overlayFollowSkipsUnmovedBrowser();
    void embeddedSettlesOnSixthStillTick();
    void embeddedSettleUsesRenderChildOffset();
    void overlayReturnsAboveBrowserAndLeavesForeground();
    void overlayWithBrowserInForegroundStaysInPlace();
    void nullForegroundIsLeftAlone();
    void topmostWhileBrowserFullScreen();
    void updateParentWnd_movesToForegroundWindow();
    void browserDestroyed_hidesThenUpdateParentWndRestores();
    void showWnd_embeddedDropsBrowserTopmost();
    void followsPageToAnotherWindow_data();
    void followsPageToAnotherWindow();
    void staysWhileItsWindowExists();
    void orphanKeepsThePagesShowAndHide_data();
    void orphanKeepsThePagesShowAndHide();
    void windowNamedByPageIsNotFollowed();
    void laidOverHidesWhileItsBrowserIsOffScreen();
    void timersDriveTheSteps();
    void ticksAreQuietByDefault();

private:
    // Static because a Qt message handler is a plain function pointer with no object to write to.
    static QStringList s_log;
    // Ignores the message type and context and keeps only the text.
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message) { s_log << message; }
    // Whatever handler was installed before init; cleanup puts it back so output after a test goes
    // where it went before.
    QtMessageHandler m_previousHandler = nullptr;
};

QStringList tst_WindowTracking::s_log;

namespace
{

// Someone else moves the plug-in window: only a placement puts it back.
const NativeRect kDisplaced{0, 0, 50, 50};

// SwpNoZOrder changes only the geometry, so the stacking checks in the tests that call this are
// not disturbed.
void displace(DesktopFixture& fixture, Native::Hwnd hwnd)
{
    fixture.desktop.setWindowPos(hwnd, 0, kDisplaced.left, kDisplaced.top, kDisplaced.width(),
                                 kDisplaced.height(), Native::SwpNoZOrder);
}

// Prefix match: rfind(call, 0) == 0 holds only when the logged line starts with call, so
// "SetForegroundWindow" matches "SetForegroundWindow(42)" for any argument.
bool hasCall(const DesktopFixture& fixture, const std::string& call)
{
    const std::vector<std::string>& log = fixture.desktop.callLog();
    return std::any_of(log.begin(), log.end(),
                       [&call](const std::string& line) { return line.rfind(call, 0) == 0; });
}

// Returns order.size() when hwnd is absent. The tests read the list front to back, so
// zIndex(native) + 1 == zIndex(browser) means the plug-in sits directly above its browser.
std::size_t zIndex(const std::vector<Native::Hwnd>& order, Native::Hwnd hwnd)
{
    return std::size_t(std::find(order.begin(), order.end(), hwnd) - order.begin());
}

// How the page leaves the browser window it was found in.
enum class PageLeaves { TitleChanges, WindowCloses };

// Left 300, top 200, right 1500, bottom 1000; a laid-over page rect of 10,20 400x300 lands at
// 310,220 to 710,520.
const NativeRect kSecondBrowser{300, 200, 1500, 1000};

// staysWhileItsWindowExists uses this title on a second window as the page's own title.
std::wstring pageTitle()
{
    return L"Cameras " + DesktopFixture::uuid().toStdWString() + L" - Browser";
}

// The browser class and insets match the fixture's own browser window, so the tests can treat the
// window as a place the page moved to.
Native::Hwnd openSecondBrowser(DesktopFixture& fixture)
{
    return fixture.desktop.createTopLevel(pageTitle(), L"Chrome_WidgetWin_1", kSecondBrowser,
                                          DesktopFixture::browserInsets());
}

// TitleChanges keeps the old browser window alive under another title; WindowCloses destroys it.
void leave(DesktopFixture& fixture, PageLeaves how)
{
    if (how == PageLeaves::TitleChanges)
        fixture.desktop.setTitle(fixture.browser, L"Another tab - Browser");
    else
        fixture.desktop.destroyWindow(fixture.browser);
}

// One round of both periodic steps, follow first.
void tick(DesktopFixture& fixture)
{
    fixture.manager()->followBrowsers();
    fixture.manager()->trackBrowsers();
}

// A plug-in window shown on the desktop with no browser window around it.
bool isStray(DesktopFixture& fixture, Native::Hwnd native)
{
    // Stray means all three: visible, top-level, and the recorded parent no longer exists as a
    // window.
    return fixture.desktop.isWindowVisible(native) && fixture.desktop.parentOf(native) == 0 &&
           !fixture.desktop.isWindow(fixture.window()->parentHwnd());
}

} // namespace

void tst_WindowTracking::init()
{
    s_log.clear();
    m_previousHandler = qInstallMessageHandler(&tst_WindowTracking::collect);
}

void tst_WindowTracking::cleanup()
{
    qInstallMessageHandler(m_previousHandler);
}

void tst_WindowTracking::overlayFollowsBrowserMove()
{
    DesktopFixture fixture;
    // The rect is relative to the browser; after the browser moves to 400,300 the plug-in is
    // expected at 400+10, 300+20, with size 400x300, giving 410,320 to 810,620.
    fixture.create({{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"embed", false}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();

    fixture.desktop.moveWindow(fixture.browser, NativeRect{400, 300, 1600, 1100});
    fixture.manager()->followBrowsers();

    QCOMPARE(fixture.screenRect(native), (NativeRect{410, 320, 810, 620}));
    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    // The follow step also restacks the plug-in directly above the browser.
    QCOMPARE(zIndex(order, native) + 1, zIndex(order, fixture.browser));
}

void tst_WindowTracking::overlayFollowSkipsUnmovedBrowser()
{
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    // The first call records the browser's position, so the two calls after it see an unmoved
    // browser.
    fixture.manager()->followBrowsers();
    displace(fixture, native);
    fixture.desktop.clearCallLog();

    fixture.manager()->followBrowsers();
    fixture.manager()->followBrowsers();

    // An unmoved browser produces no desktop calls at all, so the displaced window stays
    // displaced.
    QVERIFY(fixture.desktop.callLog().empty());
    QCOMPARE(fixture.desktop.localRect(native), kDisplaced);
}

void tst_WindowTracking::embeddedSettlesOnSixthStillTick()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControlManager* manager = fixture.manager();
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    // The page rect 10,20 400x300 in the browser's coordinates, with no render child to add an
    // offset.
    const NativeRect placed{10, 20, 410, 320};
    // The first tick records where the browser is; it counts as a move from nowhere.
    for (int i = 0; i < 7; ++i) {
        manager->trackBrowsers();
    }
    // Seven ticks are one move from nowhere and six still ticks, enough to settle.
    QVERIFY(!inspect(fixture.window()).isBrowserMoving());

    for (int step = 1; step <= 3; ++step) {
        // Each step shifts the browser 10 pixels, so every tick here sees a move.
        fixture.desktop.moveWindow(fixture.browser, NativeRect{100 + 10 * step, 50, 1300 + 10 * step, 850});
        manager->trackBrowsers();
        QVERIFY(inspect(fixture.window()).isBrowserMoving());
    }
    // Displaced after the last move so the settle step is the only thing that can place it back.
    displace(fixture, native);
    // Still ticks one to five: still counted as moving, so nothing is placed.
    for (int still = 1; still <= 5; ++still) {
        manager->trackBrowsers();
        QCOMPARE(fixture.desktop.localRect(native), kDisplaced);
    }
    QVERIFY(inspect(fixture.window()).isBrowserMoving());

    // The sixth still tick settles: the window is placed at the page rect and moving is cleared.
    manager->trackBrowsers();
    QCOMPARE(fixture.desktop.localRect(native), placed);
    QVERIFY(!inspect(fixture.window()).isBrowserMoving());

    // Settled once: the next still ticks leave the window wherever it is.
    displace(fixture, native);
    manager->trackBrowsers();
    manager->trackBrowsers();
    QCOMPARE(fixture.desktop.localRect(native), kDisplaced);
}

void tst_WindowTracking::embeddedSettleUsesRenderChildOffset()
{
    DesktopFixture fixture;
    // A render child at top 100 inside the browser; the page rect is then measured from it.
    fixture.desktop.createChild(fixture.browser, L"Chrome_RenderWidgetHostHWND",
                                NativeRect{0, 100, 1200, 800});
    fixture.create({{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"className", "Chrome"}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    // 20 + 100 on the vertical axis: the expected rect is 10,120 to 410,420.
    QCOMPARE(fixture.desktop.localRect(native), (NativeRect{10, 120, 410, 420}));
    // Someone else moves the plug-in; the settle step puts it back.
    fixture.desktop.setWindowPos(native, 0, 0, 0, 50, 50, Native::SwpNoZOrder);

    // Same count as the previous test: one move from nowhere, then six still ticks to settle.
    for (int i = 0; i < 7; ++i) {
        fixture.manager()->trackBrowsers();
    }

    QCOMPARE(fixture.desktop.localRect(native), (NativeRect{10, 120, 410, 420}));
}

void tst_WindowTracking::overlayReturnsAboveBrowserAndLeavesForeground()
{
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    const Native::Hwnd editor =
        fixture.desktop.createTopLevel(L"Editor", L"Notepad", NativeRect{0, 0, 500, 500});
    // A click on the browser lifts it over the plug-in; then the user switches to the editor.
    fixture.desktop.activate(fixture.browser);
    fixture.desktop.activate(editor);
    // Cleared so hasCall sees only what trackBrowsers does.
    fixture.desktop.clearCallLog();

    fixture.manager()->trackBrowsers();

    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    // The editor stays in front of the plug-in while the plug-in returns above the browser.
    QVERIFY(zIndex(order, editor) < zIndex(order, native));
    QCOMPARE(zIndex(order, native) + 1, zIndex(order, fixture.browser));
    QCOMPARE(fixture.desktop.getForegroundWindow(), editor);
    // Handed back explicitly: on a real desktop restacking may activate.
    QVERIFY(hasCall(fixture, "SetForegroundWindow(" + std::to_string(editor) + ")"));
}

void tst_WindowTracking::overlayWithBrowserInForegroundStaysInPlace()
{
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    // The first tick settles things, so the second one shows what a tick does in the steady state.
    fixture.manager()->trackBrowsers();
    fixture.desktop.clearCallLog();

    fixture.manager()->trackBrowsers();

    // At most the topmost style is taken away again; the window is not restacked.
    for (const SimulatedDesktop::SetWindowPosCall& call : fixture.desktop.setWindowPosCalls()) {
        QCOMPARE(call.insertAfter, Native::HwndNoTopMost);
    }
    QVERIFY(!hasCall(fixture, "SetForegroundWindow"));
    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    QCOMPARE(zIndex(order, inspect(fixture.window()).nativeHandle()) + 1, zIndex(order, fixture.browser));
}

void tst_WindowTracking::nullForegroundIsLeftAlone()
{
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    const Native::Hwnd editor =
        fixture.desktop.createTopLevel(L"Editor", L"Notepad", NativeRect{0, 0, 500, 500});
    fixture.desktop.activate(fixture.browser);
    fixture.desktop.activate(editor);
    fixture.desktop.showWindow(editor, Native::SwHide); // a hidden foreground window leaves none
    // Checks the precondition: no foreground window at all.
    QCOMPARE(fixture.desktop.getForegroundWindow(), Native::Hwnd(0));
    fixture.desktop.clearCallLog();

    fixture.manager()->trackBrowsers();

    // With no foreground window there is nothing to hand back, and the stacking is still fixed.
    QVERIFY(!hasCall(fixture, "SetForegroundWindow"));
    QCOMPARE(fixture.desktop.getForegroundWindow(), Native::Hwnd(0));
    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    QCOMPARE(zIndex(order, inspect(fixture.window()).nativeHandle()) + 1, zIndex(order, fixture.browser));
}

void tst_WindowTracking::topmostWhileBrowserFullScreen()
{
    DesktopFixture fixture;
    // The browser covers the whole screen before the window is created, so needTopMost is already
    // set.
    fixture.desktop.moveWindow(fixture.browser, NativeRect{0, 0, 1920, 1080});
    fixture.create({{"embed", false}});
    WindowControl* window = fixture.window();
    QVERIFY(inspect(window).needTopMost());

    // A one-pixel shift that still covers the screen, so the follow step sees a move and keeps the
    // topmost style.
    fixture.desktop.moveWindow(fixture.browser, NativeRect{1, 0, 1921, 1080});
    fixture.manager()->followBrowsers();

    QVERIFY(fixture.desktop.isTopMost(inspect(window).nativeHandle()));
    QCOMPARE(window->mode(), WindowControl::Mode::LaidOverTopMost);

    // Back in a window: the next follow step drops the topmost style again.
    fixture.desktop.moveWindow(fixture.browser, NativeRect{100, 50, 1300, 850});
    fixture.manager()->followBrowsers();
    QVERIFY(!fixture.desktop.isTopMost(inspect(window).nativeHandle()));
}

void tst_WindowTracking::updateParentWnd_movesToForegroundWindow()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControl* window = fixture.window();
    const Native::Hwnd other =
        fixture.desktop.createTopLevel(L"Other", L"Chrome_WidgetWin_1", NativeRect{0, 0, 900, 700});
    // Gives the other window a child of its own before the command runs.
    fixture.desktop.createChild(other, L"Intermediate D3D Window", NativeRect{0, 0, 900, 700});
    window->attachToBrowser(QString(), QString());
    // updateParentWnd is expected to take the foreground window as the new parent.
    fixture.desktop.activate(other);

    fixture.send(DesktopFixture::command("window.updateParentWnd"));
    QCOMPARE(window->parentHwnd(), other);
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()), other);

    // The same foreground window again: nothing is re-parented or restyled.
    fixture.desktop.clearCallLog();
    fixture.send(DesktopFixture::command("window.updateParentWnd"));
    QCOMPARE(window->parentHwnd(), other);
    // No desktop calls at all when the foreground window is already the parent.
    QVERIFY(fixture.desktop.callLog().empty());
}

void tst_WindowTracking::browserDestroyed_hidesThenUpdateParentWndRestores()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControl* window = fixture.window();
    const Native::Hwnd native = inspect(window).nativeHandle();

    fixture.desktop.destroyWindow(fixture.browser);

    // The plug-in window outlives its browser, detached to top level and hidden, in Orphaned mode.
    QVERIFY(fixture.desktop.isWindow(native));
    QCOMPARE(fixture.desktop.parentOf(native), Native::Hwnd(0));
    QVERIFY(!window->isVisible());
    QCOMPARE(window->mode(), WindowControl::Mode::Orphaned);

    const Native::Hwnd reopened =
        fixture.desktop.createTopLevel(L"Reopened " + DesktopFixture::uuid().toStdWString(),
                                       L"Chrome_WidgetWin_1", NativeRect{0, 0, 900, 700});
    fixture.desktop.activate(reopened);
    // Re-parents into the now foreground window, which restores Embedded mode and visibility.
    fixture.send(DesktopFixture::command("window.updateParentWnd"));

    QCOMPARE(fixture.desktop.parentOf(native), reopened);
    QVERIFY(window->isVisible());
    QCOMPARE(window->mode(), WindowControl::Mode::Embedded);
    QVERIFY(fixture.desktop.isWindowVisible(native));
}

void tst_WindowTracking::showWnd_embeddedDropsBrowserTopmost()
{
    DesktopFixture fixture;
    fixture.create();
    // SwpNoMove and SwpNoSize change only the z-order, making the browser topmost.
    fixture.desktop.setWindowPos(fixture.browser, Native::HwndTopMost, 0, 0, 0, 0,
                                 Native::SwpNoMove | Native::SwpNoSize);
    QVERIFY(fixture.desktop.isTopMost(fixture.browser));

    fixture.send(DesktopFixture::command("window.showWnd"));

    QVERIFY(!fixture.desktop.isTopMost(fixture.browser));
}

// Lets QTest::addColumn and QFETCH carry PageLeaves values.
Q_DECLARE_METATYPE(PageLeaves)

void tst_WindowTracking::followsPageToAnotherWindow_data()
{
    // Four rows: each mode with each way of leaving.
    QTest::addColumn<bool>("embed");
    QTest::addColumn<PageLeaves>("how");
    QTest::newRow("embedded, tab moved to a new window") << true << PageLeaves::TitleChanges;
    QTest::newRow("embedded, window closed") << true << PageLeaves::WindowCloses;
    QTest::newRow("laid over, tab moved to a new window") << false << PageLeaves::TitleChanges;
    QTest::newRow("laid over, window closed") << false << PageLeaves::WindowCloses;
}

// The page's tab goes to another window: the plug-in follows it there by itself, at the page's
// rectangle, and is never a window of its own on the desktop meanwhile.
void tst_WindowTracking::followsPageToAnotherWindow()
{
    QFETCH(bool, embed);
    QFETCH(PageLeaves, how);
    DesktopFixture fixture;
    fixture.create({{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"embed", embed}});
    WindowControl* window = fixture.window();
    const Native::Hwnd native = inspect(window).nativeHandle();
    // The first tick records the browser window where the page was found.
    tick(fixture);

    leave(fixture, how);
    tick(fixture);
    QVERIFY(!isStray(fixture, native));
    // After a title change the old window still exists, so the plug-in stays visible in it; after
    // a close it is hidden.
    QCOMPARE(fixture.desktop.isWindowVisible(native), how == PageLeaves::TitleChanges);

    // The new window carries the page's title, so the next tick is expected to move the plug-in
    // there.
    const Native::Hwnd second = openSecondBrowser(fixture);
    tick(fixture);

    QCOMPARE(window->parentHwnd(), second);
    QVERIFY(window->isVisible());
    QVERIFY(fixture.desktop.isWindowVisible(native));
    if (embed) {
        QCOMPARE(window->mode(), WindowControl::Mode::Embedded);
        QCOMPARE(fixture.desktop.parentOf(native), second);
        // Embedded: the page rect in the new parent's coordinates.
        QCOMPARE(fixture.desktop.localRect(native), (NativeRect{10, 20, 410, 320}));
    } else {
        QCOMPARE(window->mode(), WindowControl::Mode::LaidOver);
        // Laid over: kSecondBrowser's corner plus the page offset, giving 310,220 to 710,520.
        QCOMPARE(fixture.screenRect(native),
                 (NativeRect{kSecondBrowser.left + 10, kSecondBrowser.top + 20, kSecondBrowser.left + 410,
                             kSecondBrowser.top + 320}));
        const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
        QCOMPARE(zIndex(order, native) + 1, zIndex(order, second));
    }

    // Settled: the next ticks leave it there.
    fixture.desktop.clearCallLog();
    tick(fixture);
    QCOMPARE(window->parentHwnd(), second);
}

// While its window still exists, a second window with the page's title (the tab being moved) or a
// page that changes its own title leaves the plug-in where it is.
void tst_WindowTracking::staysWhileItsWindowExists()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControl* window = fixture.window();
    const Native::Hwnd second = openSecondBrowser(fixture);
    // A second window with the page's title while the original still exists.
    fixture.desktop.setTitle(second, pageTitle());
    tick(fixture);
    QCOMPARE(window->parentHwnd(), fixture.browser);

    fixture.desktop.destroyWindow(second);
    // The page's own window changes its title while it still exists.
    fixture.desktop.setTitle(fixture.browser, L"Cameras (3 alarms) - Browser");
    tick(fixture);

    QCOMPARE(window->parentHwnd(), fixture.browser);
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()), fixture.browser);
    QVERIFY(window->isVisible());
}

void tst_WindowTracking::orphanKeepsThePagesShowAndHide_data()
{
    QTest::addColumn<bool>("embed");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("shownInNewWindow");
    // Eight rows in all; shownInNewWindow always equals what the last command asked.
    for (const bool embed : {true, false}) {
        const char* kind = embed ? "embedded" : "laid over";
        QTest::addRow("%s, shown", kind) << embed << QStringList{"window.showWnd"} << true;
        QTest::addRow("%s, hidden", kind) << embed << QStringList{"window.hideWnd"} << false;
        QTest::addRow("%s, hidden then shown", kind)
            << embed << QStringList{"window.hideWnd", "window.showWnd"} << true;
        QTest::addRow("%s, shown then hidden", kind)
            << embed << QStringList{"window.showWnd", "window.hideWnd"} << false;
    }
}

// Between its windows the page may show or hide its plug-in: it shows nowhere until the page is in a
// window again, and then as the page last asked.
void tst_WindowTracking::orphanKeepsThePagesShowAndHide()
{
    QFETCH(bool, embed);
    QFETCH(QStringList, commands);
    QFETCH(bool, shownInNewWindow);
    DesktopFixture fixture;
    fixture.create({{"embed", embed}});
    WindowControl* window = fixture.window();
    const Native::Hwnd native = inspect(window).nativeHandle();
    tick(fixture);
    leave(fixture, PageLeaves::WindowCloses);
    // The tick after the close leaves the window orphaned.
    tick(fixture);
    QVERIFY(window->isOrphaned());

    for (const QString& command : commands) {
        const QJsonObject reply = DesktopFixture::reply(fixture.send(DesktopFixture::command(command)));
        // toInt(-1) makes a missing errorCode fail the comparison instead of reading as 0.
        QCOMPARE(reply.value("errorCode").toInt(-1), 0);
        // Whatever the command, nothing shows while the page has no window.
        QVERIFY(!fixture.desktop.isWindowVisible(native));
    }

    const Native::Hwnd second = openSecondBrowser(fixture);
    tick(fixture);
    QCOMPARE(window->parentHwnd(), second);
    // In the new window the plug-in shows as the last command asked.
    QCOMPARE(fixture.desktop.isWindowVisible(native), shownInNewWindow);
    QVERIFY(!window->isOrphaned());
}

// A page that named its browser window keeps it.
void tst_WindowTracking::windowNamedByPageIsNotFollowed()
{
    DesktopFixture fixture;
    fixture.create(
        {{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"parentWnd", QString::number(fixture.browser)}});
    WindowControl* window = fixture.window();
    leave(fixture, PageLeaves::TitleChanges);
    // A window with the page's title appears after the page left; the named window must still win.
    openSecondBrowser(fixture);
    tick(fixture);

    QCOMPARE(window->parentHwnd(), fixture.browser);
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()), fixture.browser);
}

// A laid-over window never stands alone over nothing: it hides with its browser window (minimised, or
// withdrawn before it closes) and comes back over it.
void tst_WindowTracking::laidOverHidesWhileItsBrowserIsOffScreen()
{
    DesktopFixture fixture;
    fixture.create({{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"embed", false}});
    WindowControl* window = fixture.window();
    const Native::Hwnd native = inspect(window).nativeHandle();
    tick(fixture);

    // Hiding the browser hides the laid-over window and switches it to LaidOverOrphaned.
    fixture.desktop.showWindow(fixture.browser, Native::SwHide);
    tick(fixture);
    QVERIFY(!fixture.desktop.isWindowVisible(native));
    QCOMPARE(window->mode(), WindowControl::Mode::LaidOverOrphaned);

    fixture.desktop.showWindow(fixture.browser, Native::SwShow);
    tick(fixture);
    QVERIFY(fixture.desktop.isWindowVisible(native));
    QCOMPARE(window->parentHwnd(), fixture.browser);
    // The browser's corner at 100,50 plus the page offset 10,20 gives 110,70 to 510,370.
    QCOMPARE(fixture.screenRect(native), (NativeRect{110, 70, 510, 370}));
    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    QCOMPARE(zIndex(order, native) + 1, zIndex(order, fixture.browser));
}

void tst_WindowTracking::timersDriveTheSteps()
{
    DesktopFixture fixture;
    fixture.create({{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"embed", false}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    // One-millisecond intervals so both timers fire within QTRY_COMPARE's wait.
    fixture.manager()->setTimerIntervals(1, 1);

    fixture.desktop.moveWindow(fixture.browser, NativeRect{400, 300, 1600, 1100});

    // QTRY_COMPARE keeps processing events and retries until the rects match or it times out.
    QTRY_COMPARE(fixture.screenRect(native), (NativeRect{410, 320, 810, 620}));
    // Both intervals back to 0 before the fixture goes out of scope.
    fixture.manager()->setTimerIntervals(0, 0);
}

// A moving browser and a page that keeps placing its window write nothing with the default rules.
void tst_WindowTracking::ticksAreQuietByDefault()
{
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    DesktopFixture embedded;
    embedded.create();
    // Snapshot after creation, so only messages written by the ticks can make the final comparison
    // fail.
    const QStringList created = s_log;
    for (int step = 0; step < 10; ++step) {
        // Ten one-pixel moves: every tick sees a moving browser.
        fixture.desktop.moveWindow(fixture.browser, NativeRect{100 + step, 50, 1300 + step, 850});
        fixture.manager()->followBrowsers();
        fixture.manager()->trackBrowsers();
        embedded.desktop.moveWindow(embedded.browser, NativeRect{100 + step, 50, 1300 + step, 850});
        embedded.manager()->trackBrowsers();
    }
    // Eight still ticks, more than the six the embedded window needs to settle, so the settle step
    // runs too.
    for (int still = 0; still < 8; ++still)
        embedded.manager()->trackBrowsers();
    QCOMPARE(s_log, created);
}

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(tst_WindowTracking)
#include "tst_WindowTracking.moc"
