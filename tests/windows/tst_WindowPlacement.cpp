/*
 * Checks where window.createWnd puts a plug-in window on a simulated desktop and how later
 * commands change it. DesktopFixture builds a browser top-level whose title holds the default
 * uuid, plus taskbar windows. create() sends window.createWnd with the given members and returns
 * the reply, send() passes other commands, and inspect() exposes native handles and internal
 * flags. The cases cover screen position for embedded and overlay windows, which top-level is
 * taken as the browser, when taskbars are hidden or shown, cut and repaired window regions, and
 * cover margins.
 */
#include "tests/windows/DesktopFixture.h"

#include <QtTest>

// Where a plug-in window lands on the desktop, the browser full-screen test, cuts and covers.
class tst_WindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void placement_negativeSizeGivesEmptyWindow();
    void browserMatch_data();
    void browserMatch();
    void browserMatch_firstInZOrderWins();
    void noRedirectionBitmapBrowserGetsOverlay();
    void d3dChildClipsSiblings();
    void browserFullScreen_data();
    void browserFullScreen();
    void noBrowser_leavesTaskbarsAlone_data();
    void noBrowser_leavesTaskbarsAlone();
    void cutAndRepair_data();
    void cutAndRepair();
    void cutSurvivesOnlyUnchangedSize_data();
    void cutSurvivesOnlyUnchangedSize();
    void regionsAreReleased();
    void cover_data();
    void cover();
    void cover_restoredBySizeZero();
    void cover_ignoredWhenParentGiven();
    void cover_notAppliedTwiceWhenOverlayFollows();
};

namespace
{

// NativeRect reads left, top, right, bottom, as the empty window at (10, 20) in
// placement_negativeSizeGivesEmptyWindow shows. So this area is 1200 by 700 and starts 100 pixels
// down.
const NativeRect kRender{0, 100, 1200, 800}; // in the browser's client coordinates: below the tab strip

} // namespace

void tst_WindowPlacement::placement_data()
{
    QTest::addColumn<bool>("embed");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("renderChild");
    QTest::addColumn<QRect>("screen");

    // Browser at (100, 50), client origin (108, 130); render child at client (0, 100), screen (108, 230).
    QTest::newRow("embedded") << true << "" << false << QRect(108 + 10, 130 + 20, 400, 300);
    // An embedded window is placed from the browser's client origin. With the className hint and a
    // render child, it is placed from that child's top instead: 230 + 20 = 250.
    QTest::newRow("embedded, Chrome without render child")
        << true << "Chrome" << false << QRect(108 + 10, 130 + 20, 400, 300);
    QTest::newRow("embedded, Chrome with render child")
        << true << "Chrome" << true << QRect(108 + 10, 230 + 20, 400, 300);
    // Without a hint, an overlay is placed from the browser's window origin (100, 50), not its
    // client area. With the hint it uses the client origin, like an embedded window.
    QTest::newRow("overlay: browser window origin")
        << false << "" << false << QRect(100 + 10, 50 + 20, 400, 300);
    QTest::newRow("overlay, Chrome: client origin")
        << false << "Chrome" << false << QRect(108 + 10, 130 + 20, 400, 300);
    QTest::newRow("overlay, Chrome with render child")
        << false << "Chrome" << true << QRect(108 + 10, 230 + 20, 400, 300);
}

void tst_WindowPlacement::placement()
{
    QFETCH(bool, embed);
    QFETCH(QString, className);
    QFETCH(bool, renderChild);
    QFETCH(QRect, screen);
    DesktopFixture fixture;
    Native::Hwnd render = 0;
    if (renderChild) {
        // The render child is created before createWnd so the window can find it at creation.
        render = fixture.desktop.createChild(fixture.browser, L"Chrome_RenderWidgetHostHWND", kRender);
    }

    fixture.create(
        {{"rect", DesktopFixture::rect(10, 20, 400, 300)}, {"embed", embed}, {"className", className}});

    WindowControl* window = fixture.window();
    // renderHwnd stays 0 when no render child exists.
    QCOMPARE(inspect(window).renderHwnd(), render);
    QCOMPARE(window->pluginRect(), QRect(10, 20, 400, 300));
    const NativeRect rect = fixture.screenRect(inspect(window).nativeHandle());
    QCOMPARE(QRect(rect.left, rect.top, rect.width(), rect.height()), screen);
    // An embedded window is a native child of the browser; an overlay is a top-level with no
    // parent.
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()),
             embed ? fixture.browser : Native::Hwnd(0));
    QCOMPARE(fixture.video()->geometry(), QRect(0, 0, 400, 300));
}

void tst_WindowPlacement::placement_negativeSizeGivesEmptyWindow()
{
    DesktopFixture fixture;
    // Width -5 is clamped to 0, and the command still succeeds.
    const QJsonObject reply = fixture.create({{"rect", DesktopFixture::rect(10, 20, -5, 0)}});

    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(fixture.window()->pluginRect(), QRect(10, 20, 0, 0));
    // Right equals left and bottom equals top, which is an empty native window at (10, 20).
    QCOMPARE(fixture.desktop.localRect(inspect(fixture.window()).nativeHandle()),
             (NativeRect{10, 20, 10, 20}));
}

void tst_WindowPlacement::browserMatch_data()
{
    QTest::addColumn<QString>("browserClass");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("found");

    // An empty hint, or the hint the render-child rows use, accepts a browser of any class. Any
    // other hint must equal the class exactly, letter case included, or createWnd answers 5001.
    QTest::newRow("no hint, any class") << "MozillaWindowClass"
                                        << "" << true;
    QTest::newRow("Chrome hint, any class") << "MozillaWindowClass"
                                            << "Chrome" << true;
    QTest::newRow("other hint, same class") << "MozillaWindowClass"
                                            << "MozillaWindowClass" << true;
    QTest::newRow("other hint, class differs in case") << "MozillaWindowClass"
                                                       << "mozillawindowclass" << false;
    QTest::newRow("other hint, other class") << "Chrome_WidgetWin_1"
                                             << "MozillaWindowClass" << false;
}

void tst_WindowPlacement::browserMatch()
{
    QFETCH(QString, browserClass);
    QFETCH(QString, hint);
    QFETCH(bool, found);
    // The fixture's browser window gets the row's class.
    DesktopFixture fixture(browserClass.toStdWString());

    const QJsonObject reply = fixture.create({{"className", hint}});

    QCOMPARE(reply.value("errorCode").toInt(-1), found ? 0 : 5001);
    // parentHwnd stays 0 when no browser matched.
    QCOMPARE(fixture.window()->parentHwnd(), found ? fixture.browser : Native::Hwnd(0));
}

void tst_WindowPlacement::browserMatch_firstInZOrderWins()
{
    DesktopFixture fixture;
    // Created after the fixture's browser, this window is expected to win the search, which takes
    // the first title holding the uuid.
    const Native::Hwnd upper =
        fixture.desktop.createTopLevel(L"Second tab " + DesktopFixture::uuid().toStdWString(),
                                       L"Chrome_WidgetWin_1", NativeRect{0, 0, 800, 600});
    // A title holding the uuid in other letter case does not count.
    const QString upperCase = DesktopFixture::uuid().toUpper();
    // Created last, yet skipped, because the uuid in its title differs in letter case.
    fixture.desktop.createTopLevel(upperCase.toStdWString(), L"Chrome_WidgetWin_1",
                                   NativeRect{0, 0, 800, 600});

    fixture.create();

    QCOMPARE(fixture.window()->parentHwnd(), upper);
}

void tst_WindowPlacement::noRedirectionBitmapBrowserGetsOverlay()
{
    // A browser with the no-redirection-bitmap extended style gets no embedded child. The embed
    // request falls back to an overlay, which still records the browser as parentHwnd but has no
    // native parent.
    DesktopFixture fixture(L"Chrome_WidgetWin_1", Native::WsExNoRedirectionBitmap);

    fixture.create({{"embed", true}});

    WindowControl* window = fixture.window();
    QVERIFY(!window->isEmbed());
    QCOMPARE(window->parentHwnd(), fixture.browser);
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()), Native::Hwnd(0));
}

void tst_WindowPlacement::d3dChildClipsSiblings()
{
    DesktopFixture fixture;
    fixture.desktop.createChild(fixture.browser, L"Chrome_RenderWidgetHostHWND", kRender);
    // Created after the render child, with the same rect.
    const Native::Hwnd d3d =
        fixture.desktop.createChild(fixture.browser, L"Intermediate D3D Window", kRender);

    fixture.create({{"className", "Chrome"}});

    QCOMPARE(inspect(fixture.window()).d3dHwnd(), d3d);
    QVERIFY(fixture.desktop.getWindowLong(d3d, Native::GwlStyle) & Native::WsClipSiblings);
    // The D3D child is never taken for the render child, even when it is first in z-order.
    QVERIFY(inspect(fixture.window()).renderHwnd() != d3d);
}

void tst_WindowPlacement::browserFullScreen_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("onPrimary");
    QTest::addColumn<bool>("pageCoversMonitor");
    QTest::addColumn<bool>("traysStartVisible");
    QTest::addColumn<bool>("needTopMost");
    QTest::addColumn<bool>("trayVisible");
    QTest::addColumn<bool>("secondaryTrayVisible");

    // With the className hint set, the taskbar of the browser's monitor is hidden when the page
    // covers that monitor and shown when it does not. Without the hint the taskbars are left as
    // they were. The other monitor's taskbar keeps its state in every row, and needTopMost equals
    // pageCoversMonitor in each row.
    QTest::newRow("Chrome full screen on primary")
        << "Chrome" << true << true << true << true << false << true;
    QTest::newRow("Chrome maximised with browser chrome shows the taskbar")
        << "Chrome" << true << false << false << false << true << false;
    QTest::newRow("other browser full screen keeps the taskbar")
        << "" << true << true << true << true << true << true;
    QTest::newRow("Chrome full screen on secondary")
        << "Chrome" << false << true << true << true << true << false;
    QTest::newRow("Chrome windowed on secondary shows its taskbar")
        << "Chrome" << false << false << false << false << false << true;
}

void tst_WindowPlacement::browserFullScreen()
{
    QFETCH(QString, className);
    QFETCH(bool, onPrimary);
    QFETCH(bool, pageCoversMonitor);
    QFETCH(bool, traysStartVisible);
    QFETCH(bool, needTopMost);
    QFETCH(bool, trayVisible);
    QFETCH(bool, secondaryTrayVisible);
    DesktopFixture fixture;
    const NativeRect secondary{1920, 0, 3200, 1024};
    // A second monitor to the right of the 1920-wide primary, with its own topmost taskbar along
    // its bottom 40 pixels.
    fixture.desktop.addMonitor(secondary, secondary, false);
    const Native::Hwnd secondaryTray = fixture.desktop.createTopLevel(
        L"", L"Shell_SecondaryTrayWnd", NativeRect{1920, 984, 3200, 1024}, NativeRect{}, Native::WsExTopMost);
    // The trays start hidden only in the rows that expect a taskbar to be shown.
    if (!traysStartVisible) {
        fixture.desktop.showWindow(fixture.tray, Native::SwHide);
        fixture.desktop.showWindow(fixture.button, Native::SwHide);
        fixture.desktop.showWindow(secondaryTray, Native::SwHide);
    }
    // The maximised browser covers its monitor; in full screen the page starts at the window's top.
    const NativeRect monitor = onPrimary ? NativeRect{0, 0, 1920, 1080} : secondary;
    fixture.desktop.moveWindow(fixture.browser, monitor);
    // Pulling the render child up by the top inset puts the page's top at the window's top, so in
    // the maximised window the page covers the whole monitor. A value of 0 leaves the page below
    // the inset.
    const int renderTop = pageCoversMonitor ? -DesktopFixture::browserInsets().top : 0;
    fixture.desktop.createChild(fixture.browser, L"Chrome_RenderWidgetHostHWND",
                                NativeRect{0, renderTop, monitor.width(), monitor.height()});

    fixture.create({{"className", className}});

    QCOMPARE(inspect(fixture.window()).needTopMost(), needTopMost);
    QCOMPARE(fixture.desktop.isWindowVisible(fixture.tray), trayVisible);
    QCOMPARE(fixture.desktop.isWindowVisible(fixture.button), trayVisible);
    QCOMPARE(fixture.desktop.isWindowVisible(secondaryTray), secondaryTrayVisible);
}

void tst_WindowPlacement::noBrowser_leavesTaskbarsAlone_data()
{
    QTest::addColumn<bool>("embed");
    QTest::addColumn<bool>("trayStartsVisible");

    QTest::newRow("embedded, taskbar shown") << true << true;
    QTest::newRow("overlay, taskbar shown") << false << true;
    // Hidden by the plug-in of another page, whose Chrome is full screen.
    QTest::newRow("embedded, taskbar hidden") << true << false;
}

// A uuid that no window title holds: the window has no browser to be full screen, so it neither hides
// nor shows a taskbar, and showing it later (on the foreground window) does not make it topmost.
void tst_WindowPlacement::noBrowser_leavesTaskbarsAlone()
{
    QFETCH(bool, embed);
    QFETCH(bool, trayStartsVisible);
    DesktopFixture fixture;
    if (!trayStartsVisible) {
        fixture.desktop.showWindow(fixture.tray, Native::SwHide);
        fixture.desktop.showWindow(fixture.button, Native::SwHide);
    }
    // A uuid-shaped string that no window title holds.
    const QString stranger = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
    const QString create = DesktopFixture::command(
        "window.createWnd",
        {{"className", "Chrome"}, {"embed", embed}, {"rect", DesktopFixture::rect(0, 0, 400, 300)}},
        stranger);

    const QJsonObject reply = DesktopFixture::reply(fixture.send(create));

    // No browser matches, so the reply is 5001, yet a window is still registered under the uuid;
    // the checks below use it.
    QCOMPARE(reply.value("errorCode").toInt(), 5001);
    WindowControl* window = fixture.manager()->window(stranger);
    QVERIFY(!inspect(window).needTopMost());
    QCOMPARE(fixture.desktop.isWindowVisible(fixture.tray), trayStartsVisible);
    QCOMPARE(fixture.desktop.isWindowVisible(fixture.button), trayStartsVisible);

    fixture.desktop.clearCallLog();
    // Showing the window afterwards attaches it to the fixture's browser, as parentHwnd shows, but
    // no SetWindowPos call may make it topmost.
    fixture.send(DesktopFixture::command("window.showWnd", {}, stranger));

    QCOMPARE(window->parentHwnd(), fixture.browser);
    for (const SimulatedDesktop::SetWindowPosCall& call : fixture.desktop.setWindowPosCalls()) {
        QVERIFY(call.hwnd != inspect(window).nativeHandle() || call.insertAfter != Native::HwndTopMost);
    }
    QVERIFY(!fixture.desktop.isTopMost(inspect(window).nativeHandle()));
    // Now on a browser that is not full screen: its taskbar belongs on screen.
    QVERIFY(fixture.desktop.isWindowVisible(fixture.tray));
}

void tst_WindowPlacement::cutAndRepair_data()
{
    // Each row lists points that must fall outside the window region after the cut and points that
    // must stay inside. In the sharp row, the 100 by 50 cut at (10, 10) removes x 10 to 108 and y
    // 10 to 58, so (9, 10), (109, 30) and (60, 59) are kept.
    QTest::addColumn<QJsonObject>("cut");
    QTest::addColumn<QList<QPoint>>("holes");
    QTest::addColumn<QList<QPoint>>("kept");

    // A cut leaves out its last column and row, as GDI's round rectangles do.
    QTest::newRow("sharp") << QJsonObject{{"rect", DesktopFixture::rect(10, 10, 100, 50)}, {"round", 0}}
                           << QList<QPoint>{{10, 10}, {60, 30}, {108, 58}}
                           << QList<QPoint>{{9, 10}, {109, 30}, {60, 59}, {399, 299}};
    // Round 30 keeps the corner points (10, 10) and (11, 11) while the middle is cut.
    QTest::newRow("rounded corners stay")
        << QJsonObject{{"rect", DesktopFixture::rect(10, 10, 100, 50)}, {"round", 30}}
        << QList<QPoint>{{60, 30}, {25, 25}} << QList<QPoint>{{10, 10}, {11, 11}};
    // The origin is clamped to (0, 0) and the 30 by 30 size is kept, so 0 to 28 is cut and 29 is
    // kept. A negative round acts as a sharp cut.
    QTest::newRow("negative origin and round count as 0")
        << QJsonObject{{"rect", DesktopFixture::rect(-20, -5, 30, 30)}, {"round", -4}}
        << QList<QPoint>{{0, 0}, {28, 28}} << QList<QPoint>{{29, 29}};
    // A negative width cuts nothing.
    QTest::newRow("empty area cuts nothing") << QJsonObject{{"rect", DesktopFixture::rect(10, 10, -100, 50)}}
                                             << QList<QPoint>{} << QList<QPoint>{{10, 10}, {60, 30}, {0, 0}};
}

void tst_WindowPlacement::cutAndRepair()
{
    QFETCH(QJsonObject, cut);
    QFETCH(QList<QPoint>, holes);
    QFETCH(QList<QPoint>, kept);
    DesktopFixture fixture;
    fixture.create();
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();

    fixture.send(DesktopFixture::command("window.cuttingPartWindow", cut));

    for (const QPoint& point : holes) {
        QVERIFY2(!fixture.desktop.windowRegionContains(native, point.x(), point.y()),
                 qPrintable(QString("%1,%2").arg(point.x()).arg(point.y())));
    }
    for (const QPoint& point : kept) {
        QVERIFY2(fixture.desktop.windowRegionContains(native, point.x(), point.y()),
                 qPrintable(QString("%1,%2").arg(point.x()).arg(point.y())));
    }

    // Repairing with the same members fills the hole again, so every listed point is inside
    // afterwards.
    fixture.send(DesktopFixture::command("window.repairPartWindow", cut));

    for (const QPoint& point : holes + kept) {
        QVERIFY(fixture.desktop.windowRegionContains(native, point.x(), point.y()));
    }
}

void tst_WindowPlacement::cutSurvivesOnlyUnchangedSize_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("cutKept");

    QTest::newRow("same size, new place") << 400 << 300 << true;
    QTest::newRow("other width") << 500 << 300 << false;
    QTest::newRow("other height") << 400 << 200 << false;
}

void tst_WindowPlacement::cutSurvivesOnlyUnchangedSize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, cutKept);
    DesktopFixture fixture;
    fixture.create();
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    fixture.send(DesktopFixture::command("window.cuttingPartWindow",
                                         {{"rect", DesktopFixture::rect(10, 10, 100, 50)}}));

    fixture.send(DesktopFixture::command("window.setWndGeometry",
                                         {{"rect", DesktopFixture::rect(50, 60, width, height)}}));

    // (20, 20) lies in the cut, so it is missing from the region only if the cut survived. A move
    // to (50, 60) at the same 400 by 300 keeps the cut, and any change of width or height drops
    // it.
    QCOMPARE(!fixture.desktop.windowRegionContains(native, 20, 20), cutKept);
}

void tst_WindowPlacement::regionsAreReleased()
{
    DesktopFixture fixture;
    fixture.create();
    const std::size_t before = fixture.desktop.liveRegionCount();
    const QJsonObject cut{{"rect", DesktopFixture::rect(10, 10, 100, 50)}, {"round", 8}};

    // Each round cuts with rounded corners, repairs, then resizes to a new width of 300, 301 or
    // 302, so every resize changes the size.
    for (int i = 0; i < 3; ++i) {
        fixture.send(DesktopFixture::command("window.cuttingPartWindow", cut));
        fixture.send(DesktopFixture::command("window.repairPartWindow", cut));
        fixture.send(DesktopFixture::command("window.setWndGeometry",
                                             {{"rect", DesktopFixture::rect(0, 0, 300 + i, 200)}}));
    }

    // Only the region the window owns remains.
    QCOMPARE(fixture.desktop.liveRegionCount(), before + 1);
}

void tst_WindowPlacement::cover_data()
{
    // A cover shrinks the window on the named side. On left and top the window's origin moves in
    // and the video shifts back by 40, so it keeps its page position. On right and bottom the
    // video keeps (0, 0) and its far part lies beyond the window. The side name is case-sensitive,
    // so "Left" changes nothing.
    QTest::addColumn<QString>("position");
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("video");

    // The window starts at page (100, 40), 400 by 300; a cover of 40 on one side.
    QTest::newRow("left") << "left" << QRect(140, 40, 360, 300) << QRect(-40, 0, 400, 300);
    QTest::newRow("right") << "right" << QRect(100, 40, 360, 300) << QRect(0, 0, 400, 300);
    QTest::newRow("top") << "top" << QRect(100, 80, 400, 260) << QRect(0, -40, 400, 300);
    QTest::newRow("bottom") << "bottom" << QRect(100, 40, 400, 260) << QRect(0, 0, 400, 300);
    QTest::newRow("unknown side") << "Left" << QRect(100, 40, 400, 300) << QRect(0, 0, 400, 300);
}

void tst_WindowPlacement::cover()
{
    QFETCH(QString, position);
    QFETCH(QRect, window);
    QFETCH(QRect, video);
    DesktopFixture fixture;
    fixture.create({{"rect", DesktopFixture::rect(100, 40, 400, 300)}});

    fixture.send(DesktopFixture::command("window.setWndCover", {{"position", position}, {"size", 40}}));

    QCOMPARE(fixture.window()->pluginRect(), window);
    QCOMPARE(fixture.video()->geometry(), video);
    const NativeRect local = fixture.desktop.localRect(inspect(fixture.window()).nativeHandle());
    // The native window's local rect matches pluginRect after the cover.
    QCOMPARE(QRect(local.left, local.top, local.width(), local.height()), window);
}

void tst_WindowPlacement::cover_restoredBySizeZero()
{
    DesktopFixture fixture;
    fixture.create({{"rect", DesktopFixture::rect(100, 40, 400, 300)}});

    fixture.send(DesktopFixture::command("window.setWndCover", {{"position", "left"}, {"size", 40}}));
    // A second cover on the same side replaces the first rather than adding to it: 100 + 25 = 125,
    // not 165.
    fixture.send(DesktopFixture::command("window.setWndCover", {{"position", "left"}, {"size", 25}}));
    QCOMPARE(fixture.window()->pluginRect(), QRect(125, 40, 375, 300));
    QCOMPARE(fixture.video()->geometry(), QRect(-25, 0, 400, 300));

    // Size 0 removes the cover, restoring the original rect and the video's position.
    fixture.send(DesktopFixture::command("window.setWndCover", {{"position", "left"}, {"size", 0}}));
    QCOMPARE(fixture.window()->pluginRect(), QRect(100, 40, 400, 300));
    QCOMPARE(fixture.video()->geometry(), QRect(0, 0, 400, 300));
}

void tst_WindowPlacement::cover_ignoredWhenParentGiven()
{
    DesktopFixture fixture;
    fixture.create(
        {{"rect", DesktopFixture::rect(100, 40, 400, 300)}, {"parentWnd", QString::number(fixture.browser)}});

    fixture.send(DesktopFixture::command("window.setWndCover", {{"position", "left"}, {"size", 40}}));

    // With parentWnd given, pluginRect reads (0, 0, 400, 300) and the cover is not applied: the
    // margins stay empty and the video does not move.
    QCOMPARE(fixture.window()->pluginRect(), QRect(0, 0, 400, 300));
    QCOMPARE(inspect(fixture.window()).coverMargins(), QRect(0, 0, 0, 0));
    QCOMPARE(fixture.video()->geometry(), QRect(0, 0, 400, 300));
}

void tst_WindowPlacement::cover_notAppliedTwiceWhenOverlayFollows()
{
    DesktopFixture fixture;
    fixture.create({{"rect", DesktopFixture::rect(100, 40, 400, 300)}, {"embed", false}});
    fixture.send(DesktopFixture::command("window.setWndCover", {{"position", "top"}, {"size", 30}}));

    // An overlay without a hint follows the browser's window origin. After the last move to (310,
    // 160), the window sits at 310 + 100 = 410 and 160 + 40 + 30 = 230, at 400 by 270. Taking the
    // 30 off again would give top 260 and height 240.
    fixture.desktop.moveWindow(fixture.browser, NativeRect{300, 150, 1500, 950});
    // Two follows in a row check that repeated following does not stack the cover.
    fixture.manager()->followBrowsers();
    fixture.desktop.moveWindow(fixture.browser, NativeRect{310, 160, 1510, 960});
    fixture.manager()->followBrowsers();

    QCOMPARE(fixture.video()->geometry(), QRect(0, -30, 400, 300));
    QCOMPARE(fixture.screenRect(inspect(fixture.window()).nativeHandle()), (NativeRect{410, 230, 810, 500}));
}

QTEST_MAIN(tst_WindowPlacement)
#include "tst_WindowPlacement.moc"
