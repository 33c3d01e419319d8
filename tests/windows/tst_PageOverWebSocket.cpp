/*
 * Runs one end-to-end check in which a page talks to the plug-in over a real localhost WebSocket.
 * WebServer passes each JSON text message to MessageDispatch, which acts on the fixture's window
 * manager and sends replies and events back on the same connection. Page queues every message it
 * receives, and next() hands them out one at a time in arrival order. Steps must follow the order
 * shown: system.webconnect yields the uuid, and the fake browser must carry that uuid in its title
 * before window.createWnd so the window can find it.
 */
#include "dispatch/MessageDispatch.h"
#include "protocol/WebSocket.h"
#include "server/PackageStore.h"
#include "server/WebServer.h"
#include "tests/support/VideoControlTrace.h"
#include "tests/windows/DesktopFixture.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QtTest>

// A page on a WebSocket connection creates its plug-in window and receives the library's events.
class tst_PageOverWebSocket : public QObject
{
    Q_OBJECT

private slots:
    void windowLifeAndEventsOverWebSocket();
};

namespace
{

// Test client whose receive lambda and next() share m_messages: the lambda appends to the back,
// and next() removes from the front.
class Page
{
public:
    explicit Page(quint16 port)
        : m_socket(nullptr)
    {
        // Connected before open() so that no message can arrive unrecorded.
        QObject::connect(&m_socket, &Net::WebSocket::newMessage,
                         [this](QByteArray msg) { m_messages << msg; });
        m_socket.open(QStringLiteral("127.0.0.1"), port, "/");
        m_socket.waitForConnected();
    }

    void send(const QJsonObject& command)
    {
        m_socket.sendUtf8Message(QJsonDocument(command).toJson(QJsonDocument::Compact));
    }
    void close() { m_socket.close(); }

    QJsonObject next()
    {
        // Polls with qWait, which runs the event loop so the socket can deliver. After 5000 ms
        // with nothing queued it returns an empty object, so a missing reply fails the comparison
        // that follows instead of hanging.
        QDeadlineTimer deadline(5000);
        while (m_messages.isEmpty() && !deadline.hasExpired()) {
            QTest::qWait(2);
        }
        return m_messages.isEmpty() ? QJsonObject()
                                    : QJsonDocument::fromJson(m_messages.takeFirst()).object();
    }

private:
    Net::WebSocket m_socket;
    QList<QByteArray> m_messages;
};

} // namespace

void tst_PageOverWebSocket::windowLifeAndEventsOverWebSocket()
{
    DesktopFixture fixture;
    VideoControlTrace trace;
    MessageDispatch dispatch(*fixture.manager());
    PackageStore packages;
    WebServer server(dispatch, packages);
    // Port 0 lets the system pick a free port, which serverPort() reads back.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Page page(server.serverPort());

    page.send({{"cmd", "system.webconnect"}});
    const QString id = page.next().value("uuid").toString();
    QVERIFY(!id.isEmpty());
    // The page puts the connection uuid into its title, which the browser shows.
    const Native::Hwnd browser =
        fixture.desktop.createTopLevel(L"Cameras " + id.toStdWString(), L"Chrome_WidgetWin_1",
                                       NativeRect{0, 0, 1000, 800}, NativeRect{8, 80, 8, 8});

    page.send({{"cmd", "window.createWnd"},
               {"uuid", id},
               {"sequence", "1"},
               {"rect", DesktopFixture::rect(5, 5, 320, 240)}});
    QCOMPARE(page.next(),
             (QJsonObject{{"errorCode", 0}, {"errorModule", 0}, {"sequence", "1"}, {"uuid", id}}));
    WindowControl* window = fixture.manager()->window(id);
    QVERIFY(window);
    QCOMPARE(fixture.desktop.parentOf(inspect(window).nativeHandle()), browser);

    QJsonArray events;
    // Kinds 0, 3 and 9, each tagged with this uuid, are scripted to be raised when
    // VC_SelectPlayWindow is called. The checks below expect the command's reply first, then three
    // page messages in a fixed order.
    for (int kind : {0, 3, 9}) {
        events.append(QJsonObject{
            {"type", kind}, {"doc", QJsonObject{{"kind", kind}, {"uuid", id}}}, {"thread", "other"}});
    }
    trace.writeScript(QJsonObject{{"VC_SelectPlayWindow", QJsonObject{{"events", events}}}});
    page.send({{"cmd", "window.setWindowSelected"}, {"uuid", id}, {"sequence", "2"}});
    QCOMPARE(page.next().value("sequence"), QJsonValue("2"));
    QCOMPARE(page.next().value("cmd"), QJsonValue("window.onGetSelectWndInfo"));
    QCOMPARE(page.next().value("cmd"), QJsonValue("window.onPluginEventHandler"));
    QCOMPARE(page.next().value("cmd"), QJsonValue("video.onGetVoiceInfo"));

    // The first command enters full screen and the second leaves it. The only message between the
    // two replies reports full false, so entering sends no change message.
    page.send({{"cmd", "video.fullScreen"}, {"uuid", id}});
    page.send({{"cmd", "video.fullScreen"}, {"uuid", id}});
    QVERIFY(!page.next().contains("cmd"));
    // Leaving full screen tells the page before the command's own reply.
    const QJsonObject change = page.next();
    QCOMPARE(change.value("cmd"), QJsonValue("window.onFullScreenChange"));
    QCOMPARE(change.value("uuid"), QJsonValue(id));
    QVERIFY(!page.next().contains("cmd"));
    QCOMPARE(change.value("full"), QJsonValue(false));

    // Closing the connection takes the window with it.
    QPointer<WindowControl> guard(window);
    page.close();
    QTRY_VERIFY(!fixture.manager()->window(id));
    QTRY_VERIFY(guard.isNull());
}

QTEST_MAIN(tst_PageOverWebSocket)
#include "tst_PageOverWebSocket.moc"
