// Starts the service and attacks it the way a hostile page or program on this machine can. After
// each attack the service must still run, a new page must be answered promptly, and its resident
// memory must come back within its bounds. The figures are printed for the reader.
#include "tests/support/LocalPorts.h"

#include <QtTest>

#include <QElapsedTimer>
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

constexpr int kStartTimeoutMs = 15000;
// A new page's connect reply must come within this even while the service is under attack; far
// above what it needs, it tells a live service from a stuck one.
constexpr int kPromptMs = 3000;
// How long an attack's connections may take to be answered or closed before the test gives up.
constexpr int kSettleMs = 20000;
// Resident memory the service may keep above its level at start once an attack is over: the
// image-road store's bound plus room for the allocator.
constexpr qint64 kResidentSlackKiB = (64 + 96) * 1024;

constexpr int kIdlePages = 3000;
constexpr int kBurstConnects = 500;
constexpr int kSlowlorisConnections = 100;

QString serviceBinary()
{
    return QDir(qEnvironmentVariable("LOCALSERVICE_BIN_DIR")).filePath(QStringLiteral("LocalService"));
}

// One raw TCP connection to the service, closed with the object.
class Connection
{
public:
    Connection() = default;
    explicit Connection(quint16 port, bool blocking = true)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
        if (m_fd < 0)
            return;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_connected = result == 0 || (!blocking && errno == EINPROGRESS);
    }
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
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isOpen() const { return m_fd >= 0 && m_connected; }
    int fd() const { return m_fd; }
    const QByteArray& received() const { return m_received; }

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
            if (written <= 0)
                return false;
            sent += written;
        }
        return true;
    }
    void shutdownSending() { ::shutdown(m_fd, SHUT_WR); }

    // Reads what is there without waiting; false once the peer has closed (or reset) the connection.
    bool readAvailable()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                m_received.append(buffer, int(got));
                continue;
            }
            if (got == 0)
                return false;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    // Waits until the received bytes contain text, or the peer closes, or the time is up.
    bool waitFor(const QByteArray& text, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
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

QByteArray maskedFrame(quint8 opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xff));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return frame;
}

QByteArray upgradeRequest(quint16 port)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

QByteArray webconnectPost(quint16 port)
{
    const QByteArray body = R"({"cmd":"system.webconnect"})";
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

const QByteArray kConnectReply = R"("version":"1.0")";

// Resident memory of a process in KiB, 0 when it cannot be read.
qint64 residentKiB(qint64 pid)
{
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
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

void figure(const QString& text)
{
    qInfo().noquote() << "figure:" << text;
}

} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

private slots:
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

private:
    // Milliseconds until a new WebSocket page has its connect reply; -1 when it never comes.
    qint64 newPageAnswerMs();
    void checkAlive(const char* after);
    void writePathFixture();
    QByteArray postCommand(const QJsonObject& command);
    QByteArray webSocketAnswers(QJsonObject command);

    QTemporaryDir m_dir;
    QProcess m_service;
    quint16 m_port = 0;
    qint64 m_pid = 0;
    qint64 m_baselineKiB = 0;
};

void TestHostileInput::initTestCase()
{
    // The idle pages need a descriptor each, on both sides.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(kIdlePages + kBurstConnects + 200))
        QSKIP("the descriptor limit is too low for this test");

    QVERIFY(m_dir.isValid());
    m_port = freeLoopbackPorts();
    QVERIFY(m_port != 0);
    const QString config = m_dir.filePath(QStringLiteral("config.json"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"%3"})")
            .arg(m_port)
            .arg(m_port + 1)
            .arg(QStringLiteral("localservice-hostile-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
            .toUtf8());
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("VIDEO_CONTROL_CONFIG"), m_dir.filePath(QStringLiteral("local.json")));
    environment.insert(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"), QStringLiteral("standin"));
    m_service.setProcessEnvironment(environment);
    m_service.setStandardErrorFile(m_dir.filePath(QStringLiteral("service.log")));
    m_service.start(serviceBinary(), {QStringLiteral("--config"), config});
    QVERIFY(m_service.waitForStarted(kStartTimeoutMs));
    m_pid = m_service.processId();
    QElapsedTimer started;
    started.start();
    while (newPageAnswerMs() < 0 && started.elapsed() < kStartTimeoutMs)
        QTest::qWait(50);
    QVERIFY2(newPageAnswerMs() >= 0, "the service does not answer a page");
    m_baselineKiB = residentKiB(m_pid);
    figure(QStringLiteral("at start: %1 KiB resident, %2 threads").arg(m_baselineKiB).arg(threadsOf(m_pid)));
}

void TestHostileInput::cleanupTestCase()
{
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
    if (QTest::currentTestFailed()) {
        QFile log(m_dir.filePath(QStringLiteral("service.log")));
        if (log.open(QIODevice::ReadOnly))
            qInfo().noquote() << "service log tail:\n" << log.readAll().right(4000);
    }
}

qint64 TestHostileInput::newPageAnswerMs()
{
    QElapsedTimer timer;
    timer.start();
    Connection page(m_port);
    if (!page.isOpen() ||
        !page.send(upgradeRequest(m_port) + maskedFrame(0x1, R"({"cmd":"system.webconnect"})")))
        return -1;
    return page.waitFor(kConnectReply, kPromptMs) ? timer.elapsed() : -1;
}

void TestHostileInput::checkAlive(const char* after)
{
    QCOMPARE(m_service.state(), QProcess::Running);
    const qint64 answerMs = newPageAnswerMs();
    QVERIFY2(answerMs >= 0, qPrintable(QStringLiteral("no prompt answer after %1").arg(after)));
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
    secret.write("SLF1\n1 2 3 4 5\n");
    QJsonObject folders;
    for (const char* key : {"FaceSnapPicPath", "audioDownloadPath", "audioRecordPath", "capturePath",
                            "downloadPath", "eventSubscribePath", "playbackFilePath", "playbackPicPath",
                            "recordPath", "snapScenePicPath", "snapViewPicPath"})
        folders.insert(QLatin1String(key), m_dir.filePath(QStringLiteral("configured")));
    QFile config(m_dir.filePath(QStringLiteral("local.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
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
    connection.waitForClose(kSettleMs);
    const int head = connection.received().indexOf("\r\n\r\n");
    return head < 0 ? QByteArray("no answer") : connection.received().mid(head + 4);
}

// What a WebSocket page receives after sending the command on its session, up to the answer
// to a later command: replies come in order, so a refused command's reply would be there.
QByteArray TestHostileInput::webSocketAnswers(QJsonObject command)
{
    Connection page(m_port);
    page.send(upgradeRequest(m_port) + maskedFrame(0x1, R"({"cmd":"system.webconnect"})"));
    if (!page.waitFor(kConnectReply, kSettleMs))
        return "no session";
    const QString uuid = QRegularExpression(QStringLiteral("\"uuid\":\"([^\"]+)\""))
                             .match(QString::fromUtf8(page.received()))
                             .captured(1);
    command.insert(QStringLiteral("uuid"), uuid);
    const QJsonObject later{{"cmd", "video.deleteDownloadFile"}, {"uuid", uuid}, {"sequence", "later"}};
    page.send(maskedFrame(0x1, QJsonDocument(command).toJson(QJsonDocument::Compact)) +
              maskedFrame(0x1, QJsonDocument(later).toJson(QJsonDocument::Compact)));
    page.waitFor("\"later\"", kSettleMs);
    // The point list runs beside later commands and may answer after them.
    page.waitFor("\"probe\"", 300);
    return page.received();
}

// A null that cuts a path short where the libraries read it, and local files named in members
// that are not called paths: neither reaches a library on any road.
void TestHostileInput::pathTricksAreRefused_data()
{
    QTest::addColumn<QJsonObject>("command");
    QTest::addColumn<bool>("served");

    const QString folder = QDir(m_dir.path()).filePath(QStringLiteral("configured"));
    const QString climbBack = m_dir.filePath(QStringLiteral("outside/secret.slf")) + QChar(0) +
                              QStringLiteral("/../../../configured/x");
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
    QTest::newRow("file") << command("video.downloadFile", {{"file", "/etc/shadow"}}) << false;
    QTest::newRow("file URL") << command("video.downloadFile", {{"url", "file:///etc/shadow"}}) << false;
    QTest::newRow("saveFile") << command("video.downloadFile", {{"saveFile", "/root/.bashrc"}}) << false;
    QTest::newRow("fileName") << command("video.startAsyncDownload", {{"fileName", "/etc/cron.d/x"}})
                              << false;
    QTest::newRow("http URL and a plain name")
        << command("video.downloadFile", {{"url", "http://camera/clip.mp4"}, {"fileName", "clip.mp4"}})
        << true;
}

void TestHostileInput::pathTricksAreRefused()
{
    QFETCH(QJsonObject, command);
    QFETCH(bool, served);
    if (!QFile::exists(m_dir.filePath(QStringLiteral("local.json"))))
        writePathFixture();

    QJsonObject overHttp = command;
    overHttp.insert(QStringLiteral("uuid"), QUuid::createUuid().toString());
    const QByteArray httpAnswer = postCommand(overHttp);
    QVERIFY2(served ? httpAnswer.contains("\"probe\"") : httpAnswer.isEmpty(),
             httpAnswer.left(200).constData());
    QVERIFY(!httpAnswer.contains("points"));

    const QByteArray pageAnswers = webSocketAnswers(command);
    QVERIFY2(pageAnswers.contains("\"later\""), pageAnswers.right(200).constData());
    QCOMPARE(pageAnswers.contains("\"probe\""), served);

    // Nothing the attack named made it into the library's configuration.
    QFile config(m_dir.filePath(QStringLiteral("local.json")));
    QVERIFY(config.open(QIODevice::ReadOnly));
    QVERIFY(!config.readAll().contains("/etc"));
}

// Nobody can be asked on a machine without a display: a page of an unknown origin is refused, so
// is every request that names another host (DNS rebinding), and nothing of them runs.
void TestHostileInput::foreignOriginsAndHostsAreRefused()
{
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
        QVERIFY2(connection.waitFor("\r\n\r\n", kSettleMs), request.left(60).constData());
        QVERIFY2(connection.received().startsWith("HTTP/1.1 403 "),
                 connection.received().left(60).constData());
        QVERIFY(!connection.received().contains(kConnectReply));
        QVERIFY(!connection.received().contains("Access-Control-Allow-Origin"));
    }
    Connection program(m_port);
    QVERIFY(program.send(webconnectPost(m_port)));
    QVERIFY(program.waitFor(kConnectReply, kSettleMs));
    QVERIFY(program.received().contains("Access-Control-Allow-Origin: *\r\n"));
    QFile log(m_dir.filePath(QStringLiteral("service.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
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
    QCOMPARE(open, 0);
    checkAlive("slowloris");
}

void TestHostileInput::idlePages()
{
    std::vector<Connection> pages;
    pages.reserve(kIdlePages);
    const qint64 before = residentKiB(m_pid);
    for (int i = 0; i < kIdlePages; ++i) {
        pages.emplace_back(m_port);
        QVERIFY(pages.back().isOpen());
        QVERIFY(
            pages.back().send(upgradeRequest(m_port) + maskedFrame(0x1, R"({"cmd":"system.webconnect"})")));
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
    for (Connection& page : pages)
        stillOpen += page.readAvailable() ? 1 : 0;
    QCOMPARE(stillOpen, kIdlePages);
    pages.clear();
    checkAlive("idle pages");
}

void TestHostileInput::burstOfConnects()
{
    QElapsedTimer timer;
    timer.start();
    std::vector<Connection> burst;
    for (int i = 0; i < kBurstConnects; ++i)
        burst.emplace_back(m_port, false);
    for (Connection& connection : burst)
        QVERIFY(connection.send(webconnectPost(m_port)));
    int answered = 0;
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
    announce.append(char(0x81));
    announce.append(char(0x80 | 127));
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
    const qint64 announced = residentKiB(m_pid);

    // A frame longer than any message may be, a body longer than any request may carry, a head
    // that never ends: each connection is closed.
    Connection tooLongFrame(m_port);
    QVERIFY(tooLongFrame.send(upgradeRequest(m_port)));
    QVERIFY(tooLongFrame.waitFor("\r\n\r\n", kSettleMs));
    QByteArray huge;
    huge.append(char(0x82));
    huge.append(char(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
        huge.append(char(((quint64(1) << 40) >> shift) & 0xff));
    huge.append("\x11\x22\x33\x44", 4);
    QVERIFY(tooLongFrame.send(huge));
    Connection tooLongBody(m_port);
    QVERIFY(tooLongBody.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n" +
                             QByteArray(64 * 1024, 'b')));
    Connection tooLongHead(m_port);
    const QByteArray headLine = "X-Long: " + QByteArray(1024 * 1024 - 10, 'h') + "\r\n";
    bool headRefused = !tooLongHead.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (int i = 0; i < 6 && !headRefused; ++i)
        headRefused = !tooLongHead.send(headLine);
    const bool frameClosed = tooLongFrame.waitForClose(kSettleMs);
    const bool bodyClosed = tooLongBody.waitForClose(kSettleMs);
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
    QRandomGenerator random(15);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(m_port);
        QByteArray bytes(16 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        // Half of them after a valid WebSocket handshake.
        if (i % 2) {
            QVERIFY(clients.back().send(upgradeRequest(m_port)));
            QVERIFY(clients.back().waitFor("\r\n\r\n", kSettleMs));
        }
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
            answered += request.waitFor("image/bmp", kSettleMs) ? 1 : 0;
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

QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_hostileinput.moc"
