/*
 * Checks the system tray icon of the service on a private Xvfb display that no desktop tray of the
 * machine can reach. While no tray host is running, the icon must stay hidden and Qt must log
 * nothing. Once trayer starts, the icon must dock and get a geometry. Every test routes Qt's
 * messages into a shared list guarded by a mutex. UrlCatcher stands in for the desktop's file
 * viewer, and ServiceTrayInspector reaches the tray's icon and menu. Test functions run in
 * declaration order, and the tray host, once started, lives until cleanupTestCase, so the no-tray
 * test must stay first.
 */
#include "app/ServiceContext.h"
#include "app/ServiceTray.h"
#include "server/WebServer.h"
#include "tests/e2e/XvfbSession.h"

#include <QtTest>

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMutex>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace
{

// Passed as the tray's last constructor argument; the docking test waits two of these periods
// before it starts the tray host.
constexpr int kRecheckMs = 50;
// Ten of the 50 ms periods, so a tray that wrongly shows or logs has several chances to do so.
constexpr int kQuietWaitMs = 500;
constexpr int kDockTimeoutMs = 15000;

// Every message Qt logs while a test runs: "no tray" must stay silent.
QStringList g_messages;
// Qt may call the message handler from any thread, so both the handler and takeMessages lock this.
QMutex g_messagesLock;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker locker(&g_messagesLock);
    g_messages << message;
}

QStringList takeMessages()
{
    QMutexLocker locker(&g_messagesLock);
    // Hands back everything collected so far and leaves the shared list empty for the next reader.
    return std::exchange(g_messages, {});
}

// Returns the first action of the menu whose text matches exactly, or null when none does; callers
// QVERIFY the result before using it.
QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

// Reaches the tray's icon and menu.
class ServiceTrayInspector
{
public:
    // Returns the pointer the tray holds, without taking it over; it is valid only while the tray
    // lives.
    static QSystemTrayIcon* trayIcon(const ServiceTray& tray) { return tray.m_trayIcon.get(); }
    static QMenu* menu(const ServiceTray& tray) { return tray.m_menu.get(); }
};

// Receives what the "Open log file" entry opens, in place of the desktop's file viewer.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this handler by its name "open", so it must stay a slot with exactly
    // this name and signature.
    void open(const QUrl& url) { urls << url; }
};

// The tray icon on a private X server: first without a tray host, then with trayer as the tray.
class TestServiceTray : public QObject
{
    Q_OBJECT
public:
    // The session is not owned; main keeps it alive on its stack for as long as the test object.
    explicit TestServiceTray(XvfbSession* session)
        : m_session(session)
    {
    }

private slots:
    void init();
    void cleanup();
    // Must run before iconDocksWhenATrayAppears: after that test the tray host keeps running, and
    // the first check here would fail.
    void noTrayNoIconNoMessage();
    void iconDocksWhenATrayAppears();
    void stateShowsPortAndPages();
    void menuOpensTheLogAndQuits_data();
    void menuOpensTheLogAndQuits();
    void serverConnectionsReachTheTray();
    void cleanupTestCase();

private:
    bool startTrayHost();

    XvfbSession* m_session;
    // Started at most once and shared by every later test function, then stopped in
    // cleanupTestCase.
    std::unique_ptr<QProcess> m_trayHost;
    // The handler in place before init, put back by cleanup so that messages outside a test reach
    // Qt's usual output.
    QtMessageHandler m_previousHandler = nullptr;
};

void TestServiceTray::init()
{
    // Drops messages logged between test functions, so each test sees only its own.
    takeMessages();
    m_previousHandler = qInstallMessageHandler(&recordMessage);
}

void TestServiceTray::cleanup()
{
    qInstallMessageHandler(m_previousHandler);
}

bool TestServiceTray::startTrayHost()
{
    // A host that is already running is reused rather than started a second time.
    if (m_trayHost)
        return true;
    // Without trayer the caller skips the test instead of failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        return false;
    m_trayHost = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points trayer at the private X server instead of the display this process inherited.
    environment.insert(QStringLiteral("DISPLAY"), m_session->display());
    m_trayHost->setProcessEnvironment(environment);
    m_trayHost->setStandardOutputFile(QProcess::nullDevice());
    m_trayHost->setStandardErrorFile(QProcess::nullDevice());
    m_trayHost->start(QStringLiteral("trayer"), {QStringLiteral("--widthtype"), QStringLiteral("request")});
    // This only tells that the process launched; whether the icon docks is checked afterwards with
    // a timeout.
    return m_trayHost->waitForStarted();
}

void TestServiceTray::cleanupTestCase()
{
    if (m_trayHost) {
        m_trayHost->terminate();
        // Gives trayer 5 s to end after SIGTERM, then kills it; the second wait reaps the killed
        // process.
        if (!m_trayHost->waitForFinished(5000))
            m_trayHost->kill();
        m_trayHost->waitForFinished(5000);
    }
}

void TestServiceTray::noTrayNoIconNoMessage()
{
    // Precondition: the private display has no tray host yet.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    ServiceTray tray(46010, QString(), nullptr, kRecheckMs);
    // The tray is left to recheck about ten times; it must stay hidden and log nothing throughout.
    QTest::qWait(kQuietWaitMs);
    QVERIFY(!tray.isShown());
    const QStringList messages = takeMessages();
    // The collected messages become the failure text, so the message that broke the silence is
    // shown.
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
}

void TestServiceTray::iconDocksWhenATrayAppears()
{
    ServiceTray tray(46010, QString(), nullptr, kRecheckMs);
    // Two recheck periods with no tray host yet: the icon must not claim to be shown.
    QTest::qWait(kRecheckMs * 2);
    QVERIFY(!tray.isShown());
    if (!startTrayHost())
        QSKIP("trayer is not installed");
    // The event loop keeps running while polling, so the tray's rechecks can notice the new host.
    QTRY_VERIFY_WITH_TIMEOUT(tray.isShown(), kDockTimeoutMs);
    // Docked: the tray host has given the icon a place on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(!ServiceTrayInspector::trayIcon(tray)->geometry().isEmpty(), kDockTimeoutMs);
}

void TestServiceTray::stateShowsPortAndPages()
{
    ServiceTray tray(46011, QString(), nullptr, kRecheckMs);
    QCOMPARE(tray.stateText(), QStringLiteral("LocalService on port 46011, connected pages: 0"));
    // A single call updates both the tooltip and the first menu entry, which both read the same
    // state text.
    tray.setConnectedPages(3);
    QCOMPARE(ServiceTrayInspector::trayIcon(tray)->toolTip(),
             QStringLiteral("LocalService on port 46011, connected pages: 3"));
    QCOMPARE(ServiceTrayInspector::menu(tray)->actions().first()->text(),
             ServiceTrayInspector::trayIcon(tray)->toolTip());

    // Port 0 yields the "not listening" text instead of a port and page count.
    ServiceTray notListening(0, QString(), nullptr, kRecheckMs);
    QCOMPARE(ServiceTrayInspector::trayIcon(notListening)->toolTip(),
             QStringLiteral("LocalService: not listening"));
}

void TestServiceTray::menuOpensTheLogAndQuits_data()
{
    QTest::addColumn<QString>("logFile");
    // The path has a space in it; the expected URL is also built with QUrl::fromLocalFile, so both
    // sides encode it the same way.
    QTest::newRow("with a log file") << QStringLiteral("/tmp/LocalService test/service.log");
    QTest::newRow("without a log file") << QString();
}

void TestServiceTray::menuOpensTheLogAndQuits()
{
    QFETCH(QString, logFile);
    UrlCatcher catcher;
    // Sends every file URL that QDesktopServices opens to the catcher for the rest of this test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    ServiceTray tray(46012, logFile, nullptr, kRecheckMs);
    QSignalSpy quit(&tray, &ServiceTray::quitRequested);

    QAction* openLog = actionNamed(ServiceTrayInspector::menu(tray), QStringLiteral("Open log file"));
    QVERIFY(openLog);
    // The entry is enabled only when a log file was given, so with none the trigger below must
    // open nothing.
    QCOMPARE(openLog->isEnabled(), !logFile.isEmpty());
    openLog->trigger();
    const QList<QUrl> expected =
        logFile.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl::fromLocalFile(logFile)};
    QCOMPARE(catcher.urls, expected);
    QCOMPARE(quit.count(), 0);

    QAction* quitAction = actionNamed(ServiceTrayInspector::menu(tray), QStringLiteral("Quit"));
    QVERIFY(quitAction);
    quitAction->trigger();
    QCOMPARE(quit.count(), 1);
    // Later tests get the default handling of file URLs back.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestServiceTray::serverConnectionsReachTheTray()
{
    ServiceContext context(nullptr);
    WebServer& server = context.server();
    // Port 0 lets the system choose a free loopback port; serverPort then reports the one it
    // chose.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ServiceTray tray(server.serverPort(), QString(), nullptr, kRecheckMs);
    // From here on, every change in the server's connection count is reported to the tray as a
    // page count.
    connect(&server, &WebServer::connectionCountChanged, &tray, &ServiceTray::setConnectedPages);
    const QString prefix =
        QStringLiteral("LocalService on port %1, connected pages: ").arg(server.serverPort());

    QTcpSocket first;
    QTcpSocket second;
    first.connectToHost(QHostAddress::LocalHost, server.serverPort());
    second.connectToHost(QHostAddress::LocalHost, server.serverPort());
    // QTRY keeps the event loop running, so the server can accept both sockets and emit its count.
    QTRY_COMPARE(tray.stateText(), prefix + QLatin1Char('2'));
    first.disconnectFromHost();
    QTRY_COMPARE(tray.stateText(), prefix + QLatin1Char('1'));
    // A graceful disconnect and an abort must both lower the count.
    second.abort();
    QTRY_COMPARE(tray.stateText(), prefix + QLatin1Char('0'));
}

int main(int argc, char* argv[])
{
    // Ends with success so that machines without Xvfb do not fail the build.
    if (!XvfbSession::isInstalled()) {
        std::fprintf(stderr, "tst_servicetray: skipped, Xvfb is not installed\n");
        return 0;
    }
    // A display of its own, so that no desktop tray of the machine takes part.
    XvfbSession session;
    if (!session.isRunning()) {
        std::fprintf(stderr, "tst_servicetray: no X server: %s\n", qPrintable(session.errorString()));
        return 1;
    }
    // Both variables must be set before QApplication is created, because the xcb platform reads
    // them when it starts.
    qputenv("DISPLAY", session.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Nothing here draws with GL: the test does not depend on the machine's GL stack.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    // With no session bus reachable, Qt's tray can rely only on the X display.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    // The session is handed over so the test can point trayer at the same display.
    TestServiceTray test(&session);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servicetray.moc"
