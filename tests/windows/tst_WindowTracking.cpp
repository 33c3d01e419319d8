#include "tests/windows/DesktopFixture.h"

#include <QtTest>

#include <algorithm>

// The periodic steps that keep a plug-in window with its browser window.
class tst_WindowTracking : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void overlayFollowsBrowserMove();
    void overlayFollowSkipsUnmovedBrowser();
    void embeddedSettlesOnSixthStillTick();
    void embeddedSettleUsesRenderChildOffset();
    void overlayReturnsAboveBrowserAndLeavesForeground();
    void overlayWithBrowserInForegroundStaysInPlace();
    void nullForegroundIsOnlyLogged();
    void topmostWhileBrowserFullScreen();
    void updateParentWnd_movesToForegroundWindow();
    void browserDestroyed_hidesThenUpdateParentWndRestores();
    void showWnd_embeddedDropsBrowserTopmost();
    void timersDriveTheSteps();
    void ticksAreQuietByDefault();

private:
    static QStringList s_log;
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message) { s_log << message; }
    QtMessageHandler m_previousHandler = nullptr;
};

QStringList tst_WindowTracking::s_log;

namespace
{

std::size_t zIndex(const std::vector<Native::Hwnd>& order, Native::Hwnd hwnd)
{
    return std::size_t(std::find(order.begin(), order.end(), hwnd) - order.begin());
}

} // namespace

void tst_WindowTracking::init()
{
    s_log.clear();
    m_previousHandler = qInstallMessageHandler(&tst_WindowTracking::collect);
    // The steps are told apart by their log lines, which are off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("localservice.windows.tracking.debug=true"));
}

void tst_WindowTracking::cleanup()
{
    qInstallMessageHandler(m_previousHandler);
    QLoggingCategory::setFilterRules(QString());
}

void tst_WindowTracking::overlayFollowsBrowserMove()
{
    DesktopFixture fixture;
    fixture.create({{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"embed", false}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();

    fixture.desktop.moveWindow(fixture.browser, NativeRect{400, 300, 1600, 1100});
    fixture.manager()->followBrowsers();

    QCOMPARE(fixture.screenRect(native), (NativeRect{410, 320, 810, 620}));
    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    QCOMPARE(zIndex(order, native) + 1, zIndex(order, fixture.browser));
}

void tst_WindowTracking::overlayFollowSkipsUnmovedBrowser()
{
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    fixture.manager()->followBrowsers();
    fixture.desktop.clearCallLog();
    s_log.clear();

    fixture.manager()->followBrowsers();
    fixture.manager()->followBrowsers();

    QVERIFY(fixture.desktop.callLog().empty());
    QVERIFY(!s_log.contains("repairPartWindow"));
    QVERIFY(s_log.filter("rcParentClient").isEmpty());
}

void tst_WindowTracking::embeddedSettlesOnSixthStillTick()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControlManager* manager = fixture.manager();
    // The first tick records where the browser is; it counts as a move from nowhere.
    for (int i = 0; i < 7; ++i) {
        manager->trackBrowsers();
    }
    QVERIFY(!inspect(fixture.window()).isBrowserMoving());
    s_log.clear();

    for (int step = 1; step <= 3; ++step) {
        fixture.desktop.moveWindow(fixture.browser, NativeRect{100 + 10 * step, 50, 1300 + 10 * step, 850});
        manager->trackBrowsers();
        QVERIFY(inspect(fixture.window()).isBrowserMoving());
    }
    for (int still = 1; still <= 5; ++still) {
        manager->trackBrowsers();
    }
    QCOMPARE(s_log.count("checkBrowserMove"), 0);
    QVERIFY(inspect(fixture.window()).isBrowserMoving());

    manager->trackBrowsers();
    QCOMPARE(s_log.count("checkBrowserMove"), 1);
    QVERIFY(!inspect(fixture.window()).isBrowserMoving());

    manager->trackBrowsers();
    manager->trackBrowsers();
    QCOMPARE(s_log.count("checkBrowserMove"), 1);
    QCOMPARE(fixture.desktop.localRect(inspect(fixture.window()).nativeHandle()),
             (NativeRect{10, 20, 410, 320}));
}

void tst_WindowTracking::embeddedSettleUsesRenderChildOffset()
{
    DesktopFixture fixture;
    fixture.desktop.createChild(fixture.browser, L"Chrome_RenderWidgetHostHWND",
                                NativeRect{0, 100, 1200, 800});
    fixture.create({{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"className", "Chrome"}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    QCOMPARE(fixture.desktop.localRect(native), (NativeRect{10, 120, 410, 420}));
    // Someone else moves the plug-in; the settle step puts it back.
    fixture.desktop.setWindowPos(native, 0, 0, 0, 50, 50, Native::SwpNoZOrder);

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

    fixture.manager()->trackBrowsers();

    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    QVERIFY(zIndex(order, editor) < zIndex(order, native));
    QCOMPARE(zIndex(order, native) + 1, zIndex(order, fixture.browser));
    QCOMPARE(fixture.desktop.getForegroundWindow(), editor);
    QVERIFY(s_log.contains("Set Browser Prev"));
}

void tst_WindowTracking::overlayWithBrowserInForegroundStaysInPlace()
{
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    fixture.manager()->trackBrowsers();
    s_log.clear();

    fixture.manager()->trackBrowsers();

    QVERIFY(!s_log.contains("Set Browser Prev"));
    QVERIFY(!s_log.contains("m_bEmbed false"));
    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    QCOMPARE(zIndex(order, inspect(fixture.window()).nativeHandle()) + 1, zIndex(order, fixture.browser));
}

void tst_WindowTracking::nullForegroundIsOnlyLogged()
{
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    const Native::Hwnd editor =
        fixture.desktop.createTopLevel(L"Editor", L"Notepad", NativeRect{0, 0, 500, 500});
    fixture.desktop.activate(fixture.browser);
    fixture.desktop.activate(editor);
    fixture.desktop.showWindow(editor, Native::SwHide); // a hidden foreground window leaves none
    QCOMPARE(fixture.desktop.getForegroundWindow(), Native::Hwnd(0));
    fixture.desktop.clearCallLog();

    fixture.manager()->trackBrowsers();

    QVERIFY(s_log.contains("GetForegroundWindow=NULL"));
    QCOMPARE(fixture.desktop.getForegroundWindow(), Native::Hwnd(0));
    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    QCOMPARE(zIndex(order, inspect(fixture.window()).nativeHandle()) + 1, zIndex(order, fixture.browser));
}

void tst_WindowTracking::topmostWhileBrowserFullScreen()
{
    DesktopFixture fixture;
    fixture.desktop.moveWindow(fixture.browser, NativeRect{0, 0, 1920, 1080});
    fixture.create({{"embed", false}});
    WindowControl* window = fixture.window();
    QVERIFY(inspect(window).needTopMost());

    fixture.desktop.moveWindow(fixture.browser, NativeRect{1, 0, 1921, 1080});
    fixture.manager()->followBrowsers();

    QVERIFY(fixture.desktop.isTopMost(inspect(window).nativeHandle()));
    QVERIFY(inspect(window).isTopMostSet());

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
    fixture.desktop.createChild(other, L"Intermediate D3D Window", NativeRect{0, 0, 900, 700});
    window->attachToBrowser(QString(), QString());
    fixture.desktop.activate(other);

    fixture.manager()->updateParentWnd(DesktopFixture::command("window.updateParentWnd"));
    QCOMPARE(window->parentHwnd(), other);
    QVERIFY(inspect(window).isParentChanged());
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()), other);

    fixture.manager()->updateParentWnd(DesktopFixture::command("window.updateParentWnd"));
    QVERIFY(!inspect(window).isParentChanged());
    QVERIFY(s_log.contains("updateParentWnd m_bParentChange =  false"));
}

void tst_WindowTracking::browserDestroyed_hidesThenUpdateParentWndRestores()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControl* window = fixture.window();
    const Native::Hwnd native = inspect(window).nativeHandle();

    fixture.desktop.destroyWindow(fixture.browser);

    QVERIFY(fixture.desktop.isWindow(native));
    QCOMPARE(fixture.desktop.parentOf(native), Native::Hwnd(0));
    QVERIFY(!window->isVisible());
    QVERIFY(inspect(window).isHiddenByParent());

    const Native::Hwnd reopened =
        fixture.desktop.createTopLevel(L"Reopened " + DesktopFixture::uuid().toStdWString(),
                                       L"Chrome_WidgetWin_1", NativeRect{0, 0, 900, 700});
    fixture.desktop.activate(reopened);
    fixture.manager()->updateParentWnd(DesktopFixture::command("window.updateParentWnd"));

    QCOMPARE(fixture.desktop.parentOf(native), reopened);
    QVERIFY(window->isVisible());
    QVERIFY(!inspect(window).isHiddenByParent());
    QVERIFY(fixture.desktop.isWindowVisible(native));
}

void tst_WindowTracking::showWnd_embeddedDropsBrowserTopmost()
{
    DesktopFixture fixture;
    fixture.create();
    fixture.desktop.setWindowPos(fixture.browser, Native::HwndTopMost, 0, 0, 0, 0,
                                 Native::SwpNoMove | Native::SwpNoSize);
    QVERIFY(fixture.desktop.isTopMost(fixture.browser));

    fixture.manager()->showWnd(DesktopFixture::command("window.showWnd"));

    QVERIFY(!fixture.desktop.isTopMost(fixture.browser));
    QVERIFY(s_log.contains(DesktopFixture::uuid() + " Browser Activate"));
}

void tst_WindowTracking::timersDriveTheSteps()
{
    DesktopFixture fixture;
    fixture.create({{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"embed", false}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    fixture.manager()->setTimerIntervals(1, 1);

    fixture.desktop.moveWindow(fixture.browser, NativeRect{400, 300, 1600, 1100});

    QTRY_COMPARE(fixture.screenRect(native), (NativeRect{410, 320, 810, 620}));
    fixture.manager()->setTimerIntervals(0, 0);
}

// A moving browser and a page that keeps placing its window write nothing with the default rules.
void tst_WindowTracking::ticksAreQuietByDefault()
{
    QLoggingCategory::setFilterRules(QString());
    DesktopFixture fixture;
    fixture.create({{"embed", false}});
    DesktopFixture embedded;
    embedded.create();
    const QStringList created = s_log;
    for (int step = 0; step < 10; ++step) {
        fixture.desktop.moveWindow(fixture.browser, NativeRect{100 + step, 50, 1300 + step, 850});
        fixture.manager()->followBrowsers();
        fixture.manager()->trackBrowsers();
        embedded.desktop.moveWindow(embedded.browser, NativeRect{100 + step, 50, 1300 + step, 850});
        embedded.manager()->trackBrowsers();
    }
    for (int still = 0; still < 8; ++still)
        embedded.manager()->trackBrowsers();
    QCOMPARE(s_log, created);
}

QTEST_MAIN(tst_WindowTracking)
#include "tst_WindowTracking.moc"
