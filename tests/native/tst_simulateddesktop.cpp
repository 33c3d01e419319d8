/*
 * Qt tests for SimulatedDesktop, the in-process model of the window system. They cover z-order
 * changes through setWindowPos and the topmost band, enumeration and window lookup, text
 * truncation, reparenting, parent and sibling relations, and coordinate conversion. They also
 * cover visibility, monitor lookup, region handles and who owns them, foreground and thread-input
 * handling, and the lifetime of the desktop's own adopted windows. NamedDesktop creates five named
 * top-level windows, so an expected z-order can be written and compared as a string. Each test
 * builds its own desktop, so no state passes from one test to the next.
 */
#include "native/SimulatedDesktop.h"

#include <QtTest>

#include <map>

using Native::Hwnd;

// Lets NativeRect be a column type in QTest data tables, as nearestMonitor_data uses it.
Q_DECLARE_METATYPE(NativeRect)

char* toString(const NativeRect& rect)
{
    // QTest uses these overloads to print both sides when a QCOMPARE on a rect or point fails.
    return QTest::toString(
        QString("(%1, %2, %3, %4)").arg(rect.left).arg(rect.top).arg(rect.right).arg(rect.bottom));
}

char* toString(const NativePoint& point)
{
    return QTest::toString(QString("(%1, %2)").arg(point.x).arg(point.y));
}

namespace
{

// Top-level windows T1, T2 (topmost), then A, B, C, named so that z-order can be written as text.
struct NamedDesktop {
    SimulatedDesktop desktop;
    // Name to handle; zOrder searches it the other way, from handle to name.
    std::map<QString, Hwnd> windows;

    NamedDesktop()
    {
        // Windows are created in the order C, B, A and then T2, T1. Each new window goes on top of
        // its band, which gives "T1* T2* A B C".
        for (const char* name : {"C", "B", "A"})
            add(name, 0);
        for (const char* name : {"T2", "T1"})
            add(name, Native::WsExTopMost);
    }

    void add(const QString& name, std::uint32_t exStyle)
    {
        // Every window is a 100 by 100 square at the origin with no insets, since only the order
        // matters here.
        windows[name] = desktop.createTopLevel(name.toStdWString(), L"Plain", NativeRect{0, 0, 100, 100},
                                               NativeRect{}, exStyle);
    }

    Hwnd handle(const QString& name) const
    {
        // The four special names map to the insert-after constants. Any other name must be a
        // created window, and at() throws for an unknown one.
        if (name == "HWND_TOP")
            return Native::HwndTop;
        if (name == "HWND_BOTTOM")
            return Native::HwndBottom;
        if (name == "HWND_TOPMOST")
            return Native::HwndTopMost;
        if (name == "HWND_NOTOPMOST")
            return Native::HwndNoTopMost;
        return windows.at(name);
    }

    // "T1* T2* A B C": z-order, top first, topmost windows starred.
    QString zOrder() const
    {
        QStringList names;
        // Walks the top-level list in z-order and names each handle found in the map; windows
        // created outside the map are skipped.
        for (Hwnd hwnd : desktop.topLevelWindows()) {
            for (const auto& entry : windows) {
                if (entry.second == hwnd)
                    names << entry.first + (desktop.isTopMost(hwnd) ? "*" : "");
            }
        }
        return names.join(' ');
    }
};

// Flags for a pure z-order change: position, size and activation stay as they are.
constexpr unsigned ZOrderOnly = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;

} // namespace

class TestSimulatedDesktop : public QObject
{
    Q_OBJECT

private slots:
    void insertAfter_data();
    void insertAfter();
    void insertAfterNonSiblingFails();
    void noZOrderKeepsOrderButMoves();
    void enumerationAndFindWindow();
    void windowTextIsTruncatedToBuffer();
    void reparentingMovesBetweenTopLevelAndChild();
    void reparentingRefusesCycles();
    void childWindowsAndRelations();
    void clientToScreenForNestedChildren();
    void visibilityNeedsVisibleAncestors();
    void nearestMonitor_data();
    void nearestMonitor();
    void monitorOfMissingWindow_data();
    void monitorOfMissingWindow();
    void regionHandlesCombineLikeGdi();
    void setWindowRgnTakesOwnership();
    void foregroundHandling();
    void threadInputAttachment();
    void ownWindowFollowsSyncCalls();
    void ownWindowSurvivesParentDestructionWhenHandlerDetaches();
    void ownWindowDiesWithParentWithoutHandler();
    void destroyHandlerMayDestroyWindows();
};

void TestSimulatedDesktop::insertAfter_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("insertAfter");
    QTest::addColumn<QString>("expected");

    // Start: "T1* T2* A B C".
    QTest::newRow("top stays below the topmost band") << "C"
                                                      << "HWND_TOP"
                                                      << "T1* T2* C A B";
    // A topmost window goes to the top of its own band.
    QTest::newRow("top of a topmost window") << "T2"
                                             << "HWND_TOP"
                                             << "T2* T1* A B C";
    // B takes the topmost style and goes first in the band.
    QTest::newRow("topmost joins the band first") << "B"
                                                  << "HWND_TOPMOST"
                                                  << "B* T1* T2* A C";
    // T1 loses the style and goes to the top of the plain windows, just under T2.
    QTest::newRow("notopmost leaves the band first") << "T1"
                                                     << "HWND_NOTOPMOST"
                                                     << "T2* T1 A B C";
    QTest::newRow("notopmost on a plain window does nothing") << "B"
                                                              << "HWND_NOTOPMOST"
                                                              << "T1* T2* A B C";
    // T2 goes to the very bottom and loses the topmost style on the way.
    QTest::newRow("bottom drops the topmost style") << "T2"
                                                    << "HWND_BOTTOM"
                                                    << "T1* A B C T2";
    // C is placed right after A and ahead of B.
    QTest::newRow("after a plain sibling") << "C"
                                           << "A"
                                           << "T1* T2* A C B";
    // Placed after the last topmost window, C comes first among the plain windows and stays plain.
    QTest::newRow("after the last topmost stays plain") << "C"
                                                        << "T2"
                                                        << "T1* T2* C A B";
    // Placed inside the band, C takes the topmost style from where it lands.
    QTest::newRow("inside the band becomes topmost") << "C"
                                                     << "T1"
                                                     << "T1* C* T2* A B";
    // T1 placed among the plain windows loses the style.
    QTest::newRow("topmost after a plain window loses it") << "T1"
                                                           << "B"
                                                           << "T2* A B T1 C";
    // Placing a window after itself succeeds and changes nothing.
    QTest::newRow("after itself changes nothing") << "B"
                                                  << "B"
                                                  << "T1* T2* A B C";
}

void TestSimulatedDesktop::insertAfter()
{
    QFETCH(QString, window);
    QFETCH(QString, insertAfter);
    NamedDesktop named;
    // The start order is checked first, so a failure here points at NamedDesktop rather than at
    // the row.
    QCOMPARE(named.zOrder(), QString("T1* T2* A B C"));

    // Every row's move must succeed, including the ones that change nothing.
    QVERIFY(
        named.desktop.setWindowPos(named.handle(window), named.handle(insertAfter), 0, 0, 0, 0, ZOrderOnly));
    QTEST(named.zOrder(), "expected");
    // T1's stored WsExTopMost bit must agree with isTopMost after every move, so the style and the
    // band never disagree.
    QCOMPARE(named.desktop.getWindowLong(named.handle("T1"), Native::GwlExStyle) & Native::WsExTopMost,
             named.desktop.isTopMost(named.handle("T1")) ? Native::WsExTopMost : 0u);
}

void TestSimulatedDesktop::insertAfterNonSiblingFails()
{
    NamedDesktop named;
    // The child of A is not a sibling of the top-level window T1.
    const Hwnd child = named.desktop.createChild(named.handle("A"), L"Child", NativeRect{1, 2, 11, 12});

    // Inserting after a window at another level fails, and the move and resize asked for are not
    // applied either: the child keeps (1,2)-(11,12).
    QVERIFY(!named.desktop.setWindowPos(child, named.handle("T1"), 50, 50, 5, 5, Native::SwpNoActivate));
    QCOMPARE(named.desktop.localRect(child), (NativeRect{1, 2, 11, 12}));
    // The failed call is still recorded, once, with result false.
    QCOMPARE(named.desktop.setWindowPosCalls().size(), std::size_t(1));
    QCOMPARE(named.desktop.setWindowPosCalls().front().result, false);
    // The log line lists the arguments in order, the flags in hex, and the result as 0.
    QCOMPARE(named.desktop.callLog().back(), "SetWindowPos(" + std::to_string(child) + ", " +
                                                 std::to_string(named.handle("T1")) +
                                                 ", 50, 50, 5, 5, 0x10) = 0");
    // An unknown handle fails as well.
    QVERIFY(!named.desktop.setWindowPos(0x1234, Native::HwndTop, 0, 0, 0, 0, ZOrderOnly));
}

void TestSimulatedDesktop::noZOrderKeepsOrderButMoves()
{
    NamedDesktop named;
    const Hwnd c = named.handle("C");
    // With SwpNoZOrder the HWND_TOPMOST argument is ignored, yet position, size and hiding still
    // apply: (5,6) plus 70 by 80 gives (5,6)-(75,86).
    QVERIFY(named.desktop.setWindowPos(c, Native::HwndTopMost, 5, 6, 70, 80,
                                       Native::SwpNoZOrder | Native::SwpNoActivate | Native::SwpHideWindow));
    QCOMPARE(named.zOrder(), QString("T1* T2* A B C"));
    NativeRect rect;
    QVERIFY(named.desktop.getWindowRect(c, &rect));
    QCOMPARE(rect, (NativeRect{5, 6, 75, 86}));
    QVERIFY(!named.desktop.isWindowVisible(c));

    // A width of -4 is clamped to 0, so right equals left at 5. Height 10 gives bottom 16, and
    // SwpNoMove keeps (5,6).
    QVERIFY(named.desktop.setWindowPos(c, 0, 0, 0, -4, 10, Native::SwpNoZOrder | Native::SwpNoMove));
    QCOMPARE(named.desktop.localRect(c), (NativeRect{5, 6, 5, 16}));
}

void TestSimulatedDesktop::enumerationAndFindWindow()
{
    SimulatedDesktop desktop;
    const Hwnd older = desktop.createTopLevel(L"page {u} - Chrome", L"Chrome_WidgetWin_1", NativeRect{});
    const Hwnd newer = desktop.createTopLevel(L"other {u} - Chrome", L"Chrome_WidgetWin_1", NativeRect{});
    // The tray is topmost, so it comes first in enumeration although it was created last.
    const Hwnd tray = desktop.createTopLevel(L"", L"Shell_TrayWnd", NativeRect{}, {}, Native::WsExTopMost);

    std::vector<Hwnd> seen;
    desktop.enumWindows([&](Hwnd hwnd) {
        seen.push_back(hwnd);
        return true;
    });
    // Top-down order: topmost windows first, then plain windows from newest to oldest.
    QCOMPARE(seen, (std::vector<Hwnd>{tray, newer, older}));

    seen.clear();
    // Returning false from the callback stops enumeration after that window.
    desktop.enumWindows([&](Hwnd hwnd) {
        seen.push_back(hwnd);
        return hwnd != newer;
    });
    QCOMPARE(seen, (std::vector<Hwnd>{tray, newer}));

    QCOMPARE(desktop.findWindow(L"Shell_TrayWnd", nullptr), tray);
    // Class names match regardless of case.
    QCOMPARE(desktop.findWindow(L"shell_traywnd", nullptr), tray);
    QCOMPARE(desktop.findWindow(L"Shell_SecondaryTrayWnd", nullptr), Hwnd(0));
    // Of two windows with the same class, the one highest in z-order is found.
    QCOMPARE(desktop.findWindow(L"Chrome_WidgetWin_1", nullptr), newer);
    QCOMPARE(desktop.findWindow(nullptr, L"page {u} - Chrome"), older);
    // Titles match case-sensitively, so the upper-cased title finds nothing.
    QCOMPARE(desktop.findWindow(nullptr, L"PAGE {u} - Chrome"), Hwnd(0));
    // When both are given, both must match.
    QCOMPARE(desktop.findWindow(L"Button", L"page {u} - Chrome"), Hwnd(0));
    // With neither given, the first window in z-order is returned.
    QCOMPARE(desktop.findWindow(nullptr, nullptr), tray);
}

void TestSimulatedDesktop::windowTextIsTruncatedToBuffer()
{
    SimulatedDesktop desktop;
    // A title of 306 characters.
    const Hwnd hwnd = desktop.createTopLevel(std::wstring(300, L'x') + L"{tail}",
                                             L"Chrome_RenderWidgetHostHWND", NativeRect{});
    // The title is cut to fit the buffer, leaving 259 characters.
    QCOMPARE(desktop.getWindowText(hwnd, Native::MaxWindowTextLength).size(), std::size_t(259));
    // A buffer of 7 returns 6 characters, "Chrome", with one slot kept for the terminator.
    QCOMPARE(desktop.getClassName(hwnd, 7), std::wstring(L"Chrome"));
    // A zero-sized buffer returns nothing.
    QCOMPARE(desktop.getClassName(hwnd, 0), std::wstring());
    // An unknown handle gives an empty string.
    QCOMPARE(desktop.getWindowText(0x99, 260), std::wstring());
}

void TestSimulatedDesktop::reparentingMovesBetweenTopLevelAndChild()
{
    SimulatedDesktop desktop;
    // Window (100,50)-(900,650) with insets 8, 30, 8, 8, so its client origin is at screen
    // (108,80).
    const Hwnd browser = desktop.createTopLevel(L"browser", L"Chrome_WidgetWin_1",
                                                NativeRect{100, 50, 900, 650}, {8, 30, 8, 8});
    const Hwnd render =
        desktop.createChild(browser, L"Chrome_RenderWidgetHostHWND", NativeRect{0, 80, 784, 612});
    const Hwnd topMost = desktop.createTopLevel(L"", L"Shell_TrayWnd", NativeRect{}, {}, Native::WsExTopMost);
    const Hwnd plugin =
        desktop.createTopLevel(L"plugin", L"Qt5QWindowToolSaveBits", NativeRect{20, 30, 420, 330});

    // Reparenting a top-level window returns its old parent, 0, and takes it off the top-level
    // list.
    QCOMPARE(desktop.setParent(plugin, browser), Hwnd(0));
    QCOMPARE(desktop.topLevelWindows(), (std::vector<Hwnd>{topMost, browser}));
    // The new child goes first among the browser's children, ahead of render.
    QCOMPARE(desktop.childWindows(browser), (std::vector<Hwnd>{plugin, render}));
    QCOMPARE(desktop.getParent(plugin), browser);
    NativeRect rect;
    QVERIFY(desktop.getWindowRect(plugin, &rect));
    // The old screen position (20,30) is kept as a client-relative position: 108 + 20 = 128 and 80
    // + 30 = 110.
    QCOMPARE(rect, (NativeRect{128, 110, 528, 410}));

    // A child follows its parent's moves without being touched.
    desktop.moveWindow(browser, NativeRect{0, 0, 800, 600});
    QVERIFY(desktop.getWindowRect(plugin, &rect));
    // With the browser at (0,0) its client origin is (8,30), so the plug-in moves to (28,60).
    QCOMPARE(rect, (NativeRect{28, 60, 428, 360}));

    // Returning to top level gives back the old parent. The window lands on top of the plain
    // windows, and its client-relative rect (20,30)-(420,330) is now read as screen coordinates.
    QCOMPARE(desktop.setParent(plugin, 0), browser);
    QCOMPARE(desktop.topLevelWindows(), (std::vector<Hwnd>{topMost, plugin, browser}));
    QCOMPARE(desktop.childWindows(browser), (std::vector<Hwnd>{render}));
    QCOMPARE(desktop.getParent(plugin), Hwnd(0));
    QVERIFY(desktop.getWindowRect(plugin, &rect));
    QCOMPARE(rect, (NativeRect{20, 30, 420, 330}));
    // Only the two SetParent calls are logged: window creation and moveWindow leave no entry.
    QCOMPARE(desktop.callLog(),
             (std::vector<std::string>{
                 "SetParent(" + std::to_string(plugin) + ", " + std::to_string(browser) + ") = 0",
                 "SetParent(" + std::to_string(plugin) + ", 0) = " + std::to_string(browser)}));
}

void TestSimulatedDesktop::reparentingRefusesCycles()
{
    SimulatedDesktop desktop;
    const Hwnd top = desktop.createTopLevel(L"top", L"W", NativeRect{});
    const Hwnd child = desktop.createChild(top, L"C", NativeRect{});
    const Hwnd grandChild = desktop.createChild(child, L"G", NativeRect{});

    // Making the top window a child of its own grandchild would form a cycle, so the call fails
    // with 0.
    QCOMPARE(desktop.setParent(top, grandChild), Hwnd(0));
    // A window cannot be its own parent.
    QCOMPARE(desktop.setParent(top, top), Hwnd(0));
    // An unknown parent handle fails too.
    QCOMPARE(desktop.setParent(child, 0x777), Hwnd(0));
    // None of the three failures changed the tree.
    QCOMPARE(desktop.parentOf(top), Hwnd(0));
    QCOMPARE(desktop.parentOf(child), top);
    QCOMPARE(desktop.topLevelWindows(), (std::vector<Hwnd>{top}));
}

void TestSimulatedDesktop::childWindowsAndRelations()
{
    SimulatedDesktop desktop;
    const Hwnd browser =
        desktop.createTopLevel(L"browser", L"Chrome_WidgetWin_1", NativeRect{0, 0, 800, 600});
    const Hwnd render = desktop.createChild(browser, L"Chrome_RenderWidgetHostHWND", NativeRect{});
    const Hwnd d3d = desktop.createChild(browser, L"D3D Window", NativeRect{});
    NativeWindowSpec ownedSpec;
    ownedSpec.owner = browser;
    // A window with an owner but no parent.
    const Hwnd owned = desktop.createWindow(ownedSpec);

    // Children are ordered newest first, so GwChild gives d3d, which was created after render.
    QCOMPARE(desktop.getWindow(browser, Native::GwChild), d3d);
    QCOMPARE(desktop.getWindow(d3d, Native::GwHwndNext), render);
    QCOMPARE(desktop.getWindow(render, Native::GwHwndNext), Hwnd(0));
    QCOMPARE(desktop.getWindow(render, Native::GwHwndPrev), d3d);
    QCOMPARE(desktop.getWindow(render, Native::GwHwndFirst), d3d);
    QCOMPARE(desktop.getWindow(d3d, Native::GwHwndLast), render);
    QCOMPARE(desktop.getWindow(owned, Native::GwOwner), browser);
    // The owned window is a top-level window placed just above its owner in z-order.
    QCOMPARE(desktop.getWindow(owned, Native::GwHwndNext), browser);
    QCOMPARE(desktop.getWindow(browser, Native::GwHwndPrev), owned);
    // getParent reports the owner for an owned window, just as it reports the parent for a child.
    QCOMPARE(desktop.getParent(owned), browser);
    QCOMPARE(desktop.getParent(render), browser);
    // Asking about an unknown handle gives 0.
    QCOMPARE(desktop.getWindow(0x55, Native::GwChild), Hwnd(0));

    // Children share their parent's thread; separate top-level windows get their own.
    std::uint32_t browserProcess = 0;
    std::uint32_t renderProcess = 0;
    QCOMPARE(desktop.getWindowThreadProcessId(render, &renderProcess),
             desktop.getWindowThreadProcessId(browser, &browserProcess));
    QCOMPARE(renderProcess, browserProcess);
    // A null process pointer is accepted.
    QVERIFY(desktop.getWindowThreadProcessId(browser, nullptr) != desktop.getCurrentThreadId());

    const std::uint32_t style = desktop.getWindowLong(d3d, Native::GwlStyle);
    // setWindowLong returns the value it replaced.
    QCOMPARE(desktop.setWindowLong(d3d, Native::GwlStyle, style | Native::WsClipSiblings), style);
    QVERIFY(desktop.getWindowLong(d3d, Native::GwlStyle) & Native::WsClipSiblings);
    // The topmost style only changes through z-order calls.
    desktop.setWindowLong(browser, Native::GwlExStyle, Native::WsExTopMost | Native::WsExNoRedirectionBitmap);
    // WsExTopMost is dropped from the value written, while the other bit is kept.
    QCOMPARE(desktop.getWindowLong(browser, Native::GwlExStyle), Native::WsExNoRedirectionBitmap);
}

void TestSimulatedDesktop::clientToScreenForNestedChildren()
{
    SimulatedDesktop desktop;
    // The browser's client origin is screen (108,80), and its client size is 784 by 562.
    const Hwnd browser = desktop.createTopLevel(L"browser", L"Chrome_WidgetWin_1",
                                                NativeRect{100, 50, 900, 650}, {8, 30, 8, 8});
    NativeWindowSpec frameSpec;
    frameSpec.parent = browser;
    frameSpec.style = Native::WsChild | Native::WsVisible;
    frameSpec.rect = NativeRect{10, 20, 210, 220};
    frameSpec.clientInsets = NativeRect{2, 3, 2, 2};
    // The frame sits at (10,20) in the browser's client area, and its own client area starts 2 to
    // the right and 3 down.
    const Hwnd frame = desktop.createWindow(frameSpec);
    const Hwnd inner = desktop.createChild(frame, L"Inner", NativeRect{5, 5, 55, 45});

    NativePoint point{1, 2};
    QVERIFY(desktop.clientToScreen(browser, &point));
    // The client point (1,2) of the browser is 108 + 1, 80 + 2.
    QCOMPARE(point, (NativePoint{109, 82}));
    point = NativePoint{0, 0};
    QVERIFY(desktop.clientToScreen(inner, &point));
    // The sum is browser client origin (108,80), plus frame (10,20), plus frame insets (2,3), plus
    // inner (5,5): 125 and 108.
    QCOMPARE(point, (NativePoint{125, 108}));
    NativeRect rect;
    QVERIFY(desktop.getWindowRect(inner, &rect));
    // Inner is 50 by 40, so its far corner is (175,148).
    QCOMPARE(rect, (NativeRect{125, 108, 175, 148}));
    QVERIFY(desktop.getClientRect(browser, &rect));
    // 800 by 600 minus insets of 16 across and 38 down gives 784 by 562.
    QCOMPARE(rect, (NativeRect{0, 0, 784, 562}));
    QVERIFY(desktop.getClientRect(frame, &rect));
    // 200 by 200 minus insets of 4 across and 5 down gives 196 by 195.
    QCOMPARE(rect, (NativeRect{0, 0, 196, 195}));
    QVERIFY(!desktop.clientToScreen(0x31, &point));
    QVERIFY(!desktop.getWindowRect(0x31, &rect));
}

void TestSimulatedDesktop::visibilityNeedsVisibleAncestors()
{
    SimulatedDesktop desktop;
    const Hwnd browser = desktop.createTopLevel(L"browser", L"W", NativeRect{});
    const Hwnd child = desktop.createChild(browser, L"C", NativeRect{});

    // createChild gives a child that is visible while its parent is visible.
    QVERIFY(desktop.isWindowVisible(child));
    QCOMPARE(desktop.showWindow(browser, Native::SwHide), true);
    // Hiding the parent makes isWindowVisible false for the child, though the child's own
    // WsVisible bit stays set.
    QVERIFY(!desktop.isWindowVisible(child));
    QVERIFY(desktop.getWindowLong(child, Native::GwlStyle) & Native::WsVisible);
    // showWindow returns whether the window was visible before, so it is false both for a second
    // hide and for the show.
    QCOMPARE(desktop.showWindow(browser, Native::SwHide), false);
    QCOMPARE(desktop.showWindow(browser, Native::SwShow), false);
    QVERIFY(desktop.isWindowVisible(child));
    // An unknown handle is never visible.
    QVERIFY(!desktop.isWindowVisible(0x42));
}

void TestSimulatedDesktop::nearestMonitor_data()
{
    QTest::addColumn<NativeRect>("window");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<int>("expected"); // 0 none, 1 primary, 2 secondary

    const unsigned nearest = Native::MonitorDefaultToNearest;
    // The primary is (0,0)-(1920,1080) and the secondary (1920,0)-(3840,1200), as set up in
    // nearestMonitor.
    QTest::newRow("on the primary") << NativeRect{100, 100, 500, 400} << nearest << 1;
    QTest::newRow("on the secondary") << NativeRect{2000, 100, 2500, 400} << nearest << 2;
    // Of 600 pixels, 480 lie on the secondary and 120 on the primary; the larger overlap wins.
    QTest::newRow("mostly on the secondary") << NativeRect{1800, 0, 2400, 500} << nearest << 2;
    // 420 pixels lie on the primary against 80 on the secondary.
    QTest::newRow("mostly on the primary") << NativeRect{1500, 0, 2000, 500} << nearest << 1;
    // The window lies 60 pixels past the secondary's right edge, so the secondary is nearest.
    QTest::newRow("off screen beside the secondary") << NativeRect{3900, 200, 4000, 300} << nearest << 2;
    // Left of every monitor, the primary starting at x 0 is nearest.
    QTest::newRow("off screen left of the primary") << NativeRect{-500, 0, -100, 100} << nearest << 1;
    // MonitorDefaultToNull gives 0 for a window that is on no monitor.
    QTest::newRow("off screen, default to null")
        << NativeRect{3900, 200, 4000, 300} << Native::MonitorDefaultToNull << 0;
    // MonitorDefaultToPrimary gives the primary in the same place.
    QTest::newRow("off screen, default to primary")
        << NativeRect{3900, 200, 4000, 300} << Native::MonitorDefaultToPrimary << 1;
}

void TestSimulatedDesktop::nearestMonitor()
{
    QFETCH(NativeRect, window);
    QFETCH(unsigned, flags);
    QFETCH(int, expected);
    SimulatedDesktop desktop;
    const Native::Hmonitor primary =
        desktop.addMonitor(NativeRect{0, 0, 1920, 1080}, NativeRect{0, 0, 1920, 1040}, true);
    const Native::Hmonitor secondary =
        desktop.addMonitor(NativeRect{1920, 0, 3840, 1200}, NativeRect{1920, 0, 3840, 1160}, false);
    const Hwnd hwnd = desktop.createTopLevel(L"w", L"W", window);

    // Index 0 matches the expected column's "none".
    const Native::Hmonitor monitors[] = {0, primary, secondary};
    const Native::Hmonitor found = desktop.monitorFromWindow(hwnd, flags);
    QCOMPARE(found, monitors[expected]);
    NativeMonitorInfo info;
    // getMonitorInfo succeeds only for a real monitor.
    QCOMPARE(desktop.getMonitorInfo(found, &info), expected != 0);
    if (expected == 1) {
        QCOMPARE(info.rcWork, (NativeRect{0, 0, 1920, 1040}));
        // Only the primary carries MonitorInfoFPrimary.
        QCOMPARE(info.flags, Native::MonitorInfoFPrimary);
    } else if (expected == 2) {
        QCOMPARE(info.rcMonitor, (NativeRect{1920, 0, 3840, 1200}));
        QCOMPARE(info.flags, 0u);
    }
}

void TestSimulatedDesktop::monitorOfMissingWindow_data()
{
    QTest::addColumn<bool>("nullHandle");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<bool>("primary"); // false: no monitor

    QTest::newRow("null handle, nearest") << true << Native::MonitorDefaultToNearest << true;
    QTest::newRow("null handle, primary") << true << Native::MonitorDefaultToPrimary << true;
    QTest::newRow("null handle, null") << true << Native::MonitorDefaultToNull << false;
    QTest::newRow("destroyed window, nearest") << false << Native::MonitorDefaultToNearest << true;
    QTest::newRow("destroyed window, null") << false << Native::MonitorDefaultToNull << false;
}

// A window that is not there has no monitor of its own: the flags' default applies, nearest meaning
// primary. The primary is added second, so that "the first monitor" would be the wrong answer.
void TestSimulatedDesktop::monitorOfMissingWindow()
{
    QFETCH(bool, nullHandle);
    QFETCH(unsigned, flags);
    QFETCH(bool, primary);
    SimulatedDesktop desktop;
    desktop.addMonitor(NativeRect{-1280, 0, 0, 1024}, NativeRect{-1280, 0, 0, 1024}, false);
    const Native::Hmonitor primaryMonitor =
        desktop.addMonitor(NativeRect{0, 0, 1920, 1080}, NativeRect{0, 0, 1920, 1040}, true);
    Hwnd hwnd = 0;
    if (!nullHandle) {
        // The destroyed window's rect would lie on the secondary, so a lookup that used its last
        // geometry would give the wrong answer.
        hwnd = desktop.createTopLevel(L"w", L"W", NativeRect{-1000, 100, -500, 400});
        // Destroyed straight away, leaving a stale handle.
        desktop.destroyWindow(hwnd);
    }

    QCOMPARE(desktop.monitorFromWindow(hwnd, flags), primary ? primaryMonitor : Native::Hmonitor(0));
}

void TestSimulatedDesktop::regionHandlesCombineLikeGdi()
{
    SimulatedDesktop desktop;
    const Native::Hrgn window = desktop.createRectRgn(0, 0, 400, 300);
    const Native::Hrgn hole = desktop.createRoundRectRgn(10, 10, 110, 60, 20, 20);

    // The destination may be one of the sources.
    QCOMPARE(desktop.combineRgn(window, window, hole, Native::RgnDiff), Native::ComplexRegion);
    QVERIFY(!desktop.regionContains(window, 50, 30));
    // (10,10) is the hole's corner pixel, outside its arc, so it stays in the window.
    QVERIFY(desktop.regionContains(window, 10, 10));
    // Putting the hole back merges the window into one rectangle again.
    QCOMPARE(desktop.combineRgn(window, window, hole, Native::RgnOr), Native::SimpleRegion);
    QCOMPARE(desktop.regionRects(window), (std::vector<NativeRect>{{0, 0, 400, 300}}));

    // An empty region used as the destination.
    const Native::Hrgn copy = desktop.createRectRgn(0, 0, 0, 0);
    // RgnCopy uses only the first source, so the second may be 0.
    QCOMPARE(desktop.combineRgn(copy, hole, 0, Native::RgnCopy), Native::ComplexRegion);
    // XOR of the copy with the same hole cancels out to nothing.
    QCOMPARE(desktop.combineRgn(copy, copy, hole, Native::RgnXor), Native::NullRegion);
    // A mode outside the known ones gives RgnError.
    QCOMPARE(desktop.combineRgn(copy, window, hole, 9), Native::RgnError);
    // An unknown source handle gives RgnError.
    QCOMPARE(desktop.combineRgn(copy, window, 0x4242, Native::RgnAnd), Native::RgnError);
    // An unknown destination handle gives RgnError.
    QCOMPARE(desktop.combineRgn(0x4242, window, hole, Native::RgnAnd), Native::RgnError);

    // window, hole and copy are live; the failed calls created nothing.
    QCOMPARE(desktop.liveRegionCount(), std::size_t(3));
    QVERIFY(desktop.deleteObject(copy));
    // A second delete of the same handle fails.
    QVERIFY(!desktop.deleteObject(copy));
    QCOMPARE(desktop.liveRegionCount(), std::size_t(2));
}

void TestSimulatedDesktop::setWindowRgnTakesOwnership()
{
    SimulatedDesktop desktop;
    const Hwnd hwnd = desktop.createTopLevel(L"plugin", L"W", NativeRect{100, 100, 500, 400});
    QVERIFY(!desktop.hasWindowRegion(hwnd));
    // Without a region the whole window counts, in window coordinates: (0,0) is inside, and
    // (400,0) is one past the 400-wide window.
    QVERIFY(desktop.windowRegionContains(hwnd, 0, 0));
    QVERIFY(!desktop.windowRegionContains(hwnd, 400, 0));

    const Native::Hrgn probe = desktop.createRectRgn(0, 0, 0, 0);
    // getWindowRgn fails while the window has no region.
    QCOMPARE(desktop.getWindowRgn(hwnd, probe), Native::RgnError);

    const Native::Hrgn first = desktop.createRectRgn(0, 0, 200, 300);
    QVERIFY(desktop.setWindowRgn(hwnd, first, true));
    QCOMPARE(desktop.windowRegionRects(hwnd), (std::vector<NativeRect>{{0, 0, 200, 300}}));
    // The window's region is no longer the caller's to use or free.
    QVERIFY(!desktop.deleteObject(first));
    // Copying from the handed-over region fails too.
    QCOMPARE(desktop.combineRgn(probe, first, 0, Native::RgnCopy), Native::RgnError);
    // Handing over the same region a second time fails with 0.
    QCOMPARE(desktop.setWindowRgn(hwnd, first, true), 0);

    // getWindowRgn copies the window's region into probe, which stays the caller's.
    QCOMPARE(desktop.getWindowRgn(hwnd, probe), Native::SimpleRegion);
    QCOMPARE(desktop.regionRects(probe), (std::vector<NativeRect>{{0, 0, 200, 300}}));

    const std::size_t before = desktop.liveRegionCount();
    const Native::Hrgn second = desktop.createRectRgn(0, 0, 50, 50);
    // second replaces first, so one region is created and one freed.
    QVERIFY(desktop.setWindowRgn(hwnd, second, false));
    QCOMPARE(desktop.liveRegionCount(), before); // the first region was freed
    // (100,10) lies outside the 50 by 50 region.
    QVERIFY(!desktop.windowRegionContains(hwnd, 100, 10));

    // Region 0 removes the window's region and frees the one it held.
    QVERIFY(desktop.setWindowRgn(hwnd, 0, true));
    QVERIFY(!desktop.hasWindowRegion(hwnd));
    QCOMPARE(desktop.liveRegionCount(), before - 1);

    // A region that cannot be handed over stays the caller's.
    QCOMPARE(desktop.setWindowRgn(0x77, probe, true), 0);
    // probe was never taken, so the caller can still delete it.
    QVERIFY(desktop.deleteObject(probe));

    const Native::Hrgn last = desktop.createRectRgn(0, 0, 5, 5);
    QVERIFY(desktop.setWindowRgn(hwnd, last, true));
    // Destroying the window frees its region too, which leaves no region live.
    desktop.destroyWindow(hwnd);
    QCOMPARE(desktop.liveRegionCount(), std::size_t(0));
}

void TestSimulatedDesktop::foregroundHandling()
{
    NamedDesktop named;
    SimulatedDesktop& desktop = named.desktop;
    // No window is in the foreground at the start.
    QCOMPARE(desktop.getForegroundWindow(), Hwnd(0));

    // activate makes C the foreground window and moves it to the top of the plain windows.
    desktop.activate(named.handle("C"));
    QCOMPARE(desktop.getForegroundWindow(), named.handle("C"));
    QCOMPARE(named.zOrder(), QString("T1* T2* C A B"));

    // Positioning never takes the foreground.
    QVERIFY(desktop.setWindowPos(named.handle("B"), Native::HwndTop, 0, 0, 0, 0,
                                 Native::SwpNoMove | Native::SwpNoSize | Native::SwpShowWindow));
    // B moved to the top without taking the foreground, so the order is now B C A.
    QCOMPARE(desktop.getForegroundWindow(), named.handle("C"));

    // Setting the foreground to a child activates its top-level window.
    const Hwnd child = desktop.createChild(named.handle("A"), L"C", NativeRect{});
    // A becomes the foreground window through its child and moves to the top, giving A B C.
    QVERIFY(desktop.setForegroundWindow(child));
    QCOMPARE(desktop.getForegroundWindow(), named.handle("A"));
    QCOMPARE(named.zOrder(), QString("T1* T2* A B C"));
    // An unknown handle fails and leaves A in the foreground.
    QVERIFY(!desktop.setForegroundWindow(0x1111));
    QCOMPARE(desktop.getForegroundWindow(), named.handle("A"));

    desktop.showWindow(named.handle("A"), Native::SwHide);
    // Hiding the foreground window clears the foreground.
    QCOMPARE(desktop.getForegroundWindow(), Hwnd(0));

    desktop.activate(named.handle("B"));
    desktop.destroyWindow(named.handle("B"));
    // Destroying the foreground window clears it too.
    QCOMPARE(desktop.getForegroundWindow(), Hwnd(0));
    QVERIFY(!desktop.isWindow(named.handle("B")));
}

void TestSimulatedDesktop::threadInputAttachment()
{
    SimulatedDesktop desktop;
    const Hwnd browser = desktop.createTopLevel(L"browser", L"W", NativeRect{});
    const std::uint32_t browserThread = desktop.getWindowThreadProcessId(browser, nullptr);
    const std::uint32_t guiThread = desktop.getCurrentThreadId();
    // The model's current thread is the model's own thread.
    QCOMPARE(guiThread, desktop.ownThreadId());

    QVERIFY(desktop.attachThreadInput(browserThread, guiThread, true));
    // Attachment is found whichever order the two threads are named in.
    QVERIFY(desktop.isThreadInputAttached(guiThread, browserThread));
    QVERIFY(desktop.attachThreadInput(browserThread, guiThread, false));
    QVERIFY(!desktop.isThreadInputAttached(browserThread, guiThread));
    // Detaching threads that are not attached fails.
    QVERIFY(!desktop.attachThreadInput(browserThread, guiThread, false));
    // A thread cannot attach to itself.
    QVERIFY(!desktop.attachThreadInput(guiThread, guiThread, true));
    // Thread id 0 is refused.
    QVERIFY(!desktop.attachThreadInput(0, guiThread, true));
}

void TestSimulatedDesktop::ownWindowFollowsSyncCalls()
{
    SimulatedDesktop desktop;
    const Hwnd browser = desktop.createTopLevel(L"browser", L"Chrome_WidgetWin_1",
                                                NativeRect{100, 50, 900, 650}, {8, 30, 8, 8});
    NativeWindowSpec spec;
    spec.title = L"WindowControl";
    spec.style = Native::WsPopup | Native::WsClipChildren;
    spec.exStyle = Native::WsExToolWindow;
    spec.rect = NativeRect{0, 0, 400, 300};
    // 0xABC is the platform id, and ownWindowFor maps it back to the handle.
    const Hwnd own = desktop.adoptOwnWindow(0xABC, spec);

    QCOMPARE(desktop.ownWindowFor(0xABC), own);
    QCOMPARE(desktop.getWindowThreadProcessId(own, nullptr), desktop.getCurrentThreadId());
    // An adopted window starts hidden, belongs to the test's thread and goes on top of the
    // top-level list.
    QVERIFY(!desktop.isWindowVisible(own));
    QCOMPARE(desktop.topLevelWindows().front(), own);

    // setParent is a native call and is logged; it is the single entry counted below.
    desktop.setParent(own, browser);
    // The height of -5 is clamped to 0. Client origin (108,80) plus (10,20) gives (118,100), width
    // 640 gives right 758, and the bottom stays 100.
    desktop.syncOwnWindowGeometry(own, 10, 20, 640, -5);
    desktop.syncOwnWindowVisible(own, true);
    NativeRect rect;
    QVERIFY(desktop.getWindowRect(own, &rect));
    QCOMPARE(rect, (NativeRect{118, 100, 758, 100}));
    QVERIFY(desktop.isWindowVisible(own));
    // Sync calls mirror the toolkit and are not native calls of ours.
    QCOMPARE(desktop.callLog().size(), std::size_t(1));

    // Sync calls leave windows of other programs alone.
    desktop.syncOwnWindowGeometry(browser, 0, 0, 1, 1);
    desktop.syncOwnWindowVisible(browser, false);
    // releaseOwnWindow leaves a window that was never adopted alone.
    desktop.releaseOwnWindow(browser);
    QVERIFY(desktop.isWindow(browser));
    QVERIFY(desktop.isWindowVisible(browser));

    // Releasing destroys the window, forgets its platform id and takes it out of the browser's
    // children.
    desktop.releaseOwnWindow(own);
    QVERIFY(!desktop.isWindow(own));
    QCOMPARE(desktop.ownWindowFor(0xABC), Hwnd(0));
    QVERIFY(desktop.childWindows(browser).empty());
}

void TestSimulatedDesktop::ownWindowSurvivesParentDestructionWhenHandlerDetaches()
{
    SimulatedDesktop desktop;
    const Hwnd browser = desktop.createTopLevel(L"browser", L"W", NativeRect{100, 100, 900, 700});
    const Hwnd own = desktop.adoptOwnWindow(1, NativeWindowSpec{});
    desktop.setParent(own, browser);
    std::vector<Hwnd> notified;
    // The handler runs while the browser still exists and moves the window to top level.
    desktop.setOwnWindowDestroyHandler(own, [&](Hwnd hwnd) {
        notified.push_back(hwnd);
        QVERIFY(desktop.isWindow(browser));
        desktop.setParent(hwnd, 0);
    });

    // The handler is called once. Because it detached the window in time, own survives as the only
    // top-level window.
    desktop.destroyWindow(browser);
    QCOMPARE(notified, (std::vector<Hwnd>{own}));
    QVERIFY(!desktop.isWindow(browser));
    QVERIFY(desktop.isWindow(own));
    QCOMPARE(desktop.topLevelWindows(), (std::vector<Hwnd>{own}));
    QCOMPARE(desktop.getParent(own), Hwnd(0));
}

void TestSimulatedDesktop::ownWindowDiesWithParentWithoutHandler()
{
    SimulatedDesktop desktop;
    const Hwnd browser = desktop.createTopLevel(L"browser", L"W", NativeRect{});
    const Hwnd own = desktop.adoptOwnWindow(1, NativeWindowSpec{});
    desktop.setParent(own, browser);
    // A region on the adopted window, to check that it is freed when the window dies with its
    // parent.
    desktop.setWindowRgn(own, desktop.createRectRgn(0, 0, 1, 1), false);

    // With no handler, the adopted child is destroyed along with its parent, and its region is
    // freed.
    desktop.destroyWindow(browser);
    QVERIFY(!desktop.isWindow(own));
    QVERIFY(desktop.topLevelWindows().empty());
    QCOMPARE(desktop.liveRegionCount(), std::size_t(0));
}

void TestSimulatedDesktop::destroyHandlerMayDestroyWindows()
{
    SimulatedDesktop desktop;
    const Hwnd browser = desktop.createTopLevel(L"browser", L"W", NativeRect{});
    const Hwnd first = desktop.adoptOwnWindow(1, NativeWindowSpec{});
    const Hwnd second = desktop.adoptOwnWindow(2, NativeWindowSpec{});
    desktop.setParent(first, browser);
    desktop.setParent(second, browser);
    int calls = 0;
    // One handler gives its window up, the other destroys the dying parent once more.
    desktop.setOwnWindowDestroyHandler(first, [&](Hwnd hwnd) {
        ++calls;
        desktop.releaseOwnWindow(hwnd);
    });
    desktop.setOwnWindowDestroyHandler(second, [&](Hwnd) {
        ++calls;
        // Destroys the browser again from inside its own destruction.
        desktop.destroyWindow(browser);
    });

    // Each handler runs once. first was released by its handler and second died with the browser,
    // so no window is left.
    desktop.destroyWindow(browser);
    QCOMPARE(calls, 2);
    QVERIFY(!desktop.isWindow(browser));
    QVERIFY(!desktop.isWindow(first));
    QVERIFY(!desktop.isWindow(second));
    QVERIFY(desktop.topLevelWindows().empty());
}

QTEST_GUILESS_MAIN(TestSimulatedDesktop)
#include "tst_simulateddesktop.moc"
