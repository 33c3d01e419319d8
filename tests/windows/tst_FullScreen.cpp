/*
 * Drives a plug-in window's VideoWidget into full screen and back out, on DesktopFixture's
 * simulated desktop. VideoControlTrace records the VC_ calls made along the way. The
 * video.fullScreen command enters kModeWholeLayout: the native plug-in window is detached from the
 * browser, made topmost and shrunk to nothing while the video becomes its own window.
 * toggleSubWindowFullScreen, the double-click path, enters kModeOneSubWindow only for a playing
 * cell: it hides the other cells and leaves the native window in the browser. Leaving by command,
 * Escape, stopAll or double click puts back the parent, the place and the visibility. Leaving
 * sends one window.onFullScreenChange event, while entering sends none.
 */
#include "tests/support/VideoControlTrace.h"
#include "tests/windows/DesktopFixture.h"
#include "video/VideoControl.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

// Taking a window's video to full screen and back, by command, double click, Escape and stopAll.
class tst_FullScreen : public QObject
{
    Q_OBJECT

private slots:
    void fullScreenCommand_entersAndLeaves();
    void fullScreenCommand_fullValue_data();
    void fullScreenCommand_fullValue();
    void fullScreenCommand_falseWhileNormalChangesNothing();
    void leaving_returnsPluginWindow_data();
    void leaving_returnsPluginWindow();
    void setWndGeometry_afterLeaving_data();
    void setWndGeometry_afterLeaving();
    void fullScreenCommand_overlayKeepsBrowserPlace();
    void leaving_returnsForegroundToPreviousWindow();
    void doubleClick_data();
    void doubleClick();
    void doubleClick_fromLibraryThread();
    void doubleClick_togglesLayoutInWholeLayoutMode();
    void capabilityOff_doubleClickLeavesOnly();
    void capability_nonNumberChangesNothing();
    void escape_data();
    void escape();
    void stopAll_leavesFullScreenFirst();
    void leaving_afterPluginWindowWasDeleted();

private:
    static void fourCellsWithPlaying(DesktopFixture& fixture, std::initializer_list<int> playing);
};

// A 2 × 2 layout of empty cell objects, then VC_Play for each listed cell index. Double click
// enters full screen only on a cell that is playing.
void tst_FullScreen::fourCellsWithPlaying(DesktopFixture& fixture, std::initializer_list<int> playing)
{
    VideoWidget* video = fixture.video();
    const QJsonDocument layout(
        QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}, QJsonArray{QJsonObject(), QJsonObject()}});
    VC_Release(VC_SetLayout(video, &layout));
    for (int index : playing) {
        const QJsonDocument params(QJsonObject{{"wndIndex", index}});
        VC_Release(VC_Play(video, &params));
    }
}

void tst_FullScreen::fullScreenCommand_entersAndLeaves()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControl* window = fixture.window();
    VideoWidget* video = fixture.video();
    EventRecorder changes(fixture.manager(), QStringLiteral("window.onFullScreenChange"));
    // The same text is sent twice: with "full" true, the command enters full screen the first time
    // and leaves it the second.
    const QString text = DesktopFixture::command("video.fullScreen", {{"full", true}, {"sequence", 5}});

    const QString reply = fixture.send(text);

    QCOMPARE(DesktopFixture::reply(reply),
             (QJsonObject{
                 {"errorCode", 0}, {"errorModule", ""}, {"sequence", 5}, {"uuid", DesktopFixture::uuid()}}));
    QVERIFY(video->isFullScreen());
    QVERIFY(video->isWindow());
    QCOMPARE(video->fullScreenMode(), int(VideoWidget::kModeWholeLayout));
    QCOMPARE(changes.count(), 0);
    const Native::Hwnd native = inspect(window).nativeHandle();
    // The native window is now top level (parent 0) and topmost, has a zero-size rectangle, and
    // its last SetWindowPos call only shows it.
    QCOMPARE(fixture.desktop.parentOf(native), Native::Hwnd(0));
    QVERIFY(fixture.desktop.isTopMost(native));
    const auto& calls = fixture.desktop.setWindowPosCalls();
    QCOMPARE(calls.back().flags, Native::SwpShowWindow);
    QCOMPARE(fixture.screenRect(native), (NativeRect{0, 0, 0, 0}));

    fixture.send(text);

    QVERIFY(!video->isFullScreen());
    QCOMPARE(video->parentWidget(), window);
    // The video returns into the window at the 400 × 300 size given by create.
    QCOMPARE(video->geometry(), QRect(0, 0, 400, 300));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0), (QJsonObject{{"cmd", "window.onFullScreenChange"},
                                         {"errorCode", 0},
                                         {"errorModule", ""},
                                         {"full", false},
                                         {"uuid", DesktopFixture::uuid()}}));
    // The same native handle is parented to the browser again.
    QCOMPARE(fixture.desktop.parentOf(native), fixture.browser);
}

void tst_FullScreen::fullScreenCommand_fullValue_data()
{
    QTest::addColumn<QJsonValue>("full");
    QTest::addColumn<bool>("entered");

    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("true") << QJsonValue(true) << true;
    QTest::newRow("not a boolean") << QJsonValue("no") << true;
    // Only a boolean false fails to enter; a missing member and a non-boolean value both act like
    // true.
    QTest::newRow("false") << QJsonValue(false) << false;
}

void tst_FullScreen::fullScreenCommand_fullValue()
{
    QFETCH(QJsonValue, full);
    QFETCH(bool, entered);
    DesktopFixture fixture;
    fixture.create();
    QJsonObject members;
    // An undefined value means the "full" member is left out of the command.
    if (!full.isUndefined()) {
        members.insert("full", full);
    }

    fixture.send(DesktopFixture::command("video.fullScreen", members));

    QCOMPARE(fixture.video()->isFullScreen(), entered);
}

void tst_FullScreen::fullScreenCommand_falseWhileNormalChangesNothing()
{
    DesktopFixture fixture;
    fixture.create();
    EventRecorder changes(fixture.manager(), QStringLiteral("window.onFullScreenChange"));
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    const NativeRect before = fixture.screenRect(native);

    // Asking to leave while not in full screen moves nothing, changes no parent or topmost state,
    // and sends no event.
    fixture.send(DesktopFixture::command("video.fullScreen", {{"full", false}}));

    QVERIFY(!fixture.video()->isFullScreen());
    QCOMPARE(fixture.video()->geometry(), QRect(0, 0, 400, 300));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(fixture.desktop.parentOf(native), fixture.browser);
    QVERIFY(!fixture.desktop.isTopMost(native));
    QCOMPARE(fixture.screenRect(native), before);
}

void tst_FullScreen::leaving_returnsPluginWindow_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("hiddenBefore");

    for (const char* way :
         {"command", "command with full false", "Escape", "stopAll", "double click while disabled"}) {
        // Each way of leaving is tried with the window shown. Only "command" and "Escape" are also
        // tried with it hidden.
        QTest::addRow("%s, shown", way) << way << false;
    }
    QTest::newRow("command, hidden") << "command" << true;
    QTest::newRow("Escape, hidden") << "Escape" << true;
}

// However full screen ends, the embedded window is back in the browser at its place, shown or hidden as
// before, and the page hears of it.
void tst_FullScreen::leaving_returnsPluginWindow()
{
    QFETCH(QString, way);
    QFETCH(bool, hiddenBefore);
    DesktopFixture fixture;
    fixture.create();
    fourCellsWithPlaying(fixture, {0});
    WindowControlManager* manager = fixture.manager();
    if (hiddenBefore) {
        fixture.send(DesktopFixture::command("window.hideWnd"));
    }
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    const NativeRect before = fixture.screenRect(native);
    // Client origin (100+8, 50+80) = (108, 130) plus create's rectangle (10, 20, 400 × 300) gives
    // left 118, top 150, right 518, bottom 450.
    QCOMPARE(before, (NativeRect{118, 150, 518, 450}));
    fixture.send(DesktopFixture::command("video.fullScreen"));
    QCOMPARE(fixture.screenRect(native), (NativeRect{0, 0, 0, 0}));
    // The recorder starts after entering, so only the event from leaving is counted.
    EventRecorder changes(manager, QStringLiteral("window.onFullScreenChange"));

    if (way == "command") {
        fixture.send(DesktopFixture::command("video.fullScreen"));
    } else if (way == "command with full false") {
        fixture.send(DesktopFixture::command("video.fullScreen", {{"full", false}}));
    } else if (way == "Escape") {
        QTest::keyClick(fixture.video(), Qt::Key_Escape);
    } else if (way == "stopAll") {
        fixture.send(DesktopFixture::command("video.stopAll"));
    } else {
        // With the capability at 0, a double click can no longer enter full screen, but it still
        // leaves it.
        fixture.send(DesktopFixture::command("video.setFullScreenCapability", {{"mode", 0}}));
        fixture.video()->toggleSubWindowFullScreen(0);
    }

    QVERIFY(!fixture.video()->isFullScreen());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(fixture.desktop.parentOf(native), fixture.browser);
    QVERIFY(!fixture.desktop.isTopMost(native));
    QCOMPARE(fixture.screenRect(native), before);
    QCOMPARE(fixture.desktop.isWindowVisible(native), !hiddenBefore);
    // The hidden state before full screen comes back on both the native window and the
    // WindowControl.
    QCOMPARE(fixture.window()->isVisible(), !hiddenBefore);
}

void tst_FullScreen::setWndGeometry_afterLeaving_data()
{
    QTest::addColumn<bool>("duringFullScreen");
    QTest::addColumn<QRect>("rect");

    QTest::newRow("same rectangle after") << false << QRect(10, 20, 400, 300);
    QTest::newRow("other rectangle after") << false << QRect(30, 40, 320, 180);
    QTest::newRow("other rectangle during") << true << QRect(30, 40, 320, 180);
}

// The page places the window again after full screen, or while it lasts: the window ends where the
// page asked, and stays out of the way of the full-screen video until then.
void tst_FullScreen::setWndGeometry_afterLeaving()
{
    QFETCH(bool, duringFullScreen);
    QFETCH(QRect, rect);
    DesktopFixture fixture;
    fixture.create();
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    const QString place = DesktopFixture::command(
        "window.setWndGeometry",
        {{"rect", DesktopFixture::rect(rect.x(), rect.y(), rect.width(), rect.height())}});
    fixture.send(DesktopFixture::command("video.fullScreen"));

    if (duringFullScreen) {
        fixture.send(place);
        // A placement sent during full screen changes nothing yet: the window stays zero-sized and
        // without a parent until full screen is left.
        QCOMPARE(fixture.screenRect(native), (NativeRect{0, 0, 0, 0}));
        QCOMPARE(fixture.desktop.parentOf(native), Native::Hwnd(0));
    }
    fixture.send(DesktopFixture::command("video.fullScreen", {{"full", false}}));
    if (!duringFullScreen) {
        fixture.send(place);
    }

    const NativePoint origin = fixture.clientOrigin();
    // QRect's right() is x + width − 1, hence the +1. For (30, 40, 320 × 180): left 108+30 = 138,
    // top 130+40 = 170, right 108+30+319+1 = 458, bottom 130+40+179+1 = 350.
    const NativeRect expected{origin.x + rect.x(), origin.y + rect.y(), origin.x + rect.right() + 1,
                              origin.y + rect.bottom() + 1};
    QCOMPARE(fixture.screenRect(native), expected);
    QCOMPARE(fixture.desktop.parentOf(native), fixture.browser);
    QVERIFY(fixture.desktop.isWindowVisible(native));
    QCOMPARE(fixture.video()->geometry(), QRect(QPoint(0, 0), rect.size()));
}

void tst_FullScreen::fullScreenCommand_overlayKeepsBrowserPlace()
{
    DesktopFixture fixture;
    // With embed false, full screen leaves the plug-in window's screen rectangle where it was.
    fixture.create({{"embed", false}});
    const Native::Hwnd native = inspect(fixture.window()).nativeHandle();
    const NativeRect before = fixture.screenRect(native);

    fixture.send(DesktopFixture::command("video.fullScreen"));
    QCOMPARE(fixture.screenRect(native), before);
    fixture.send(DesktopFixture::command("video.fullScreen"));

    const std::vector<Native::Hwnd> order = fixture.desktop.topLevelWindows();
    const auto plugin = std::find(order.begin(), order.end(), native);
    QVERIFY(plugin != order.end());
    // After leaving, the browser comes right after the plug-in window in topLevelWindows.
    QCOMPARE(*(plugin + 1), fixture.browser);
}

void tst_FullScreen::leaving_returnsForegroundToPreviousWindow()
{
    DesktopFixture fixture;
    fixture.create();
    const std::uint32_t browserThread = fixture.desktop.getWindowThreadProcessId(fixture.browser, nullptr);

    fixture.send(DesktopFixture::command("video.fullScreen"));
    // Entering does not leave the browser's thread attached to this thread's input.
    QVERIFY(!fixture.desktop.isThreadInputAttached(browserThread, fixture.desktop.ownThreadId()));
    const Native::Hwnd other =
        fixture.desktop.createTopLevel(L"Mail", L"Outlook", NativeRect{0, 0, 300, 300});
    fixture.desktop.activate(other);

    fixture.send(DesktopFixture::command("video.fullScreen"));

    // Leaving gives the foreground back to the browser even though another window was activated
    // meanwhile, and that window's thread is not attached either.
    QCOMPARE(fixture.desktop.getForegroundWindow(), fixture.browser);
    const std::uint32_t otherThread = fixture.desktop.getWindowThreadProcessId(other, nullptr);
    QVERIFY(!fixture.desktop.isThreadInputAttached(otherThread, fixture.desktop.ownThreadId()));
}

void tst_FullScreen::doubleClick_data()
{
    QTest::addColumn<int>("clicked");
    QTest::addColumn<bool>("entered");
    QTest::addColumn<QStringList>("hidden");

    // Clicking playing cell 2 hides cells 0, 1 and 3 in that order; clicking cell 1, which is not
    // playing, does nothing and hides no cell.
    QTest::newRow("playing cell") << 2 << true << QStringList{"0", "1", "3"};
    QTest::newRow("cell not playing") << 1 << false << QStringList{};
}

void tst_FullScreen::doubleClick()
{
    QFETCH(int, clicked);
    QFETCH(bool, entered);
    QFETCH(QStringList, hidden);
    DesktopFixture fixture;
    fixture.create();
    fourCellsWithPlaying(fixture, {2});
    VideoWidget* video = fixture.video();
    VideoControlTrace trace;
    EventRecorder changes(fixture.manager(), QStringLiteral("window.onFullScreenChange"));

    video->toggleSubWindowFullScreen(clicked);

    QCOMPARE(video->isFullScreen(), entered);
    QStringList hiddenNow;
    for (const VideoControlTrace::Call& call : trace.calls("VC_HideWindow")) {
        // The first argument of each VC_HideWindow call is the index of the cell it hides.
        hiddenNow << QString::number(call.args.at(0).toInt());
    }
    QCOMPARE(hiddenNow, hidden);
    if (!entered) {
        return;
    }
    QCOMPARE(video->fullScreenMode(), int(VideoWidget::kModeOneSubWindow));
    // Double-click entry leaves the plug-in window where it is.
    QCOMPARE(fixture.desktop.parentOf(inspect(fixture.window()).nativeHandle()), fixture.browser);
    // The trace is cleared so that only the calls made while leaving are counted below.
    trace.clear();

    video->toggleSubWindowFullScreen(clicked);

    QVERIFY(!video->isFullScreen());
    // Leaving shows all four cells again, sends one event and leaves the browser in the
    // foreground.
    QCOMPARE(trace.calls("VC_ShowWindow").size(), 4);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(fixture.desktop.getForegroundWindow(), fixture.browser);
}

void tst_FullScreen::doubleClick_fromLibraryThread()
{
    DesktopFixture fixture;
    fixture.create();
    fourCellsWithPlaying(fixture, {0});
    VideoControlTrace trace;
    // The script makes VC_SelectPlayWindow raise an event of type 1 for cell 0 from another
    // thread.
    trace.writeScript(
        QJsonObject{{"VC_SelectPlayWindow",
                     QJsonObject{{"events", QJsonArray{QJsonObject{{"type", 1},
                                                                   {"doc", QJsonObject{{"wndIndex", 0}}},
                                                                   {"thread", "other"}}}}}}});

    fixture.send(DesktopFixture::command("window.setWindowSelected"));

    // The event arrives from that other thread, so the check polls until full screen is reached;
    // the video must stay in the test's own thread.
    QTRY_VERIFY(fixture.video()->isFullScreen());
    QCOMPARE(fixture.video()->thread(), QThread::currentThread());
}

void tst_FullScreen::doubleClick_togglesLayoutInWholeLayoutMode()
{
    DesktopFixture fixture;
    fixture.create();
    fourCellsWithPlaying(fixture, {0, 1});
    VideoWidget* video = fixture.video();
    fixture.send(DesktopFixture::command("video.fullScreen"));

    // In whole-layout full screen a double click shows only the clicked cell and hides the others,
    // without leaving full screen.
    video->toggleSubWindowFullScreen(1);
    QVERIFY(video->isFullScreen());
    QCOMPARE(VC_IsWindowHidden(video, 0), true);
    QCOMPARE(VC_IsWindowHidden(video, 1), false);
    QCOMPARE(VC_IsWindowHidden(video, 3), true);

    // A second double click shows all four cells again, and the layout stays in full screen.
    video->toggleSubWindowFullScreen(1);
    QVERIFY(video->isFullScreen());
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(VC_IsWindowHidden(video, i), false);
    }
}

void tst_FullScreen::capabilityOff_doubleClickLeavesOnly()
{
    DesktopFixture fixture;
    fixture.create();
    fourCellsWithPlaying(fixture, {0});
    VideoWidget* video = fixture.video();
    const QString reply =
        fixture.send(DesktopFixture::command("video.setFullScreenCapability", {{"mode", 0}}));
    // A valid capability change replies with an empty errorModule.
    QCOMPARE(DesktopFixture::reply(reply).value("errorModule"), QJsonValue(""));

    video->toggleSubWindowFullScreen(0);
    QVERIFY(!video->isFullScreen());

    // With the capability off, the command still enters full screen, and a double click can then
    // leave it.
    fixture.send(DesktopFixture::command("video.fullScreen"));
    QVERIFY(video->isFullScreen());
    video->toggleSubWindowFullScreen(0);
    QVERIFY(!video->isFullScreen());
}

void tst_FullScreen::capability_nonNumberChangesNothing()
{
    DesktopFixture fixture;
    fixture.create();

    // The string "0" is ignored and the capability stays on.
    fixture.send(DesktopFixture::command("video.setFullScreenCapability", {{"mode", "0"}}));
    QVERIFY(fixture.video()->fullScreenEnabled());
    fixture.send(DesktopFixture::command("video.setFullScreenCapability", {{"mode", 0}}));
    // A command with no mode leaves the capability off after the numeric 0 turned it off.
    fixture.send(DesktopFixture::command("video.setFullScreenCapability"));
    QVERIFY(!fixture.video()->fullScreenEnabled());
    // Mode 2 turns the capability back on.
    fixture.send(DesktopFixture::command("video.setFullScreenCapability", {{"mode", 2}}));
    QVERIFY(fixture.video()->fullScreenEnabled());
}

void tst_FullScreen::escape_data()
{
    QTest::addColumn<bool>("fullScreen");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("events");

    // Only Escape while in full screen leaves it, with one event and four VC_ShowWindow calls; any
    // other key, or Escape outside full screen, does nothing.
    QTest::newRow("Escape while full screen") << true << int(Qt::Key_Escape) << 1;
    QTest::newRow("other key while full screen") << true << int(Qt::Key_Space) << 0;
    QTest::newRow("Escape while normal") << false << int(Qt::Key_Escape) << 0;
}

void tst_FullScreen::escape()
{
    QFETCH(bool, fullScreen);
    QFETCH(int, key);
    QFETCH(int, events);
    DesktopFixture fixture;
    fixture.create();
    fourCellsWithPlaying(fixture, {3});
    VideoWidget* video = fixture.video();
    if (fullScreen) {
        video->toggleSubWindowFullScreen(3);
    }
    // Trace and recorder start after entering, so they see only what the key does.
    VideoControlTrace trace;
    EventRecorder changes(fixture.manager(), QStringLiteral("window.onFullScreenChange"));

    QTest::keyClick(video, Qt::Key(key));

    QCOMPARE(changes.count(), events);
    QCOMPARE(video->isFullScreen(), fullScreen && events == 0);
    QCOMPARE(trace.calls("VC_ShowWindow").size(), events ? 4 : 0);
}

void tst_FullScreen::stopAll_leavesFullScreenFirst()
{
    DesktopFixture fixture;
    fixture.create();
    fourCellsWithPlaying(fixture, {0});
    fixture.video()->toggleSubWindowFullScreen(0);
    VideoControlTrace trace;
    EventRecorder changes(fixture.manager(), QStringLiteral("window.onFullScreenChange"));
    // This is set on each library event. If it stays 0, every event, the full-screen change among
    // them, came before any VC_StopRealPlayAll call.
    int playAllStoppedBeforeLeaving = -1;
    // guard is declared after trace and changes, so it is destroyed first; that cuts the
    // connection before the objects the lambda refers to are gone.
    QObject guard;
    connect(fixture.manager(), &WindowControlManager::eventMessage, &guard,
            [&] { playAllStoppedBeforeLeaving = trace.calls("VC_StopRealPlayAll").size(); });

    const QString reply = fixture.send(DesktopFixture::command("video.stopAll"));

    QVERIFY(!fixture.video()->isFullScreen());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(playAllStoppedBeforeLeaving, 0);
    QCOMPARE(trace.calls("VC_StopRealPlayAll").size(), 1);
    // stopAll still replies with errorCode 0 after leaving full screen on the way.
    QCOMPARE(DesktopFixture::reply(reply).value("errorCode").toInt(-1), 0);
}

void tst_FullScreen::leaving_afterPluginWindowWasDeleted()
{
    DesktopFixture fixture;
    fixture.create();
    fourCellsWithPlaying(fixture, {0});
    // QPointer lets the test see the video deleted without holding a dangling pointer.
    const QPointer<VideoWidget> video = fixture.video();
    video->toggleSubWindowFullScreen(0);
    QVERIFY(video->isFullScreen());

    // The plug-in window goes (closed by the user) while a double click is still on its way.
    delete fixture.window();
    // Leaving must still work after the window that held the video is gone.
    video->toggleSubWindowFullScreen(0);

    QVERIFY(!video->isFullScreen());
    // Deferred deletions are run here, and afterwards the video must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(video.isNull());
}

QTEST_MAIN(tst_FullScreen)
#include "tst_FullScreen.moc"
