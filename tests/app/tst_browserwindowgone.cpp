#include "tests/e2e/X11TestClient.h"
#include "tests/e2e/XvfbSession.h"
#include "tests/support/LocalPorts.h"

#include <QtTest>

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

namespace
{

constexpr int kWaitMs = 15000;
const QByteArray kPageUuid = "gone-page-7f3a";

} // namespace

// A browser window that is closed with the plug-in inside it takes the plug-in's native window along.
// The service must neither use that window afterwards (the toolkit would report X errors) nor lose the
// plug-in: the next browser window takes a new one.
class TestBrowserWindowGone : public QObject
{
    Q_OBJECT

public:
    explicit TestBrowserWindowGone(XvfbSession* session)
        : m_session(session)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pluginComesBackWithoutXErrors();

private:
    QByteArray post(const QByteArray& body);
    // The service's stderr so far.
    QByteArray log();
    unsigned long pluginWindow();

    XvfbSession* m_session;
    std::unique_ptr<X11TestClient> m_client;
    QTemporaryDir m_dir;
    QProcess m_service;
    QByteArray m_log;
    quint16 m_port = 0;
};

void TestBrowserWindowGone::initTestCase()
{
    QVERIFY(m_session->startWindowManager());
    m_client = std::make_unique<X11TestClient>(m_session->display());
    QVERIFY(m_client->isOpen());
    m_port = freeLoopbackPorts(1);
    QVERIFY(m_port != 0);
    const QString config = m_dir.filePath(QStringLiteral("config.json"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"%3"})")
                   .arg(m_port)
                   .arg(m_port + 1)
                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                   .toUtf8());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_session->display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The service draws nothing with GL; without Qt's GLX integration it does not depend on the GL stack.
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    environment.insert(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"), QStringLiteral("standin"));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_service.setProcessEnvironment(environment);
    m_service.start(
        QDir(qEnvironmentVariable("LOCALSERVICE_BIN_DIR")).filePath(QStringLiteral("LocalService")),
        {QStringLiteral("--config"), config});
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("listening on"), kWaitMs);
}

void TestBrowserWindowGone::cleanupTestCase()
{
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        if (!m_service.waitForFinished(kWaitMs)) {
            m_service.kill();
            m_service.waitForFinished();
        }
    }
}

QByteArray TestBrowserWindowGone::post(const QByteArray& body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket.waitForConnected(kWaitMs))
        return QByteArray();
    socket.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    QByteArray answer;
    while (!answer.contains("\"sequence\"") && socket.waitForReadyRead(kWaitMs))
        answer += socket.readAll();
    return answer;
}

QByteArray TestBrowserWindowGone::log()
{
    m_log += m_service.readAllStandardError();
    return m_log;
}

unsigned long TestBrowserWindowGone::pluginWindow()
{
    return m_client->findByTitle(QStringLiteral("WindowControl"));
}

void TestBrowserWindowGone::pluginComesBackWithoutXErrors()
{
    const unsigned long first = m_client->createTopLevel(QStringLiteral("page ") + kPageUuid + " - Chromium",
                                                         QStringLiteral("Chromium"), QRect(50, 50, 800, 600));
    m_client->sync();
    QTest::qWait(300);
    QVERIFY(post(R"({"cmd":"window.createWnd","sequence":"1","uuid":")" + kPageUuid +
                 R"(","rect":{"left":10,"top":10,"width":320,"height":180}})")
                .contains("\"errorCode\":0"));
    QTRY_VERIFY_WITH_TIMEOUT(pluginWindow() != 0 && m_client->parentOf(pluginWindow()) == first, kWaitMs);

    // The browser closes its window: the plug-in inside goes with it.
    m_client->destroy(first);
    m_client->sync();
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("destroyed with its browser window"), kWaitMs);

    // A new browser window, in the foreground, takes the plug-in when the page shows it again.
    const unsigned long second =
        m_client->createTopLevel(QStringLiteral("page ") + kPageUuid + " again", QStringLiteral("Chromium"),
                                 QRect(100, 100, 600, 400));
    m_client->sync();
    QTest::qWait(500);
    QVERIFY(post(R"({"cmd":"window.showWnd","sequence":"2","uuid":")" + kPageUuid + R"("})")
                .contains("\"errorCode\":0"));
    QTRY_VERIFY_WITH_TIMEOUT(pluginWindow() != 0 && m_client->parentOf(pluginWindow()) == second, kWaitMs);
    QVERIFY(m_client->isViewable(pluginWindow()));

    QVERIFY(post(R"({"cmd":"window.destroyWnd","sequence":"3","uuid":")" + kPageUuid + R"("})")
                .contains("\"errorCode\":0"));
    // Every request of the toolkit has had its answer once a later round trip of the service is done.
    QVERIFY(post(R"({"cmd":"system.webconnect"})").contains("\"version\""));
    QTest::qWait(300);
    QVERIFY2(!log().contains("XCB error"), m_log.constData());
}

int main(int argc, char* argv[])
{
    if (!XvfbSession::isInstalled() || !XvfbSession::windowManagerInstalled()) {
        std::fprintf(stderr, "tst_browserwindowgone: skipped, Xvfb or openbox is not installed\n");
        return 0;
    }
    XvfbSession session;
    if (!session.isRunning()) {
        std::fprintf(stderr, "tst_browserwindowgone: no X server: %s\n", qPrintable(session.errorString()));
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestBrowserWindowGone test(&session);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browserwindowgone.moc"
