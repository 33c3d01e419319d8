#include "X11TestClient.h"
#include "XvfbSession.h"
#include "dispatch/MessageDispatch.h"
#include "native/X11Desktop.h"
#include "server/PackageStore.h"
#include "server/ServerDurations.h"
#include "server/WebServer.h"
#include "tests/support/PageHttpClient.h"
#include "tests/windows/WindowControlInspector.h"
#include "windows/WindowControl.h"
#include "windows/WindowControlManager.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <utility>

namespace
{

constexpr int kWaitMs = 10000;
// Long enough for many tracking ticks: a stray window would have shown by then.
constexpr int kTicksMs = 500;
// An HTTP session that stops polling goes this soon.
constexpr int kPollHoldMs = 200;
constexpr int kSessionExpiryMs = 500;
const QString kUuid = QStringLiteral("{3d0b6f52-8f4e-4a1c-b7a2-51c9e0d4a6f3}");
const QRect kFirstBrowser(50, 50, 800, 600);
const QRect kSecondBrowser(300, 150, 700, 500);

// How the page leaves the browser window it was found in.
enum class PageLeaves {
    // The tab went to another window: this one shows another tab now.
    TitleChanges,
    // The window closes as a browser closes it: withdrawn, then destroyed.
    WindowCloses,
    // The window is destroyed at once, the plug-in's window inside it.
    WindowDestroyed,
};

// How a page's session ends, and what happened to its plug-in window before.
enum class SessionEnds { DestroyWnd, PageLeaves, HttpSessionExpires, ServiceExits };
enum class Before { Shown, Hidden, Moved, Orphaned };

} // namespace

Q_DECLARE_METATYPE(PageLeaves)
Q_DECLARE_METATYPE(SessionEnds)
Q_DECLARE_METATYPE(Before)

// The plug-in window of a page on a real X server: the service's registry on the X11 backend, and two
// plain X windows of another client that stand for the browser's windows, whose titles the test
// changes. No window manager: top-level windows are the root's mapped children.
class TestX11PageFollow : public QObject
{
    Q_OBJECT

public:
    explicit TestX11PageFollow(XvfbSession* session)
        : m_session(session)
    {
    }

private slots:
    void init();
    void cleanup();

    void followsPageToAnotherWindow_data();
    void followsPageToAnotherWindow();
    void sessionEndLeavesNoWindowInBrowser_data();
    void sessionEndLeavesNoWindowInBrowser();

private:
    QString pageTitle() const { return QStringLiteral("Cameras ") + m_uuid + QStringLiteral(" - Chromium"); }
    QJsonObject send(const QString& cmd, QJsonObject members = QJsonObject());
    // A connection server on the registry; the page's window is made over HTTP in a session of its own.
    void createInHttpSession(const QJsonObject& rect);
    unsigned long plugin();
    // A window of ours shown on the desktop by itself.
    bool pluginStrays();
    void leave(PageLeaves how);

    XvfbSession* m_session;
    std::unique_ptr<X11TestClient> m_browser;
    std::unique_ptr<X11Desktop> m_desktop;
    std::unique_ptr<WindowControlManager> m_registry;
    std::unique_ptr<MessageDispatch> m_dispatch;
    PackageStore m_packages;
    std::unique_ptr<WebServer> m_server;
    QString m_uuid;
    unsigned long m_first = 0;
};

void TestX11PageFollow::init()
{
    m_browser = std::make_unique<X11TestClient>(m_session->display());
    QVERIFY(m_browser->isOpen());
    m_desktop = X11Desktop::open(m_session->display().toLocal8Bit().constData());
    QVERIFY(m_desktop);
    m_registry = std::make_unique<WindowControlManager>(*m_desktop);
    m_dispatch = std::make_unique<MessageDispatch>(*m_registry);
    m_uuid = kUuid;
    m_first = m_browser->createTopLevel(pageTitle(), QStringLiteral("Chromium"), kFirstBrowser);
    m_browser->sync();
}

void TestX11PageFollow::cleanup()
{
    m_server.reset();
    m_dispatch.reset();
    m_registry.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The toolkit destroys its windows before the browser's windows, and ours inside them, go.
    QCoreApplication::processEvents();
    m_desktop.reset();
    m_browser.reset();
}

QJsonObject TestX11PageFollow::send(const QString& cmd, QJsonObject members)
{
    members.insert(QStringLiteral("cmd"), cmd);
    members.insert(QStringLiteral("uuid"), m_uuid);
    members.insert(QStringLiteral("sequence"), QStringLiteral("1"));
    QString answer;
    const QMetaObject::Connection connection =
        connect(m_dispatch.get(), &MessageDispatch::messageResponse,
                [&answer](const QString&, const QString& message, MessageKind kind) {
                    if (kind == MessageKind::Reply)
                        answer = message;
                });
    m_dispatch->dispatchMessage(QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact)));
    disconnect(connection);
    return QJsonDocument::fromJson(answer.toUtf8()).object();
}

unsigned long TestX11PageFollow::plugin()
{
    WindowControl* window = m_registry->window(m_uuid);
    return window ? inspect(window).nativeHandle() : 0;
}

void TestX11PageFollow::createInHttpSession(const QJsonObject& rect)
{
    ServerDurations durations;
    durations.pollHoldMs = kPollHoldMs;
    durations.sessionExpiryMs = kSessionExpiryMs;
    m_server = std::make_unique<WebServer>(*m_dispatch, m_packages, durations);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    const quint16 port = m_server->serverPort();
    m_uuid = QJsonDocument::fromJson(PageHttpClient::post(port, R"({"cmd":"system.webconnect"})").body)
                 .object()
                 .value("uuid")
                 .toString();
    QVERIFY(!m_uuid.isEmpty());
    m_browser->setTitle(m_first, pageTitle());
    const QJsonObject create{
        {"cmd", "window.createWnd"}, {"uuid", m_uuid}, {"sequence", "1"}, {"rect", rect}};
    const QByteArray reply =
        PageHttpClient::post(port, QJsonDocument(create).toJson(QJsonDocument::Compact)).body;
    QCOMPARE(QJsonDocument::fromJson(reply).object().value("errorCode").toInt(-1), 0);
}

bool TestX11PageFollow::pluginStrays()
{
    const unsigned long native = plugin();
    const unsigned long browser = m_registry->window(m_uuid)->parentHwnd();
    const bool overBrowser = browser && m_browser->exists(browser) && m_browser->isViewable(browser);
    return native && m_browser->parentOf(native) == m_browser->root() && m_browser->isViewable(native) &&
           !overBrowser;
}

void TestX11PageFollow::leave(PageLeaves how)
{
    switch (how) {
    case PageLeaves::TitleChanges:
        m_browser->setTitle(m_first, QStringLiteral("Another tab - Chromium"));
        break;
    case PageLeaves::WindowCloses:
        m_browser->withdraw(m_first);
        QTest::qWait(kTicksMs);
        m_browser->destroy(m_first);
        break;
    case PageLeaves::WindowDestroyed:
        m_browser->destroy(m_first);
        break;
    }
}

void TestX11PageFollow::followsPageToAnotherWindow_data()
{
    QTest::addColumn<bool>("embed");
    QTest::addColumn<PageLeaves>("how");
    QTest::newRow("embedded, tab moved") << true << PageLeaves::TitleChanges;
    QTest::newRow("embedded, window closed") << true << PageLeaves::WindowCloses;
    QTest::newRow("embedded, window destroyed") << true << PageLeaves::WindowDestroyed;
    QTest::newRow("laid over, tab moved") << false << PageLeaves::TitleChanges;
    QTest::newRow("laid over, window closed") << false << PageLeaves::WindowCloses;
}

// The page goes to another browser window: the plug-in follows by itself, to the page's rectangle in
// that window, and never shows on the desktop by itself meanwhile.
void TestX11PageFollow::followsPageToAnotherWindow()
{
    QFETCH(bool, embed);
    QFETCH(PageLeaves, how);
    const QRect pageRect(10, 20, 320, 180);
    const QJsonObject reply =
        send(QStringLiteral("window.createWnd"), {{"rect", QJsonObject{{"left", pageRect.x()},
                                                                       {"top", pageRect.y()},
                                                                       {"width", pageRect.width()},
                                                                       {"height", pageRect.height()}}},
                                                  {"embed", embed}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_browser->isViewable(plugin()), kWaitMs);
    QCOMPARE(m_browser->parentOf(plugin()) == m_first, embed);

    leave(how);
    QTest::qWait(kTicksMs);
    QVERIFY(!pluginStrays());

    const unsigned long second =
        m_browser->createTopLevel(pageTitle(), QStringLiteral("Chromium"), kSecondBrowser);
    m_browser->sync();

    QTRY_VERIFY_WITH_TIMEOUT(
        m_registry->window(m_uuid)->parentHwnd() == second && m_browser->isViewable(plugin()), kWaitMs);
    if (embed) {
        QCOMPARE(m_browser->parentOf(plugin()), second);
    } else {
        QCOMPARE(m_browser->parentOf(plugin()), m_browser->root());
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_browser->geometry(plugin()), pageRect.translated(kSecondBrowser.topLeft()),
                              kWaitMs);
    if (how == PageLeaves::TitleChanges) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_browser->children(m_first).contains(plugin()), kWaitMs);
    }
}

void TestX11PageFollow::sessionEndLeavesNoWindowInBrowser_data()
{
    QTest::addColumn<SessionEnds>("end");
    QTest::addColumn<Before>("before");
    const std::pair<SessionEnds, const char*> ends[] = {
        {SessionEnds::DestroyWnd, "destroyWnd"},
        {SessionEnds::PageLeaves, "page leaves"},
        {SessionEnds::HttpSessionExpires, "HTTP session expires"},
        {SessionEnds::ServiceExits, "service exits"}};
    const std::pair<Before, const char*> befores[] = {{Before::Shown, "shown"},
                                                      {Before::Hidden, "hidden by the page"},
                                                      {Before::Moved, "moved to another window"},
                                                      {Before::Orphaned, "its browser window destroyed"}};
    for (const auto& [end, endName] : ends) {
        for (const auto& [before, beforeName] : befores)
            QTest::addRow("%s, %s", endName, beforeName) << end << before;
    }
}

// Every X window made for a session goes when the session ends: none is left in the browser window,
// nor anywhere else.
void TestX11PageFollow::sessionEndLeavesNoWindowInBrowser()
{
    QFETCH(SessionEnds, end);
    QFETCH(Before, before);
    const QJsonObject rect{{"left", 10}, {"top", 20}, {"width", 320}, {"height", 180}};
    if (end == SessionEnds::HttpSessionExpires) {
        createInHttpSession(rect);
    } else {
        QCOMPARE(send(QStringLiteral("window.createWnd"), {{"rect", rect}}).value("errorCode").toInt(-1), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_browser->isViewable(plugin()), kWaitMs);
    QVERIFY(!m_browser->children(m_first).isEmpty());
    // The video widget has had a window of its own meanwhile.
    send(QStringLiteral("video.fullScreen"), {{"full", true}});
    send(QStringLiteral("video.fullScreen"), {{"full", false}});
    unsigned long browser = m_first;
    if (before == Before::Hidden) {
        send(QStringLiteral("window.hideWnd"));
    } else if (before == Before::Moved) {
        leave(PageLeaves::WindowCloses);
        browser = m_browser->createTopLevel(pageTitle(), QStringLiteral("Chromium"), kSecondBrowser);
        m_browser->sync();
        QTRY_VERIFY_WITH_TIMEOUT(m_browser->children(browser).contains(plugin()), kWaitMs);
    } else if (before == Before::Orphaned) {
        leave(PageLeaves::WindowDestroyed);
        QTRY_VERIFY_WITH_TIMEOUT(m_registry->window(m_uuid)->isOrphaned(), kWaitMs);
    }
    QTest::qWait(kTicksMs);

    switch (end) {
    case SessionEnds::DestroyWnd:
        send(QStringLiteral("window.destroyWnd"));
        break;
    case SessionEnds::PageLeaves:
        m_dispatch->closeSession(m_uuid);
        break;
    case SessionEnds::HttpSessionExpires: {
        // The page takes its queued events, its last poll times out, and it never polls again.
        const QByteArray poll = QJsonDocument(QJsonObject{{"cmd", "system.get"}, {"uuid", m_uuid}})
                                    .toJson(QJsonDocument::Compact);
        QTRY_COMPARE_WITH_TIMEOUT(PageHttpClient::post(m_server->serverPort(), poll).body,
                                  QByteArray("timeout"), kWaitMs);
        break;
    }
    case SessionEnds::ServiceExits:
        m_dispatch.reset();
        m_registry.reset();
        break;
    }

    QTRY_VERIFY_WITH_TIMEOUT(m_browser->findByTitle(QStringLiteral("WindowControl")) == 0, kWaitMs);
    QVERIFY(m_browser->children(browser).isEmpty());
}

int main(int argc, char* argv[])
{
    if (!XvfbSession::isInstalled()) {
        std::fprintf(stderr, "tst_x11pagefollow: skipped, Xvfb is not installed\n");
        return 0;
    }
    XvfbSession session;
    if (!session.isRunning()) {
        std::fprintf(stderr, "tst_x11pagefollow: no X server: %s\n", qPrintable(session.errorString()));
        return 1;
    }
    // The plug-in windows are the toolkit's windows on that server; no GL stack is needed for them.
    qputenv("DISPLAY", session.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    TestX11PageFollow test(&session);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11pagefollow.moc"
