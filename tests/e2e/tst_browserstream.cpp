#include "PageServer.h"
#include "X11TestClient.h"
#include "XvfbSession.h"
#include "tests/support/LocalPorts.h"

#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace
{

// Waits are generous: Chromium starts slowly on a busy machine. Conditions are polled, never slept on.
constexpr int kBrowserStartMs = 60000;
constexpr int kReplyMs = 20000;
constexpr int kStreamMs = 20000;
constexpr int kPollMs = 100;

// A stream of one solid colour, the page's own colour and the plug-in's background: each tells the
// others apart on the screen.
const char* const kStreamPattern = "red";
const QColor kStreamColor(0xFF, 0x00, 0x00);
const QColor kPluginColor(0xC0, 0x00, 0xC0);
const QColor kPageColor(0x00, 0xA0, 0x00);
// 16:9 like the stream, so that the picture fills the cell.
const QRect kPageRect(60, 40, 384, 216);
const QRect kBrowserPlace(100, 80, 900, 600);

class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

void endGroup(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    const pid_t group = static_cast<pid_t>(process->processId());
    ::kill(-group, SIGTERM);
    if (!process->waitForFinished(5000)) {
        ::kill(-group, SIGKILL);
        process->waitForFinished(5000);
    }
    ::kill(-group, SIGKILL);
}

// Share of sample points inside the area (inset by the cell border) near the colour. Decoded video is
// a little off its source colour, so the tolerance is wider than for painted colours.
double share(const QImage& image, const QRect& area, const QColor& color)
{
    constexpr int kTolerance = 48;
    const QRect inner = area.adjusted(8, 8, -8, -8).intersected(image.rect());
    int total = 0;
    int hits = 0;
    for (int y = inner.top(); y <= inner.bottom(); y += 7) {
        for (int x = inner.left(); x <= inner.right(); x += 7) {
            const QRgb pixel = image.pixel(x, y);
            ++total;
            hits += qAbs(qRed(pixel) - color.red()) <= kTolerance &&
                            qAbs(qGreen(pixel) - color.green()) <= kTolerance &&
                            qAbs(qBlue(pixel) - color.blue()) <= kTolerance
                        ? 1
                        : 0;
        }
    }
    return total ? double(hits) / total : 0.0;
}

} // namespace

// A page in a real Chromium on Xvfb under openbox plays a stream from the test RTSP server with the
// service's default library, and the stream's picture shows inside its plug-in window.
class TestBrowserStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pagePlaysAStreamInItsPluginWindow();

private:
    bool startStreamServer();
    bool startService();
    bool startBrowser();
    QJsonObject send(const QString& cmd, QJsonObject fields, bool pageRect = false);
    QJsonObject waitForMessage(const std::function<bool(const QJsonObject&)>& match, int timeoutMs);
    bool waitForScreen(const std::function<bool(const QImage&)>& condition, const QString& name);

    std::unique_ptr<XvfbSession> m_session;
    std::unique_ptr<X11TestClient> m_x;
    std::unique_ptr<PageServer> m_pages;
    std::unique_ptr<GroupProcess> m_streams;
    std::unique_ptr<GroupProcess> m_service;
    std::unique_ptr<GroupProcess> m_browser;
    QTemporaryDir m_dir;
    QString m_artifacts;
    QString m_streamUrl;
    quint16 m_servicePort = 0;
    int m_sent = 0;
    QString m_uuid;
};

void TestBrowserStream::initTestCase()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (!XvfbSession::isInstalled() || !XvfbSession::windowManagerInstalled() || chromium.isEmpty())
        QSKIP("Xvfb, openbox or chromium is missing (tools/deps.sh installs them)");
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
    QVERIFY2(startStreamServer(), "the test stream server did not start");
    QVERIFY2(startService(), "the service did not start");
}

void TestBrowserStream::cleanupTestCase()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "logs and screenshots of this run:" << m_artifacts;
    endGroup(m_browser.get());
    endGroup(m_service.get());
    endGroup(m_streams.get());
    m_x.reset();
    m_session.reset();
}

bool TestBrowserStream::startStreamServer()
{
    m_streams = std::make_unique<GroupProcess>();
    m_streams->setStandardErrorFile(m_artifacts + QStringLiteral("/rtsp_test_server.log"));
    m_streams->start(QStringLiteral(RTSP_TEST_SERVER),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--pattern"),
                      QLatin1String(kStreamPattern)});
    QDeadlineTimer deadline(kReplyMs);
    while (!deadline.hasExpired() && !m_streams->canReadLine() && m_streams->state() != QProcess::NotRunning)
        m_streams->waitForReadyRead(kPollMs);
    m_streamUrl = QString::fromUtf8(m_streams->readLine()).trimmed();
    return m_streamUrl.startsWith(QLatin1String("rtsp://127.0.0.1:"));
}

bool TestBrowserStream::startService()
{
    m_servicePort = freeLoopbackPorts(1);
    const QString config = m_dir.filePath(QStringLiteral("config.json"));
    QFile configFile(config);
    if (!configFile.open(QIODevice::WriteOnly))
        return false;
    configFile.write(
        QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"e2e-stream-%3",)"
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
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    // The product's own library, as a user runs it.
    environment.remove(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    m_service = std::make_unique<GroupProcess>();
    m_service->setProcessEnvironment(environment);
    m_service->setProcessChannelMode(QProcess::MergedChannels);
    m_service->setStandardOutputFile(m_artifacts + QStringLiteral("/stream-service.log"));
    m_service->start(qEnvironmentVariable("LOCALSERVICE_BIN_DIR") + QStringLiteral("/LocalService"),
                     {QStringLiteral("--config"), config});
    QDeadlineTimer deadline(kReplyMs);
    while (!deadline.hasExpired() && m_service->state() != QProcess::NotRunning) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_servicePort);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(kPollMs);
    }
    return false;
}

bool TestBrowserStream::startBrowser()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_session->display());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_browser = std::make_unique<GroupProcess>();
    m_browser->setProcessEnvironment(environment);
    m_browser->setProcessChannelMode(QProcess::MergedChannels);
    m_browser->setStandardOutputFile(m_artifacts + QStringLiteral("/stream-chromium.log"));
    QStringList arguments{
        QStringLiteral("--user-data-dir=") + m_dir.filePath(QStringLiteral("profile")),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--password-store=basic"),
        QStringLiteral("--ozone-platform=x11"),
        QStringLiteral("--window-position=%1,%2").arg(kBrowserPlace.x()).arg(kBrowserPlace.y()),
        QStringLiteral("--window-size=%1,%2").arg(kBrowserPlace.width()).arg(kBrowserPlace.height()),
        QStringLiteral("http://127.0.0.1:%1/page.html?port=%2").arg(m_pages->port()).arg(m_servicePort)};
    if (::getuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox"));
    m_browser->start(QStringLiteral("chromium"), arguments);
    if (!m_browser->waitForStarted())
        return false;
    const QJsonObject connected = waitForMessage(
        [](const QJsonObject& report) { return report.value("kind").toString() == "connected"; },
        kBrowserStartMs);
    m_uuid = connected.value("data").toObject().value("uuid").toString();
    return !m_uuid.isEmpty();
}

QJsonObject TestBrowserStream::send(const QString& cmd, QJsonObject fields, bool pageRect)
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

QJsonObject TestBrowserStream::waitForMessage(const std::function<bool(const QJsonObject&)>& match,
                                              int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (const QJsonObject& report : m_pages->reports()) {
            if (match(report))
                return report;
        }
        if (deadline.hasExpired())
            return QJsonObject();
        QTest::qWait(kPollMs / 2);
    }
}

bool TestBrowserStream::waitForScreen(const std::function<bool(const QImage&)>& condition,
                                      const QString& name)
{
    QDeadlineTimer deadline(kStreamMs);
    QImage screen;
    const QString path = m_artifacts + QStringLiteral("/stream-%1.png").arg(name);
    do {
        screen = m_x->grabScreen();
        if (condition(screen)) {
            if (qEnvironmentVariable("LOCALSERVICE_E2E_SCREENSHOTS") == QLatin1String("all"))
                screen.save(path);
            return true;
        }
        QTest::qWait(kPollMs);
    } while (!deadline.hasExpired());
    screen.save(path);
    qWarning().noquote() << "screenshot:" << path;
    return false;
}

void TestBrowserStream::pagePlaysAStreamInItsPluginWindow()
{
    QVERIFY2(startBrowser(), "the page did not connect");
    const QJsonObject colours{{"backgroundColor", "C000C0"}, {"subBackgroundColor", "C000C0"}};
    const QJsonObject rect{{"left", kPageRect.x()},
                           {"top", kPageRect.y()},
                           {"width", kPageRect.width()},
                           {"height", kPageRect.height()}};
    QJsonObject reply = send("window.createWnd", {{"rect", rect}, {"pluginColor", colours}}, true);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    const unsigned long plugin = m_x->findByTitle(QStringLiteral("WindowControl"));
    QVERIFY(plugin);
    QTRY_VERIFY_WITH_TIMEOUT(m_x->geometry(plugin).width() >= kPageRect.width() - 2, kReplyMs);
    const QRect onScreen = m_x->geometry(plugin);
    // Nothing plays yet: the window shows its own background, not the stream.
    QVERIFY(waitForScreen([&](const QImage& s) { return share(s, onScreen, kPluginColor) > 0.8; }, "before"));

    reply = send("video.startPlay", {{"url", m_streamUrl}, {"wndIndex", 0}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    const QJsonObject firstFrame = waitForMessage(
        [](const QJsonObject& r) {
            const QJsonObject data = r.value("data").toObject();
            return data.value("cmd").toString() == "window.onPluginEventHandler" &&
                   QJsonDocument(data).toJson().contains("firstFrame");
        },
        kStreamMs);
    QVERIFY2(!firstFrame.isEmpty(), "the page got no first-frame event");
    // The picture stays inside the plug-in window: the page beside it keeps its colour.
    const QRect beside(onScreen.right() + 20, onScreen.top(), 100, onScreen.height());
    QVERIFY(waitForScreen(
        [&](const QImage& s) {
            return share(s, onScreen, kStreamColor) > 0.8 && share(s, beside, kPageColor) > 0.9;
        },
        "playing"));
}

QTEST_MAIN(TestBrowserStream)
#include "tst_browserstream.moc"
