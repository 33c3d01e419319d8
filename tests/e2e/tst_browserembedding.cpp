#include "PageServer.h"
#include "X11TestClient.h"
#include "XvfbSession.h"
#include "tests/support/LocalPorts.h"

#include <QTcpSocket>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace
{

// Waits are generous: Chromium starts slowly on a busy machine. Conditions are polled, never slept on.
constexpr int kBrowserStartMs = 120000;
constexpr int kReplyMs = 30000;
constexpr int kScreenMs = 15000;
constexpr int kExitMs = 30000;
constexpr int kPollMs = 100;
// Time allowed for a settled embedded window to be re-placed more than once (it must not be).
constexpr int kSettleQuietMs = 1500;

const QColor kPluginColor(0xC0, 0x00, 0xC0);
const QColor kPageColor(0x00, 0xA0, 0x00);
const QRect kPageRect(60, 40, 320, 200);
const QRect kBrowserPlace(100, 80, 900, 600);

// A process in a group of its own, so that everything it starts can be ended with it.
class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

void endGroup(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning) {
        return;
    }
    const pid_t group = static_cast<pid_t>(process->processId());
    ::kill(-group, SIGTERM);
    if (!process->waitForFinished(5000)) {
        ::kill(-group, SIGKILL);
        process->waitForFinished(5000);
    }
    ::kill(-group, SIGKILL);
}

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
    QJsonObject send(const QString& cmd, QJsonObject fields, bool pageRect = false);
    QJsonObject waitForMessage(const std::function<bool(const QJsonObject&)>& match, int timeoutMs);
    QRect expectedPluginRect(const QRect& pageRect);
    unsigned long pluginWindow();
    bool waitForScreen(const std::function<bool(const QImage&)>& condition, const QString& name,
                       int timeoutMs = kScreenMs);
    int serviceLogCount(const QByteArray& line);
    void moveBrowser(int x, int y);

    std::unique_ptr<XvfbSession> m_session;
    std::unique_ptr<X11TestClient> m_x;
    std::unique_ptr<PageServer> m_pages;
    std::unique_ptr<GroupProcess> m_service;
    std::unique_ptr<GroupProcess> m_browser;
    QTemporaryDir m_dir;
    QString m_artifacts;
    quint16 m_servicePort = 0;
    int m_browserRuns = 0;
    int m_sent = 0;
    QString m_uuid;
    QJsonObject m_geometry;
    unsigned long m_browserWindow = 0;
};

void TestBrowserEmbedding::initTestCase()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (!XvfbSession::isInstalled() || !XvfbSession::windowManagerInstalled() || chromium.isEmpty()) {
        QSKIP("Xvfb, openbox or chromium is missing (tools/deps.sh installs them)");
    }
    QVERIFY(m_dir.isValid());
    m_artifacts = QDir(QStringLiteral(E2E_ARTIFACT_DIR)).absolutePath();
    QDir().mkpath(m_artifacts);

    m_session = std::make_unique<XvfbSession>(1280, 800);
    QVERIFY2(m_session->isRunning(), qPrintable(m_session->errorString()));
    QVERIFY2(m_session->startWindowManager(), qPrintable(m_session->errorString()));
    m_x = std::make_unique<X11TestClient>(m_session->display());
    QVERIFY(m_x->isOpen());

    m_pages = std::make_unique<PageServer>(QStringLiteral(E2E_PAGE_PATH));
    QVERIFY(m_pages->listen());

    m_servicePort = freeLoopbackPorts(3);
    QVERIFY(m_servicePort);
    const QString config = m_dir.filePath(QStringLiteral("config.json"));
    QFile configFile(config);
    QVERIFY(configFile.open(QIODevice::WriteOnly));
    configFile.write(QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"e2e-%3",)"
                                    R"("OriginPolicy":"list","AllowedOrigins":["http://127.0.0.1:%4"]})")
                         .arg(m_servicePort)
                         .arg(m_servicePort + 1)
                         .arg(QCoreApplication::applicationPid())
                         .arg(m_pages->port())
                         .toUtf8());
    configFile.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_session->display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("VIDEO_CONTROL_CONFIG"),
                       m_dir.filePath(QStringLiteral("localconfig.json")));
    environment.insert(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"), QStringLiteral("standin"));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    // The settle test counts the tracking's own log lines, which are off by default.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("localservice.windows.tracking.debug=true"));
    // Leaks inside the X client libraries are not ours to judge here.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    m_service = std::make_unique<GroupProcess>();
    m_service->setProcessEnvironment(environment);
    m_service->setProcessChannelMode(QProcess::MergedChannels);
    m_service->setStandardOutputFile(m_artifacts + QStringLiteral("/service.log"));
    const QString binary = qEnvironmentVariable("LOCALSERVICE_BIN_DIR") + QStringLiteral("/LocalService");
    m_service->start(binary, {QStringLiteral("--config"), config});
    QVERIFY2(m_service->waitForStarted(), qPrintable(binary));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_servicePort);
            return socket.waitForConnected(200);
        }(),
        kReplyMs);
}

void TestBrowserEmbedding::cleanupTestCase()
{
    endGroup(m_browser.get());
    endGroup(m_service.get());
    m_x.reset();
    m_session.reset();
}

void TestBrowserEmbedding::cleanup()
{
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << "logs and screenshots of this run:" << m_artifacts;
    }
    endGroup(m_browser.get());
}

bool TestBrowserEmbedding::startBrowser()
{
    ++m_browserRuns;
    m_sent = 0;
    m_uuid.clear();
    m_pages->clearReports();
    const QString profile = m_dir.filePath(QStringLiteral("profile%1").arg(m_browserRuns));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_session->display());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_browser = std::make_unique<GroupProcess>();
    m_browser->setProcessEnvironment(environment);
    m_browser->setProcessChannelMode(QProcess::MergedChannels);
    m_browser->setStandardOutputFile(m_artifacts + QStringLiteral("/chromium%1.log").arg(m_browserRuns));
    QStringList arguments{
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-quic"),
        QStringLiteral("--password-store=basic"),
        QStringLiteral("--ozone-platform=x11"),
        QStringLiteral("--window-position=%1,%2").arg(kBrowserPlace.x()).arg(kBrowserPlace.y()),
        QStringLiteral("--window-size=%1,%2").arg(kBrowserPlace.width()).arg(kBrowserPlace.height()),
        QStringLiteral("http://127.0.0.1:%1/page.html?port=%2").arg(m_pages->port()).arg(m_servicePort)};
    if (::getuid() == 0) {
        arguments.prepend(QStringLiteral("--no-sandbox"));
    }
    m_browser->start(QStringLiteral("chromium"), arguments);
    if (!m_browser->waitForStarted()) {
        return false;
    }
    const QJsonObject connected = waitForMessage(
        [](const QJsonObject& report) { return report.value("kind").toString() == "connected"; },
        kBrowserStartMs);
    m_uuid = connected.value("data").toObject().value("uuid").toString();
    m_geometry = connected.value("data").toObject().value("geometry").toObject();
    if (m_uuid.isEmpty()) {
        return false;
    }
    QDeadlineTimer deadline(kReplyMs);
    m_browserWindow = 0;
    while (!deadline.hasExpired() && !m_browserWindow) {
        for (unsigned long client : m_x->windowListProperty(m_x->root(), "_NET_CLIENT_LIST")) {
            if (m_x->title(client).contains(m_uuid)) {
                m_browserWindow = client;
            }
        }
        QTest::qWait(kPollMs);
    }
    return m_browserWindow != 0;
}

void TestBrowserEmbedding::closeBrowser()
{
    // As the user does: the window manager asks the browser to close its window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_browserWindow;
    event.xclient.message_type = XInternAtom(m_x->display(), "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[1] = 2;
    XSendEvent(m_x->display(), m_x->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    m_x->sync();
}

QJsonObject TestBrowserEmbedding::send(const QString& cmd, QJsonObject fields, bool pageRect)
{
    fields.insert(QStringLiteral("cmd"), cmd);
    const QString sequence = QString::number(++m_sent);
    m_pages->enqueue(QJsonObject{{"op", "send"}, {"command", fields}, {"pageRect", pageRect}});
    const QJsonObject report = waitForMessage(
        [&](const QJsonObject& r) {
            const QJsonObject data = r.value("data").toObject();
            return r.value("kind").toString() == "message" && !data.contains("cmd") &&
                   data.value("sequence").toString() == sequence;
        },
        kReplyMs);
    return report.value("data").toObject();
}

QJsonObject TestBrowserEmbedding::waitForMessage(const std::function<bool(const QJsonObject&)>& match,
                                                 int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (const QJsonObject& report : m_pages->reports()) {
            if (match(report)) {
                return report;
            }
        }
        if (deadline.hasExpired()) {
            return QJsonObject();
        }
        QTest::qWait(kPollMs / 2);
    }
}

// Where the page's rectangle lies on the screen: the browser window's origin plus the toolbar.
QRect TestBrowserEmbedding::expectedPluginRect(const QRect& pageRect)
{
    for (const QJsonObject& report : m_pages->reports()) {
        if (report.value("kind").toString() == "geometry") {
            m_geometry = report.value("data").toObject();
        }
    }
    const QRect browser = m_x->geometry(m_browserWindow);
    const int toolbar = m_geometry.value("outerHeight").toInt() - m_geometry.value("innerHeight").toInt();
    return pageRect.translated(browser.x(), browser.y() + toolbar);
}

unsigned long TestBrowserEmbedding::pluginWindow()
{
    return m_x->findByTitle(QStringLiteral("WindowControl"));
}

bool TestBrowserEmbedding::waitForScreen(const std::function<bool(const QImage&)>& condition,
                                         const QString& name, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QImage screen;
    const QString path = m_artifacts + QStringLiteral("/%1-%2.png").arg(QTest::currentTestFunction(), name);
    do {
        screen = m_x->grabScreen();
        if (condition(screen)) {
            // LOCALSERVICE_E2E_SCREENSHOTS=all keeps the screens of a passing run too.
            if (qEnvironmentVariable("LOCALSERVICE_E2E_SCREENSHOTS") == QLatin1String("all")) {
                screen.save(path);
            }
            return true;
        }
        QTest::qWait(kPollMs);
    } while (!deadline.hasExpired());
    screen.save(path);
    qWarning().noquote() << "screenshot:" << path;
    return false;
}

int TestBrowserEmbedding::serviceLogCount(const QByteArray& line)
{
    QFile log(m_artifacts + QStringLiteral("/service.log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return log.readAll().count(line);
}

void TestBrowserEmbedding::moveBrowser(int x, int y)
{
    XMoveWindow(m_x->display(), m_browserWindow, x, y);
    m_x->sync();
}

void TestBrowserEmbedding::embeddedWindowLivesInsideTheBrowser()
{
    QVERIFY2(startBrowser(), "the page did not connect");
    const QJsonObject colours{{"backgroundColor", "C000C0"}, {"subBackgroundColor", "C000C0"}};
    const QJsonObject rect{{"left", kPageRect.x()},
                           {"top", kPageRect.y()},
                           {"width", kPageRect.width()},
                           {"height", kPageRect.height()}};
    QJsonObject reply = send("window.createWnd", {{"rect", rect}, {"pluginColor", colours}}, true);
    QCOMPARE(reply.value("errorModule").toInt(-1), 0);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);

    const unsigned long plugin = pluginWindow();
    QVERIFY(plugin);
    QCOMPARE(m_x->parentOf(plugin), m_browserWindow);
    QRect expected = expectedPluginRect(kPageRect);
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, expected, kPluginColor) > 0.9 &&
                   share(s, QRect(expected.right() + 20, expected.top(), 100, 100), kPageColor) > 0.9;
        },
        "created"));

    // A hole lets the page show through.
    const QRect hole(40, 30, 100, 80);
    reply = send("window.cuttingPartWindow", {{"rect", QJsonObject{{"left", hole.x()},
                                                                   {"top", hole.y()},
                                                                   {"width", hole.width()},
                                                                   {"height", hole.height()}}},
                                              {"round", 10}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    const QRect holeOnScreen = hole.translated(expected.topLeft());
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, holeOnScreen.adjusted(6, 6, -6, -6), kPageColor) > 0.9 &&
                   share(s, QRect(expected.x() + 160, expected.y() + 20, 120, 150), kPluginColor) > 0.9;
        },
        "cut"));

    reply = send("window.hideWnd", {});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, expected, kPageColor) > 0.9; }, "hidden"));

    // Full screen and back: a window hidden before stays hidden.
    reply = send("video.fullScreen", {{"full", true}});
    QVERIFY(!reply.isEmpty());
    QVERIFY(
        waitForScreen([&](const QImage& s) { return share(s, s.rect(), kPluginColor) > 0.9; }, "fullscreen"));
    m_pages->clearReports();
    send("video.fullScreen", {{"full", true}});
    const QJsonObject change = waitForMessage(
        [](const QJsonObject& r) {
            return r.value("data").toObject().value("cmd").toString() == "window.onFullScreenChange";
        },
        kReplyMs);
    QCOMPARE(change.value("data").toObject().value("full").toBool(true), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_x->parentOf(plugin), m_browserWindow, kScreenMs);
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, expected, kPageColor) > 0.9; },
                          "left-fullscreen-hidden"));

    reply = send("window.showWnd", {});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(m_x->parentOf(plugin), m_browserWindow);
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, QRect(expected.x() + 160, expected.y() + 20, 120, 150), kPluginColor) > 0.9;
        },
        "shown"));

    // Full screen while shown: leaving puts the window back where it was, without a word from the page,
    // and placing it again at the same rectangle keeps it there.
    const QRect pluginArea(expected.x() + 160, expected.y() + 20, 120, 150);
    send("video.fullScreen", {{"full", true}});
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, s.rect(), kPluginColor) > 0.9; },
                          "fullscreen-shown"));
    send("video.fullScreen", {{"full", false}});
    QTRY_COMPARE_WITH_TIMEOUT(m_x->parentOf(plugin), m_browserWindow, kScreenMs);
    const auto backInPlace = [&](const QImage& s) {
        return share(s, pluginArea, kPluginColor) > 0.9 &&
               share(s, QRect(expected.right() + 20, expected.top(), 100, 100), kPageColor) > 0.9;
    };
    QVERIFY(waitForScreen(backInPlace, "back-from-fullscreen"));
    reply = send("window.setWndGeometry", {{"rect", rect}}, true);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QVERIFY(waitForScreen(backInPlace, "same-geometry"));

    // The browser moves: the embedded window goes with it and is re-placed once it has settled.
    const int settlesBefore = serviceLogCount("checkBrowserMove");
    moveBrowser(kBrowserPlace.x() + 150, kBrowserPlace.y() + 60);
    QTRY_COMPARE_WITH_TIMEOUT(m_x->geometry(m_browserWindow).topLeft(),
                              QPoint(kBrowserPlace.x() + 150, kBrowserPlace.y() + 60), kScreenMs);
    expected = expectedPluginRect(kPageRect);
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, QRect(expected.x() + 160, expected.y() + 20, 120, 150), kPluginColor) > 0.9;
        },
        "moved"));
    QTRY_COMPARE_WITH_TIMEOUT(serviceLogCount("checkBrowserMove"), settlesBefore + 1, kScreenMs);
    QTest::qWait(kSettleQuietMs);
    QCOMPARE(serviceLogCount("checkBrowserMove"), settlesBefore + 1);

    // The browser exits: the service stays, and nothing of the plug-in is left on the screen.
    closeBrowser();
    QVERIFY2(m_browser->waitForFinished(kExitMs), "chromium did not exit");
    QCOMPARE(m_service->state(), QProcess::Running);
    QVERIFY(
        waitForScreen([&](const QImage& s) { return share(s, s.rect(), kPluginColor) < 0.01; }, "closed"));
    const unsigned long left = pluginWindow();
    QVERIFY(!left || !m_x->isViewable(left));
}

void TestBrowserEmbedding::overlayWindowStaysAboveTheBrowser()
{
    QCOMPARE(m_service->state(), QProcess::Running);
    QVERIFY2(startBrowser(), "a new page did not connect");
    const QJsonObject colours{{"backgroundColor", "C000C0"}, {"subBackgroundColor", "C000C0"}};
    const QJsonObject rect{{"left", kPageRect.x()},
                           {"top", kPageRect.y()},
                           {"width", kPageRect.width()},
                           {"height", kPageRect.height()}};
    const QJsonObject reply =
        send("window.createWnd", {{"rect", rect}, {"pluginColor", colours}, {"embed", false}}, true);
    QCOMPARE(reply.value("errorModule").toInt(-1), 0);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);

    unsigned long plugin = 0;
    QTRY_VERIFY_WITH_TIMEOUT((plugin = pluginWindow()) != 0 && m_x->isViewable(plugin), kScreenMs);
    QVERIFY(m_x->parentOf(plugin) != m_browserWindow);
    const auto stackingIndex = [&](unsigned long window) {
        return m_x->windowListProperty(m_x->root(), "_NET_CLIENT_LIST_STACKING").indexOf(window);
    };
    QTRY_VERIFY_WITH_TIMEOUT(stackingIndex(plugin) > stackingIndex(m_browserWindow), kScreenMs);
    QRect expected = expectedPluginRect(kPageRect);
    QVERIFY(
        waitForScreen([&](const QImage& s) { return share(s, expected, kPluginColor) > 0.9; }, "overlay"));

    moveBrowser(kBrowserPlace.x() + 200, kBrowserPlace.y() + 40);
    QTRY_COMPARE_WITH_TIMEOUT(m_x->geometry(m_browserWindow).topLeft(),
                              QPoint(kBrowserPlace.x() + 200, kBrowserPlace.y() + 40), kScreenMs);
    expected = expectedPluginRect(kPageRect);
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, expected, kPluginColor) > 0.9; },
                          "overlay-moved"));
    QTRY_VERIFY_WITH_TIMEOUT(stackingIndex(plugin) > stackingIndex(m_browserWindow), kScreenMs);

    closeBrowser();
    QVERIFY2(m_browser->waitForFinished(kExitMs), "chromium did not exit");
    QVERIFY(
        waitForScreen([&](const QImage& s) { return share(s, s.rect(), kPluginColor) < 0.01; }, "closed"));
    QCOMPARE(m_service->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestBrowserEmbedding)
#include "tst_browserembedding.moc"
