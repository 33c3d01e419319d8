/*
 * Qt Test cases that drive the page-mode window commands through a DesktopFixture, which sends
 * JSON commands and returns the parsed replies. The tests cover createWnd mode handling, the
 * capability reply, the embedding-support decision, the binary media frames of a playing cell, the
 * page's clicks and drags, and geometry commands that only record. Each test builds its own
 * fixture, so no window or spy carries over between tests. Signals are watched with QSignalSpy and
 * EventRecorder, and frameOf turns each captured frame back into header fields before the checks.
 */
#include "tests/windows/DesktopFixture.h"
#include "video/MediaFrame.h"
#include "video/VideoControl.h"
#include "windows/EmbeddingSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

// The page-mode commands as a page sends them: the window mode of createWnd, the capability, the
// page's clicks, geometry that only records, and the media frames of a playing cell.
class tst_PageModeCommands : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can only store MediaFrame::Frame arguments in its QVariant lists once the type is
    // registered, so registration has to happen before any spy on mediaFrame exists.
    void initTestCase() { qRegisterMetaType<MediaFrame::Frame>(); }
    void createWnd_mode_data();
    void createWnd_mode();
    void createWnd_badRequestKeepsEarlierWindow();
    void capabilities();
    void embeddingSupport_data();
    void embeddingSupport();
    void play_sendsConfigThenPicturesOfTheCell();
    void destroyWnd_sendsEndOfCell();
    void pageInput_clickSelects_data();
    void pageInput_clickSelects();
    void pageInput_dragReachesVideo_data();
    void pageInput_dragReachesVideo();
    void pageInput_refused_data();
    void pageInput_refused();
    void geometryCommands_onlyRecord();

private:
    // Header fields decoded by frameOf; the -1 defaults stay in place when the bytes fail the
    // header checks, so kind -1 marks a rejected message.
    struct Frame {
        int kind = -1;
        int cell = -1;
        int format = -1;
        bool keyFrame = false;
        QByteArray payload;
    };
    // Reads the binary header a page reads; kind -1 when it is not one.
    static Frame frameOf(const QByteArray& bytes);
    static QJsonObject createPage(DesktopFixture& fixture);
};

// The header is 24 bytes long: bytes 0 to 2 must be 'L', 'S', 1; byte 3 is the kind, 4 the cell, 5
// the format, bit 0 of byte 6 the key-frame flag, and bytes 20 to 23 a big-endian payload length.
// For example, a 124-byte message whose bytes 20 to 23 are 00 00 00 64 has a length of 100, equal
// to 124 - 24, so it is accepted.
tst_PageModeCommands::Frame tst_PageModeCommands::frameOf(const QByteArray& bytes)
{
    Frame frame;
    if (bytes.size() < 24 || bytes.at(0) != 'L' || bytes.at(1) != 'S' || bytes.at(2) != 1)
        return frame;
    // The quint8 cast keeps bytes above 127 from sign-extending, which would otherwise set the
    // high bits when they are shifted and or-ed into the length.
    const auto byte = [&bytes](int at) { return int(quint8(bytes.at(at))); };
    const quint32 length =
        quint32(byte(20)) << 24 | quint32(byte(21)) << 16 | quint32(byte(22)) << 8 | byte(23);
    // A payload that is truncated or followed by extra bytes fails this exact-size check and
    // yields the default kind -1.
    if (int(length) != bytes.size() - 24)
        return frame;
    frame.kind = byte(3);
    frame.cell = byte(4);
    frame.format = byte(5);
    frame.keyFrame = (byte(6) & 1) != 0;
    frame.payload = bytes.mid(24);
    return frame;
}

// Creates a page-mode window at 10,20 of size 320 x 240 and returns the createWnd reply; callers
// check or ignore its errorCode.
QJsonObject tst_PageModeCommands::createPage(DesktopFixture& fixture)
{
    return fixture.create({{"rect", DesktopFixture::rect(10, 20, 320, 240)}, {"mode", "page"}});
}

void tst_PageModeCommands::createWnd_mode_data()
{
    // Columns: the createWnd members sent, the expected errorCode, the expected reply mode
    // (Undefined when the reply must have none), whether a window exists afterwards, and whether
    // it is in the page.
    QTest::addColumn<QJsonObject>("members");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QJsonValue>("mode");
    QTest::addColumn<bool>("created");
    QTest::addColumn<bool>("inPage");

    const QJsonObject rect = DesktopFixture::rect(10, 20, 320, 240);
    // QJsonObject::value returns an Undefined value for a missing key, so comparing with this
    // value checks that the reply has no mode member at all.
    const QJsonValue none(QJsonValue::Undefined);
    QTest::newRow("no mode: as ever, no mode in the reply")
        << QJsonObject{{"rect", rect}} << 0 << none << true << false;
    QTest::newRow("window") << QJsonObject{{"rect", rect}, {"mode", "window"}} << 0 << QJsonValue("window")
                            << true << false;
    QTest::newRow("page") << QJsonObject{{"rect", rect}, {"mode", "page"}} << 0 << QJsonValue("page") << true
                          << true;
    QTest::newRow("page with its media")
        << QJsonObject{{"rect", rect},
                       {"mode", "page"},
                       {"pageMedia", QJsonObject{{"delivery", "mse"}, {"video", QJsonArray{"h264"}}}}}
        << 0 << QJsonValue("page") << true << true;
    // The simulated desktop has no browser window to embed into.
    QTest::newRow("auto") << QJsonObject{{"rect", rect}, {"mode", "auto"}} << 0 << QJsonValue("page") << true
                          << true;
    // Rows that are refused expect errorCode -1, no mode and no window.
    QTest::newRow("unknown mode") << QJsonObject{{"rect", rect}, {"mode", "tab"}} << -1 << none << false
                                  << false;
    QTest::newRow("mode not a string")
        << QJsonObject{{"rect", rect}, {"mode", 1}} << -1 << none << false << false;
    QTest::newRow("pageMedia not an object")
        << QJsonObject{{"rect", rect}, {"mode", "page"}, {"pageMedia", "h264"}} << -1 << none << false
        << false;
    // A page request whose media the library refuses still echoes mode "page" in the reply, yet it
    // leaves no window behind.
    QTest::newRow("page output the library refuses")
        << QJsonObject{{"rect", rect}, {"mode", "page"}, {"pageMedia", QJsonObject{{"delivery", 5}}}} << -1
        << QJsonValue("page") << false << false;
}

void tst_PageModeCommands::createWnd_mode()
{
    QFETCH(QJsonObject, members);
    QFETCH(int, errorCode);
    QFETCH(QJsonValue, mode);
    QFETCH(bool, created);
    QFETCH(bool, inPage);
    DesktopFixture fixture;

    const QJsonObject reply = fixture.create(members);

    // The -2 default tells a missing errorCode apart from 0; errorModule must be 0 on success and
    // 5 on any refusal.
    QCOMPARE(reply.value("errorCode").toInt(-2), errorCode);
    QCOMPARE(reply.value("errorModule").toInt(-2), errorCode == 0 ? 0 : 5);
    QCOMPARE(reply.value("mode"), mode);
    QCOMPARE(reply.value("uuid").toString(), DesktopFixture::uuid());
    // Flushes objects queued with deleteLater, so a window dropped during a refused request is
    // really gone before window() is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(fixture.window() != nullptr, created);
    if (created) {
        QCOMPARE(fixture.window()->isInPage(), inPage);
        if (inPage) {
            QCOMPARE(fixture.window()->pluginRect(), QRect(10, 20, 320, 240));
            QCOMPARE(fixture.video()->size(), QSize(320, 240));
            // A page-mode window has no native parent, so its parent handle is 0.
            QCOMPARE(fixture.window()->parentHwnd(), Native::Hwnd(0));
        }
    }
}

// A request the service cannot serve changes nothing: the page's window stays.
void tst_PageModeCommands::createWnd_badRequestKeepsEarlierWindow()
{
    DesktopFixture fixture;
    QCOMPARE(createPage(fixture).value("errorCode").toInt(-1), 0);
    // The QPointer becomes null if the earlier window is deleted, which lets QVERIFY(earlier)
    // detect a replacement or deletion.
    const QPointer<WindowControl> earlier = fixture.window();

    // "popup" is not among the accepted modes and no rect is given, so the request has to fail
    // without touching the existing window.
    const QJsonObject reply = fixture.create({{"mode", "popup"}});

    QCOMPARE(reply.value("errorCode").toInt(), -1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(earlier);
    QCOMPARE(fixture.window(), earlier.data());
}

void tst_PageModeCommands::capabilities()
{
    DesktopFixture fixture;

    // Capabilities are asked without a uuid, and the reply must come back with an empty uuid and
    // the sequence of this single command.
    const QJsonObject reply = DesktopFixture::reply(
        fixture.send(DesktopFixture::command("window.getCapabilities", QJsonObject(), QString())));

    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("errorModule").toInt(-1), 0);
    QCOMPARE(reply.value("uuid").toString(), QString());
    QCOMPARE(reply.value("sequence").toString(), QString("s1"));
    // Nothing to embed into on the simulated desktop; the stand-in library hands out pictures.
    QCOMPARE(reply.value("modes").toArray(), (QJsonArray{"page"}));
    QCOMPARE(reply.value("autoMode").toString(), QString("page"));
    const QJsonObject media = reply.value("pageMedia").toObject();
    QVERIFY(media.value("delivery").isArray());
    QVERIFY(media.value("video").isArray());
    QVERIFY(media.value("audio").isArray());
    // The pageMedia member describes formats only and carries no error of its own.
    QVERIFY(!media.contains("errorCode"));
}

void tst_PageModeCommands::embeddingSupport_data()
{
    // Columns: the Qt platform name, WAYLAND_DISPLAY and XDG_SESSION_TYPE (an empty string means
    // the variable is not set), the simulated-desktop flag, and the expected answer of canEmbed.
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<bool>("simulated");
    QTest::addColumn<bool>("embeds");

    QTest::newRow("X11 session") << "xcb"
                                 << ""
                                 << "x11" << false << true;
    QTest::newRow("Windows") << "windows"
                             << ""
                             << "" << false << true;
    QTest::newRow("Wayland service") << "wayland"
                                     << "wayland-0"
                                     << "wayland" << false << false;
    QTest::newRow("Wayland session by type only") << "wayland"
                                                  << ""
                                                  << "wayland" << false << false;
    // With an xcb platform, Wayland variables in the environment still allow embedding.
    QTest::newRow("service on XWayland") << "xcb"
                                         << "wayland-0"
                                         << "wayland" << false << true;
    QTest::newRow("offscreen") << "offscreen"
                               << ""
                               << "x11" << false << false;
    QTest::newRow("minimal") << "minimal"
                             << ""
                             << "" << false << false;
    // The simulated flag overrides a platform that would otherwise embed.
    QTest::newRow("simulated desktop") << "xcb"
                                       << ""
                                       << "x11" << true << false;
}

void tst_PageModeCommands::embeddingSupport()
{
    QFETCH(QString, platform);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, sessionType);
    QFETCH(bool, simulated);
    QFETCH(bool, embeds);
    // The environment starts empty, so canEmbed sees only the variables the row provides, never
    // the test process's own.
    QProcessEnvironment environment;
    if (!waylandDisplay.isEmpty())
        environment.insert("WAYLAND_DISPLAY", waylandDisplay);
    if (!sessionType.isEmpty())
        environment.insert("XDG_SESSION_TYPE", sessionType);

    QCOMPARE(EmbeddingSupport::canEmbed(platform, environment, simulated), embeds);
}

// What a page gets for a playing cell: its configuration first, then key-frame pictures of the
// cell's size, all under the window's uuid.
void tst_PageModeCommands::play_sendsConfigThenPicturesOfTheCell()
{
    DesktopFixture fixture;
    // Both spies exist before the page is created and are cleared afterwards, so they hold only
    // the frames that follow startPlay.
    QSignalSpy media(fixture.manager(), &WindowControlManager::mediaFrame);
    QSignalSpy dispatched(&fixture.dispatch, &MessageDispatch::mediaFrame);
    QCOMPARE(createPage(fixture).value("errorCode").toInt(-1), 0);
    media.clear();
    dispatched.clear();

    const QJsonObject reply =
        DesktopFixture::reply(fixture.send(DesktopFixture::command("video.startPlay", {{"wndIndex", 0}})));
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);

    // Counts captured frames of kind 1 (pictures); QTRY_VERIFY keeps running the event loop until
    // at least two have arrived or its timeout passes.
    const auto pictures = [&media] {
        int count = 0;
        for (const QList<QVariant>& arguments : media) {
            const Frame frame = frameOf(arguments.at(1).value<MediaFrame::Frame>().bytes);
            count += frame.kind == 1 ? 1 : 0;
        }
        return count;
    };
    QTRY_VERIFY(pictures() >= 2);

    QList<Frame> cellFrames;
    for (const QList<QVariant>& arguments : media) {
        // Every frame must carry the window's uuid and a header that frameOf accepts.
        QCOMPARE(arguments.at(0).toString(), DesktopFixture::uuid());
        const Frame frame = frameOf(arguments.at(1).value<MediaFrame::Frame>().bytes);
        QVERIFY(frame.kind >= 0);
        // wndIndex 0 was played, so frames for cell 0 are collected in the order they arrived.
        if (frame.cell == 0)
            cellFrames << frame;
    }
    // At least three frames are needed: the configuration plus the two pictures awaited above.
    QVERIFY(cellFrames.size() >= 3);
    QCOMPARE(cellFrames.first().kind, 0);
    // The first frame of the cell is kind 0, and its payload is JSON giving the track, format 5,
    // the jpeg codec and a non-empty size.
    const QJsonObject config = QJsonDocument::fromJson(cellFrames.first().payload).object();
    QCOMPARE(config.value("track").toString(), QString("video"));
    QCOMPARE(config.value("format").toInt(), 5);
    QCOMPARE(config.value("codec").toString(), QString("jpeg"));
    const QSize size(config.value("width").toInt(), config.value("height").toInt());
    QVERIFY(!size.isEmpty());

    // The frame after the configuration must be a key-frame picture in the same format 5, and its
    // JPEG has to decode at the size announced in the configuration.
    const Frame picture = cellFrames.at(1);
    QCOMPARE(picture.kind, 1);
    QCOMPARE(picture.format, 5);
    QVERIFY(picture.keyFrame);
    const QImage image = QImage::fromData(picture.payload, "JPEG");
    QCOMPARE(image.size(), size);
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    // The centre pixel is expected to be strongly red; when the check fails, the colour's name is
    // printed.
    QVERIFY2(centre.red() > 200 && centre.green() < 60 && centre.blue() < 60, qPrintable(centre.name()));
    // The dispatcher hands on every frame, unchanged.
    QCOMPARE(dispatched.size(), media.size());
    QCOMPARE(dispatched.last().at(0), media.last().at(0));
    QCOMPARE(dispatched.last().at(1).value<MediaFrame::Frame>().bytes,
             media.last().at(1).value<MediaFrame::Frame>().bytes);
}

// The spy is created after the page exists, so the createWnd traffic is excluded; the test waits
// for at least one frame so that the cell is really playing.
void tst_PageModeCommands::destroyWnd_sendsEndOfCell()
{
    DesktopFixture fixture;
    QCOMPARE(createPage(fixture).value("errorCode").toInt(-1), 0);
    QSignalSpy media(fixture.manager(), &WindowControlManager::mediaFrame);
    fixture.send(DesktopFixture::command("video.startPlay", {{"wndIndex", 0}}));
    QTRY_VERIFY(!media.isEmpty());

    fixture.send(DesktopFixture::command("window.destroyWnd"));

    // The last frame is read right after destroyWnd without waiting, so the end-of-cell frame
    // (kind 3, cell 0) has to be emitted during that command.
    const Frame last = frameOf(media.last().at(1).value<MediaFrame::Frame>().bytes);
    QCOMPARE(last.kind, 3);
    QCOMPARE(last.cell, 0);
    QCOMPARE(media.last().at(0).toString(), DesktopFixture::uuid());
    QVERIFY(!fixture.window());
}

void tst_PageModeCommands::pageInput_clickSelects_data()
{
    // Columns: the page action and whether the playing cell must end up full screen.
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("fullScreen");
    QTest::newRow("click") << "click" << false;
    QTest::newRow("double click") << "doubleClick" << true;
}

// The page's click reaches the library as a user's would: the same selection event, and a double
// click toggles the playing cell's full screen.
void tst_PageModeCommands::pageInput_clickSelects()
{
    QFETCH(QString, action);
    QFETCH(bool, fullScreen);
    DesktopFixture fixture;
    createPage(fixture);
    // Sets a layout of two rows of two empty cells and passes the result of VC_SetLayout to
    // VC_Release; cell 3 is then started, and the click at 0.75, 0.8 lies in the lower-right
    // quarter, where the test expects cell 3.
    const QJsonDocument layout(
        QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}, QJsonArray{QJsonObject(), QJsonObject()}});
    VC_Release(VC_SetLayout(fixture.video(), &layout));
    fixture.send(DesktopFixture::command("video.startPlay", {{"wndIndex", 3}}));
    // The response spy starts after startPlay, so only messages caused by pageInput are examined.
    QSignalSpy responses(&fixture.dispatch, &MessageDispatch::messageResponse);
    EventRecorder selected(fixture.manager(), QStringLiteral("window.onGetSelectWndInfo"));

    const QJsonObject reply = DesktopFixture::reply(fixture.send(
        DesktopFixture::command("window.pageInput", {{"x", 0.75}, {"y", 0.8}, {"action", action}})));

    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QTRY_VERIFY(selected.count() >= 1);
    QCOMPARE(selected.at(0).value("wndIndex").toInt(-1), 3);
    QCOMPARE(selected.at(0).value("uuid").toString(), DesktopFixture::uuid());
    bool eventReachedPage = false;
    // Argument 0 of messageResponse is the uuid and argument 2 the message kind; at least one
    // Event addressed to the page's uuid must have gone out.
    for (const QList<QVariant>& arguments : responses)
        eventReachedPage |= arguments.at(2).value<MessageKind>() == MessageKind::Event &&
                            arguments.at(0).toString() == DesktopFixture::uuid();
    QVERIFY(eventReachedPage);
    // A double click must make the cell full screen, possibly later, so the check waits; a single
    // click must leave it as it was.
    if (fullScreen)
        QTRY_VERIFY(fixture.video()->isFullScreen());
    else
        QVERIFY(!fixture.video()->isFullScreen());
}

namespace
{

// Writes down the mouse events the video widget gets, as "<type> <button> <buttons> <x>,<y>".
class VideoMouseLog : public QObject
{
public:
    // The filter is installed as soon as the log is built, so it records every mouse event the
    // video gets from then on.
    explicit VideoMouseLog(QWidget* video) { video->installEventFilter(this); }
    QStringList events;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only these four mouse event types are logged; buttons print as Qt::MouseButton values,
        // where left is 1 and right is 2.
        static const QMap<QEvent::Type, QString> kTypes{{QEvent::MouseButtonPress, "press"},
                                                        {QEvent::MouseMove, "move"},
                                                        {QEvent::MouseButtonRelease, "release"},
                                                        {QEvent::MouseButtonDblClick, "double"}};
        if (kTypes.contains(event->type())) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            events << QStringLiteral("%1 %2 %3 %4,%5")
                          .arg(kTypes.value(event->type()))
                          .arg(int(mouse->button()))
                          .arg(int(mouse->buttons()))
                          .arg(mouse->pos().x())
                          .arg(mouse->pos().y());
        }
        // Passes to the base filter, which does not consume the event, so the video widget still
        // handles every mouse event.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void tst_PageModeCommands::pageInput_dragReachesVideo_data()
{
    // Each command "action [button]" at x 0.75, y 0.8 of a 320 x 240 window: pixel 240, 192.
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("events");
    // A press without a button acts as the left one; a move reports button 0 with the held button
    // in buttons, and a release reports its button with buttons back at 0.
    QTest::newRow("left drag") << QStringList{"press", "move", "release"}
                               << QStringList{"press 1 1 240,192", "move 0 1 240,192", "release 1 0 240,192"};
    QTest::newRow("right drag, the button named each time")
        << QStringList{"press right", "move right", "release right"}
        << QStringList{"press 2 2 240,192", "move 0 2 240,192", "release 2 0 240,192"};
    QTest::newRow("left named") << QStringList{"press left", "release left"}
                                << QStringList{"press 1 1 240,192", "release 1 0 240,192"};
    // A single click command must arrive as a press followed by a release of the same button.
    QTest::newRow("click with the right button")
        << QStringList{"click right"} << QStringList{"press 2 2 240,192", "release 2 0 240,192"};
}

// A page that draws with the mouse: the commands reach the video as a user's mouse would, and each
// is answered at once.
void tst_PageModeCommands::pageInput_dragReachesVideo()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, events);
    DesktopFixture fixture;
    createPage(fixture);
    VideoMouseLog log(fixture.video());

    for (const QString& command : commands) {
        // The first word is the action; an optional second word becomes the button member.
        const QStringList parts = command.split(' ');
        QJsonObject members{{"x", 0.75}, {"y", 0.8}, {"action", parts.at(0)}};
        if (parts.size() > 1)
            members.insert("button", parts.at(1));
        const QJsonObject reply =
            DesktopFixture::reply(fixture.send(DesktopFixture::command("window.pageInput", members)));
        // Every command must be answered with success and the window's uuid before the next one is
        // sent.
        QCOMPARE(reply.value("errorCode").toInt(-1), 0);
        QCOMPARE(reply.value("uuid").toString(), DesktopFixture::uuid());
    }

    // The log has to match exactly, in order, with no extra events such as a double click.
    QCOMPARE(log.events, events);
}

void tst_PageModeCommands::pageInput_refused_data()
{
    // Columns: whether the window is created in page mode, the uuid the command is sent with, and
    // the pageInput members.
    QTest::addColumn<bool>("inPage");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QJsonObject>("members");

    const QString id = DesktopFixture::uuid();
    const QJsonObject good{{"x", 0.5}, {"y", 0.5}, {"action", "click"}};
    QTest::newRow("window mode") << false << id << good;
    // This uuid does not belong to the created window, so no window matches the command.
    QTest::newRow("no window") << true << "{00000000-0000-0000-0000-0000000000aa}" << good;
    QTest::newRow("x missing") << true << id << QJsonObject{{"y", 0.5}, {"action", "click"}};
    QTest::newRow("y a string") << true << id << QJsonObject{{"x", 0.5}, {"y", "0.5"}, {"action", "click"}};
    QTest::newRow("x above 1") << true << id << QJsonObject{{"x", 1.5}, {"y", 0.5}, {"action", "click"}};
    QTest::newRow("y below 0") << true << id << QJsonObject{{"x", 0.5}, {"y", -0.1}, {"action", "click"}};
    QTest::newRow("unknown action") << true << id << QJsonObject{{"x", 0.5}, {"y", 0.5}, {"action", "drag"}};
    QTest::newRow("no action") << true << id << QJsonObject{{"x", 0.5}, {"y", 0.5}};
    QTest::newRow("unknown button") << true << id
                                    << QJsonObject{
                                           {"x", 0.5}, {"y", 0.5}, {"action", "press"}, {"button", "middle"}};
    QTest::newRow("empty button") << true << id
                                  << QJsonObject{{"x", 0.5}, {"y", 0.5}, {"action", "press"}, {"button", ""}};
    QTest::newRow("button a number") << true << id
                                     << QJsonObject{
                                            {"x", 0.5}, {"y", 0.5}, {"action", "release"}, {"button", 2}};
    // A press is refused in window mode, like a click.
    QTest::newRow("press in window mode")
        << false << id << QJsonObject{{"x", 0.5}, {"y", 0.5}, {"action", "press"}};
    QTest::newRow("move without y") << true << id << QJsonObject{{"x", 0.5}, {"action", "move"}};
}

void tst_PageModeCommands::pageInput_refused()
{
    QFETCH(bool, inPage);
    QFETCH(QString, uuid);
    QFETCH(QJsonObject, members);
    DesktopFixture fixture;
    // A 200 x 100 window is created in page or window mode depending on the row.
    fixture.create(
        QJsonObject{{"rect", DesktopFixture::rect(0, 0, 200, 100)}, {"mode", inPage ? "page" : "window"}});
    EventRecorder selected(fixture.manager(), QStringLiteral("window.onGetSelectWndInfo"));

    const QJsonObject reply =
        DesktopFixture::reply(fixture.send(DesktopFixture::command("window.pageInput", members, uuid)));

    // The 0 defaults make a reply without errorCode or errorModule fail, since a refusal must
    // state -1 and module 5.
    QCOMPARE(reply.value("errorCode").toInt(0), -1);
    QCOMPARE(reply.value("errorModule").toInt(0), 5);
    // The reply echoes the uuid the command was sent with, even when no window has that uuid.
    QCOMPARE(reply.value("uuid").toString(), uuid);
    // Runs queued events so that a selection event sent late would show up before the count is
    // checked.
    QCoreApplication::processEvents();
    QCOMPARE(selected.count(), 0);
}

// In the page, placing, showing and cutting only keep the rectangle: no native window is touched.
void tst_PageModeCommands::geometryCommands_onlyRecord()
{
    DesktopFixture fixture;
    createPage(fixture);
    // The call log is cleared after creation, so only native calls made by the commands below
    // would appear.
    fixture.desktop.clearCallLog();
    const QJsonObject rect{{"rect", DesktopFixture::rect(30, 40, 640, 360)}};

    // Each command gets the same rect and must succeed in page mode.
    for (const char* cmd :
         {"showWnd", "hideWnd", "setWndZOrder", "updateParentWnd", "cuttingPartWindow", "repairPartWindow"}) {
        const QJsonObject reply = DesktopFixture::reply(
            fixture.send(DesktopFixture::command(QStringLiteral("window.") + cmd, rect)));
        QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    }
    // Only this command's rect is checked in what follows: it is recorded as 30,40 with size 640 x
    // 360, and the video widget takes that size.
    fixture.send(DesktopFixture::command("window.setWndGeometry", rect));

    QCOMPARE(fixture.window()->pluginRect(), QRect(30, 40, 640, 360));
    QCOMPARE(fixture.video()->size(), QSize(640, 360));
    // The window still reports itself visible after the sequence, although that sequence includes
    // hideWnd.
    QVERIFY(fixture.window()->isVisible());
    // An empty call log shows that none of these commands reached the native desktop.
    QVERIFY(fixture.desktop.callLog().empty());
}

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(tst_PageModeCommands)
#include "tst_PageModeCommands.moc"
