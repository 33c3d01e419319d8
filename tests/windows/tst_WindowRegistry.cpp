/*
 * Exercises the window registry by sending JSON command text through a DesktopFixture and then
 * reading back four things: the JSON reply, the WindowControl registered under the uuid, the
 * native window state through inspect() and the fixture's desktop, and the video library calls
 * recorded by a VideoControlTrace. A trace records only calls made after it is constructed, so
 * tests create it after the setup they do not want to count. Removed windows go away through the
 * deferred-delete queue, so teardown checks first flush it with
 * QCoreApplication::sendPostedEvents. Each data-driven test has a _data function whose columns the
 * test fetches in the same order.
 */
#include "LocalServiceVersion.h"
#include "tests/support/VideoControlTrace.h"
#include "tests/windows/DesktopFixture.h"
#include "video/VideoCommand.h"

#include <QJsonArray>
#include <QPointer>
#include <QtTest>

#include <memory>

// The window commands of the registry: replies, creation rules, teardown.
class tst_WindowRegistry : public QObject
{
    Q_OBJECT

private slots:
    void createWnd_outcomes_data();
    void createWnd_outcomes();
    void createWnd_withoutBrowser_laterShowAttachesToForeground();
    void createWnd_colours_data();
    void createWnd_colours();
    void createWnd_embedAndParent_data();
    void createWnd_embedAndParent();
    void createWnd_libraryInitialisedForVideoWidget();
    void createWnd_sameUuidTearsDownEarlierWindow();
    void windowReply_format_data();
    void windowReply_format();
    void getLocalServiceVersion_data();
    void getLocalServiceVersion();
    void commandsForUnknownUuid_data();
    void commandsForUnknownUuid();
    void showAndHide();
    void showAndHide_ignoredWhileVideoFullScreen();
    void teardown_data();
    void teardown();
    void teardown_restoresHiddenTaskbar();
    void registryTakesItsWindowsWithIt_data();
    void registryTakesItsWindowsWithIt();
    void setWndGeometry_hidesAndShowsNativeWindowWhenVisible();
    void setWndZOrder_changesNothing();
    void setWindowSelected_dropsLibraryResult();
    void fullScreenCommands_emptyReplyWithoutWindow();
    void chooser_opensOnBehalfOfTemporaryWindow_data();
    void chooser_opensOnBehalfOfTemporaryWindow();
};

// Pairs createWnd text with the expected reply codes and with whether a window ends up registered
// and visible. A missing code is read as -1.
void tst_WindowRegistry::createWnd_outcomes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("errorModule");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("visible");

    // The default uuid is the one the browser's title holds, so the reply is 0/0 and the window is
    // shown.
    QTest::newRow("browser found") << DesktopFixture::command("window.createWnd") << 0 << 0 << true << true;
    // The window is still registered when no browser matches, but it stays hidden and the reply
    // carries module 5, code 5001.
    QTest::newRow("no browser title holds the uuid")
        << DesktopFixture::command("window.createWnd", {}, "{00000000-0000-0000-0000-000000000000}") << 5
        << 5001 << true << false;
    // Text that is not JSON is dropped before any window command: no reply (read as -1), no window.
    QTest::newRow("not JSON") << QString("{\"cmd\":\"window.createWnd\",") << -1 << -1 << false << false;
}

void tst_WindowRegistry::createWnd_outcomes()
{
    QFETCH(QString, text);
    QFETCH(int, errorModule);
    QFETCH(int, errorCode);
    QFETCH(bool, registered);
    QFETCH(bool, visible);
    DesktopFixture fixture;

    // Non-JSON text gets an empty reply, which parses to an empty object, so both codes fall back
    // to -1.
    const QJsonObject reply = DesktopFixture::reply(fixture.send(text));

    QCOMPARE(reply.value("errorModule").toInt(-1), errorModule);
    QCOMPARE(reply.value("errorCode").toInt(-1), errorCode);
    // The uuid is read back from the sent text itself. For the "not JSON" row the parse fails, id
    // is empty, and the lookup must find nothing.
    const QString id = QJsonDocument::fromJson(text.toUtf8()).object().value("uuid").toString();
    WindowControl* window = fixture.manager()->window(id);
    QCOMPARE(window != nullptr, registered);
    if (window) {
        QCOMPARE(window->isVisible(), visible);
        // The widget flag and the native window's visibility must agree, so a mismatch between Qt
        // state and desktop state is caught.
        QCOMPARE(fixture.desktop.isWindowVisible(inspect(window).nativeHandle()), visible);
    }
}

// A window created for a uuid no browser title holds starts with no parent, at handle 0. A later
// showWnd re-parents it to the browser, both in the registry's record and natively, and shows it.
void tst_WindowRegistry::createWnd_withoutBrowser_laterShowAttachesToForeground()
{
    DesktopFixture fixture;
    const QString other = "{00000000-0000-0000-0000-000000000001}";
    fixture.send(DesktopFixture::command("window.createWnd", {}, other));
    WindowControl* window = fixture.manager()->window(other);
    QVERIFY(window);
    QCOMPARE(window->parentHwnd(), Native::Hwnd(0));
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()), Native::Hwnd(0));

    const QJsonObject reply =
        DesktopFixture::reply(fixture.send(DesktopFixture::command("window.showWnd", {}, other)));

    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(window->parentHwnd(), fixture.browser);
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()), fixture.browser);
    QVERIFY(window->isVisible());
}

void tst_WindowRegistry::createWnd_colours_data()
{
    QTest::addColumn<QJsonValue>("pluginColor");
    QTest::addColumn<QStringList>("colours");

    // Colours are in the order background, sub-background, border, select-border, which is the key
    // order of the "all given" row.
    const QStringList defaults{"343434", "343434", "171C20", "FFCC00"};
    QTest::newRow("absent") << QJsonValue() << defaults;
    QTest::newRow("not an object") << QJsonValue("red") << defaults;
    // An empty borderColor counts as not given, so all four defaults stay.
    QTest::newRow("only an empty border colour") << QJsonValue(QJsonObject{{"borderColor", ""}}) << defaults;
    // Only the keys that are present replace defaults: here slots 0 and 3 change and slots 1 and 2
    // keep 343434 and 171C20.
    QTest::newRow("some given") << QJsonValue(QJsonObject{{"backgroundColor", "000000"},
                                                          {"selectBorderColor", "00FF00"}})
                                << QStringList{"000000", "343434", "171C20", "00FF00"};
    QTest::newRow("all given") << QJsonValue(QJsonObject{{"backgroundColor", "111111"},
                                                         {"subBackgroundColor", "222222"},
                                                         {"borderColor", "333333"},
                                                         {"selectBorderColor", "444444"}})
                               << QStringList{"111111", "222222", "333333", "444444"};
}

void tst_WindowRegistry::createWnd_colours()
{
    QFETCH(QJsonValue, pluginColor);
    QFETCH(QStringList, colours);
    DesktopFixture fixture;
    VideoControlTrace trace;

    QJsonObject members;
    // The absent row leaves out pluginColor completely. The test therefore covers a missing
    // member, not a null one.
    if (!pluginColor.isUndefined() && !pluginColor.isNull()) {
        members.insert("pluginColor", pluginColor);
    }
    fixture.create(members);

    QCOMPARE(inspect(fixture.window()).colours(), colours);
    // Colours reach the library exactly once, with a null widget and the four strings as
    // arguments, in the same order as colours().
    const QList<VideoControlTrace::Call> calls = trace.calls("VC_SetWndColor");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().widget, QJsonValue(QJsonValue::Null));
    QCOMPARE(calls.first().args, QJsonArray::fromStringList(colours));
}

void tst_WindowRegistry::createWnd_embedAndParent_data()
{
    QTest::addColumn<QJsonObject>("members");
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<bool>("parentGiven");
    QTest::addColumn<QRect>("pluginRect");

    // Every row keeps the size 320x240. Only the origin, the embed flag and parentGiven vary.
    const QJsonObject rect = DesktopFixture::rect(30, 40, 320, 240);
    QTest::newRow("embed absent embeds")
        << QJsonObject{{"rect", rect}} << true << false << QRect(30, 40, 320, 240);
    QTest::newRow("embed false overlays")
        << QJsonObject{{"rect", rect}, {"embed", false}} << false << false << QRect(30, 40, 320, 240);
    // A non-boolean embed value such as 1 is not read as true.
    QTest::newRow("embed not a boolean reads false")
        << QJsonObject{{"rect", rect}, {"embed", 1}} << false << false << QRect(30, 40, 320, 240);
    // parentWnd without bClientUsed forces embedding, marks the parent as given and moves the
    // origin to 0,0. With bClientUsed the rect and flags behave as if parentWnd were absent.
    QTest::newRow("parentWnd without client flag: origin 0,0, embedded")
        << QJsonObject{{"rect", rect}, {"embed", false}, {"parentWnd", "BROWSER"}} << true << true
        << QRect(0, 0, 320, 240);
    QTest::newRow("parentWnd with client flag keeps the origin")
        << QJsonObject{{"rect", rect}, {"embed", false}, {"parentWnd", "BROWSER"}, {"bClientUsed", true}}
        << false << false << QRect(30, 40, 320, 240);
}

void tst_WindowRegistry::createWnd_embedAndParent()
{
    QFETCH(QJsonObject, members);
    QFETCH(bool, embedded);
    QFETCH(bool, parentGiven);
    QFETCH(QRect, pluginRect);
    DesktopFixture fixture;
    // The "BROWSER" placeholder is replaced by the browser handle in decimal, because the handle
    // only exists once the fixture has been built.
    if (members.value("parentWnd").toString() == "BROWSER") {
        members.insert("parentWnd", QString::number(fixture.browser));
    }

    const QJsonObject reply = fixture.create(members);

    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    WindowControl* window = fixture.window();
    // The registry records the browser as parent in every row, including the overlay rows that are
    // not natively re-parented.
    QCOMPARE(window->parentHwnd(), fixture.browser);
    QCOMPARE(window->isEmbed(), embedded);
    QCOMPARE(inspect(window).isParentGiven(), parentGiven);
    QCOMPARE(window->pluginRect(), pluginRect);
    // Only the page's native re-parenting decides where the window lives; parentWnd re-parents always.
    const bool child = embedded || members.contains("parentWnd");
    // For example, "embed false overlays" has no parentWnd and is not embedded, so its native
    // parent is 0 even though parentHwnd() reports the browser.
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()),
             child ? fixture.browser : Native::Hwnd(0));
}

// Checks the library set-up order for the window's video widget. VC_SetWndColor comes first, then
// one VC_Initialize before all eleven VC_InstallEventCallback calls, and all of those before
// VC_SetLayout.
void tst_WindowRegistry::createWnd_libraryInitialisedForVideoWidget()
{
    DesktopFixture fixture;
    VideoControlTrace trace;

    fixture.create();

    const QStringList functions = trace.functions();
    QCOMPARE(functions.first(), QString("VC_SetWndColor"));
    QCOMPARE(functions.count("VC_Initialize"), 1);
    QCOMPARE(functions.count("VC_InstallEventCallback"), 11);
    QVERIFY(functions.indexOf("VC_Initialize") < functions.indexOf("VC_InstallEventCallback"));
    QVERIFY(functions.lastIndexOf("VC_InstallEventCallback") < functions.indexOf("VC_SetLayout"));
    QList<int> kinds;
    for (const VideoControlTrace::Call& call : trace.calls("VC_InstallEventCallback")) {
        kinds << call.args.at(0).toInt();
    }
    // The callback kinds are 0 to 5, then 7 to 11, in that order, which makes eleven calls.
    QCOMPARE(kinds, (QList<int>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11}));
    // The initial layout is one row that holds a single empty object.
    QCOMPARE(trace.calls("VC_SetLayout").first().params, QJsonValue(QJsonArray{QJsonArray{QJsonObject()}}));
    // The video widget is named after the uuid and is a child of the window.
    QCOMPARE(fixture.video()->objectName(), DesktopFixture::uuid());
    QCOMPARE(fixture.video()->parentWidget(), fixture.window());
}

// Creating a window for a uuid that is already registered removes the earlier window and its
// native window. It calls VC_StopRealPlayAll once but never VC_DestroyedWnd, unlike destroyWnd.
void tst_WindowRegistry::createWnd_sameUuidTearsDownEarlierWindow()
{
    DesktopFixture fixture;
    fixture.create();
    QPointer<WindowControl> first = fixture.window();
    const Native::Hwnd firstNative = inspect(first).nativeHandle();
    // The trace starts after the first create, so it counts only calls from the second create and
    // the teardown it triggers.
    VideoControlTrace trace;

    fixture.create();
    // The earlier window is deleted through the deferred-delete queue. Without this flush the
    // QPointer would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(first.isNull());
    QVERIFY(!fixture.desktop.isWindow(firstNative));
    QVERIFY(fixture.window());
    QCOMPARE(trace.calls("VC_StopRealPlayAll").size(), 1);
    QCOMPARE(trace.calls("VC_DestroyedWnd").size(), 0);
}

void tst_WindowRegistry::windowReply_format_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reply");

    const QString id = DesktopFixture::uuid();
    // Replies are compared as exact compact text, with keys in alphabetical order as QJsonObject
    // writes them. A string sequence is echoed unchanged.
    QTest::newRow("string sequence")
        << QString(R"({"cmd":"window.hideWnd","uuid":"%1","sequence":"42"})").arg(id)
        << QString(R"({"errorCode":0,"errorModule":0,"sequence":"42","uuid":"%1"})").arg(id);
    // A numeric sequence is not echoed: 7 comes back as "".
    QTest::newRow("numeric sequence reads as empty")
        << QString(R"({"cmd":"window.hideWnd","uuid":"%1","sequence":7})").arg(id)
        << QString(R"({"errorCode":0,"errorModule":0,"sequence":"","uuid":"%1"})").arg(id);
    // Even with no uuid, hideWnd answers success with an empty uuid and an empty sequence.
    QTest::newRow("no uuid, no sequence")
        << QString(R"({"cmd":"window.hideWnd"})")
        << QString(R"({"errorCode":0,"errorModule":0,"sequence":"","uuid":""})");
    // Neither names a command: both are dropped without a reply.
    QTest::newRow("not JSON") << QString("hide please") << QString();
    QTest::newRow("JSON array") << QString("[1,2]") << QString();
}

void tst_WindowRegistry::windowReply_format()
{
    QFETCH(QString, text);
    QFETCH(QString, reply);
    DesktopFixture fixture;
    fixture.create();

    QCOMPARE(fixture.send(text), reply);
}

// The version command needs no window. Any uuid is echoed together with the build's version
// string.
void tst_WindowRegistry::getLocalServiceVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reply");

    QTest::newRow("any uuid")
        << QString(R"({"cmd":"window.getLocalServiceVersion","uuid":"x","sequence":"3"})")
        << QString(R"({"errorCode":0,"errorModule":0,"localServiceVersion":")" LOCALSERVICE_VERSION R"(",)"
                   R"("sequence":"3","uuid":"x"})");
    QTest::newRow("not JSON, dropped") << QString("{") << QString();
}

void tst_WindowRegistry::getLocalServiceVersion()
{
    QFETCH(QString, text);
    QFETCH(QString, reply);
    DesktopFixture fixture;

    QCOMPARE(fixture.send(text), reply);
}

// Each window command aimed at a uuid with no window. The rows give each command the members it
// would normally read.
void tst_WindowRegistry::commandsForUnknownUuid_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("members");

    const QJsonObject rect{{"rect", DesktopFixture::rect(0, 0, 10, 10)}};
    QTest::newRow("showWnd") << QString("showWnd") << QJsonObject();
    QTest::newRow("hideWnd") << QString("hideWnd") << QJsonObject();
    QTest::newRow("destroyWnd") << QString("destroyWnd") << QJsonObject();
    QTest::newRow("setWndGeometry") << QString("setWndGeometry") << rect;
    QTest::newRow("setWndZOrder") << QString("setWndZOrder") << QJsonObject{{"flag", 1}};
    QTest::newRow("setWndCover") << QString("setWndCover") << QJsonObject{{"position", "left"}, {"size", 5}};
    QTest::newRow("updateParentWnd") << QString("updateParentWnd") << QJsonObject();
    QTest::newRow("cuttingPartWindow") << QString("cuttingPartWindow") << rect;
    QTest::newRow("repairPartWindow") << QString("repairPartWindow") << rect;
    QTest::newRow("setWindowSelected") << QString("setWindowSelected") << QJsonObject();
}

void tst_WindowRegistry::commandsForUnknownUuid()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, members);
    DesktopFixture fixture;
    fixture.create();
    VideoControlTrace trace;
    // The trace and the cleared desktop log start after create, so only the tested command's calls
    // remain.
    fixture.desktop.clearCallLog();
    const QString other = "{00000000-0000-0000-0000-00000000000f}";

    const QString reply = fixture.send(DesktopFixture::command("window." + method, members, other));

    // Success with the fixture's default sequence "s1" and the unknown uuid echoed back. The
    // command is otherwise a no-op.
    QCOMPARE(reply, QString(R"({"errorCode":0,"errorModule":0,"sequence":"s1","uuid":"%1"})").arg(other));
    QVERIFY(trace.calls().isEmpty());
    // No native call at all is made, and the window registered under the default uuid survives.
    QVERIFY(fixture.desktop.callLog().empty());
    QVERIFY(fixture.window());
}

// After hiding and showing again, the window returns to the rect fixture.create uses by default:
// 10,20 with size 400x300.
void tst_WindowRegistry::showAndHide()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControl* window = fixture.window();

    fixture.send(DesktopFixture::command("window.hideWnd"));
    QVERIFY(!window->isVisible());
    QVERIFY(!fixture.desktop.isWindowVisible(inspect(window).nativeHandle()));

    fixture.send(DesktopFixture::command("window.showWnd"));
    QVERIFY(window->isVisible());
    QVERIFY(fixture.desktop.isWindowVisible(inspect(window).nativeHandle()));
    QCOMPARE(window->geometry(), QRect(10, 20, 400, 300));
}

// While the video is full screen, hideWnd and showWnd still reply 0 but change nothing.
void tst_WindowRegistry::showAndHide_ignoredWhileVideoFullScreen()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControl* window = fixture.window();
    fixture.send(DesktopFixture::command("video.fullScreen"));
    QVERIFY(window->isVideoFullScreen());

    QCOMPARE(DesktopFixture::reply(fixture.send(DesktopFixture::command("window.hideWnd")))
                 .value("errorCode")
                 .toInt(-1),
             0);
    QVERIFY(window->isVisible());

    // The window is hidden directly through the widget, so that showWnd being ignored can be seen.
    window->hide();
    fixture.send(DesktopFixture::command("window.showWnd"));
    QVERIFY(!window->isVisible());
}

// Both teardown paths stop the same four library activities in the same order. Only destroyWnd
// also calls VC_DestroyedWnd, as its second call.
void tst_WindowRegistry::teardown_data()
{
    QTest::addColumn<bool>("byCommand");
    QTest::addColumn<QStringList>("functions");

    QTest::newRow("destroyWnd") << true
                                << QStringList{"VC_StopRealPlayAll", "VC_DestroyedWnd", "VC_StopAudioPlay",
                                               "VC_StopAlarmChan", "VC_StopVoiceTalk"};
    QTest::newRow("releaseWindow") << false
                                   << QStringList{"VC_StopRealPlayAll", "VC_StopAudioPlay",
                                                  "VC_StopAlarmChan", "VC_StopVoiceTalk"};
}

void tst_WindowRegistry::teardown()
{
    QFETCH(bool, byCommand);
    QFETCH(QStringList, functions);
    DesktopFixture fixture;
    fixture.create();
    QPointer<WindowControl> window = fixture.window();
    const Native::Hwnd native = inspect(window).nativeHandle();
    // The trace starts after create, so it holds only teardown calls.
    VideoControlTrace trace;

    if (byCommand) {
        const QJsonObject reply =
            DesktopFixture::reply(fixture.send(DesktopFixture::command("window.destroyWnd")));
        QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    } else {
        fixture.manager()->releaseWindow(DesktopFixture::uuid());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QCOMPARE(trace.functions(), functions);
    const QJsonValue uuidOnly(QJsonObject{{"uuid", DesktopFixture::uuid()}});
    // The audio, alarm and voice-talk stops receive params carrying just the uuid. Every other
    // call addresses the widget by uuid.
    for (const VideoControlTrace::Call& call : trace.calls()) {
        if (call.fn.startsWith("VC_StopAudio") || call.fn.startsWith("VC_StopAlarm") ||
            call.fn == "VC_StopVoiceTalk") {
            QCOMPARE(call.params, uuidOnly);
        } else {
            QCOMPARE(call.widget, QJsonValue(DesktopFixture::uuid()));
        }
    }
    // After the flush, the window object, its registry entry and its native window are all gone.
    QVERIFY(window.isNull());
    QVERIFY(!fixture.manager()->window(DesktopFixture::uuid()));
    QVERIFY(!fixture.desktop.isWindow(native));
}

// The tray and the taskbar button are hidden before destroyWnd. Teardown must make both visible
// again.
void tst_WindowRegistry::teardown_restoresHiddenTaskbar()
{
    DesktopFixture fixture;
    fixture.create();
    fixture.desktop.showWindow(fixture.tray, Native::SwHide);
    fixture.desktop.showWindow(fixture.button, Native::SwHide);

    fixture.send(DesktopFixture::command("window.destroyWnd"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(fixture.desktop.isWindowVisible(fixture.tray));
    QVERIFY(fixture.desktop.isWindowVisible(fixture.button));
}

void tst_WindowRegistry::registryTakesItsWindowsWithIt_data()
{
    QTest::addColumn<bool>("destroyedFirst");
    QTest::newRow("registered") << false;
    // The window has been destroyed by command, but its deferred deletion has not run yet when the
    // registry goes.
    QTest::newRow("destroyed, deletion still pending") << true;
}

// Windows release their native windows when deleted, so none may outlive the registry and, with it,
// the desktop it runs on.
void tst_WindowRegistry::registryTakesItsWindowsWithIt()
{
    QFETCH(bool, destroyedFirst);
    DesktopFixture fixture;
    // A registry of its own on the fixture's desktop, so resetting it leaves fixture.manager()
    // untouched.
    auto registry = std::make_unique<WindowControlManager>(fixture.desktop);
    registry->setTimerIntervals(0, 0);
    // createWnd takes the parsed object rather than text. DesktopFixture::reply is used here only
    // to parse the command text.
    registry->createWnd(DesktopFixture::reply(
        DesktopFixture::command("window.createWnd", {{"rect", DesktopFixture::rect(0, 0, 40, 30)}})));
    const QPointer<WindowControl> window = registry->window(DesktopFixture::uuid());
    QVERIFY(window);
    const Native::Hwnd native = inspect(window).nativeHandle();
    if (destroyedFirst)
        registry->destroyWnd(DesktopFixture::reply(DesktopFixture::command("window.destroyWnd")));
    // destroyWnd only schedules deletion, and no events have been processed, so the window still
    // exists.
    QVERIFY(window);

    // No deferred-delete flush happens, so only the registry's destruction can delete the window
    // and its native window.
    registry.reset();

    QVERIFY(window.isNull());
    QVERIFY(!fixture.desktop.isWindow(native));
}

void tst_WindowRegistry::setWndGeometry_hidesAndShowsNativeWindowWhenVisible()
{
    DesktopFixture fixture;
    fixture.create();
    WindowControl* window = fixture.window();
    const QString text =
        DesktopFixture::command("window.setWndGeometry", {{"rect", DesktopFixture::rect(5, 6, 200, 100)}});
    fixture.desktop.clearCallLog();

    fixture.send(text);

    QCOMPARE(window->pluginRect(), QRect(5, 6, 200, 100));
    // The native rect is left, top, right, bottom: 5+200=205 and 6+100=106.
    QCOMPARE(fixture.desktop.localRect(inspect(window).nativeHandle()), (NativeRect{5, 6, 205, 106}));
    const auto& calls = fixture.desktop.setWindowPosCalls();
    QCOMPARE(int(calls.size()), 2);
    // Both SetWindowPos calls keep position, size and activation, and only toggle visibility:
    // first hide, then show.
    const unsigned keep = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    QCOMPARE(calls[0].flags, keep | Native::SwpHideWindow);
    QCOMPARE(calls[1].flags, keep | Native::SwpShowWindow);
    // The hide call uses 0 as insertAfter, and the window ends up visible again.
    QCOMPARE(calls[0].insertAfter, Native::Hwnd(0));
    QVERIFY(fixture.desktop.isWindowVisible(inspect(window).nativeHandle()));

    // While the window is hidden, a geometry change makes no SetWindowPos call at all.
    fixture.send(DesktopFixture::command("window.hideWnd"));
    fixture.desktop.clearCallLog();
    fixture.send(text);
    QVERIFY(fixture.desktop.setWindowPosCalls().empty());
}

// setWndZOrder replies success on an overlay window but makes no desktop call and leaves the
// top-level order as it was.
void tst_WindowRegistry::setWndZOrder_changesNothing()
{
    DesktopFixture fixture;
    fixture.create(QJsonObject{{"embed", false}});
    const std::vector<Native::Hwnd> before = fixture.desktop.topLevelWindows();
    fixture.desktop.clearCallLog();

    const QString reply = fixture.send(DesktopFixture::command("window.setWndZOrder", {{"flag", 1}}));

    QCOMPARE(DesktopFixture::reply(reply).value("errorCode").toInt(-1), 0);
    QVERIFY(fixture.desktop.topLevelWindows() == before);
    QVERIFY(fixture.desktop.callLog().empty());
}

void tst_WindowRegistry::setWindowSelected_dropsLibraryResult()
{
    DesktopFixture fixture;
    fixture.create();
    VideoControlTrace trace;
    // The library is scripted to answer VC_SelectPlayWindow with errorCode 9. The page's reply
    // must still read 0/0.
    trace.writeScript(
        QJsonObject{{"VC_SelectPlayWindow", QJsonObject{{"result", QJsonObject{{"errorCode", 9}}}}}});
    const QString text = DesktopFixture::command("window.setWindowSelected", {{"wndIndex", 0}});

    const QJsonObject reply = DesktopFixture::reply(fixture.send(text));

    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("errorModule").toInt(-1), 0);
    const QList<VideoControlTrace::Call> calls = trace.calls("VC_SelectPlayWindow");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().widget, QJsonValue(DesktopFixture::uuid()));
    // The library receives the whole command object as params and the uuid as the widget.
    QCOMPARE(calls.first().params.toObject(), QJsonDocument::fromJson(text.toUtf8()).object());
}

// Without a window the page reads the empty text; the registry says why.
void tst_WindowRegistry::fullScreenCommands_emptyReplyWithoutWindow()
{
    // Before any window exists, fullScreen, setFullScreenCapability and stopAll each answer
    // NoSuchWindow with empty text. Sending stopAll as text gives an empty reply.
    DesktopFixture fixture;
    WindowControlManager* manager = fixture.manager();
    using Error = WindowControlManager::VideoAnswer::Error;
    const auto request = [](const QString& cmd) {
        return DesktopFixture::reply(DesktopFixture::command(cmd));
    };
    for (const WindowControlManager::VideoAnswer& answer :
         {manager->fullScreen(request("video.fullScreen")),
          manager->setFullScreenCapability(request("video.setFullScreenCapability")),
          manager->stopAll(request("video.stopAll"))}) {
        QCOMPARE(answer.error, Error::NoSuchWindow);
        QCOMPARE(answer.text, QString());
    }
    QCOMPARE(fixture.send(DesktopFixture::command("video.stopAll")), QString());
    fixture.create();
    // With a window, text that is not JSON still gets an empty reply.
    QCOMPARE(fixture.send("not json"), QString());
    const WindowControlManager::VideoAnswer answer = manager->stopAll(request("video.stopAll"));
    QCOMPARE(answer.error, Error::None);
    // A successful stopAll reply carries errorModule as an empty string, whereas window-command
    // replies carry the number 0.
    QCOMPARE(
        DesktopFixture::reply(answer.text),
        (QJsonObject{
            {"errorCode", 0}, {"errorModule", ""}, {"sequence", "s1"}, {"uuid", DesktopFixture::uuid()}}));
}

void tst_WindowRegistry::chooser_opensOnBehalfOfTemporaryWindow_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QJsonObject>("expected");
    // The scripted paths come back as one filepath (the first path) or as a FileList with one
    // object per path.
    QTest::newRow("file") << "browseFilePath"
                          << "VC_OpenFileBrowser" << QJsonObject{{"filepath", "/picked/a.mp4"}};
    QTest::newRow("file list") << "browseFilePathV2"
                               << "VC_ChangeSaveFilePath2"
                               << QJsonObject{{"FileList", QJsonArray{QJsonObject{{"path", "/picked/a.mp4"}},
                                                                      QJsonObject{{"path", "/picked/b"}}}}};
}

// The chooser runs for a uuid that has no window. A temporary top-level window is used and then
// destroyed.
void tst_WindowRegistry::chooser_opensOnBehalfOfTemporaryWindow()
{
    QFETCH(QString, method);
    QFETCH(QString, function);
    QFETCH(QJsonObject, expected);
    DesktopFixture fixture;
    VideoControlTrace trace;
    trace.setBrowsePaths({"/picked/a.mp4", "/picked/b"});
    const std::vector<Native::Hwnd> before = fixture.desktop.topLevelWindows();
    fixture.desktop.clearCallLog();
    const QString text = DesktopFixture::command("video." + method, QJsonObject(), "{no-window}");

    const QString replyText =
        fixture.manager()->openChooser(*VideoCommand::find(method), DesktopFixture::reply(text));

    // A window of our own, never shown, went right below the taskbar for the chooser and is gone.
    const auto& calls = fixture.desktop.setWindowPosCalls();
    QCOMPARE(int(calls.size()), 2);
    // The temporary window is neither the browser nor the tray.
    const Native::Hwnd temporary = calls[0].hwnd;
    QVERIFY(temporary != fixture.browser && temporary != fixture.tray);
    // The first call drops it out of the topmost band. The second places it right after the tray,
    // keeping its position and size, and must succeed.
    QCOMPARE(calls[0].insertAfter, Native::HwndNoTopMost);
    QCOMPARE(calls[1].hwnd, temporary);
    QCOMPARE(calls[1].insertAfter, fixture.tray);
    QCOMPARE(calls[1].flags, unsigned(Native::SwpNoMove | Native::SwpNoSize));
    QVERIFY(calls[1].result);
    QVERIFY(!fixture.desktop.isWindow(temporary));
    // Afterwards the top-level list matches what it was before.
    QVERIFY(fixture.desktop.topLevelWindows() == before);
    for (const std::string& line : fixture.desktop.callLog()) {
        // The log lines name handles in decimal, so searching for "ShowWindow(" followed by the
        // handle proves the window was never shown.
        QVERIFY2(line.find("ShowWindow(" + std::to_string(temporary)) == std::string::npos, line.c_str());
    }

    const QList<VideoControlTrace::Call> libraryCalls = trace.calls(function);
    QCOMPARE(libraryCalls.size(), 1);
    // The library is called once, with a null widget and the parsed command as params.
    QCOMPARE(libraryCalls.first().widget, QJsonValue());
    QCOMPARE(libraryCalls.first().params.toObject(), DesktopFixture::reply(text));
    const QJsonObject reply = DesktopFixture::reply(replyText);
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        QCOMPARE(reply.value(it.key()), it.value());
    }
    // The reply carries the chooser's result keys and echoes the windowless uuid.
    QCOMPARE(reply.value("uuid").toString(), QString("{no-window}"));
}

QTEST_MAIN(tst_WindowRegistry)
#include "tst_WindowRegistry.moc"
