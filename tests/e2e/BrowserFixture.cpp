/*
 * Drives end-to-end runs against a real browser. startDisplay must come first: it starts a virtual
 * X display with a window manager, an X client that reads windows and grabs the screen, and a page
 * server that serves the test page and collects its reports. startService then writes a config and
 * launches the service, and startBrowser opens chromium on the page and waits for its "connected"
 * report. send and createWindow queue commands through the page server and wait for the matching
 * reply. A step that fails records its reason through fail() and returns false. Logs and
 * screenshots go to the artifact folder, with the settings' prefix added to their names.
 */
#include "BrowserFixture.h"

#include "tests/support/LocalPorts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

namespace
{

// Conditions are polled, never slept on.
constexpr int kPollMs = 100;
// The time allowed for each attempt to connect to the service's port.
constexpr int kConnectMs = 200;

} // namespace

BrowserFixture::BrowserFixture(const Settings& settings)
    : m_settings(settings)
    , m_artifacts(QDir(settings.artifactDir).absolutePath())
{
    // The artifact folder is created up front so logs can be written into it.
    QDir().mkpath(m_artifacts);
}

BrowserFixture::~BrowserFixture()
{
    // Ending everything here keeps the processes from outliving the fixture.
    endAll();
}

bool BrowserFixture::toolsInstalled()
{
    // True only when Xvfb, a window manager and a chromium on PATH are all found.
    return XvfbSession::isInstalled() && XvfbSession::windowManagerInstalled() &&
           !QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty();
}

// Callers write "return fail(...)", which records the reason and returns false.
bool BrowserFixture::fail(const QString& error)
{
    m_error = error;
    return false;
}

bool BrowserFixture::startDisplay()
{
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // A 1280 by 800 screen, so kBrowserPlace has to fit inside it.
    m_session = std::make_unique<XvfbSession>(1280, 800);
    if (!m_session->isRunning() || !m_session->startWindowManager())
        return fail(m_session->errorString());
    // The X client opens the display of the session just started.
    m_x = std::make_unique<X11TestClient>(m_session->display());
    if (!m_x->isOpen())
        return fail(QStringLiteral("cannot open the display ") + m_session->display());
    // The page server serves the page at pagePath.
    m_pages = std::make_unique<PageServer>(m_settings.pagePath);
    if (!m_pages->listen())
        return fail(QStringLiteral("the page server cannot listen"));
    return true;
}

QProcessEnvironment BrowserFixture::serviceEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_session->display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The service draws nothing with GL; without Qt's GLX integration it does not depend on the GL stack.
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    // HOME points into the temporary folder, so anything the service writes under home stays
    // there.
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    // Leaks inside the X client libraries are not ours to judge here.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
}

bool BrowserFixture::startService(int ports, const QProcessEnvironment& environment)
{
    // A port of 0 means no free ports were found.
    m_servicePort = freeLoopbackPorts(ports);
    if (!m_servicePort)
        return fail(QStringLiteral("no free loopback ports"));
    const QString config = m_dir.filePath(QStringLiteral("config.json"));
    QFile configFile(config);
    if (!configFile.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write ") + config);
    // The service gets a range of two ports. Its single-instance name includes the prefix and this
    // process's id. Only the page server's origin is allowed.
    configFile.write(
        QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"e2e-%3%4",)"
                       R"("OriginPolicy":"list","AllowedOrigins":["http://127.0.0.1:%5"]})")
            .arg(m_servicePort)
            .arg(m_servicePort + 1)
            .arg(m_settings.prefix)
            .arg(QCoreApplication::applicationPid())
            .arg(m_pages->port())
            .toUtf8());
    configFile.close();
    return launchService(environment);
}

bool BrowserFixture::startServiceAgain(const QProcessEnvironment& environment)
{
    // A restart reuses the port and the config written by the first start.
    if (!m_servicePort)
        return fail(QStringLiteral("the service never started"));
    return launchService(environment);
}

bool BrowserFixture::launchService(const QProcessEnvironment& environment)
{
    const QString config = m_dir.filePath(QStringLiteral("config.json"));
    // The first run logs to service.log, later runs to service2.log, service3.log and so on.
    const QString log = ++m_serviceRuns == 1 ? QStringLiteral("service.log")
                                             : QStringLiteral("service%1.log").arg(m_serviceRuns);
    m_service = std::make_unique<GroupProcess>();
    m_service->setProcessEnvironment(environment);
    m_service->setProcessChannelMode(QProcess::MergedChannels);
    m_service->setStandardOutputFile(artifactPath(log));
    // The binary is looked up only through LOCALSERVICE_BIN_DIR.
    const QString binary = qEnvironmentVariable("LOCALSERVICE_BIN_DIR") + QStringLiteral("/LocalService");
    m_service->start(binary, {QStringLiteral("--config"), config});
    if (!m_service->waitForStarted())
        return fail(QStringLiteral("cannot start ") + binary);
    // Connection attempts repeat until the port accepts, the service exits, or replyMs runs out.
    QDeadlineTimer deadline(m_settings.replyMs);
    while (!deadline.hasExpired() && m_service->state() != QProcess::NotRunning) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_servicePort);
        if (socket.waitForConnected(kConnectMs))
            return true;
        QTest::qWait(kPollMs);
    }
    return fail(QStringLiteral("the service did not listen on port %1").arg(m_servicePort));
}

bool BrowserFixture::startBrowser(const QStringList& extraArguments)
{
    // Each run gets its own log and profile folder, and the counters and reports from the last run
    // are cleared.
    ++m_browserRuns;
    m_sent = 0;
    m_connected = QJsonObject();
    m_browserWindow = 0;
    m_pages->clearReports();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_session->display());
    // With WAYLAND_DISPLAY removed and --ozone-platform=x11 set, chromium draws on the virtual X
    // display.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_browser = std::make_unique<GroupProcess>();
    m_browser->setProcessEnvironment(environment);
    m_browser->setProcessChannelMode(QProcess::MergedChannels);
    m_browser->setStandardOutputFile(artifactPath(QStringLiteral("chromium%1.log").arg(m_browserRuns)));
    QStringList arguments{
        QStringLiteral("--user-data-dir=") + m_dir.filePath(QStringLiteral("profile%1").arg(m_browserRuns)),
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
    arguments << extraArguments;
    // Chromium refuses to run as root with its sandbox, so it is turned off only then.
    if (::getuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox"));
    m_browser->start(QStringLiteral("chromium"), arguments);
    if (!m_browser->waitForStarted())
        return fail(QStringLiteral("chromium did not start"));
    // An empty object on timeout leaves the uuid empty, and that is reported as a failure.
    const QJsonObject connected = waitForMessage(
        [](const QJsonObject& report) { return report.value("kind").toString() == "connected"; },
        m_settings.browserStartMs);
    m_connected = connected.value("data").toObject();
    if (m_connected.value("uuid").toString().isEmpty())
        return fail(QStringLiteral("the page did not connect"));
    return true;
}

bool BrowserFixture::findBrowserWindow()
{
    // The window is matched by the page uuid appearing in its title; if several match, the last
    // one listed wins.
    const QString uuid = m_connected.value("uuid").toString();
    QDeadlineTimer deadline(m_settings.replyMs);
    m_browserWindow = 0;
    while (!deadline.hasExpired() && !m_browserWindow) {
        for (unsigned long client : m_x->windowListProperty(m_x->root(), "_NET_CLIENT_LIST")) {
            if (m_x->title(client).contains(uuid))
                m_browserWindow = client;
        }
        QTest::qWait(kPollMs);
    }
    // True when a window was found; otherwise the reason is recorded and false is returned.
    return m_browserWindow != 0 || fail(QStringLiteral("no browser window has the page's uuid in its title"));
}

void BrowserFixture::endBrowser()
{
    if (m_browser)
        m_browser->endGroup();
}

// The browser ends before the service, and the X client closes before the display it uses.
void BrowserFixture::endAll()
{
    endBrowser();
    if (m_service)
        m_service->endGroup();
    m_x.reset();
    m_session.reset();
}

// The wanted reply is a "message" report without a cmd field whose sequence equals the number of
// sends since the browser started. The result is an empty object when no such report comes within
// replyMs.
QJsonObject BrowserFixture::send(const QString& cmd, QJsonObject fields, bool pageRect)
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
        m_settings.replyMs);
    return report.value("data").toObject();
}

QJsonObject BrowserFixture::createWindow(const QRect& pageRect, QJsonObject fields)
{
    fields.insert(QStringLiteral("rect"), rectObject(pageRect));
    fields.insert(QStringLiteral("pluginColor"),
                  QJsonObject{{"backgroundColor", "C000C0"}, {"subBackgroundColor", "C000C0"}});
    // The page rect flag tells the page that the rect is given in page coordinates.
    return send(QStringLiteral("window.createWnd"), fields, true);
}

QJsonObject BrowserFixture::rectObject(const QRect& rect)
{
    return QJsonObject{
        {"left", rect.x()}, {"top", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

// All reports are scanned on each pass, so a report that arrived before this call still matches.
// Polling runs every 50 ms, and the result is an empty object once the deadline passes.
QJsonObject BrowserFixture::waitForMessage(const std::function<bool(const QJsonObject&)>& match,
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

// The screen is grabbed at least once. On success it is saved only when
// LOCALSERVICE_E2E_SCREENSHOTS is "all"; on failure the last grab is always saved and its path
// logged.
bool BrowserFixture::waitForScreen(const std::function<bool(const QImage&)>& condition, const QString& name,
                                   int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QImage screen;
    const QString path = artifactPath(name + QStringLiteral(".png"));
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

QString BrowserFixture::artifactPath(const QString& name) const
{
    // The prefix is joined to the name with no separator, so prefix "a-" and "service.log" give
    // "a-service.log".
    return m_artifacts + QLatin1Char('/') + m_settings.prefix + name;
}
