#include "BrowserFixture.h"

#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{

// Waits are generous: Chromium starts slowly on a busy machine. Conditions are polled, never slept on.
constexpr int kBrowserStartMs = 120000;
constexpr int kReplyMs = 30000;
constexpr int kScreenMs = 15000;
constexpr int kExitMs = 30000;
// Time allowed for a settled embedded window to be re-placed more than once (it must not be).
constexpr int kSettleQuietMs = 1500;

const QColor kPluginColor(0xC0, 0x00, 0xC0);
const QColor kPageColor(0x00, 0xA0, 0x00);
const QRect kPageRect(60, 40, 320, 200);

bool near(QRgb pixel, const QColor& color)
{
    const int tolerance = 12;
    return qAbs(qRed(pixel) - color.red()) <= tolerance && qAbs(qGreen(pixel) - color.green()) <= tolerance &&
           qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

// Share of sample points of the area (inset by a few pixels) that show the colour.
double share(const QImage& image, const QRect& area, const QColor& color)
{
    const QRect inner = area.adjusted(6, 6, -6, -6).intersected(image.rect());
    int total = 0;
    int hits = 0;
    for (int y = inner.top(); y <= inner.bottom(); y += 7) {
        for (int x = inner.left(); x <= inner.right(); x += 7) {
            ++total;
            hits += near(image.pixel(x, y), color) ? 1 : 0;
        }
    }
    return total ? double(hits) / total : 0.0;
}

} // namespace

// A real Chromium on Xvfb under openbox gets its plug-in window from the service: embedded into the
// browser window, cut, hidden, full screen and back, following the browser and surviving its exit; then a
// new page gets an overlay window.
class TestBrowserEmbedding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void embeddedWindowLivesInsideTheBrowser();
    void overlayWindowStaysAboveTheBrowser();

private:
    bool startBrowser();
    void closeBrowser();
    QRect expectedPluginRect(const QRect& pageRect);
    unsigned long pluginWindow();
    bool waitForScreen(const std::function<bool(const QImage&)>& condition, const QString& name,
                       int timeoutMs = kScreenMs);
    void moveBrowser(int x, int y);

    BrowserFixture m_fixture{{QStringLiteral(E2E_PAGE_PATH), QStringLiteral(E2E_ARTIFACT_DIR), QString(),
                              kBrowserStartMs, kReplyMs}};
    QJsonObject m_geometry;
};

void TestBrowserEmbedding::initTestCase()
{
    if (!BrowserFixture::toolsInstalled()) {
        QSKIP("Xvfb, openbox or chromium is missing (tools/deps.sh installs them)");
    }
    QVERIFY2(m_fixture.startDisplay(), qPrintable(m_fixture.errorString()));
    QProcessEnvironment environment = m_fixture.serviceEnvironment();
    environment.insert(QStringLiteral("VIDEO_CONTROL_CONFIG"),
                       m_fixture.dir().filePath(QStringLiteral("localconfig.json")));
    environment.insert(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"), QStringLiteral("standin"));
    QVERIFY2(m_fixture.startService(3, environment), qPrintable(m_fixture.errorString()));
}

void TestBrowserEmbedding::cleanupTestCase()
{
    m_fixture.endAll();
}

void TestBrowserEmbedding::cleanup()
{
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << "logs and screenshots of this run:" << m_fixture.artifacts();
    }
    m_fixture.endBrowser();
}

bool TestBrowserEmbedding::startBrowser()
{
    if (!m_fixture.startBrowser() || !m_fixture.findBrowserWindow()) {
        qWarning().noquote() << m_fixture.errorString();
        return false;
    }
    m_geometry = m_fixture.connected().value("geometry").toObject();
    return true;
}

void TestBrowserEmbedding::closeBrowser()
{
    // As the user does: the window manager asks the browser to close its window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_fixture.browserWindow();
    event.xclient.message_type = XInternAtom(m_fixture.x().display(), "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[1] = 2;
    XSendEvent(m_fixture.x().display(), m_fixture.x().root(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    m_fixture.x().sync();
}

bool TestBrowserEmbedding::waitForScreen(const std::function<bool(const QImage&)>& condition,
                                         const QString& name, int timeoutMs)
{
    return m_fixture.waitForScreen(
        condition, QStringLiteral("%1-%2").arg(QString::fromLatin1(QTest::currentTestFunction()), name),
        timeoutMs);
}

// Where the page's rectangle lies on the screen: the browser window's origin plus the toolbar.
QRect TestBrowserEmbedding::expectedPluginRect(const QRect& pageRect)
{
    for (const QJsonObject& report : m_fixture.pages().reports()) {
        if (report.value("kind").toString() == "geometry") {
            m_geometry = report.value("data").toObject();
        }
    }
    const QRect browser = m_fixture.x().geometry(m_fixture.browserWindow());
    const int toolbar = m_geometry.value("outerHeight").toInt() - m_geometry.value("innerHeight").toInt();
    return pageRect.translated(browser.x(), browser.y() + toolbar);
}

unsigned long TestBrowserEmbedding::pluginWindow()
{
    return m_fixture.x().findByTitle(QStringLiteral("WindowControl"));
}

void TestBrowserEmbedding::moveBrowser(int x, int y)
{
    XMoveWindow(m_fixture.x().display(), m_fixture.browserWindow(), x, y);
    m_fixture.x().sync();
}

void TestBrowserEmbedding::embeddedWindowLivesInsideTheBrowser()
{
    QVERIFY2(startBrowser(), "the page did not connect");
    QJsonObject reply = m_fixture.createWindow(kPageRect);
    QCOMPARE(reply.value("errorModule").toInt(-1), 0);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);

    const unsigned long plugin = pluginWindow();
    QVERIFY(plugin);
    QCOMPARE(m_fixture.x().parentOf(plugin), m_fixture.browserWindow());
    QRect expected = expectedPluginRect(kPageRect);
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, expected, kPluginColor) > 0.9 &&
                   share(s, QRect(expected.right() + 20, expected.top(), 100, 100), kPageColor) > 0.9;
        },
        "created"));

    // A hole lets the page show through.
    const QRect hole(40, 30, 100, 80);
    reply = m_fixture.send("window.cuttingPartWindow",
                           {{"rect", BrowserFixture::rectObject(hole)}, {"round", 10}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    const QRect holeOnScreen = hole.translated(expected.topLeft());
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, holeOnScreen.adjusted(6, 6, -6, -6), kPageColor) > 0.9 &&
                   share(s, QRect(expected.x() + 160, expected.y() + 20, 120, 150), kPluginColor) > 0.9;
        },
        "cut"));

    reply = m_fixture.send("window.hideWnd", {});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, expected, kPageColor) > 0.9; }, "hidden"));

    // Full screen and back: a window hidden before stays hidden.
    reply = m_fixture.send("video.fullScreen", {{"full", true}});
    QVERIFY(!reply.isEmpty());
    QVERIFY(
        waitForScreen([&](const QImage& s) { return share(s, s.rect(), kPluginColor) > 0.9; }, "fullscreen"));
    m_fixture.pages().clearReports();
    m_fixture.send("video.fullScreen", {{"full", true}});
    const QJsonObject change = m_fixture.waitForMessage(
        [](const QJsonObject& r) {
            return r.value("data").toObject().value("cmd").toString() == "window.onFullScreenChange";
        },
        kReplyMs);
    QCOMPARE(change.value("data").toObject().value("full").toBool(true), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.x().parentOf(plugin), m_fixture.browserWindow(), kScreenMs);
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, expected, kPageColor) > 0.9; },
                          "left-fullscreen-hidden"));

    reply = m_fixture.send("window.showWnd", {});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(m_fixture.x().parentOf(plugin), m_fixture.browserWindow());
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, QRect(expected.x() + 160, expected.y() + 20, 120, 150), kPluginColor) > 0.9;
        },
        "shown"));

    // Full screen while shown: leaving puts the window back where it was, without a word from the page,
    // and placing it again at the same rectangle keeps it there.
    const QRect pluginArea(expected.x() + 160, expected.y() + 20, 120, 150);
    m_fixture.send("video.fullScreen", {{"full", true}});
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, s.rect(), kPluginColor) > 0.9; },
                          "fullscreen-shown"));
    m_fixture.send("video.fullScreen", {{"full", false}});
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.x().parentOf(plugin), m_fixture.browserWindow(), kScreenMs);
    const auto backInPlace = [&](const QImage& s) {
        return share(s, pluginArea, kPluginColor) > 0.9 &&
               share(s, QRect(expected.right() + 20, expected.top(), 100, 100), kPageColor) > 0.9;
    };
    QVERIFY(waitForScreen(backInPlace, "back-from-fullscreen"));
    reply = m_fixture.send("window.setWndGeometry", {{"rect", BrowserFixture::rectObject(kPageRect)}}, true);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QVERIFY(waitForScreen(backInPlace, "same-geometry"));

    // The browser moves: the embedded window goes with it and is re-placed once it has settled. Moved
    // aside inside the browser right after the browser, it comes back only through that placement; moved
    // aside again once settled, it stays there.
    const auto browserOrigin = [&] { return m_fixture.x().geometry(m_fixture.browserWindow()).topLeft(); };
    const QPoint offset = m_fixture.x().geometry(plugin).topLeft() - browserOrigin();
    moveBrowser(BrowserFixture::kBrowserPlace.x() + 150, BrowserFixture::kBrowserPlace.y() + 60);
    m_fixture.x().move(plugin, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(
        browserOrigin(),
        QPoint(BrowserFixture::kBrowserPlace.x() + 150, BrowserFixture::kBrowserPlace.y() + 60), kScreenMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.x().geometry(plugin).topLeft(), browserOrigin() + offset, kScreenMs);
    expected = expectedPluginRect(kPageRect);
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, QRect(expected.x() + 160, expected.y() + 20, 120, 150), kPluginColor) > 0.9;
        },
        "moved"));
    m_fixture.x().move(plugin, 0, 0);
    QTest::qWait(kSettleQuietMs);
    QCOMPARE(m_fixture.x().geometry(plugin).topLeft(), browserOrigin());

    // The browser exits: the service stays, and nothing of the plug-in is left on the screen.
    closeBrowser();
    QVERIFY2(m_fixture.browser().waitForFinished(kExitMs), "chromium did not exit");
    QCOMPARE(m_fixture.service().state(), QProcess::Running);
    QVERIFY(
        waitForScreen([&](const QImage& s) { return share(s, s.rect(), kPluginColor) < 0.01; }, "closed"));
    // The page's session ended with the browser: no window of ours is left, shown or hidden.
    QTRY_COMPARE_WITH_TIMEOUT(pluginWindow(), 0UL, kScreenMs);
}

void TestBrowserEmbedding::overlayWindowStaysAboveTheBrowser()
{
    QCOMPARE(m_fixture.service().state(), QProcess::Running);
    QVERIFY2(startBrowser(), "a new page did not connect");
    const QJsonObject reply = m_fixture.createWindow(kPageRect, {{"embed", false}});
    QCOMPARE(reply.value("errorModule").toInt(-1), 0);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);

    unsigned long plugin = 0;
    QTRY_VERIFY_WITH_TIMEOUT((plugin = pluginWindow()) != 0 && m_fixture.x().isViewable(plugin), kScreenMs);
    QVERIFY(m_fixture.x().parentOf(plugin) != m_fixture.browserWindow());
    const auto stackingIndex = [&](unsigned long window) {
        return m_fixture.x()
            .windowListProperty(m_fixture.x().root(), "_NET_CLIENT_LIST_STACKING")
            .indexOf(window);
    };
    QTRY_VERIFY_WITH_TIMEOUT(stackingIndex(plugin) > stackingIndex(m_fixture.browserWindow()), kScreenMs);
    QRect expected = expectedPluginRect(kPageRect);
    QVERIFY(
        waitForScreen([&](const QImage& s) { return share(s, expected, kPluginColor) > 0.9; }, "overlay"));

    moveBrowser(BrowserFixture::kBrowserPlace.x() + 200, BrowserFixture::kBrowserPlace.y() + 40);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fixture.x().geometry(m_fixture.browserWindow()).topLeft(),
        QPoint(BrowserFixture::kBrowserPlace.x() + 200, BrowserFixture::kBrowserPlace.y() + 40), kScreenMs);
    expected = expectedPluginRect(kPageRect);
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, expected, kPluginColor) > 0.9; },
                          "overlay-moved"));
    QTRY_VERIFY_WITH_TIMEOUT(stackingIndex(plugin) > stackingIndex(m_fixture.browserWindow()), kScreenMs);

    closeBrowser();
    QVERIFY2(m_fixture.browser().waitForFinished(kExitMs), "chromium did not exit");
    QVERIFY(
        waitForScreen([&](const QImage& s) { return share(s, s.rect(), kPluginColor) < 0.01; }, "closed"));
    QCOMPARE(m_fixture.service().state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestBrowserEmbedding)
#include "tst_browserembedding.moc"
