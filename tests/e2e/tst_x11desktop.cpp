/*
 * End-to-end tests of X11Desktop, the backend that answers Win32-style window, region and monitor
 * calls from an X server, run against a private Xvfb session that lives for the whole test case.
 * Each test gets three fresh connections: one plays the browser whose windows are found and
 * hosted, one plays the toolkit that makes the service's own windows, and one is the X11Desktop
 * under test. Results are mostly read back through the test clients, which query the server apart
 * from X11Desktop. Slots run in declaration order, so the tests without a window manager come
 * first and the openbox tests, which start it through startWindowManager, come last.
 */
#include "X11TestClient.h"
#include "XvfbSession.h"
#include "native/X11Atoms.h"
#include "native/X11Connection.h"
#include "native/X11Desktop.h"
#include "native/X11ErrorTrap.h"
#include "native/X11PropertyReader.h"

#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

using Hwnd = Native::Hwnd;
using Hrgn = Native::Hrgn;
using Hmonitor = Native::Hmonitor;

namespace
{

// A braced id placed in window titles, so long titles mixing accented text and punctuation are
// checked to come back whole.
const QString kUuid = QStringLiteral("{6c1c5a43-0d3c-4c0e-9d7a-3b1f0a8e2f11}");

// Requests an error trap test makes, in order: a request with a reply or without one, on a window that is
// there or on one that is gone.
enum class TrapStep { GoodReply, FailingReply, GoodNoReply, FailingNoReply };

// Sends one request on display. GetWindowAttributes waits for a reply, so its error is known as
// soon as it returns; XMoveWindow has no reply, so its error only arrives later. Failing steps aim
// at gone, a destroyed window, so the server answers them with an error.
void makeRequest(Display* display, TrapStep step, unsigned long good, unsigned long gone)
{
    const bool fails = step == TrapStep::FailingReply || step == TrapStep::FailingNoReply;
    // Only the window id differs between the good and the failing form of each kind of request.
    const unsigned long window = fails ? gone : good;
    if (step == TrapStep::GoodReply || step == TrapStep::FailingReply) {
        XWindowAttributes attributes;
        // The attributes are not used; the call is there for its round trip and its possible
        // error.
        XGetWindowAttributes(display, window, &attributes);
    } else {
        // The position does not matter; any reply-less request on the window would do.
        XMoveWindow(display, window, 1, 1);
    }
}

// True when any rectangle of shape contains the pixel (x, y); an empty shape contains nothing.
// QRect::contains counts pixels, so a rectangle at (0, 0) of width 400 holds x from 0 to 399.
bool shapeContains(const QVector<QRect>& shape, int x, int y)
{
    for (const QRect& r : shape) {
        if (r.contains(x, y)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Lets TrapStep be stored in QVariant, which the QVector<TrapStep> columns of the error trap data
// table need.
Q_DECLARE_METATYPE(TrapStep)

// The X11 backend against a private Xvfb: first bare, then under openbox.
class TestX11Desktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enumeratesTopLevelWindowsTopmostFirst();
    void readsTitlesAndClasses_data();
    void readsTitlesAndClasses();
    void findsWindowsButNoWindowsShell();
    void walksChildrenInStackingOrder();
    void reparentsKeepingPositionNumbers();
    void restacksSiblings();
    void shapesWindowWithRegions();
    void keepsZeroSizedWindowInvisible();
    void answersNotThereForWin32OnlyParts();
    void reportsMonitors();
    void survivesVanishedWindows();
    void runsDestroyHandlerWhenHostIsWithdrawn();
    void reportsOwnWindowDestroyedWithItsHost();
    void eventLoopDeliversWithdrawal();
    void trapsErrorsAskingTheServerOnlyWhenNeeded_data();
    void trapsErrorsAskingTheServerOnlyWhenNeeded();
    void readsPropertiesOnlyOfTheirKind();
    void givesUpOnWindowManagerThatNeverTakesTheWindow();

    void windowManagerClientsAreTopLevel();
    void windowManagerForegroundAndTopmost();
    void windowManagerRestacksDirectlyAboveBrowser();
    void windowManagerWithdrawalDetachesOwnWindow();
    void windowManagerLetsGoBeforeEmbedding();
    void windowManagerHasTakenShownWindowOnReturn();

private:
    void startWindowManager();
    // The window manager's clients, bottom first.
    QVector<unsigned long> stacking() const;

    // Made once in initTestCase and shared by every test; the three members below are made in init
    // and dropped in cleanup for each test.
    std::unique_ptr<XvfbSession> m_session;
    std::unique_ptr<X11TestClient> m_browser;
    std::unique_ptr<X11TestClient> m_toolkit;
    std::unique_ptr<X11Desktop> m_desktop;
};

void TestX11Desktop::initTestCase()
{
    // With no Xvfb the whole test case is skipped, not failed.
    if (!XvfbSession::isInstalled()) {
        QSKIP("Xvfb is not installed (tools/deps.sh installs it)");
    }
    m_session = std::make_unique<XvfbSession>();
    // A server that did not come up fails here with the session's own error text.
    QVERIFY2(m_session->isRunning(), qPrintable(m_session->errorString()));
}

void TestX11Desktop::init()
{
    // The browser and the toolkit (the connection that makes our own windows) are separate clients, as
    // in the service.
    m_browser = std::make_unique<X11TestClient>(m_session->display());
    m_toolkit = std::make_unique<X11TestClient>(m_session->display());
    // A third connection to the same display; open returns null on failure, which the checks below
    // catch.
    m_desktop = X11Desktop::open(m_session->display().toLocal8Bit().constData());
    QVERIFY(m_browser->isOpen());
    QVERIFY(m_toolkit->isOpen());
    QVERIFY(m_desktop);
}

void TestX11Desktop::cleanup()
{
    // Closing a connection makes the server destroy the windows that client made, so each test
    // starts on a screen with none of the previous test's windows.
    m_desktop.reset();
    m_toolkit.reset();
    m_browser.reset();
}

void TestX11Desktop::startWindowManager()
{
    // Skips the calling test when the session is down or openbox is missing.
    if (!m_session->isRunning() || !XvfbSession::windowManagerInstalled()) {
        QSKIP("openbox is not installed (tools/deps.sh installs it)");
    }
    QVERIFY2(m_session->startWindowManager(), qPrintable(m_session->errorString()));
    // The window manager needs time to take over the root, so this polls until the desktop sees
    // it.
    QTRY_VERIFY(m_desktop->hasWindowManager());
}

QVector<unsigned long> TestX11Desktop::stacking() const
{
    // Read through the browser connection, so the order is the one the window manager publishes
    // rather than X11Desktop's own view.
    return m_browser->windowListProperty(m_browser->root(), "_NET_CLIENT_LIST_STACKING");
}

void TestX11Desktop::enumeratesTopLevelWindowsTopmostFirst()
{
    // New top-level windows stack above older ones, so creation order here is the stacking order
    // from bottom to top.
    const Hwnd bottom = m_browser->createTopLevel("bottom", "Test", QRect(0, 0, 100, 100));
    const Hwnd hidden = m_browser->createTopLevel("hidden", "Test", QRect(0, 0, 100, 100), false);
    const Hwnd middle = m_browser->createTopLevel("middle", "Test", QRect(0, 0, 100, 100));
    const Hwnd inputOnly = m_browser->createChild(m_browser->root(), QRect(0, 0, 10, 10), true, true);
    const Hwnd top = m_browser->createTopLevel("top", "Test", QRect(0, 0, 100, 100));

    std::vector<Hwnd> seen;
    m_desktop->enumWindows([&](Hwnd hwnd) {
        seen.push_back(hwnd);
        return true;
    });
    // Only bottom, middle and top are reported, topmost first.
    QCOMPARE(seen, (std::vector<Hwnd>{top, middle, bottom}));
    QVERIFY(std::find(seen.begin(), seen.end(), hidden) == seen.end());
    QVERIFY(std::find(seen.begin(), seen.end(), inputOnly) == seen.end());

    // Returning false from the callback stops the walk, so only the topmost window is seen.
    std::vector<Hwnd> first;
    m_desktop->enumWindows([&](Hwnd hwnd) {
        first.push_back(hwnd);
        return false;
    });
    QCOMPARE(first, std::vector<Hwnd>{top});
}

void TestX11Desktop::readsTitlesAndClasses_data()
{
    // title is the text set on the window, netName whether a UTF-8 _NET_WM_NAME is set, maxCount
    // the buffer size in characters, expected what getWindowText must return.
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("netName");
    QTest::addColumn<int>("maxCount");
    QTest::addColumn<QString>("expected");

    // The dash in this title has no Latin-1 form, so it is only used where the UTF-8 name is set.
    const QString page = QStringLiteral("Caméra ") + kUuid + QStringLiteral(" – Chromium");
    QTest::newRow("utf-8 name") << page << true << 260 << page;
    QTest::newRow("latin-1 WM_NAME only")
        << QStringLiteral("Vidéo ") + kUuid << false << 260 << QStringLiteral("Vidéo ") + kUuid;
    // A buffer of 4 keeps one place for the terminator, so "abcdef" comes back as "abc"; a buffer
    // of 0 gives nothing at all.
    QTest::newRow("cut to the buffer") << QStringLiteral("abcdef") << true << 4 << QStringLiteral("abc");
    QTest::newRow("no buffer") << QStringLiteral("abcdef") << true << 0 << QString();
}

void TestX11Desktop::readsTitlesAndClasses()
{
    QFETCH(QString, title);
    QFETCH(bool, netName);
    QFETCH(int, maxCount);
    QFETCH(QString, expected);

    const Hwnd window = m_browser->createTopLevel(title, "Chromium", QRect(0, 0, 50, 50), true, netName);
    QCOMPARE(QString::fromStdWString(m_desktop->getWindowText(window, maxCount)), expected);
    QCOMPARE(QString::fromStdWString(m_desktop->getClassName(window, 260)), QStringLiteral("Chromium"));
    // The class name follows the same buffer rule: 4 places give "Chr".
    QCOMPARE(QString::fromStdWString(m_desktop->getClassName(window, 4)), QStringLiteral("Chr"));
}

void TestX11Desktop::findsWindowsButNoWindowsShell()
{
    m_browser->createTopLevel("other", "Chromium", QRect(0, 0, 50, 50));
    const Hwnd page = m_browser->createTopLevel("page", "Chromium", QRect(0, 0, 50, 50));
    const Hwnd tray = m_browser->createTopLevel("tray", "Shell_TrayWnd", QRect(0, 0, 50, 50));
    const Hwnd button = m_browser->createTopLevel("start", "Button", QRect(0, 0, 50, 50));
    Q_UNUSED(tray);
    Q_UNUSED(button);

    // The class is matched without regard to case, and with two Chromium windows the title picks
    // the right one.
    QCOMPARE(m_desktop->findWindow(L"chromium", L"page"), page);
    // A null class matches any class.
    QCOMPARE(m_desktop->findWindow(nullptr, L"page"), page);
    QCOMPARE(m_desktop->findWindow(L"Chromium", L"missing"), Hwnd(0));
    // The Windows taskbars are never there, whatever an X client calls its class.
    QCOMPARE(m_desktop->findWindow(L"Shell_TrayWnd", nullptr), Hwnd(0));
    QCOMPARE(m_desktop->findWindow(L"Button", nullptr), Hwnd(0));
}

void TestX11Desktop::walksChildrenInStackingOrder()
{
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(10, 10, 300, 200));
    // lower is made first, so it ends up below upper; the input-only child made between them is
    // left out of the walk.
    const Hwnd lower = m_browser->createChild(browser, QRect(0, 0, 10, 10));
    m_browser->createChild(browser, QRect(0, 0, 10, 10), true, true);
    const Hwnd upper = m_browser->createChild(browser, QRect(0, 0, 10, 10), false);

    // The first child is the topmost, and the walk goes down through the siblings to 0 after the
    // last one.
    QCOMPARE(m_desktop->getWindow(browser, Native::GwChild), upper);
    QCOMPARE(m_desktop->getWindow(upper, Native::GwHwndNext), lower);
    QCOMPARE(m_desktop->getWindow(lower, Native::GwHwndNext), Hwnd(0));
    QCOMPARE(m_desktop->getWindow(lower, Native::GwHwndPrev), upper);
    QCOMPARE(m_desktop->getParent(lower), browser);
    // A top-level window reports 0 as its parent, not the root.
    QCOMPARE(m_desktop->getParent(browser), Hwnd(0));
    QVERIFY(m_desktop->isWindowVisible(lower));
    // The unmapped upper still counts as a sibling in the walk but is not visible.
    QVERIFY(!m_desktop->isWindowVisible(upper));
}

void TestX11Desktop::reparentsKeepingPositionNumbers()
{
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(100, 50, 400, 300));
    // Created unmapped by the toolkit at (20, 30), 80 by 60.
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(20, 30, 80, 60), false);
    // Adopting hands back the same handle.
    QCOMPARE(m_desktop->adoptOwnWindow(own, NativeWindowSpec{}), own);

    // setParent returns the old parent, which is 0 for a top-level window.
    QCOMPARE(m_desktop->setParent(own, browser), Hwnd(0));
    QCOMPARE(m_browser->parentOf(own), browser);
    QCOMPARE(m_desktop->getParent(own), browser);
    NativeRect rect;
    QVERIFY(m_desktop->getWindowRect(own, &rect));
    // The coordinates (20, 30) are kept and now count from the browser at (100, 50): left 100 + 20
    // = 120, top 50 + 30 = 80, right 120 + 80 = 200, bottom 80 + 60 = 140.
    QCOMPARE(rect, (NativeRect{120, 80, 200, 140}));
    NativePoint point{5, 7};
    QVERIFY(m_desktop->clientToScreen(own, &point));
    // Client point (5, 7) becomes (120 + 5, 80 + 7) on screen.
    QCOMPARE(point, (NativePoint{125, 87}));
    QVERIFY(m_desktop->getClientRect(own, &rect));
    QCOMPARE(rect, (NativeRect{0, 0, 80, 60}));
    // While it sits in another window the style reports WsChild.
    QVERIFY(m_desktop->getWindowLong(own, Native::GwlStyle) & Native::WsChild);

    // Back to the root the old parent, browser, is returned, and (20, 30) again counts from the
    // screen, giving right 100 and bottom 90.
    QCOMPARE(m_desktop->setParent(own, 0), browser);
    QCOMPARE(m_browser->parentOf(own), m_browser->root());
    QVERIFY(m_desktop->getWindowRect(own, &rect));
    QCOMPARE(rect, (NativeRect{20, 30, 100, 90}));
    QVERIFY(!(m_desktop->getWindowLong(own, Native::GwlStyle) & Native::WsChild));
}

void TestX11Desktop::restacksSiblings()
{
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(0, 0, 400, 300));
    const Hwnd a = m_browser->createChild(browser, QRect(0, 0, 10, 10));
    const Hwnd b = m_browser->createChild(browser, QRect(0, 0, 10, 10));
    const Hwnd c = m_browser->createChild(browser, QRect(0, 0, 10, 10));
    const unsigned keep = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    // children lists the server's order, bottom first; reversed it reads topmost first, as the
    // expected lists below do.
    auto order = [&] {
        QVector<unsigned long> list = m_browser->children(browser);
        std::reverse(list.begin(), list.end());
        return list;
    };

    // Initially c, b, a from the top. Inserting c after a puts it directly below a, leaving b, a,
    // c.
    QVERIFY(m_desktop->setWindowPos(c, a, 0, 0, 0, 0, keep));
    QCOMPARE(order(), (QVector<unsigned long>{b, a, c}));
    QVERIFY(m_desktop->setWindowPos(c, Native::HwndTop, 0, 0, 0, 0, keep));
    QCOMPARE(order(), (QVector<unsigned long>{c, b, a}));
    QVERIFY(m_desktop->setWindowPos(c, Native::HwndBottom, 0, 0, 0, 0, keep));
    QCOMPARE(order(), (QVector<unsigned long>{b, a, c}));
    // Only a sibling can be the insert-after window.
    QVERIFY(!m_desktop->setWindowPos(c, browser, 0, 0, 0, 0, keep));
    QCOMPARE(order(), (QVector<unsigned long>{b, a, c}));

    // With SwpNoZOrder the insert-after window is ignored and only x, y, width and height apply.
    QVERIFY(m_desktop->setWindowPos(a, 0, 5, 6, 70, 40, Native::SwpNoZOrder));
    QCOMPARE(m_browser->geometry(a), QRect(5, 6, 70, 40));
    // Hide and show flags with everything else kept only unmap and map the window.
    QVERIFY(m_desktop->setWindowPos(a, 0, 0, 0, 0, 0, keep | Native::SwpHideWindow));
    QVERIFY(!m_browser->isViewable(a));
    QVERIFY(m_desktop->setWindowPos(a, 0, 0, 0, 0, 0, keep | Native::SwpShowWindow));
    QVERIFY(m_browser->isViewable(a));
}

void TestX11Desktop::shapesWindowWithRegions()
{
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(0, 0, 400, 300));
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    const Hrgn scratch = m_desktop->createRectRgn(0, 0, 0, 0);
    // A window with no region reads back as RgnError, and scratch is left as it was.
    QCOMPARE(m_desktop->getWindowRgn(own, scratch), Native::RgnError);

    // A hole with rounded corners.
    const Hrgn window = m_desktop->createRectRgn(0, 0, 400, 300);
    // The 100 by 50 hole at (10, 10) has corners rounded with 20 by 20 ellipses.
    const Hrgn hole = m_desktop->createRoundRectRgn(10, 10, 110, 60, 20, 20);
    // Taking the hole out of the full rectangle leaves more than one rectangle, hence
    // ComplexRegion.
    QCOMPARE(m_desktop->combineRgn(window, window, hole, Native::RgnDiff), Native::ComplexRegion);
    QCOMPARE(m_desktop->setWindowRgn(own, window, true), 1);
    // After setWindowRgn succeeds the window owns the region, so the caller can no longer delete
    // it.
    QVERIFY(!m_desktop->deleteObject(window)); // the window owns it now
    QVERIFY(m_browser->isShaped(own));
    const QVector<QRect> shape = m_browser->shape(own);
    QVERIFY(!shapeContains(shape, 50, 30));
    // (10, 10) is the hole's corner pixel, cut off by the rounding, so it stays part of the window
    // while (20, 20) inside the curve does not.
    QVERIFY(shapeContains(shape, 10, 10)); // rounded corner of the hole stays
    QVERIFY(!shapeContains(shape, 20, 20));
    QVERIFY(shapeContains(shape, 200, 200));

    // Reading it back and repairing the hole.
    QCOMPARE(m_desktop->getWindowRgn(own, scratch), Native::ComplexRegion);
    // Putting the hole back gives the full 400 by 300 rectangle again, a SimpleRegion, and the
    // server then holds one rectangle.
    QCOMPARE(m_desktop->combineRgn(scratch, scratch, hole, Native::RgnOr), Native::SimpleRegion);
    QCOMPARE(m_desktop->setWindowRgn(own, scratch, true), 1);
    QCOMPARE(m_browser->shape(own), QVector<QRect>{QRect(0, 0, 400, 300)});

    // A null region removes the shape altogether.
    QCOMPARE(m_desktop->setWindowRgn(own, 0, true), 1);
    QVERIFY(!m_browser->isShaped(own));
    QVERIFY(m_desktop->deleteObject(hole));
    // A region can be deleted once; the second delete fails, and a deleted region used as the
    // target makes combineRgn return RgnError.
    QVERIFY(!m_desktop->deleteObject(hole));
    QCOMPARE(m_desktop->combineRgn(hole, scratch, scratch, Native::RgnOr), Native::RgnError);
}

void TestX11Desktop::keepsZeroSizedWindowInvisible()
{
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(30, 40, 200, 100));
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    // A 50 by 50 region kept for the window while its size changes.
    const Hrgn cut = m_desktop->createRectRgn(0, 0, 50, 50);
    QCOMPARE(m_desktop->setWindowRgn(own, cut, true), 1);

    // Without SwpNoMove or SwpNoSize this moves the window to (0, 0) at zero size. X has no
    // zero-sized windows, so the desktop shows it with an empty shape instead, and reports the
    // zero rectangle it was asked for.
    QVERIFY(m_desktop->setWindowPos(own, Native::HwndTopMost, 0, 0, 0, 0, Native::SwpShowWindow));
    QVERIFY(m_browser->isShaped(own));
    QVERIFY(m_browser->shape(own).isEmpty());
    NativeRect rect;
    QVERIFY(m_desktop->getWindowRect(own, &rect));
    QCOMPARE(rect, (NativeRect{0, 0, 0, 0}));

    // The toolkit gives it a real size again: the window's own region comes back.
    m_toolkit->move(own, 30, 40);
    XResizeWindow(m_toolkit->display(), own, 200, 100);
    m_toolkit->sync();
    m_desktop->syncOwnWindowGeometry(own, 30, 40, 200, 100);
    // With a real size again the stored 50 by 50 region is applied once more, not the empty one.
    QCOMPARE(m_browser->shape(own), QVector<QRect>{QRect(0, 0, 50, 50)});
    QVERIFY(m_desktop->getWindowRect(own, &rect));
    // Right and bottom come from (30, 40) plus 200 by 100.
    QCOMPARE(rect, (NativeRect{30, 40, 230, 140}));
}

void TestX11Desktop::answersNotThereForWin32OnlyParts()
{
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(0, 0, 100, 100));
    const Hwnd child = m_browser->createChild(browser, QRect(0, 0, 10, 10));
    const std::uint32_t style = m_desktop->getWindowLong(child, Native::GwlStyle);
    // setWindowLong returns the old style, but the clip-siblings bit does not stick, as the next
    // check shows.
    QCOMPARE(m_desktop->setWindowLong(child, Native::GwlStyle, style | Native::WsClipSiblings), style);
    QCOMPARE(m_desktop->getWindowLong(child, Native::GwlStyle), style);
    QVERIFY(!(m_desktop->getWindowLong(browser, Native::GwlExStyle) & Native::WsExNoRedirectionBitmap));
    // 42 is there to show the call writes the process id rather than leaving it alone.
    std::uint32_t process = 42;
    QCOMPARE(m_desktop->getWindowThreadProcessId(browser, &process), std::uint32_t(0));
    QCOMPARE(process, std::uint32_t(0));
    // Thread input cannot be attached, so the call reports failure.
    QVERIFY(!m_desktop->attachThreadInput(m_desktop->getCurrentThreadId(), 0, true));
}

void TestX11Desktop::reportsMonitors()
{
    const Hwnd inside = m_browser->createTopLevel("inside", "Test", QRect(100, 100, 200, 200));
    // x = 5000 lies past the right edge of the 1280 by 800 screen, so this window is on no
    // monitor.
    const Hwnd outside = m_browser->createTopLevel("outside", "Test", QRect(5000, 100, 200, 200));

    const Hmonitor monitor = m_desktop->monitorFromWindow(inside, Native::MonitorDefaultToNearest);
    NativeMonitorInfo info;
    QVERIFY(m_desktop->getMonitorInfo(monitor, &info));
    // The single monitor covers the whole screen and is flagged as primary.
    QCOMPARE(info.rcMonitor, (NativeRect{0, 0, 1280, 800}));
    QCOMPARE(info.flags, Native::MonitorInfoFPrimary);
    // MonitorDefaultToNull gives 0 for a window off every monitor; MonitorDefaultToNearest gives
    // the one monitor there is.
    QCOMPARE(m_desktop->monitorFromWindow(outside, Native::MonitorDefaultToNull), Hmonitor(0));
    QCOMPARE(m_desktop->monitorFromWindow(outside, Native::MonitorDefaultToNearest), monitor);
    // Handle 0 is no monitor, so there is no information to fill in.
    QVERIFY(!m_desktop->getMonitorInfo(0, &info));
}

void TestX11Desktop::survivesVanishedWindows()
{
    const Hwnd gone = m_browser->createTopLevel("gone", "Test", QRect(0, 0, 100, 100));
    const Hrgn region = m_desktop->createRectRgn(0, 0, 10, 10);
    m_browser->destroy(gone);

    NativeRect rect;
    NativePoint point;
    // Each call on the destroyed window fails and reports nothing, rather than stopping the test
    // with an X error.
    QVERIFY(!m_desktop->isWindow(gone));
    QVERIFY(!m_desktop->getWindowRect(gone, &rect));
    QVERIFY(!m_desktop->clientToScreen(gone, &point));
    QCOMPARE(m_desktop->setParent(gone, 0), Hwnd(0));
    QVERIFY(!m_desktop->setWindowPos(gone, Native::HwndTop, 0, 0, 10, 10, 0));
    QVERIFY(!m_desktop->showWindow(gone, Native::SwShow));
    // setWindowRgn returns 0 and does not take the region, so the next delete succeeds.
    QCOMPARE(m_desktop->setWindowRgn(gone, region, true), 0);
    QVERIFY(m_desktop->deleteObject(region)); // still the caller's
    QVERIFY(m_desktop->getWindowText(gone, 260).empty());
    QCOMPARE(m_desktop->getWindow(gone, Native::GwChild), Hwnd(0));
    QCOMPARE(m_desktop->getParent(gone), Hwnd(0));

    // A window that vanishes between the check and the call.
    const Hwnd child = m_browser->createChild(m_browser->root(), QRect(0, 0, 10, 10));
    const unsigned long before = m_desktop->errorCount();
    const Hwnd parent = m_browser->createTopLevel("parent", "Test", QRect(0, 0, 100, 100));
    XDestroyWindow(m_browser->display(), child);
    // XFlush sends the destroy without waiting, so whether the desktop's request meets the error
    // depends on timing. What matters is that its connection still works afterwards, shown by
    // isWindow on parent.
    XFlush(m_browser->display());
    m_desktop->setParent(child, parent);
    QVERIFY(m_desktop->errorCount() >= before);
    QVERIFY(m_desktop->isWindow(parent));
}

void TestX11Desktop::runsDestroyHandlerWhenHostIsWithdrawn()
{
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(100, 50, 400, 300));
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(10, 10, 80, 60));
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    QList<Hwnd> called;
    // The handler detaches and hides the window, as a host going away calls for.
    m_desktop->setOwnWindowDestroyHandler(own, [&](Hwnd hwnd) {
        called.append(hwnd);
        m_desktop->setParent(hwnd, 0);
        m_desktop->showWindow(hwnd, Native::SwHide);
    });
    m_desktop->setParent(own, browser);

    // Some other top-level window going away concerns nobody.
    const Hwnd other = m_browser->createTopLevel("other", "Chromium", QRect(0, 0, 10, 10));
    m_browser->unmap(other);
    // processEvents is what reads the desktop's queued events and runs the handlers.
    m_desktop->processEvents();
    QVERIFY(called.isEmpty());

    // Unmapping the host is enough to call the handler, once, with the hosted window.
    m_browser->unmap(browser);
    m_desktop->processEvents();
    QCOMPARE(called, QList<Hwnd>{own});
    // By now the handler has moved own back to the root, so destroying the browser neither calls
    // it again nor takes own along.
    m_browser->destroy(browser);
    m_desktop->processEvents();
    QCOMPARE(called, QList<Hwnd>{own});
    QVERIFY(m_desktop->isWindow(own));
    QCOMPARE(m_browser->parentOf(own), m_browser->root());
    QVERIFY(!m_browser->isViewable(own));
}

void TestX11Desktop::reportsOwnWindowDestroyedWithItsHost()
{
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(100, 50, 400, 300));
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(10, 10, 80, 60));
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    int called = 0;
    m_desktop->setOwnWindowDestroyHandler(own, [&](Hwnd hwnd) {
        ++called;
        // Destroying a window destroys its children too, so own is already gone and setParent has
        // no old parent to return.
        QCOMPARE(m_desktop->setParent(hwnd, 0), Hwnd(0));
    });
    m_desktop->setParent(own, browser);

    // Gone without warning (a crashed browser).
    m_browser->destroy(browser);
    m_desktop->processEvents();
    QCOMPARE(called, 1);
    QVERIFY(!m_desktop->isWindow(own));
    QVERIFY(!m_desktop->setWindowPos(own, Native::HwndTop, 0, 0, 10, 10, Native::SwpShowWindow));
    // Lets the desktop drop what it keeps for a handle whose window no longer exists.
    m_desktop->releaseOwnWindow(own);
}

void TestX11Desktop::eventLoopDeliversWithdrawal()
{
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(100, 50, 400, 300));
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(10, 10, 80, 60));
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    bool called = false;
    m_desktop->setOwnWindowDestroyHandler(own, [&](Hwnd) { called = true; });
    m_desktop->setParent(own, browser);

    m_browser->unmap(browser);
    // Events read along with a reply are handled too, before the loop sleeps.
    m_desktop->isWindow(browser);
    QTRY_VERIFY(called);
}

void TestX11Desktop::trapsErrorsAskingTheServerOnlyWhenNeeded_data()
{
    // before holds requests made before the trap exists, inside those made while it is active; ok
    // is the expected trap.ok(), asksServer whether ok() must make a round trip to find out.
    QTest::addColumn<QVector<TrapStep>>("before");
    QTest::addColumn<QVector<TrapStep>>("inside");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("asksServer");

    using S = TrapStep;
    // A request with a reply has already brought its error back, so no round trip is needed.
    QTest::newRow("failure with a reply") << QVector<S>{} << QVector<S>{S::FailingReply} << false << false;
    // A request without a reply may still have its error on the way, so the trap has to sync.
    QTest::newRow("failure without a reply")
        << QVector<S>{} << QVector<S>{S::FailingNoReply} << false << true;
    // The later reply shows that the server has handled everything before it, so the earlier error
    // is already in.
    QTest::newRow("failure known from a later reply")
        << QVector<S>{} << QVector<S>{S::FailingNoReply, S::GoodReply} << false << false;
    QTest::newRow("success with a reply") << QVector<S>{} << QVector<S>{S::GoodReply} << true << false;
    QTest::newRow("success without a reply") << QVector<S>{} << QVector<S>{S::GoodNoReply} << true << true;
    // The error from before the trap is not counted, but the reply-less request inside it still
    // needs a sync.
    QTest::newRow("failure before the trap")
        << QVector<S>{S::FailingNoReply} << QVector<S>{S::GoodNoReply} << true << true;
    // Nothing was sent inside the trap, so there is nothing to wait for, even with an earlier
    // error possibly still on the way.
    QTest::newRow("nothing asked") << QVector<S>{S::FailingNoReply} << QVector<S>{} << true << false;
}

void TestX11Desktop::trapsErrorsAskingTheServerOnlyWhenNeeded()
{
    QFETCH(QVector<TrapStep>, before);
    QFETCH(QVector<TrapStep>, inside);
    QFETCH(bool, ok);
    QFETCH(bool, asksServer);

    // A connection of its own, so only this test's requests advance its request numbers.
    const std::unique_ptr<X11Connection> connection =
        X11Connection::open(m_session->display().toLocal8Bit().constData());
    QVERIFY(connection);
    Display* display = connection->display();
    const unsigned long good = m_browser->createTopLevel("good", "Test", QRect(0, 0, 10, 10));
    const unsigned long gone = m_browser->createTopLevel("gone", "Test", QRect(0, 0, 10, 10));
    m_browser->destroy(gone);

    for (TrapStep step : before) {
        makeRequest(display, step, good, gone);
    }
    X11ErrorTrap trap(*connection);
    for (TrapStep step : inside) {
        makeRequest(display, step, good, gone);
    }
    // NextRequest gives the number of the next request; if ok() sends anything, the number has
    // moved on by the time it is read again.
    const unsigned long nextRequest = NextRequest(display);
    QCOMPARE(trap.ok(), ok);
    // Asking the server is one more request (the one XSync makes).
    QCOMPARE(NextRequest(display) != nextRequest, asksServer);
}

void TestX11Desktop::readsPropertiesOnlyOfTheirKind()
{
    Display* display = m_browser->display();
    // Reads through the browser's connection, apart from the desktop's.
    const X11Atoms atoms(display);
    const X11PropertyReader reader(display, atoms);
    const unsigned long window = m_browser->createTopLevel("", "Test", QRect(0, 0, 10, 10), true, false);
    const Atom numbers = XInternAtom(display, "LOCALSERVICE_TEST_NUMBERS", False);
    // Xlib takes format-32 property data as an array of long, whatever the size of long.
    const long values[] = {7, 8};
    XChangeProperty(display, window, numbers, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), 2);
    // Not UTF-8 throughout: each broken sequence becomes U+FFFD.
    const char title[] = "a\xC3(b\xFF";
    XChangeProperty(display, window, atoms.netWmName, atoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), sizeof(title) - 1);
    m_browser->sync();

    // cardinalList and list with AnyPropertyType both read the two numbers, while windowList
    // refuses them because the type is CARDINAL, not WINDOW.
    QCOMPARE(reader.cardinalList(window, numbers), (std::vector<unsigned long>{7, 8}));
    QCOMPARE(reader.list(window, numbers, AnyPropertyType), (std::vector<unsigned long>{7, 8}));
    QVERIFY(reader.windowList(window, numbers).empty());
    // cardinal gives the first value, and nothing for a property of another type such as
    // UTF8_STRING.
    QCOMPARE(reader.cardinal(window, numbers), std::optional<long>(7));
    QCOMPARE(reader.cardinal(window, atoms.netWmName), std::optional<long>());
    // An unset property reads as empty.
    QVERIFY(reader.list(window, atoms.netWmPid, AnyPropertyType).empty());
    // The desktop's getWindowText shows the same replacement characters as the reader.
    QCOMPARE(reader.title(window), QStringLiteral("a\uFFFD(b\uFFFD"));
    QCOMPARE(QString::fromStdWString(m_desktop->getWindowText(window, 260)),
             QStringLiteral("a\uFFFD(b\uFFFD"));
}

void TestX11Desktop::givesUpOnWindowManagerThatNeverTakesTheWindow()
{
    // A window manager in name only: it takes every map request and answers none.
    X11TestClient fake(m_session->display());
    Display* display = fake.display();
    // A check window that points to itself and is pointed to from the root, which is how a window
    // manager announces itself through _NET_SUPPORTING_WM_CHECK.
    const Window check = XCreateSimpleWindow(display, fake.root(), 0, 0, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window window : {check, fake.root()}) {
        XChangeProperty(display, window, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
    }
    // Only one client at a time can select SubstructureRedirectMask on the root; holding it sends
    // other clients' map requests here, where nothing answers them.
    XSelectInput(display, fake.root(), SubstructureRedirectMask);
    fake.sync();
    QVERIFY(m_desktop->hasWindowManager());

    // Shortens how long the desktop waits for the window manager to act.
    m_desktop->setWindowManagerWait(std::chrono::milliseconds(50));
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(10, 10, 80, 60), false);
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    // The call comes back after the short wait, with the window still unmapped but still there.
    QVERIFY(!m_desktop->showWindow(own, Native::SwShow));
    QVERIFY(!m_browser->isViewable(own));
    QVERIFY(m_desktop->isWindow(own));

    // Removing the announcement and, when fake goes out of scope, closing its connection let later
    // tests run with no window manager.
    XDeleteProperty(display, fake.root(), checkAtom);
    fake.sync();
}

void TestX11Desktop::windowManagerClientsAreTopLevel()
{
    startWindowManager();
    const Hwnd first = m_browser->createTopLevel("first", "Chromium", QRect(100, 100, 300, 200));
    const Hwnd second = m_browser->createTopLevel("second", "Chromium", QRect(150, 150, 300, 200));
    // openbox puts each client into a frame; once second has one, both have been taken.
    QTRY_VERIFY(m_browser->parentOf(second) != m_browser->root());

    std::vector<Hwnd> seen;
    // Polls for up to 10 seconds until exactly the two client windows are listed, not their
    // frames.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 seen.clear();
                                 m_desktop->enumWindows([&](Hwnd hwnd) {
                                     seen.push_back(hwnd);
                                     return true;
                                 });
                                 return seen.size() == 2;
                             }()),
                             10000);
    // second was mapped later, so it is on top.
    QCOMPARE(seen, (std::vector<Hwnd>{second, first}));
    // Inside the window manager's frame, but top-level all the same.
    QCOMPARE(m_desktop->getParent(second), Hwnd(0));
    // GwHwndPrev from first gives the window directly above it, second.
    QCOMPARE(m_desktop->getWindow(first, Native::GwHwndPrev), second);
    NativeRect rect;
    QVERIFY(m_desktop->getWindowRect(first, &rect));
    QCOMPARE(rect.width(), 300);
    // The size is the client window's own, without the frame.
    QCOMPARE(rect.height(), 200);
}

void TestX11Desktop::windowManagerForegroundAndTopmost()
{
    startWindowManager();
    const Hwnd first = m_browser->createTopLevel("first", "Chromium", QRect(100, 100, 300, 200));
    const Hwnd second = m_browser->createTopLevel("second", "Chromium", QRect(150, 150, 300, 200));
    QTRY_VERIFY(m_browser->parentOf(second) != m_browser->root());

    // Focus goes through the window manager, so the result is polled rather than read at once.
    QVERIFY(m_desktop->setForegroundWindow(first));
    QTRY_COMPARE(m_desktop->getForegroundWindow(), first);
    QVERIFY(m_desktop->setForegroundWindow(second));
    QTRY_COMPARE(m_desktop->getForegroundWindow(), second);

    const unsigned keep = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    QVERIFY(m_desktop->setWindowPos(first, Native::HwndTopMost, 0, 0, 0, 0, keep));
    // Topmost is a request to the window manager too, so the style bit shows up only after it has
    // acted.
    QTRY_VERIFY(m_desktop->getWindowLong(first, Native::GwlExStyle) & Native::WsExTopMost);
    // GwHwndFirst gives the topmost window, whichever window it is asked from.
    QTRY_COMPARE(m_desktop->getWindow(second, Native::GwHwndFirst), first);
    QVERIFY(m_desktop->setWindowPos(first, Native::HwndNoTopMost, 0, 0, 0, 0, keep));
    QTRY_VERIFY(!(m_desktop->getWindowLong(first, Native::GwlExStyle) & Native::WsExTopMost));
}

void TestX11Desktop::windowManagerRestacksDirectlyAboveBrowser()
{
    startWindowManager();
    // The plug-in window starts below the browser, so only the restack can put it between the two.
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(120, 120, 100, 100));
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    // Lists are bottom first, so own starts below the browser and other.
    QTRY_COMPARE(stacking(), (QVector<unsigned long>{own}));
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(100, 100, 400, 300));
    QTRY_COMPARE(stacking(), (QVector<unsigned long>{own, browser}));
    const Hwnd other = m_browser->createTopLevel("other", "Editor", QRect(600, 100, 300, 200));
    QTRY_COMPARE(stacking(), (QVector<unsigned long>{own, browser, other}));

    // Insert after the window above the browser: the plug-in ends directly above the browser.
    const unsigned keep = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    // Inserting after other places own directly below other, which is directly above the browser.
    QVERIFY(m_desktop->setWindowPos(own, other, 0, 0, 0, 0, keep));
    // The window manager restacks in several steps; wait for its final order.
    QTRY_COMPARE(stacking(), (QVector<unsigned long>{browser, own, other}));
    // The desktop's own walk must match the window manager's new order.
    QTRY_VERIFY(m_desktop->getWindow(browser, Native::GwHwndPrev) == own &&
                m_desktop->getWindow(own, Native::GwHwndPrev) == other);
}

void TestX11Desktop::windowManagerWithdrawalDetachesOwnWindow()
{
    startWindowManager();
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(100, 100, 400, 300));
    // The browser is framed before own is made, so own is embedded into a managed window.
    QTRY_VERIFY(m_browser->parentOf(browser) != m_browser->root());
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(10, 10, 80, 60), false);
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    bool called = false;
    // This handler hides before detaching, the opposite order to the bare test above.
    m_desktop->setOwnWindowDestroyHandler(own, [&](Hwnd hwnd) {
        called = true;
        m_desktop->showWindow(hwnd, Native::SwHide);
        m_desktop->setParent(hwnd, 0);
    });
    m_desktop->setParent(own, browser);
    m_toolkit->map(own);
    // The window is mapped inside the browser, so withdrawing the host now has something to take
    // down.
    QTRY_VERIFY(m_browser->isViewable(own));

    m_browser->withdraw(browser);
    QTRY_VERIFY(called);
    m_browser->destroy(browser);
    // own outlives the browser because the handler moved it out first.
    QVERIFY(m_desktop->isWindow(own));
    QVERIFY(!m_browser->isViewable(own));
}

void TestX11Desktop::windowManagerLetsGoBeforeEmbedding()
{
    startWindowManager();
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(100, 100, 400, 300));
    // Created mapped, so the window manager frames own as well as the browser.
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(10, 10, 80, 60));
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    QTRY_VERIFY(m_browser->parentOf(own) != m_browser->root() &&
                m_browser->parentOf(browser) != m_browser->root());

    // A managed, mapped window taken into the browser stays there, mapped.
    QCOMPARE(m_desktop->setParent(own, browser), Hwnd(0));
    QCOMPARE(m_browser->parentOf(own), browser);
    // Gives the window manager time to act late; own must still be in the browser afterwards.
    QTest::qWait(300);
    QCOMPARE(m_browser->parentOf(own), browser);
    QTRY_VERIFY(m_browser->isViewable(own));
    QCOMPARE(m_desktop->getParent(own), browser);

    // Shown as a top-level window and taken back at once (full screen and back): the window manager's
    // late taking of the window must not pull it out of the browser again.
    QCOMPARE(m_desktop->setParent(own, 0), browser);
    QVERIFY(m_desktop->setWindowPos(own, Native::HwndTopMost, 0, 0, 0, 0, Native::SwpShowWindow));
    QCOMPARE(m_desktop->setParent(own, browser), Hwnd(0));
    QTest::qWait(300);
    QCOMPARE(m_browser->parentOf(own), browser);
}

void TestX11Desktop::windowManagerHasTakenShownWindowOnReturn()
{
    startWindowManager();
    const Hwnd browser = m_browser->createTopLevel("browser", "Chromium", QRect(100, 100, 400, 300));
    const Hwnd own = m_toolkit->createTopLevel("WindowControl", "LocalService", QRect(10, 10, 80, 60), false);
    m_desktop->adoptOwnWindow(own, NativeWindowSpec{});
    QTRY_VERIFY(m_browser->parentOf(browser) != m_browser->root());
    // The window manager's list of the windows it manages, read from the root.
    auto clients = [&] { return m_browser->windowListProperty(m_browser->root(), "_NET_CLIENT_LIST"); };
    // The calls return as soon as the window manager has acted; a loaded machine may make it slow.
    m_desktop->setWindowManagerWait(std::chrono::seconds(20));

    // Mapped and handed over: the window manager has it when the call returns.
    QVERIFY(!m_desktop->showWindow(own, Native::SwShow));
    QVERIFY(clients().contains(own));
    // Taken into the browser: the window manager has let go of it when the call returns.
    QCOMPARE(m_desktop->setParent(own, browser), Hwnd(0));
    // The same holds for letting go: once setParent returns, own is no longer a client.
    QVERIFY(!clients().contains(own));
    QCOMPARE(m_browser->parentOf(own), browser);
}

// No QGuiApplication is needed, since the tests talk to X through their own connections.
QTEST_GUILESS_MAIN(TestX11Desktop)
#include "tst_x11desktop.moc"
