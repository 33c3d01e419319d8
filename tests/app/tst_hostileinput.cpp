// Starts the service and attacks it the way a hostile page or program on this machine can. After
// each attack the service must still run, a new page must be answered promptly, and its resident
// memory must come back within its bounds. The figures are printed for the reader.
#include "server/ServerDurations.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/PageCodec.h"
#include "tests/support/PageFrame.h"
#include "tests/support/PageHttpClient.h"

#include <QtTest>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace
{

// Bounds the service's start, its first answer, and the wait for it to end in cleanupTestCase.
constexpr int kStartTimeoutMs = 15000;
// A new page's connect reply must come within this even while the service is under attack; far
// above what it needs, it tells a live service from a stuck one.
constexpr int kPromptMs = 3000;
// How long an attack's connections may take to be answered or closed before the test gives up.
constexpr int kSettleMs = 20000;
// Resident memory the service may keep above its level at start once an attack is over: the
// image-road store's bound plus room for the allocator.
constexpr qint64 kResidentSlackKiB = (64 + 96) * 1024;

// initTestCase needs a descriptor limit of at least 3000 + 500 + 200 = 3700 for these.
constexpr int kIdlePages = 3000;
constexpr int kBurstConnects = 500;
// Each of these keeps one header line open by sending a byte every half second.
constexpr int kSlowlorisConnections = 100;

QString serviceBinary()
{
    return QDir(qEnvironmentVariable("LOCALSERVICE_BIN_DIR")).filePath(QStringLiteral("LocalService"));
}

// One raw TCP connection to the service, closed with the object.
class Connection
{
public:
    // A default object has fd -1, so isOpen is false and the destructor closes nothing.
    Connection() = default;
    explicit Connection(quint16 port, bool blocking = true, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
        if (m_fd < 0)
            return;
        // pageThatNeverReads asks for 4096 bytes so that little of the service's output fits in
        // this side's kernel buffer.
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // A non-blocking connect reports EINPROGRESS and counts as connected; send then waits for
        // POLLOUT until the connection can take data.
        m_connected = result == 0 || (!blocking && errno == EINPROGRESS);
    }
    // Moves swap descriptors, so a moved-from object holds -1 (or the target's old fd) and never
    // closes the socket it handed over. std::vector relies on this when emplace_back reallocates.
    Connection(Connection&& other) noexcept { *this = std::move(other); }
    Connection& operator=(Connection&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        std::swap(m_connected, other.m_connected);
        m_received.swap(other.m_received);
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Clearing a vector of connections closes all of its sockets at once, as the tests do before
    // checkAlive.
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isOpen() const { return m_fd >= 0 && m_connected; }
    int fd() const { return m_fd; }
    const QByteArray& received() const { return m_received; }

    // Loops over partial writes. On a full non-blocking socket it waits up to 100 ms for room and
    // retries. MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
    bool send(const QByteArray& bytes)
    {
        qint64 sent = 0;
        while (sent < bytes.size()) {
            const ssize_t written =
                ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd entry{m_fd, POLLOUT, 0};
                ::poll(&entry, 1, 100);
                continue;
            }
            // Any other error, or zero bytes written, means the peer is gone; pageThatNeverReads
            // counts its commands up to this failure.
            if (written <= 0)
                return false;
            sent += written;
        }
        return true;
    }
    // Half-closes the connection: no more bytes are sent, but replies can still be read.
    void shutdownSending() { ::shutdown(m_fd, SHUT_WR); }

    // Reads what is there without waiting; false once the peer has closed (or reset) the connection.
    bool readAvailable()
    {
        char buffer[65536];
        for (;;) {
            // MSG_DONTWAIT keeps the read from blocking, even on a blocking socket.
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                m_received.append(buffer, int(got));
                continue;
            }
            // Zero bytes is an orderly close by the peer.
            if (got == 0)
                return false;
            // EAGAIN means the connection is open with nothing more to read; any other error, such
            // as a reset, counts as closed.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    // Waits until the received bytes contain text, or the peer closes, or the time is up.
    bool waitFor(const QByteArray& text, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        // Polls in 20 ms steps and stops early on close. The result still says whether the text
        // arrived, even when the peer closed right after sending it.
        while (!m_received.contains(text) && timer.elapsed() < timeoutMs) {
            pollfd entry{m_fd, POLLIN, 0};
            ::poll(&entry, 1, 20);
            if (!readAvailable())
                break;
        }
        return m_received.contains(text);
    }

    // Waits until the peer closes the connection; false when it is still open when the time is up.
    bool waitForClose(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        // Bytes that arrive while waiting are appended to received(), so postCommand can read the
        // whole answer once the service has closed.
        while (timer.elapsed() < timeoutMs) {
            pollfd entry{m_fd, POLLIN, 0};
            ::poll(&entry, 1, 20);
            if (!readAvailable())
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_received;
};

QByteArray upgradeRequest(quint16 port)
{
    // A WebSocket upgrade with a fixed key and no Origin header; withOrigin adds one when a test
    // needs it.
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

QByteArray webconnectPost(quint16 port)
{
    const QByteArray body = R"({"cmd":"system.webconnect"})";
    // Content-Length is the body's size in bytes: 27 for this body.
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// The tests take this piece of the webconnect reply as proof that the page was answered.
const QByteArray kConnectReply = R"("version":"1.0")";

// The origins the service is configured to serve, besides requests without one.
QByteArray pageOrigin(int n)
{
    return "http://page" + QByteArray::number(n) + ".example";
}
constexpr int kPageOrigins = 6;
// The burst's own origin: the places that earlier attacks' pages hold while they close are not its.
const QByteArray kBurstOrigin = "http://burst.example";

QByteArray withOrigin(QByteArray request, const QByteArray& origin)
{
    // Adds the header just before the blank line that ends the head. With an empty origin the
    // request goes out unchanged, as a page with no origin.
    return origin.isEmpty() ? request : request.replace("\r\n\r\n", "\r\nOrigin: " + origin + "\r\n\r\n");
}

// The text messages in what the service sent on a WebSocket, after the handshake's head.
QList<QByteArray> webSocketMessages(const QByteArray& received)
{
    QList<QByteArray> messages;
    // Frames start after the HTTP head of the handshake reply.
    int at = received.indexOf("\r\n\r\n");
    if (at < 0)
        return messages;
    at += 4;
    while (at + 2 <= received.size()) {
        // The low seven bits of the second byte give the length. Values 126 and 127 mean the next
        // 2 or 8 bytes hold it, big-endian. Frames from the server carry no mask, so no key is
        // skipped. Bytes 0x81 0x7e 0x01 0x00 give 256 payload bytes after a 4-byte head.
        quint64 length = quint8(received.at(at + 1)) & 0x7f;
        int head = 2;
        const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        // A frame cut short ends the list, so only whole messages are returned; the opcode is not
        // checked.
        if (at + head + extra > received.size())
            break;
        if (extra > 0) {
            length = 0;
            for (int i = 0; i < extra; ++i)
                length = (length << 8) | quint8(received.at(at + head + i));
            head += extra;
        }
        if (at + head + qint64(length) > received.size())
            break;
        messages << received.mid(at + head, int(length));
        at += head + int(length);
    }
    return messages;
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Resident memory of a process in KiB, 0 when it cannot be read.
qint64 residentKiB(qint64 pid)
{
    // Linux process status; a line "VmRSS:   12345 kB" gives 12345.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

int threadsOf(qint64 pid)
{
    // /proc lists one directory per thread of the process.
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

void figure(const QString& text)
{
    // The "figure:" prefix marks the printed measurements in the test output.
    qInfo().noquote() << "figure:" << text;
}

} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs private slots in declaration order, so the later tests find the service in whatever
    // state the earlier ones left.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    // First: it sets the library's folders before anything has read them.
    void pathTricksAreRefused_data();
    void pathTricksAreRefused();
    void foreignOriginsAndHostsAreRefused();
    void slowloris();
    void idlePages();
    void burstOfConnects();
    void byteAtATimeRequests();
    void oversizeFramesAndBodies();
    void garbage();
    void halfClose();
    void imageRoadFlooding();
    void eventsReachOnlyTheirPage();
    void pageThatNeverReads();
    void pageCannotDriveAnotherPagesSession();
    void imageRoadSequencesBelongToTheirOrigin();
    void oneOriginCannotTakeEveryConnection();
    void idleSocketsCannotLockPagesOut();

private:
    // Milliseconds until a new WebSocket page has its connect reply; -1 when it never comes.
    qint64 newPageAnswerMs();
    void checkAlive(const char* after);
    // The uuid of a new WebSocket page on connection page; empty when it gets none.
    QString openSession(Connection& page, const QByteArray& origin = QByteArray());
    QByteArray textRoadAnswer(const QJsonObject& command, const QByteArray& origin = QByteArray());
    QString imageRoadAnswer(const QByteArray& origin, const QByteArray& query);
    void writeScript(const QJsonObject& script);
    int serviceLogCount(const QByteArray& text);
    // Waits until a page without an origin is served again once an attack's pages have gone.
    void waitForPagesServed();
    void writePathFixture();
    QByteArray postCommand(const QJsonObject& command);
    QByteArray webSocketAnswers(QJsonObject command);

    // Holds config.json, local.json, script.json, service.log and the path fixture, all removed
    // with the object.
    QTemporaryDir m_dir;
    QProcess m_service;
    quint16 m_port = 0;
    qint64 m_pid = 0;
    // Resident memory once the service first answers; checkAlive measures every test against it.
    qint64 m_baselineKiB = 0;
};

void TestHostileInput::initTestCase()
{
    // The idle pages need a descriptor each, on both sides.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft descriptor limit is raised to the hard one, since this process holds one end of
    // each test connection.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(kIdlePages + kBurstConnects + 200))
        QSKIP("the descriptor limit is too low for this test");

    QVERIFY(m_dir.isValid());
    // The config gives the service this port and the next one as its range.
    m_port = freeLoopbackPorts();
    QVERIFY(m_port != 0);
    const QString config = m_dir.filePath(QStringLiteral("config.json"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // SingleInstance gets a fresh uuid each run. AllowedOrigins lists page1 to page6 and the burst
    // origin, and every other origin is foreign.
    file.write(
        QStringLiteral(
            R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"%3","AllowedOrigins":[)"
            R"("http://page1.example","http://page2.example","http://page3.example",)"
            R"("http://page4.example","http://page5.example","http://page6.example","http://burst.example"]})")
            .arg(m_port)
            .arg(m_port + 1)
            .arg(QStringLiteral("localservice-hostile-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
            .toUtf8());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME and XDG_CONFIG_HOME point into the temporary folder. VIDEO_CONTROL_CONFIG names the
    // local.json that writePathFixture fills. VIDEO_CONTROL_SCRIPT names the script that
    // writeScript writes.
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("VIDEO_CONTROL_CONFIG"), m_dir.filePath(QStringLiteral("local.json")));
    environment.insert(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"), QStringLiteral("standin"));
    environment.insert(QStringLiteral("VIDEO_CONTROL_SCRIPT"), m_dir.filePath(QStringLiteral("script.json")));
    m_service.setProcessEnvironment(environment);
    // serviceLogCount, cleanup and the log checks read the service's stderr from this file.
    m_service.setStandardErrorFile(m_dir.filePath(QStringLiteral("service.log")));
    m_service.start(serviceBinary(), {QStringLiteral("--config"), config});
    QVERIFY(m_service.waitForStarted(kStartTimeoutMs));
    m_pid = m_service.processId();
    QElapsedTimer started;
    started.start();
    // Polls every 50 ms for up to 15 s until a WebSocket page gets its connect reply, then checks
    // once more so that a timeout fails the test.
    while (newPageAnswerMs() < 0 && started.elapsed() < kStartTimeoutMs)
        QTest::qWait(50);
    QVERIFY2(newPageAnswerMs() >= 0, "the service does not answer a page");
    // Taken after the first answer, so start-up allocations are part of the baseline.
    m_baselineKiB = residentKiB(m_pid);
    figure(QStringLiteral("at start: %1 KiB resident, %2 threads").arg(m_baselineKiB).arg(threadsOf(m_pid)));
}

void TestHostileInput::cleanupTestCase()
{
    // Terminates the service, and kills it if it has not finished within 15 s.
    if (m_service.state() == QProcess::NotRunning)
        return;
    m_service.terminate();
    if (!m_service.waitForFinished(kStartTimeoutMs)) {
        m_service.kill();
        m_service.waitForFinished();
    }
}

void TestHostileInput::cleanup()
{
    // Only a failed test prints the last 4000 bytes of the service log.
    if (QTest::currentTestFailed()) {
        QFile log(m_dir.filePath(QStringLiteral("service.log")));
        if (log.open(QIODevice::ReadOnly))
            qInfo().noquote() << "service log tail:\n" << log.readAll().right(4000);
    }
}

qint64 TestHostileInput::newPageAnswerMs()
{
    // The timer starts before connecting, so the figure covers connect, handshake and reply
    // together. The upgrade and the first masked text frame go out in one write.
    QElapsedTimer timer;
    timer.start();
    Connection page(m_port);
    if (!page.isOpen() ||
        !page.send(upgradeRequest(m_port) + PageFrame::masked(0x1, R"({"cmd":"system.webconnect"})")))
        return -1;
    return page.waitFor(kConnectReply, kPromptMs) ? timer.elapsed() : -1;
}

void TestHostileInput::checkAlive(const char* after)
{
    QCOMPARE(m_service.state(), QProcess::Running);
    const qint64 answerMs = newPageAnswerMs();
    QVERIFY2(answerMs >= 0, qPrintable(QStringLiteral("no prompt answer after %1").arg(after)));
    // A sanitized build only prints memory. Otherwise the loop polls every 200 ms for up to 20 s
    // until resident memory is within the baseline plus 163840 KiB (160 MiB), and then checks it.
    qint64 resident = residentKiB(m_pid);
#ifndef LOCALSERVICE_SANITIZED
    // Connections the attack left behind are closed; give the allocator a moment to hand back.
    QElapsedTimer timer;
    timer.start();
    while (resident > m_baselineKiB + kResidentSlackKiB && timer.elapsed() < kSettleMs) {
        QTest::qWait(200);
        resident = residentKiB(m_pid);
    }
#endif
    figure(
        QStringLiteral("after %1: new page answered in %2 ms, %3 KiB resident (%4 above start), %5 threads")
            .arg(QLatin1String(after))
            .arg(answerMs)
            .arg(resident)
            .arg(resident - m_baselineKiB)
            .arg(threadsOf(m_pid)));
#ifndef LOCALSERVICE_SANITIZED
    QVERIFY2(resident <= m_baselineKiB + kResidentSlackKiB, "resident memory stays above its bound");
#endif
}

// The library's folders all point to configured/; outside/ holds a point file nobody may read.
void TestHostileInput::writePathFixture()
{
    QDir root(m_dir.path());
    QVERIFY(root.mkpath(QStringLiteral("configured")) && root.mkpath(QStringLiteral("outside")));
    QFile secret(m_dir.filePath(QStringLiteral("outside/secret.slf")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    // Only the point file's presence outside the configured folder matters to the tests.
    secret.write("SLF1\n1 2 3 4 5\n");
    QJsonObject folders;
    // The same eleven folder keys as in pathTricksAreRefused_data, all set to configured/.
    for (const char* key : {"FaceSnapPicPath", "audioDownloadPath", "audioRecordPath", "capturePath",
                            "downloadPath", "eventSubscribePath", "playbackFilePath", "playbackPicPath",
                            "recordPath", "snapScenePicPath", "snapViewPicPath"})
        folders.insert(QLatin1String(key), m_dir.filePath(QStringLiteral("configured")));
    QFile config(m_dir.filePath(QStringLiteral("local.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Written as {"localConfig": {...}} into local.json, the file that VIDEO_CONTROL_CONFIG names.
    config.write(QJsonDocument(QJsonObject{{"localConfig", folders}}).toJson());
}

// The body of the text road's answer to one command.
QByteArray TestHostileInput::postCommand(const QJsonObject& command)
{
    const QByteArray body = QJsonDocument(command).toJson(QJsonDocument::Compact);
    Connection connection(m_port);
    connection.send(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Waits for the service to close, so the whole answer has been read by then.
    connection.waitForClose(kSettleMs);
    const int head = connection.received().indexOf("\r\n\r\n");
    // The body after the head; "no answer" when no head came at all. An empty body is how a
    // refused command shows.
    return head < 0 ? QByteArray("no answer") : connection.received().mid(head + 4);
}

// What a WebSocket page receives after sending the command on its session, up to the answer
// to a later command: replies come in order, so a refused command's reply would be there.
QByteArray TestHostileInput::webSocketAnswers(QJsonObject command)
{
    Connection page(m_port);
    page.send(upgradeRequest(m_port) + PageFrame::masked(0x1, R"({"cmd":"system.webconnect"})"));
    if (!page.waitFor(kConnectReply, kSettleMs))
        return "no session";
    // The session's uuid is taken from the connect reply by a regular expression.
    const QString uuid = QRegularExpression(QStringLiteral("\"uuid\":\"([^\"]+)\""))
                             .match(QString::fromUtf8(page.received()))
                             .captured(1);
    command.insert(QStringLiteral("uuid"), uuid);
    // A command with sequence "later", sent after the probe on the same session. Its reply proves
    // the session still runs.
    const QJsonObject later{{"cmd", "video.deleteDownloadFile"}, {"uuid", uuid}, {"sequence", "later"}};
    page.send(PageFrame::masked(0x1, QJsonDocument(command).toJson(QJsonDocument::Compact)) +
              PageFrame::masked(0x1, QJsonDocument(later).toJson(QJsonDocument::Compact)));
    page.waitFor("\"later\"", kSettleMs);
    // The point list runs beside later commands and may answer after them.
    page.waitFor("\"probe\"", 300);
    // Returns all the bytes received, head included; "no session" when the connect reply never
    // came.
    return page.received();
}

// A null that cuts a path short where the libraries read it, and local files named in members
// that are not called paths: neither reaches a library on any road.
void TestHostileInput::pathTricksAreRefused_data()
{
    // Each row is one command and whether its reply must carry the "probe" sequence.
    QTest::addColumn<QJsonObject>("command");
    QTest::addColumn<bool>("served");

    const QString folder = QDir(m_dir.path()).filePath(QStringLiteral("configured"));
    // Up to the NUL, this names the point file in outside/; more path text follows the NUL.
    const QString climbBack = m_dir.filePath(QStringLiteral("outside/secret.slf")) + QChar(0) +
                              QStringLiteral("/../../../configured/x");
    // Each command gets sequence "probe", which the checks look for in replies.
    const auto command = [](const char* cmd, const QJsonObject& members) {
        QJsonObject object = members;
        object.insert(QStringLiteral("cmd"), QLatin1String(cmd));
        object.insert(QStringLiteral("sequence"), QStringLiteral("probe"));
        return object;
    };
    QJsonObject allFolders;
    for (const char* key : {"FaceSnapPicPath", "audioDownloadPath", "audioRecordPath", "capturePath",
                            "downloadPath", "eventSubscribePath", "playbackFilePath", "playbackPicPath",
                            "recordPath", "snapScenePicPath", "snapViewPicPath"})
        allFolders.insert(QLatin1String(key), folder);
    QJsonObject etcCapture = allFolders;
    // A capture folder that starts with /etc, cut by a NUL and followed by text that leads to
    // configured/.
    etcCapture.insert(QStringLiteral("capturePath"), QStringLiteral("/etc") + QChar(0) + "/.." + folder);

    QTest::newRow("point list, null")
        << command("video.getSlfPointList", {{"filePath", climbBack}, {"key", "k"}}) << false;
    QTest::newRow("point list inside")
        << command("video.getSlfPointList", {{"filePath", folder + "/a.slf"}, {"key", "k"}}) << true;
    QTest::newRow("upload, null") << command("video.uploadFile", {{"filepath", climbBack}}) << false;
    QTest::newRow("upload inside") << command("video.uploadFile", {{"filepath", folder + "/a.bin"}}) << true;
    QTest::newRow("download, null") << command("video.startAsyncDownload", {{"savePath", climbBack}})
                                    << false;
    QTest::newRow("setLocalConfig, null")
        << command("video.setLocalConfig", {{"localConfig", etcCapture}}) << false;
    QTest::newRow("setLocalConfig inside")
        << command("video.setLocalConfig", {{"localConfig", allFolders}}) << true;
    // Local files named in members that are not path members: a plain path, a file URL, a save
    // file and an absolute file name. Each must be refused.
    QTest::newRow("file") << command("video.downloadFile", {{"file", "/etc/shadow"}}) << false;
    QTest::newRow("file URL") << command("video.downloadFile", {{"url", "file:///etc/shadow"}}) << false;
    QTest::newRow("saveFile") << command("video.downloadFile", {{"saveFile", "/root/.bashrc"}}) << false;
    QTest::newRow("fileName") << command("video.startAsyncDownload", {{"fileName", "/etc/cron.d/x"}})
                              << false;
    // An http URL with a bare file name is served.
    QTest::newRow("http URL and a plain name")
        << command("video.downloadFile", {{"url", "http://camera/clip.mp4"}, {"fileName", "clip.mp4"}})
        << true;
}

void TestHostileInput::pathTricksAreRefused()
{
    QFETCH(QJsonObject, command);
    QFETCH(bool, served);
    // The first row writes the fixture; later rows find local.json in place.
    if (!QFile::exists(m_dir.filePath(QStringLiteral("local.json"))))
        writePathFixture();

    QJsonObject overHttp = command;
    // Each HTTP command gets a fresh uuid, in Qt's braced form.
    overHttp.insert(QStringLiteral("uuid"), QUuid::createUuid().toString());
    const QByteArray httpAnswer = postCommand(overHttp);
    // A refused command gets an empty body; a served one echoes the probe sequence.
    QVERIFY2(served ? httpAnswer.contains("\"probe\"") : httpAnswer.isEmpty(),
             httpAnswer.left(200).constData());
    // No reply ever contains point data.
    QVERIFY(!httpAnswer.contains("points"));

    const QByteArray pageAnswers = webSocketAnswers(command);
    // Only when the later reply arrives does a missing probe reply show a refusal and not a lost
    // session.
    QVERIFY2(pageAnswers.contains("\"later\""), pageAnswers.right(200).constData());
    QCOMPARE(pageAnswers.contains("\"probe\""), served);

    // Nothing the attack named made it into the library's configuration.
    QFile config(m_dir.filePath(QStringLiteral("local.json")));
    QVERIFY(config.open(QIODevice::ReadOnly));
    // After every row, /etc appears nowhere in the library's configuration.
    QVERIFY(!config.readAll().contains("/etc"));
}

// Nobody can be asked on a machine without a display: a page of an unknown origin is refused, so
// is every request that names another host (DNS rebinding), and nothing of them runs.
void TestHostileInput::foreignOriginsAndHostsAreRefused()
{
    // Four requests: a POST with a foreign Origin, a POST naming a foreign Host, a preflight from
    // a foreign Origin, and a WebSocket upgrade with a foreign Origin.
    const QByteArray command = R"({"cmd":"system.webconnect"})";
    const QByteArray length = "\r\nContent-Length: " + QByteArray::number(command.size()) + "\r\n\r\n";
    const QList<QByteArray> refused{
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example" + length + command,
        "POST / HTTP/1.1\r\nHost: attacker.example" + length + command,
        "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
        "Access-Control-Request-Method: POST\r\n\r\n",
        upgradeRequest(m_port).replace("\r\n\r\n", "\r\nOrigin: https://evil.example\r\n\r\n"),
    };
    for (const QByteArray& request : refused) {
        Connection connection(m_port);
        QVERIFY(connection.send(request));
        // Waits for the end of the reply's head.
        QVERIFY2(connection.waitFor("\r\n\r\n", kSettleMs), request.left(60).constData());
        QVERIFY2(connection.received().startsWith("HTTP/1.1 403 "),
                 connection.received().left(60).constData());
        QVERIFY(!connection.received().contains(kConnectReply));
        // The refused page may read why, and no other origin may.
        QVERIFY(connection.received().contains("\r\nVary: Origin\r\n"));
        const bool namedOrigin = request.contains("Origin: https://evil.example");
        // Three of the four requests name the foreign origin; the foreign-Host request must get no
        // Access-Control-Allow-Origin header at all.
        QCOMPARE(connection.received().contains("Access-Control-Allow-Origin: https://evil.example\r\n"),
                 namedOrigin);
        QCOMPARE(connection.received().contains("Access-Control-Allow-Origin"), namedOrigin);
    }
    // A local program sends no Origin: it is served and may be read from any origin.
    Connection program(m_port);
    QVERIFY(program.send(webconnectPost(m_port)));
    QVERIFY(program.waitFor(kConnectReply, kSettleMs));
    QVERIFY(program.received().contains("Access-Control-Allow-Origin: *\r\n"));
    QFile log(m_dir.filePath(QStringLiteral("service.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // One log line for each request that names the foreign origin, three in all; the foreign-Host
    // request does not add to this count.
    QCOMPARE(log.readAll().count("origin refused, nobody to ask: https://evil.example"), 3);
    figure(QStringLiteral("foreign origins and hosts: %1 requests refused with 403").arg(refused.size()));
    checkAlive("foreign origins and hosts");
}

// Heads that never end, one byte at a time: the service closes them by its own clock.
void TestHostileInput::slowloris()
{
    std::vector<Connection> slow;
    for (int i = 0; i < kSlowlorisConnections; ++i) {
        slow.emplace_back(m_port);
        QVERIFY(slow.back().send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    QElapsedTimer timer;
    timer.start();
    qint64 slowestProbe = 0;
    int open = kSlowlorisConnections;
    // Each round counts a connection as open when the service has not closed it and one more byte
    // went out. The loop ends when none is open, or after 20 s.
    while (open > 0 && timer.elapsed() < kSettleMs) {
        open = 0;
        for (Connection& connection : slow) {
            if (connection.fd() >= 0 && connection.readAvailable() && connection.send("a"))
                ++open;
        }
        slowestProbe = qMax(slowestProbe, newPageAnswerMs());
        QVERIFY2(slowestProbe >= 0, "a new page was not answered while slow heads were open");
        QTest::qWait(500);
    }
    figure(QStringLiteral("slowloris: %1 heads sent a byte every 0.5 s; the service closed them after %2 ms; "
                          "slowest new page meanwhile %3 ms")
               .arg(kSlowlorisConnections)
               .arg(timer.elapsed())
               .arg(slowestProbe));
    // Every slow head was closed within the deadline.
    QCOMPARE(open, 0);
    checkAlive("slowloris");
}

void TestHostileInput::idlePages()
{
    std::vector<Connection> pages;
    pages.reserve(kIdlePages);
    // Memory before the pages, for the per-page figure.
    const qint64 before = residentKiB(m_pid);
    for (int i = 0; i < kIdlePages; ++i) {
        pages.emplace_back(m_port);
        QVERIFY(pages.back().isOpen());
        // Spread over the origins, each well within its share of the connections.
        const QByteArray origin =
            i % (kPageOrigins + 1) == 0 ? QByteArray() : pageOrigin(i % (kPageOrigins + 1));
        QVERIFY(pages.back().send(withOrigin(upgradeRequest(m_port), origin) +
                                  PageFrame::masked(0x1, R"({"cmd":"system.webconnect"})")));
        // A few in flight at a time, as browsers open pages.
        if (i % 50 == 49) {
            for (int j = i - 49; j <= i; ++j)
                QVERIFY2(pages[size_t(j)].waitFor(kConnectReply, kSettleMs),
                         "an idle page got no connect reply");
        }
    }
    const qint64 answerMs = newPageAnswerMs();
    const qint64 withPages = residentKiB(m_pid);
    figure(QStringLiteral(
               "%1 idle pages: %2 threads, %3 KiB resident (%4 B per page), new page answered in %5 ms")
               .arg(kIdlePages)
               .arg(threadsOf(m_pid))
               .arg(withPages)
               .arg((withPages - before) * 1024 / kIdlePages)
               .arg(answerMs));
    QVERIFY(answerMs >= 0);
    // A page that stays connected is never closed by the service's bounds.
    int stillOpen = 0;
    // readAvailable stays true only while the service keeps the connection open.
    for (Connection& page : pages)
        stillOpen += page.readAvailable() ? 1 : 0;
    QCOMPARE(stillOpen, kIdlePages);
    // Closes all 3000 pages before the memory check.
    pages.clear();
    checkAlive("idle pages");
}

void TestHostileInput::burstOfConnects()
{
    QElapsedTimer timer;
    timer.start();
    std::vector<Connection> burst;
    // Non-blocking connects, all started before any request is sent.
    for (int i = 0; i < kBurstConnects; ++i)
        burst.emplace_back(m_port, false);
    for (Connection& connection : burst)
        QVERIFY(connection.send(withOrigin(webconnectPost(m_port), kBurstOrigin)));
    int answered = 0;
    // Waits for each in turn, up to 20 s each.
    for (Connection& connection : burst)
        answered += connection.waitFor(kConnectReply, kSettleMs) ? 1 : 0;
    figure(QStringLiteral("burst: %1 connects at once, %2 answered, all within %3 ms")
               .arg(kBurstConnects)
               .arg(answered)
               .arg(timer.elapsed()));
    QCOMPARE(answered, kBurstConnects);
    burst.clear();
    checkAlive("burst of connects");
}

void TestHostileInput::byteAtATimeRequests()
{
    constexpr int kClients = 10;
    std::vector<Connection> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(m_port);
    const QByteArray request = webconnectPost(m_port);
    QElapsedTimer timer;
    timer.start();
    // Each byte goes to all ten clients, then 1 ms passes before the next byte.
    for (int at = 0; at < request.size(); ++at) {
        for (Connection& client : clients)
            QVERIFY(client.send(request.mid(at, 1)));
        QTest::qWait(1);
    }
    int answered = 0;
    for (Connection& client : clients)
        answered += client.waitFor(kConnectReply, kSettleMs) ? 1 : 0;
    figure(QStringLiteral("byte at a time: %1 requests of %2 bytes, %3 answered after %4 ms")
               .arg(kClients)
               .arg(request.size())
               .arg(answered)
               .arg(timer.elapsed()));
    QCOMPARE(answered, kClients);
    checkAlive("byte-at-a-time requests");
}

void TestHostileInput::oversizeFramesAndBodies()
{
    constexpr int kAnnouncers = 200;
    // Frame headers that announce 16 MiB and send nothing more: nothing is reserved for them.
    std::vector<Connection> announcers;
    const qint64 before = residentKiB(m_pid);
    QByteArray announce;
    // A WebSocket head per RFC 6455: 0x81 is a final text frame, and 0x80|127 marks it masked with
    // an 8-byte length.
    announce.append(char(0x81));
    announce.append(char(0x80 | 127));
    // The length, big-endian: 16777216 bytes. The mask key follows, and no payload is ever sent.
    for (int shift = 56; shift >= 0; shift -= 8)
        announce.append(char((quint64(16 * 1024 * 1024) >> shift) & 0xff));
    announce.append("\x11\x22\x33\x44", 4);
    for (int i = 0; i < kAnnouncers; ++i) {
        announcers.emplace_back(m_port);
        QVERIFY(announcers.back().send(upgradeRequest(m_port)));
        QVERIFY(announcers.back().waitFor("\r\n\r\n", kSettleMs));
        QVERIFY(announcers.back().send(announce));
    }
    QTest::qWait(200);
    // Measured 200 ms after the last announcement; only printed, not checked.
    const qint64 announced = residentKiB(m_pid);

    // A frame longer than any message may be, a body longer than any request may carry, a head
    // that never ends: each connection is closed.
    Connection tooLongFrame(m_port);
    QVERIFY(tooLongFrame.send(upgradeRequest(m_port)));
    QVERIFY(tooLongFrame.waitFor("\r\n\r\n", kSettleMs));
    QByteArray huge;
    // A binary frame announcing 2^40 bytes, which is 1 TiB.
    huge.append(char(0x82));
    huge.append(char(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
        huge.append(char(((quint64(1) << 40) >> shift) & 0xff));
    huge.append("\x11\x22\x33\x44", 4);
    QVERIFY(tooLongFrame.send(huge));
    Connection tooLongBody(m_port);
    // Announces 1 GiB and sends 64 KiB of it.
    QVERIFY(tooLongBody.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n" +
                             QByteArray(64 * 1024, 'b')));
    Connection tooLongHead(m_port);
    // Each line is 8 + 1048566 + 2 bytes, exactly 1 MiB. Up to six follow the request line, and no
    // blank line ends the head.
    const QByteArray headLine = "X-Long: " + QByteArray(1024 * 1024 - 10, 'h') + "\r\n";
    // A failed send means the service has already closed the head.
    bool headRefused = !tooLongHead.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (int i = 0; i < 6 && !headRefused; ++i)
        headRefused = !tooLongHead.send(headLine);
    const bool frameClosed = tooLongFrame.waitForClose(kSettleMs);
    const bool bodyClosed = tooLongBody.waitForClose(kSettleMs);
    // When a send already failed, there is no waiting for the close.
    const bool headClosed = headRefused || tooLongHead.waitForClose(kSettleMs);
    figure(QStringLiteral("oversize: %1 frame headers announcing 16 MiB cost %2 KiB resident; frame of 1 TiB "
                          "closed: %3, body of 1 GiB closed: %4, head over 4 MiB closed: %5")
               .arg(kAnnouncers)
               .arg(announced - before)
               .arg(frameClosed)
               .arg(bodyClosed)
               .arg(headClosed));
    QVERIFY(frameClosed);
    QVERIFY(bodyClosed);
    QVERIFY(headClosed);
    announcers.clear();
    checkAlive("oversize frames and bodies");
}

void TestHostileInput::garbage()
{
    constexpr int kClients = 100;
    std::vector<Connection> clients;
    // The fixed seed makes the random bytes the same on every run.
    QRandomGenerator random(15);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(m_port);
        QByteArray bytes(16 * 1024, Qt::Uninitialized);
        // 4096 random 32-bit words fill the 16 KiB.
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        // Half of them after a valid WebSocket handshake.
        if (i % 2) {
            QVERIFY(clients.back().send(upgradeRequest(m_port)));
            QVERIFY(clients.back().waitFor("\r\n\r\n", kSettleMs));
        }
        // The result is not checked: the service may close the connection mid-send.
        clients.back().send(bytes);
    }
    int closed = 0;
    for (Connection& client : clients)
        closed += client.waitForClose(kSettleMs) ? 1 : 0;
    figure(QStringLiteral("garbage: %1 connections sent 16 KiB of random bytes, %2 closed by the service")
               .arg(kClients)
               .arg(closed));
    QCOMPARE(closed, kClients);
    checkAlive("garbage");
}

void TestHostileInput::halfClose()
{
    constexpr int kClients = 20;
    std::vector<Connection> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(m_port);
        QVERIFY(clients.back().send(webconnectPost(m_port)));
        // The whole request is out before the sending side is shut, and the reply must still come
        // back on the open receive side.
        clients.back().shutdownSending();
    }
    int answered = 0;
    for (Connection& client : clients)
        answered += client.waitFor(kConnectReply, kSettleMs) ? 1 : 0;
    figure(QStringLiteral("half-close: %1 of %2 requests answered after their sender shut down its side")
               .arg(answered)
               .arg(kClients));
    QCOMPARE(answered, kClients);
    checkAlive("half-close");
}

void TestHostileInput::imageRoadFlooding()
{
    constexpr int kSequences = 32;
    constexpr int kPieces = 4;
    // 32 sequences, each gets 4 pieces of 1,000,000 characters, and none is marked last: 128
    // requests, each left unfinished.
    constexpr int kPieceSize = 1000 * 1000;
    const qint64 before = residentKiB(m_pid);
    qint64 peak = before;
    int answered = 0;
    QElapsedTimer timer;
    timer.start();
    const QByteArray piece(kPieceSize, 'A');
    for (int round = 0; round < kPieces; ++round) {
        for (int sequence = 0; sequence < kSequences; ++sequence) {
            Connection request(m_port);
            QVERIFY(request.send("GET /?&sequence=flood" + QByteArray::number(sequence) + "&data=" + piece +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            // Counts the request as answered when the reply carries the image/bmp content type.
            answered += request.waitFor("image/bmp", kSettleMs) ? 1 : 0;
            // Resident memory is sampled after every request to find the peak.
            peak = qMax(peak, residentKiB(m_pid));
        }
    }
    figure(QStringLiteral("image road: %1 unfinished sequences of %2 pieces of %3 characters in %4 ms, %5 "
                          "answered, resident peak %6 KiB above start")
               .arg(kSequences)
               .arg(kPieces)
               .arg(kPieceSize)
               .arg(timer.elapsed())
               .arg(answered)
               .arg(peak - before));
    QCOMPARE(answered, kSequences * kPieces);
    checkAlive("image-road flooding");
}

QString TestHostileInput::openSession(Connection& page, const QByteArray& origin)
{
    if (!page.send(withOrigin(upgradeRequest(m_port), origin) +
                   PageFrame::masked(0x1, R"({"cmd":"system.webconnect"})")) ||
        !page.waitFor(kConnectReply, kSettleMs))
        return QString();
    const QList<QByteArray> messages = webSocketMessages(page.received());
    // The uuid comes from the first WebSocket message, the connect reply; it is empty when no
    // message arrived.
    return messages.isEmpty() ? QString()
                              : QJsonDocument::fromJson(messages.first()).object().value("uuid").toString();
}

QByteArray TestHostileInput::textRoadAnswer(const QJsonObject& command, const QByteArray& origin)
{
    PageHttpClient::Request request;
    request.body = json(command);
    // The Origin header is added only when origin is non-empty.
    if (!origin.isEmpty())
        request.headers = {{"Origin", origin}};
    request.timeoutMs = kSettleMs;
    return PageHttpClient::send(m_port, request).body;
}

QString TestHostileInput::imageRoadAnswer(const QByteArray& origin, const QByteArray& query)
{
    PageHttpClient::Request request;
    request.method = "GET";
    request.target = "/?" + query;
    // Unlike textRoadAnswer, this always sends an Origin header; the reply body is decoded back to
    // text.
    request.headers = {{"Origin", origin}};
    request.timeoutMs = kSettleMs;
    return PageCodec::decodePicture(PageHttpClient::send(m_port, request).body);
}

// The stand-in library reads its script at every call; a new modification time makes it read
// this one even within the file system's time resolution.
void TestHostileInput::writeScript(const QJsonObject& script)
{
    // Each write sets the modification time 2 s further ahead than the last one: the third call
    // sets it to now plus 6 s.
    static int version = 0;
    QFile file(m_dir.filePath(QStringLiteral("script.json")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(script).toJson(QJsonDocument::Compact));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(++version * 2),
                             QFileDevice::FileModificationTime));
}

int TestHostileInput::serviceLogCount(const QByteArray& text)
{
    QFile log(m_dir.filePath(QStringLiteral("service.log")));
    // Counts over the whole log, so tests compare against a count they took earlier; -1 when the
    // log cannot be opened.
    return log.open(QIODevice::ReadOnly) ? log.readAll().count(text) : -1;
}

void TestHostileInput::waitForPagesServed()
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 100 ms for up to 20 s and checks nothing itself; checkAlive afterwards does.
    while (newPageAnswerMs() < 0 && timer.elapsed() < kSettleMs)
        QTest::qWait(100);
}

namespace
{

// Milliseconds for a burst of commands on a WebSocket page until the last reply is in.
qint64 commandBurstMs(Connection& page, const QString& uuid, int commands, const QByteArray& tag)
{
    // All commands are framed into one buffer and sent at once. For tag "quiet" and 5000 commands
    // it waits for "quiet4999" in quotes. It gives -1 when the send fails or the reply never
    // comes.
    QElapsedTimer timer;
    timer.start();
    QByteArray burst;
    for (int i = 0; i < commands; ++i) {
        burst +=
            PageFrame::masked(0x1, json({{"cmd", "window.getLocalServiceVersion"},
                                         {"uuid", uuid},
                                         {"sequence", QString::fromLatin1(tag + QByteArray::number(i))}}));
    }
    if (!page.send(burst) || !page.waitFor('"' + tag + QByteArray::number(commands - 1) + '"', kSettleMs))
        return -1;
    return timer.elapsed();
}

} // namespace

// Alarms carry no uuid of their own: they reach the page whose window raised them, never a page
// that polls the empty session, and the queue of a session that never polls stays bounded, so
// that replies cost the same however many events wait.
void TestHostileInput::eventsReachOnlyTheirPage()
{
    constexpr int kAlarms = 30000;
    constexpr int kCommands = 5000;
    const QByteArray overflowLine = "events of a session that does not poll dropped";
    Connection pageA(m_port);
    // Page A uses origin page1, and the empty-session poll comes from page2.
    const QString uuidA = openSession(pageA, pageOrigin(1));
    QVERIFY(!uuidA.isEmpty());
    QVERIFY(pageA.send(
        PageFrame::masked(0x1, json({{"cmd", "window.createWnd"}, {"uuid", uuidA}, {"sequence", "a1"}}))));
    QVERIFY(pageA.waitFor(R"("a1")", kSettleMs));
    // The script makes the library's VC_SelectPlayWindow raise an alarm of type 11 with doc
    // {"alarm":"of A"}, and setWindowSelected sets it off.
    writeScript({{"VC_SelectPlayWindow",
                  QJsonObject{{"events", QJsonArray{QJsonObject{
                                             {"type", 11}, {"doc", QJsonObject{{"alarm", "of A"}}}}}}}}});
    QVERIFY(pageA.send(PageFrame::masked(
        0x1, json({{"cmd", "window.setWindowSelected"}, {"uuid", uuidA}, {"sequence", "a2"}}))));
    QVERIFY(pageA.waitFor(R"("of A")", kSettleMs));
    QJsonObject alarm;
    // Finds the alarm among A's messages by its cmd; its uuid must be A's.
    for (const QByteArray& message : webSocketMessages(pageA.received())) {
        const QJsonObject object = QJsonDocument::fromJson(message).object();
        if (object.value("cmd") == QLatin1String("window.onUploadAlarmInfo"))
            alarm = object;
    }
    QCOMPARE(alarm.value("uuid").toString(), uuidA);

    // A page of another origin polls the empty session: nothing, at once.
    QElapsedTimer emptyPoll;
    emptyPoll.start();
    QCOMPARE(textRoadAnswer({{"cmd", "system.get"}, {"uuid", ""}}, pageOrigin(2)), QByteArray());
    const qint64 emptyPollMs = emptyPoll.elapsed();

    // A session with a window that never polls, and a flood of alarms for it.
    const QString session =
        QJsonDocument::fromJson(textRoadAnswer({{"cmd", "system.webconnect"}}, pageOrigin(3)))
            .object()
            .value("uuid")
            .toString();
    QVERIFY(!session.isEmpty());
    textRoadAnswer({{"cmd", "window.createWnd"}, {"uuid", session}}, pageOrigin(3));
    // The reply time with no events queued, to compare with the time after the flood.
    const qint64 quietMs = commandBurstMs(pageA, uuidA, kCommands, "quiet");
    QJsonArray alarms;
    // 30,000 alarms, each numbered by n, all raised for the silent session's window.
    for (int i = 0; i < kAlarms; ++i)
        alarms.append(QJsonObject{{"type", 11}, {"doc", QJsonObject{{"n", i}}}});
    writeScript({{"VC_SelectPlayWindow", QJsonObject{{"events", alarms}}}});
    textRoadAnswer({{"cmd", "window.setWindowSelected"}, {"uuid", session}}, pageOrigin(3));
    // The library has raised them all once the last one is logged; slow under the sanitizers.
    QTRY_COMPARE_WITH_TIMEOUT(serviceLogCount("\"n\":" + QByteArray::number(kAlarms - 1) + "}"), 1,
                              3 * kSettleMs);
    const qint64 floodedMs = commandBurstMs(pageA, uuidA, kCommands, "flooded");
    // The first event the silent session receives when it finally polls.
    const QJsonObject first =
        QJsonDocument::fromJson(textRoadAnswer({{"cmd", "system.get"}, {"uuid", session}}, pageOrigin(3)))
            .object();
    // An empty script, so later library calls raise no events.
    writeScript(QJsonObject());
    figure(QStringLiteral("events: an alarm went to its own page only; the empty session was answered empty "
                          "in %1 ms; %2 commands took %3 ms with no events queued and %4 ms with %5 alarms "
                          "sent to a session that never polls, which kept the newest %6 (first kept: %7)")
               .arg(emptyPollMs)
               .arg(kCommands)
               .arg(quietMs)
               .arg(floodedMs)
               .arg(kAlarms)
               .arg(ServerDurations::kMaxQueuedEvents)
               .arg(first.value("n").toInt()));
    QVERIFY(quietMs >= 0 && floodedMs >= 0);
    QCOMPARE(first.value("cmd").toString(), QStringLiteral("window.onUploadAlarmInfo"));
    QCOMPARE(first.value("uuid").toString(), session);
    // The oldest went first, with one line for the whole overflow.
    QCOMPARE(first.value("n").toInt(), kAlarms - ServerDurations::kMaxQueuedEvents);
    // A single log line for the whole overflow.
    QCOMPARE(serviceLogCount(overflowLine), 1);
    QCOMPARE(textRoadAnswer({{"cmd", "system.get"}, {"uuid", ""}}, pageOrigin(2)), QByteArray());
    // Closes the silent session so its queue does not stay behind.
    textRoadAnswer({{"cmd", "system.disconnect"}, {"uuid", session}}, pageOrigin(3));
    checkAlive("events without a uuid");
}

// A page that never reads sends commands whose replies echo a 10 MB sequence: the service closes
// it once what waits to be sent passes its bound.
void TestHostileInput::pageThatNeverReads()
{
    constexpr int kCommands = 30;
    // A 10,000,000-character sequence, echoed back in each reply.
    const QString sequence(10 * 1000 * 1000, QLatin1Char('s'));
    // A blocking socket with a 4096-byte receive buffer: sends wait while the service reads, and
    // fail once it closes.
    Connection page(m_port, true, 4096);
    const QString uuid = openSession(page);
    QVERIFY(!uuid.isEmpty());
    const QByteArray command =
        PageFrame::masked(0x1, json({{"cmd", "window.showWnd"}, {"uuid", uuid}, {"sequence", sequence}}));
    const qint64 before = residentKiB(m_pid);
    qint64 peak = before;
    int sent = 0;
    // Counts the commands fully sent before a send fails.
    while (sent < kCommands && page.send(command)) {
        ++sent;
        peak = qMax(peak, residentKiB(m_pid));
    }
    // Closed either because a send failed or because the close came afterwards.
    const bool closed = sent < kCommands || page.waitForClose(kSettleMs);
    figure(QStringLiteral("page that never reads: %1 of %2 commands with a 10 MB sequence went in before the "
                          "service closed it; resident peak %3 KiB above start")
               .arg(sent)
               .arg(kCommands)
               .arg(peak - before));
    QVERIFY(closed);
    // Thirty replies of 10 MB each would be about 300 MB, well above the 160 MiB slack; the
    // service must close before all are in.
    QVERIFY(sent < kCommands);
    // The log must name the reason for the close exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(serviceLogCount("page does not read what is sent to it"), 1, kSettleMs);
#ifndef LOCALSERVICE_SANITIZED
    QVERIFY2(peak <= before + kResidentSlackKiB,
             "resident memory passed its bound while the page did not read");
#endif
    checkAlive("a page that never reads");
}

// Page B names page A's uuid: nothing runs on A's window, A hears nothing, B gets the empty reply.
void TestHostileInput::pageCannotDriveAnotherPagesSession()
{
    Connection pageA(m_port);
    Connection pageB(m_port);
    const QString uuidA = openSession(pageA, pageOrigin(1));
    const QString uuidB = openSession(pageB, pageOrigin(2));
    QVERIFY(!uuidA.isEmpty() && !uuidB.isEmpty());
    QVERIFY(pageA.send(
        PageFrame::masked(0x1, json({{"cmd", "window.createWnd"}, {"uuid", uuidA}, {"sequence", "a1"}}))));
    QVERIFY(pageA.waitFor(R"("a1")", kSettleMs));
    // The number of messages A has received so far, to compare after B's commands.
    const int heardByA = webSocketMessages(pageA.received()).size();

    QVERIFY(pageB.send(
        PageFrame::masked(0x1, json({{"cmd", "window.destroyWnd"}, {"uuid", uuidA}, {"sequence", "b1"}})) +
        PageFrame::masked(0x1, json({{"cmd", "window.showWnd"}, {"uuid", uuidB}, {"sequence", "b2"}}))));
    QVERIFY(pageB.waitFor(R"("b2")", kSettleMs));
    const QList<QByteArray> heardByB = webSocketMessages(pageB.received());
    // B hears three messages: its connect reply, the empty reply to b1 and the reply to b2.
    QCOMPARE(heardByB.size(), 3);
    QCOMPARE(heardByB.at(1), QByteArray());

    // A's window is still there: a command bound to it gets the library's answer, not the empty one.
    QVERIFY(pageA.send(
        PageFrame::masked(0x1, json({{"cmd", "video.getPlayInfo"}, {"uuid", uuidA}, {"sequence", "a2"}}))));
    QVERIFY(pageA.waitFor(R"("a2")", kSettleMs));
    const QList<QByteArray> afterwards = webSocketMessages(pageA.received());
    // A receives only its own a2 reply, with nothing from B's command on its uuid.
    QCOMPARE(afterwards.size(), heardByA + 1);
    figure(QStringLiteral("another page's session: page B's destroyWnd on page A's uuid got the empty reply; "
                          "A's window stayed and A received nothing of it"));
    checkAlive("a page naming another page's session");
}

// Page B sends into page A's unfinished sequence id and opens 1,030 sequences: A's command still
// comes through whole, and so does its next one.
void TestHostileInput::imageRoadSequencesBelongToTheirOrigin()
{
    constexpr int kFloodSequences = 1030;
    const QByteArray originA = pageOrigin(1);
    const QByteArray originB = pageOrigin(2);
    const QString session = QJsonDocument::fromJson(textRoadAnswer({{"cmd", "system.webconnect"}}, originA))
                                .object()
                                .value("uuid")
                                .toString();
    QVERIFY(!session.isEmpty());
    const QByteArray encoded =
        PageCodec::encodeCommand(
            QString::fromUtf8(
                json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", session}, {"sequence", "mine"}})))
            .toLatin1();
    // Moves the cut right until neither of the two characters before it is '%', so no %XY escape
    // is split. For "ab%2Fcd", cut 3 moves to 5 and the left part is "ab%2F".
    int cut = encoded.size() / 2;
    while (encoded.at(cut - 1) == '%' || encoded.at(cut - 2) == '%')
        ++cut;
    // A's first half opens sequence 7 and is told to continue.
    QCOMPARE(imageRoadAnswer(originA, "&sequence=7&data=" + encoded.left(cut)), QStringLiteral("continue"));
    QCOMPARE(imageRoadAnswer(originB, "&sequence=7&data=AAAA"), QStringLiteral("continue"));
    // B finishing sequence 7 gets an empty answer, and A's half stays A's.
    QCOMPARE(imageRoadAnswer(originB, "&sequence=7&isLast=true&data=AAAA"), QString());
    int refused = 0;
    // Counts every flood answer other than "continue" as refused.
    for (int i = 0; i < kFloodSequences; ++i) {
        refused +=
            imageRoadAnswer(originB, "&sequence=flood" + QByteArray::number(i) + "&data=AAAA") == "continue"
                ? 0
                : 1;
    }
    // A finishes sequence 7, and the "mine" sequence in the reply shows its command came through
    // whole.
    const QJsonObject reply =
        QJsonDocument::fromJson(
            imageRoadAnswer(originA, "&sequence=7&isLast=true&data=" + encoded.mid(cut)).toUtf8())
            .object();
    // Sequence 8 repeats the exchange, to show A can still open a new sequence after B's flood.
    QCOMPARE(imageRoadAnswer(originA, "&sequence=8&data=" + encoded.left(cut)), QStringLiteral("continue"));
    const QJsonObject next =
        QJsonDocument::fromJson(
            imageRoadAnswer(originA, "&sequence=8&isLast=true&data=" + encoded.mid(cut)).toUtf8())
            .object();
    figure(QStringLiteral(
               "image road: another origin wrote into page A's sequence id and opened %1 sequences "
               "(%2 refused); A's command was answered with sequence \"%3\", its next one with \"%4\"")
               .arg(kFloodSequences)
               .arg(refused)
               .arg(reply.value("sequence").toString(), next.value("sequence").toString()));
    QCOMPARE(reply.value("sequence").toString(), QStringLiteral("mine"));
    QCOMPARE(next.value("sequence").toString(), QStringLiteral("mine"));
    QVERIFY(refused > 0);
    checkAlive("image-road sequences of two origins");
}

// One program opens 4,200 idle WebSocket pages: it gets its share, the rest is refused with 503,
// and a page of another origin is still served.
void TestHostileInput::oneOriginCannotTakeEveryConnection()
{
    constexpr int kFlood = 4200;
    constexpr int kInFlight = 100;
    const int places = ServerDurations::kMaxConnectionsPerOrigin;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(kFlood + 200))
        QSKIP("the descriptor limit is too low for this test");
    const QByteArray refusalLine = "connection limit of one origin reached";
    const int refusalLines = serviceLogCount(refusalLine);
    std::vector<Connection> pages;
    pages.reserve(kFlood);
    int upgraded = 0;
    int refused = 0;
    for (int i = 0; i < kFlood; ++i) {
        pages.emplace_back(m_port);
        QVERIFY(pages.back().isOpen());
        QVERIFY(pages.back().send(upgradeRequest(m_port)));
        // Waits after every hundredth upgrade and after the last one. i = 99 checks 0 to 99, and i
        // = 4199 checks 4100 to 4199.
        if (i % kInFlight != kInFlight - 1 && i != kFlood - 1)
            continue;
        for (size_t j = size_t(i / kInFlight * kInFlight); j <= size_t(i); ++j) {
            QVERIFY(pages[j].waitFor("\r\n\r\n", kSettleMs));
            // 101 means the upgrade was accepted, and 503 means it was refused.
            upgraded += pages[j].received().startsWith("HTTP/1.1 101 ") ? 1 : 0;
            refused += pages[j].received().startsWith("HTTP/1.1 503 ") ? 1 : 0;
        }
    }
    Connection other(m_port);
    QElapsedTimer timer;
    timer.start();
    // page4's origin has its own places, so it is served while the flood holds its share.
    QVERIFY(other.send(withOrigin(upgradeRequest(m_port), pageOrigin(4)) +
                       PageFrame::masked(0x1, R"({"cmd":"system.webconnect"})")));
    const bool otherServed = other.waitFor(kConnectReply, kPromptMs);
    figure(QStringLiteral("%1 idle pages from one program: %2 opened, %3 refused with 503; a page of another "
                          "origin answered in %4 ms")
               .arg(kFlood)
               .arg(upgraded)
               .arg(refused)
               .arg(timer.elapsed()));
    // Exactly the per-origin share opens, and every other request gets 503.
    QCOMPARE(upgraded, places);
    QCOMPARE(refused, kFlood - places);
    QVERIFY(otherServed);
    // One log line for the whole flood.
    QCOMPARE(serviceLogCount(refusalLine), refusalLines + 1);
    pages.clear();
    // The flood had no origin, so its places free up only after its sockets close; probes with no
    // origin are refused until then.
    waitForPagesServed();
    checkAlive("one origin's flood of pages");
}

// A program opens more sockets than the service keeps open and sends nothing: the oldest are
// closed to make room, with one log line for the burst, and a page is served at once.
void TestHostileInput::idleSocketsCannotLockPagesOut()
{
    constexpr int kFlood = 4300;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(kFlood + 200))
        QSKIP("the descriptor limit is too low for this test");
    const QByteArray roomLine = "closing the oldest connections that sent no request";
    const int roomLines = serviceLogCount(roomLine);
    std::vector<Connection> idle;
    idle.reserve(kFlood);
    // Sockets that only connect and never send.
    for (int i = 0; i < kFlood; ++i) {
        idle.emplace_back(m_port);
        QVERIFY(idle.back().isOpen());
    }
    const qint64 answerMs = newPageAnswerMs();
    int stillOpen = 0;
    // The count of sockets still open is only printed, not checked.
    for (Connection& socket : idle)
        stillOpen += socket.readAvailable() ? 1 : 0;
    figure(QStringLiteral("%1 idle sockets: %2 still open, a new page answered in %3 ms")
               .arg(kFlood)
               .arg(stillOpen)
               .arg(answerMs));
    QVERIFY(answerMs >= 0);
    // One log line for the burst, retried within QTRY_COMPARE's default timeout.
    QTRY_COMPARE(serviceLogCount(roomLine), roomLines + 1);
    idle.clear();
    waitForPagesServed();
    checkAlive("idle sockets");
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_hostileinput.moc"
