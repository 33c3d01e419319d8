/*
 * Exercises the server's rules for which file paths a video command may name, over WebSocket and
 * HTTP connections. initTestCase sets the trace's local config, builds a ServerFixture with a
 * short answer wait and starts the server; every test then shares that server and that trace.
 * WebSocketPage registers with system.webconnect to learn its connection uuid, then sends each
 * command followed by a marker command, so a refused command shows up as the marker reply arriving
 * first. Tests that change browse paths or the local config put them back, because later tests run
 * against the same state.
 */
#include "protocol/WebSocket.h"
#include "server/WebServer.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/PageHttpClient.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/VideoControlTrace.h"
#include "util/ValidPathList.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

// An HTTP command that gets no reply is answered empty after this wait.
constexpr int kAnswerWaitMs = 400;

const QString kConfiguredFolder = QStringLiteral("/srv/video");
const QString kPickedFile = QStringLiteral("/home/u/firmware.bin");

// One line of UTF-8, so each command goes out as a single text message.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Text that is not a JSON object, such as the empty reply, gives an empty object, so value()
// lookups on it yield undefined values rather than failing.
QJsonObject parsed(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// The method gets the "video." prefix. The filepath field is added only for a non-null string, so
// the default leaves it out, while an empty but non-null string would still be sent.
QJsonObject command(const QString& method, const QString& uuid, const QString& sequence,
                    const QString& filepath = QString())
{
    QJsonObject request{{"cmd", "video." + method}, {"uuid", uuid}, {"sequence", sequence}};
    if (!filepath.isNull())
        request.insert("filepath", filepath);
    return request;
}

// A page on a WebSocket connection: its connection uuid and the texts it has received.
struct WebSocketPage {
    Net::WebSocket socket{nullptr};
    QList<QByteArray> received;
    QString uuid;

    // The message handler is hooked up before the socket opens so no text is missed. The first
    // text is taken as the webconnect reply; a timeout or a reply without a uuid gives false.
    bool connect(quint16 port)
    {
        QObject::connect(&socket, &Net::WebSocket::newMessage, [this](QByteArray msg) { received << msg; });
        socket.open(QStringLiteral("127.0.0.1"), port, "/");
        if (!socket.waitForConnected())
            return false;
        socket.sendTextMessage(QStringLiteral(R"({"cmd":"system.webconnect"})"));
        if (!QTest::qWaitFor([this] { return !received.isEmpty(); }))
            return false;
        // Removing the webconnect reply leaves received empty for the page's first command.
        uuid = parsed(received.takeFirst()).value("uuid").toString();
        return !uuid.isEmpty();
    }

    // Sends a command and then a marker command that is always answered; commands are served in
    // order, so once the marker is back, the first text shows whether the command was answered.
    QJsonObject send(const QJsonObject& request)
    {
        // Clearing first means received.first() below belongs to this command or to the marker.
        received.clear();
        socket.sendTextMessage(QString::fromUtf8(compact(request)));
        // The marker is a deleteDownloadFile with no filepath; it uses this page's own uuid so it
        // is answered on this socket.
        socket.sendTextMessage(QString::fromUtf8(compact(command("deleteDownloadFile", uuid, "marker"))));
        const auto markerBack = [this] {
            return std::any_of(received.cbegin(), received.cend(), [](const QByteArray& text) {
                return parsed(text).value("sequence") == QJsonValue("marker");
            });
        };
        // An empty object when the marker never arrives within qWaitFor's default timeout.
        if (!QTest::qWaitFor(markerBack))
            return {};
        // For a refused command the first text is the marker reply itself; for an empty reply,
        // parsed() gives an empty object.
        return parsed(received.first());
    }
};

bool isMarker(const QJsonObject& reply)
{
    return reply.value("sequence") == QJsonValue("marker");
}

} // namespace

class tst_VideoPathsOverConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void webSocketPathsBelongToTheirConnection();
    void httpRequestsOnlyKnowConfiguredFolders();
    void configuredFoldersAreReadOnceAndAgainAfterAChange();

private:
    // Records native calls by name and supplies the local config and the chooser's picked paths
    // that the server sees.
    VideoControlTrace m_trace;
    // Owns the server; m_server points into it and is cleared before the fixture goes.
    std::unique_ptr<ServerFixture> m_stack;
    WebServer* m_server = nullptr;
};

void tst_VideoPathsOverConnections::initTestCase()
{
    // Set before the server is built, so connections accepted later see the download folder as
    // configured; recordPath is left empty.
    m_trace.setLocalConfig({{"downloadPath", kConfiguredFolder}, {"recordPath", ""}});
    ServerDurations durations;
    durations.answerWaitMs = kAnswerWaitMs;
    m_stack = std::make_unique<ServerFixture>(durations);
    m_server = &m_stack->server;

    const quint16 port = freeLoopbackPorts();
    // The server takes two ports, the one returned and the next.
    m_server->startServer(port, port + 1);
    QVERIFY(m_server->isListening());
}

void tst_VideoPathsOverConnections::cleanupTestCase()
{
    m_server = nullptr;
    m_stack.reset();
}

void tst_VideoPathsOverConnections::webSocketPathsBelongToTheirConnection()
{
    WebSocketPage page;
    WebSocketPage otherPage;
    // Two pages, so a path picked on one can be checked on the other.
    QVERIFY(page.connect(m_server->serverPort()));
    QVERIFY(otherPage.connect(m_server->serverPort()));

    // Configured when the connection was accepted: the folder and everything beneath it.
    QCOMPARE(page.send(command("uploadFile", page.uuid, "1", kConfiguredFolder)).value("sequence"),
             QJsonValue("1"));
    // A file beneath the configured folder is accepted like the folder itself.
    QCOMPARE(page.send(command("uploadFile", page.uuid, "2", kConfiguredFolder + "/a.mp4")).value("sequence"),
             QJsonValue("2"));
    // The path starts with the folder's text but leaves it through "..", so it is refused.
    QVERIFY(isMarker(page.send(command("uploadFile", page.uuid, "3", kConfiguredFolder + "/../a.mp4"))));

    // Picked in the chooser: valid from then on, on this connection only.
    QVERIFY(isMarker(page.send(command("startUpgrade", page.uuid, "4", kPickedFile))));
    // The chooser returns the picked file only for this browse and is then emptied so no later
    // browse returns it; the trace is cleared so only the accepted upgrade is counted.
    m_trace.setBrowsePaths({kPickedFile});
    QCOMPARE(page.send(command("browseFilePath", page.uuid, "5")).value("filepath"), QJsonValue(kPickedFile));
    m_trace.setBrowsePaths({});
    m_trace.clear();
    QCOMPARE(page.send(command("startUpgrade", page.uuid, "6", kPickedFile)).value("sequence"),
             QJsonValue("6"));
    // Exactly one recorded call shows that the accepted command reached the native call once.
    QCOMPARE(m_trace.calls("VC_StartUpgrade").size(), 1);
    // The other connection never browsed, so the same file is refused there.
    QVERIFY(isMarker(otherPage.send(command("startUpgrade", otherPage.uuid, "7", kPickedFile))));
    // A page naming another connection's uuid runs nothing there: it gets the empty reply itself.
    m_trace.clear();
    // send() parses the empty first text into an empty object, and that text is not the marker, so
    // the reply came back to the sender.
    QVERIFY(otherPage.send(command("startUpgrade", page.uuid, "8", kPickedFile)).isEmpty());
    QCOMPARE(otherPage.received.first(), QByteArray());
    QVERIFY(m_trace.calls("VC_StartUpgrade").isEmpty());
}

void tst_VideoPathsOverConnections::httpRequestsOnlyKnowConfiguredFolders()
{
    const quint16 port = m_server->serverPort();
    // HTTP has no webconnect step, so the page names its own uuid.
    const QString uuid = QStringLiteral("{http-page}");

    m_trace.setBrowsePaths({kPickedFile});
    const PageHttpClient::Response browsed =
        PageHttpClient::post(port, compact(command("browseFilePath", uuid, "1")));
    m_trace.setBrowsePaths({});
    QCOMPARE(parsed(browsed.body).value("filepath"), QJsonValue(kPickedFile));

    // Every request has a connection of its own: the pick died with the previous one.
    const PageHttpClient::Response refused =
        PageHttpClient::post(port, compact(command("uploadFile", uuid, "2", kPickedFile)));
    // complete with an empty body means the refusal was answered empty after kAnswerWaitMs, not
    // dropped.
    QVERIFY(refused.complete);
    QCOMPARE(refused.body, QByteArray());

    const PageHttpClient::Response served =
        PageHttpClient::post(port, compact(command("uploadFile", uuid, "3", kConfiguredFolder)));
    QCOMPARE(parsed(served.body).value("sequence"), QJsonValue("3"));
}

void tst_VideoPathsOverConnections::configuredFoldersAreReadOnceAndAgainAfterAChange()
{
    // Three pages each have the configured folder accepted, and the trace was cleared before they
    // connected.
    constexpr int kPages = 3;
    const QString newFolder = QStringLiteral("/home/u/new-downloads");
    m_trace.clear();
    std::vector<std::unique_ptr<WebSocketPage>> pages;
    for (int i = 0; i < kPages; ++i) {
        pages.push_back(std::make_unique<WebSocketPage>());
        QVERIFY(pages.back()->connect(m_server->serverPort()));
        const WebSocketPage& page = *pages.back();
        QCOMPARE(
            pages.back()->send(command("uploadFile", page.uuid, "1", kConfiguredFolder)).value("sequence"),
            QJsonValue("1"));
    }
    // At most one config read for three connections, so the folders are not read again per
    // connection.
    QVERIFY(m_trace.calls("VC_GetLocalConfig").size() <= 1);
    WebSocketPage& changer = *pages.front();
    WebSocketPage& other = *pages.back();
    // Before the change, the new folder is refused on another connection.
    QVERIFY(isMarker(other.send(command("uploadFile", other.uuid, "2", newFolder))));

    // The changing page picked the new folder; every key holds a folder it may name.
    m_trace.setBrowsePaths({newFolder});
    QCOMPARE(changer.send(command("browseFilePath", changer.uuid, "3")).value("filepath"),
             QJsonValue(newFolder));
    m_trace.setBrowsePaths({});
    QJsonObject localConfig;
    // Each local config key gets the configured folder, then downloadPath is switched to the new
    // one.
    for (const QString& key : ValidPathList::localConfigKeys())
        localConfig.insert(key, kConfiguredFolder);
    localConfig.insert("downloadPath", newFolder);
    QJsonObject change = command("setLocalConfig", changer.uuid, "4");
    change.insert("localConfig", localConfig);
    // An errorCode of 0 means the change was accepted.
    QCOMPARE(changer.send(change).value("errorCode"), QJsonValue(0));

    // Read again: open connections know the new folder at once.
    QCOMPARE(other.send(command("uploadFile", other.uuid, "5", newFolder)).value("sequence"),
             QJsonValue("5"));
    // The trace goes back to the original folder and the server is told, leaving any later test
    // the original configuration.
    m_trace.setLocalConfig({{"downloadPath", kConfiguredFolder}, {"recordPath", ""}});
    m_server->localConfigChanged();
}

QTEST_MAIN(tst_VideoPathsOverConnections)
#include "tst_VideoPathsOverConnections.moc"
