// Command round trips of the connection server, side by side with a peer on QtWebSockets (one
// event loop, the same command work) and a raw TCP echo on loopback: WebSocket with one page and
// with sixteen pages at once, the HTTP text road with one and with eight clients (one connection
// per request), and 3000 idle pages held open on the service's own executable. The in-process
// server runs on the main thread, as in the service; peer and echo run on threads of their own,
// and every client on a thread of its own.

#include "bench/roundtrip_peer.h"
#include "protocol/WebSocket.h"
#include "server/WebServer.h"
#include "tests/support/PageHttpClient.h"
#include "tests/support/ServerFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{

// The single-page runs record 2000 commands each after the warm-up, and the single-client HTTP run
// records 1000 requests.
constexpr int kSequentialCommands = 2000;
constexpr int kHttpRequests = 1000;
// 16 pages of 500 commands give 8000 timed commands in the parallel WebSocket run.
constexpr int kParallelPages = 16;
constexpr int kCommandsPerParallelPage = 500;
// 8 clients of 250 requests give 2000 timed HTTP requests in the parallel run.
constexpr int kHttpClients = 8;
constexpr int kRequestsPerHttpClient = 250;
constexpr int kIdlePages = 3000;
// One origin holds a bounded share of the service's connections: the idle pages come from several.
constexpr int kIdlePageOrigins = 8;
// The first 50 round trips of every client are run but not recorded.
constexpr int kWarmUp = 50;
// Time in ms that the service's executable has to log its start line.
constexpr int kServiceStartMs = 10000;

using Samples = std::vector<double>;

// Latencies of one run and the wall time it took.
struct Run {
    // Per round trip, in microseconds, merged over all clients of the run.
    Samples samples;
    // Wall time from the first thread's creation to the last thread's finish.
    double seconds = 0;

    // Counts only recorded samples, while seconds also covers warm-up, connects and unanswered
    // round trips; gives 0 when no time was measured.
    double perSecond() const { return seconds > 0 ? static_cast<double>(samples.size()) / seconds : 0; }
};

// Builds the compact JSON command that every client sends; the sequence goes out as a string.
QByteArray versionCommand(const QString& uuid, int sequence)
{
    return QJsonDocument(QJsonObject{{"cmd", "window.getLocalServiceVersion"},
                                     {"uuid", uuid},
                                     {"sequence", QString::number(sequence)}})
        .toJson(QJsonDocument::Compact);
}

// Sorts a copy, so the caller's order is kept. The index is rounded down: with 2000 samples p50 is
// index 999 (0.5 * 1999 = 999.5) and p99 is index 1979 (0.99 * 1999 = 1979.01). An empty set gives
// 0.
double percentile(Samples samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

double microseconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1000.0;
}

// Runs every job on a thread of its own while the main thread serves the in-process server.
Run runOnThreads(const std::vector<std::function<Samples()>>& jobs)
{
    // Each job writes only its own slot, sized before any thread starts, so the threads share no
    // result storage.
    std::vector<Samples> results(jobs.size());
    std::vector<std::unique_ptr<QThread>> threads;
    QEventLoop loop;
    size_t finished = 0;
    QElapsedTimer wall;
    wall.start();
    for (size_t i = 0; i < jobs.size(); ++i) {
        threads.emplace_back(QThread::create([&results, &jobs, i] { results[i] = jobs[i](); }));
        // The counter runs in the loop's context on the main thread, and the loop quits when the
        // last thread has finished.
        QObject::connect(threads.back().get(), &QThread::finished, &loop, [&] {
            if (++finished == jobs.size())
                loop.quit();
        });
        threads.back()->start();
    }
    // The main thread handles events here while the jobs run, which lets the in-process server on
    // this thread answer them.
    loop.exec();
    Run run;
    run.seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    // The samples of all jobs are merged, so percentiles span every client's round trips together.
    for (const Samples& samples : results)
        run.samples.insert(run.samples.end(), samples.begin(), samples.end());
    return run;
}

Run onThreads(int count, const std::function<Samples()>& job)
{
    // Runs the same job count times, each copy on a thread of its own.
    return runOnThreads(std::vector<std::function<Samples()>>(static_cast<size_t>(count), job));
}

// A page on a WebSocket: connects, then sends commands one after the other.
Samples webSocketPage(quint16 port, int count)
{
    Samples samples;
    Net::WebSocket page(nullptr);
    QEventLoop loop;
    QByteArray reply;
    // Each message stores the reply and ends the current exec, so every exec below waits for
    // exactly the next message.
    QObject::connect(&page, &Net::WebSocket::newMessage, &loop, [&](QByteArray msg) {
        reply = msg;
        loop.quit();
    });
    page.open(QStringLiteral("127.0.0.1"), port, "/");
    // A failed connect yields no samples, and this page then adds nothing to the run.
    if (!page.waitForConnected())
        return samples;
    page.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}"));
    loop.exec();
    // The connect reply carries the uuid that every later command repeats.
    const QString uuid = QJsonDocument::fromJson(reply).object().value("uuid").toString();
    QElapsedTimer timer;
    for (int i = 0; i < count + kWarmUp; ++i) {
        const QByteArray command = versionCommand(uuid, i);
        // Timing runs from just before the send until the reply ends the loop.
        timer.start();
        page.sendUtf8Message(command);
        loop.exec();
        // With count 2000, 2050 commands are sent and the last 2000 recorded.
        if (i >= kWarmUp)
            samples.push_back(microseconds(timer));
    }
    page.close();
    return samples;
}

// One POST on a connection of its own, with the same blocking client as the echo floor; the
// response body, empty when none came whole.
QByteArray postBlocking(quint16 port, const QByteArray& body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(3000))
        return QByteArray();
    socket.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    PageHttpClient::Response response;
    QByteArray raw;
    // Reads until the parser reports a whole response or 3 s pass without data.
    while (!PageHttpClient::parse(raw, &response) && socket.waitForReadyRead(3000))
        raw += socket.readAll();
    // The socket is dropped after one response, so every request opens a new connection.
    socket.abort();
    return response.body;
}

Samples httpTextRoad(quint16 port, int count)
{
    Samples samples;
    // The connect command also goes by POST; the uuid in its reply is used by the commands after
    // it.
    const QByteArray connect = postBlocking(port, "{\"cmd\":\"system.webconnect\"}");
    const QString uuid = QJsonDocument::fromJson(connect).object().value("uuid").toString();
    QElapsedTimer timer;
    for (int i = 0; i < count + kWarmUp; ++i) {
        const QByteArray command = versionCommand(uuid, i);
        timer.start();
        // An empty body counts as no answer and is kept out of the samples.
        const bool answered = !postBlocking(port, command).isEmpty();
        if (i >= kWarmUp && answered)
            samples.push_back(microseconds(timer));
    }
    return samples;
}

class EchoServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Each socket is a child of the server, writes back whatever it reads, and is deleted
        // after it disconnects.
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

bool echoOnce(QTcpSocket& socket, const QByteArray& message)
{
    socket.write(message);
    qint64 received = 0;
    // The echo can come back over several reads; it waits up to 3 s for each, until as many bytes
    // have returned as were sent.
    while (received < message.size() && socket.waitForReadyRead(3000))
        received += socket.readAll().size();
    return received == message.size();
}

// One connection, messages one after the other.
Samples rawEcho(quint16 port, int count, int size)
{
    Samples samples;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(3000))
        return samples;
    // LowDelayOption turns off Nagle's algorithm, so each small message goes out at once.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray message(size, 'x');
    QElapsedTimer timer;
    for (int i = 0; i < count + kWarmUp; ++i) {
        timer.start();
        if (echoOnce(socket, message) && i >= kWarmUp)
            samples.push_back(microseconds(timer));
    }
    return samples;
}

// A new connection for every message, as the HTTP road has.
Samples connectAndEcho(quint16 port, int count, int size)
{
    Samples samples;
    const QByteArray message(size, 'x');
    QElapsedTimer timer;
    for (int i = 0; i < count + kWarmUp; ++i) {
        // The timer starts before the socket is made, so each sample includes connect and echo.
        timer.start();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        const bool echoed = socket.waitForConnected(3000) && echoOnce(socket, message);
        socket.abort();
        if (echoed && i >= kWarmUp)
            samples.push_back(microseconds(timer));
    }
    return samples;
}

// An object living on a thread of its own, with its event loop.
template <typename Server>
class OnThread
{
public:
    explicit OnThread(const std::function<quint16(Server&)>& listen)
        : m_server(new Server())
    {
        // The server moves to the thread before the thread starts, and listen then runs on that
        // thread; the blocking queued call holds the constructor until m_port is set.
        m_server->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_server, [&] { m_port = listen(*m_server); }, Qt::BlockingQueuedConnection);
    }
    ~OnThread()
    {
        // The server is queued for deletion on the thread's finish, then the thread is stopped and
        // joined.
        QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }

private:
    QThread m_thread;
    Server* m_server;
    quint16 m_port = 0;
};

// The service's executable, started on a free port.
class ServiceProcess
{
public:
    explicit ServiceProcess(const QTemporaryDir& dir)
    {
        QTcpServer probe;
        // Port 0 makes the OS choose a free port, and the probe is closed so that the service can
        // bind it.
        probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
        m_port = probe.serverPort();
        probe.close();
        const QString config = dir.filePath("service.json");
        QFile file(config);
        // The config gives m_port as the start of the port range and m_port + 1 as its end, a
        // fresh uuid as SingleInstance, and OriginPolicy "any".
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{"ServicePortStart", m_port},
                                                 {"ServicePortEnd", m_port + 1},
                                                 {"SingleInstance", QUuid::createUuid().toString()},
                                                 {"OriginPolicy", "any"}})
                           .toJson());
        file.close();
        // Merged channels put the service's stderr into the same stream as its log.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LOCALSERVICE_VIDEO_LIBRARY", "standin");
        m_process.setProcessEnvironment(environment);
        m_process.start(QCoreApplication::applicationDirPath() + "/LocalService", {"--config", config});
        QByteArray log;
        QElapsedTimer waited;
        waited.start();
        // Reads the log until the start line appears, kServiceStartMs passes overall, or no output
        // comes for that long.
        while (!log.contains("server start end") && waited.elapsed() < kServiceStartMs &&
               m_process.waitForReadyRead(kServiceStartMs))
            log += m_process.readAll();
        // False when the start line never came; idlePages then measures nothing.
        m_started = log.contains("server start end");
        // Its log is not read from here on; drop it so that the pipe never fills.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // Any output still signalled is read and thrown away.
        QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { m_process.readAll(); });
    }
    ~ServiceProcess()
    {
        // Asks the process to end, kills it when it has not ended after 5 s, then waits once more.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool isStarted() const { return m_started; }
    quint16 port() const { return m_port; }

    // A field of /proc/<pid>/status, as a number (kB for memory).
    long status(const QByteArray& field) const
    {
        QFile file(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        // Example: with field "VmRSS", the line "VmRSS:   20480 kB" gives 20480 and drops the
        // unit. Returns -1 when the file cannot be opened or the field is absent.
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(field + ':'))
                return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
        }
        return -1;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    bool m_started = false;
};

struct IdlePages {
    // -1 in the thread counts means not measured; every field keeps its default when the service
    // does not start.
    long threadsBefore = -1;
    long threadsAfter = -1;
    double residentPerPageKb = 0;
    double newPageFirstReplyMs = 0;
    int opened = 0;
};

// Opens one page and times its connect reply; -1 when none came.
double firstReplyMs(quint16 port)
{
    QElapsedTimer timer;
    // The time covers connecting, the handshake and the connect reply.
    timer.start();
    Net::WebSocket page(nullptr);
    QEventLoop loop;
    bool replied = false;
    QObject::connect(&page, &Net::WebSocket::newMessage, &loop, [&](QByteArray) {
        replied = true;
        loop.quit();
    });
    page.open(QStringLiteral("127.0.0.1"), port, "/");
    if (!page.waitForConnected())
        return -1;
    page.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}"));
    // The loop also ends after 5 s without a reply, and then -1 is returned.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return replied ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1;
}

// A page of origin number origin that completed its handshake and then stays silent; null when
// the service did not take it.
std::unique_ptr<QTcpSocket> openIdlePage(quint16 port, int origin)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    // The upgrade handshake is written by hand; each origin number gives its own Origin header.
    socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  "Origin: http://page" +
                  QByteArray::number(origin) + ".example\r\n\r\n");
    QByteArray head;
    // Reads until the blank line that ends the response head, or until 5 s pass without data.
    while (!head.contains("\r\n\r\n") && socket->waitForReadyRead(5000))
        head += socket->readAll();
    // Only a 101 status keeps the socket; any other answer, or none, returns null.
    return head.startsWith("HTTP/1.1 101 ") ? std::move(socket) : nullptr;
}

IdlePages idlePages(const QTemporaryDir& dir)
{
    IdlePages figures;
    // The executable is started and ended within this function, so the figures come from a process
    // serving nothing but these pages.
    ServiceProcess service(dir);
    if (!service.isStarted())
        return figures;
    // One page is opened and answered first, with its time thrown away, so the baseline comes
    // after the service has served a page.
    firstReplyMs(service.port());
    figures.threadsBefore = service.status("Threads");
    const long residentBefore = service.status("VmRSS");
    std::vector<std::unique_ptr<QTcpSocket>> pages;
    for (int i = 0; i < kIdlePages; ++i) {
        // i % 8 spreads the pages over origins 0 to 7, 375 each for 3000 pages.
        pages.push_back(openIdlePage(service.port(), i % kIdlePageOrigins));
        // The first page not taken ends the loop; opened counts only the pages before it.
        if (!pages.back())
            break;
        ++figures.opened;
    }
    QThread::msleep(200);
    figures.threadsAfter = service.status("Threads");
    // Example: VmRSS rising by 60000 kB over 3000 pages gives 20 kB per page; std::max keeps the
    // divisor at 1 or more when no page opened.
    figures.residentPerPageKb =
        static_cast<double>(service.status("VmRSS") - residentBefore) / std::max(1, figures.opened);
    // From a thread of its own, so that the open pages of this process do not slow its client.
    Samples replyMs = onThreads(1, [&] { return Samples{firstReplyMs(service.port())}; }).samples;
    // -1 when the thread returned no sample.
    figures.newPageFirstReplyMs = replyMs.empty() ? -1 : replyMs.front();
    return figures;
}

void row(const char* name, double service, double peer, double echo)
{
    // Negative values print as "-", which the HTTP rows use for the peer column they do not have.
    const auto cell = [](double value) {
        char text[32];
        if (value < 0)
            std::snprintf(text, sizeof text, "%12s", "-");
        else
            std::snprintf(text, sizeof text, "%12.1f", value);
        return std::string(text);
    };
    std::printf("%-44s %s %s %s\n", name, cell(service).c_str(), cell(peer).c_str(), cell(echo).c_str());
}

void aim(const char* name, bool met, double figure, const char* unit)
{
    // Prints the figure with its unit and "met" or "MISSED".
    std::printf("  %-62s %8.2f %-4s %s\n", name, figure, unit, met ? "met" : "MISSED");
}

} // namespace

int main(int argc, char* argv[])
{
    // Keeps a platform already set in the environment and otherwise uses offscreen; this must
    // happen before QApplication is built.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Debug and info messages are dropped; every other message goes to stderr.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QTemporaryDir dir;
    // When no config path is set, a file inside the temporary directory is used.
    if (qgetenv("VIDEO_CONTROL_CONFIG").isEmpty())
        qputenv("VIDEO_CONTROL_CONFIG", dir.filePath("config.json").toUtf8());

    ServerFixture stack;
    WebServer& server = stack.server;
    // Port 0 lets the OS choose; the in-process server is served by the main thread's event loops.
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const quint16 port = server.serverPort();
    // The echo server and the peer each listen on a thread of their own; their ports are known
    // once the constructors return.
    OnThread<EchoServer> echo([](EchoServer& s) {
        s.listen(QHostAddress(QHostAddress::LocalHost), 0);
        return s.serverPort();
    });
    OnThread<WebSocketPeer> peer([](WebSocketPeer& p) { return p.listen(); });

    // The size is that of a command with a 38-character braced uuid and sequence 1000; the echo
    // runs send messages of this length.
    const int commandSize =
        versionCommand(QStringLiteral("{00000000-0000-0000-0000-000000000000}"), 1000).size();
    const int httpSize = 120 + commandSize;

    // The runs happen one after another, so no two measurements overlap.
    const Run echoOne = onThreads(1, [&] { return rawEcho(echo.port(), kSequentialCommands, commandSize); });
    const Run peerOne = onThreads(1, [&] { return webSocketPage(peer.port(), kSequentialCommands); });
    const Run serviceOne = onThreads(1, [&] { return webSocketPage(port, kSequentialCommands); });
    const Run echoSixteen = onThreads(
        kParallelPages, [&] { return rawEcho(echo.port(), kCommandsPerParallelPage, commandSize); });
    const Run peerSixteen =
        onThreads(kParallelPages, [&] { return webSocketPage(peer.port(), kCommandsPerParallelPage); });
    const Run serviceSixteen =
        onThreads(kParallelPages, [&] { return webSocketPage(port, kCommandsPerParallelPage); });
    const Run floorHttpOne =
        onThreads(1, [&] { return connectAndEcho(echo.port(), kHttpRequests, httpSize); });
    const Run serviceHttpOne = onThreads(1, [&] { return httpTextRoad(port, kHttpRequests); });
    const Run floorHttpEight = onThreads(
        kHttpClients, [&] { return connectAndEcho(echo.port(), kRequestsPerHttpClient, httpSize); });
    const Run serviceHttpEight =
        onThreads(kHttpClients, [&] { return httpTextRoad(port, kRequestsPerHttpClient); });
    // The idle-page test runs last, on a separate process of the service's executable.
    const IdlePages idle = idlePages(dir);

    std::printf("%-44s %12s %12s %12s\n", "", "service", "Qt peer", "raw echo");
    row("WebSocket, 1 page, p50 (us)", percentile(serviceOne.samples, 0.5), percentile(peerOne.samples, 0.5),
        percentile(echoOne.samples, 0.5));
    row("WebSocket, 1 page, p99 (us)", percentile(serviceOne.samples, 0.99),
        percentile(peerOne.samples, 0.99), percentile(echoOne.samples, 0.99));
    row("WebSocket, 16 pages, commands/s", serviceSixteen.perSecond(), peerSixteen.perSecond(),
        echoSixteen.perSecond());
    row("HTTP text road, 1 client, p50 (us)", percentile(serviceHttpOne.samples, 0.5), -1,
        percentile(floorHttpOne.samples, 0.5));
    row("HTTP text road, 1 client, p99 (us)", percentile(serviceHttpOne.samples, 0.99), -1,
        percentile(floorHttpOne.samples, 0.99));
    row("HTTP text road, 1 client, requests/s", serviceHttpOne.perSecond(), -1, floorHttpOne.perSecond());
    row("HTTP text road, 8 clients, p50 (us)", percentile(serviceHttpEight.samples, 0.5), -1,
        percentile(floorHttpEight.samples, 0.5));
    row("HTTP text road, 8 clients, p99 (us)", percentile(serviceHttpEight.samples, 0.99), -1,
        percentile(floorHttpEight.samples, 0.99));
    row("HTTP text road, 8 clients, requests/s", serviceHttpEight.perSecond(), -1,
        floorHttpEight.perSecond());
    std::printf("(HTTP raw echo: a new connection per request, connect + echo)\n");
    std::printf("%d idle WebSocket pages on the service's executable (%d opened):\n", kIdlePages,
                idle.opened);
    std::printf(
        "  threads before %ld, after %ld; resident %.1f KB per idle page; new page's first reply %.1f ms\n",
        idle.threadsBefore, idle.threadsAfter, idle.residentPerPageKb, idle.newPageFirstReplyMs);

    std::printf("Aims:\n");
    // A ratio of 0.85 or less means the service's median is at most 85 % of the peer's.
    const double oneRatio = percentile(serviceOne.samples, 0.5) / percentile(peerOne.samples, 0.5);
    aim("WebSocket 1 page p50 at most 0.85x the peer's", oneRatio <= 0.85, oneRatio, "x");
    const double sixteenRatio = serviceSixteen.perSecond() / peerSixteen.perSecond();
    aim("WebSocket 16 pages at least 1.1x the peer's commands/s", sixteenRatio >= 1.1, sixteenRatio, "x");
    const double httpOneRatio = serviceHttpOne.perSecond() / floorHttpOne.perSecond();
    aim("HTTP 1 client requests/s at least 0.9x the connect-and-echo floor", httpOneRatio >= 0.9,
        httpOneRatio, "x");
    const double httpEightRatio = serviceHttpEight.perSecond() / floorHttpEight.perSecond();
    aim("HTTP 8 clients requests/s at least 0.9x the connect-and-echo floor", httpEightRatio >= 0.9,
        httpEightRatio, "x");
    const double httpP99 =
        std::max(percentile(serviceHttpOne.samples, 0.99), percentile(serviceHttpEight.samples, 0.99));
    aim("HTTP p99 under 0.5 ms", httpP99 < 500, httpP99 / 1000, "ms");
    // Needs a measured thread count and allows at most two threads more than before the pages were
    // opened.
    aim("no thread per connection", idle.threadsAfter >= 0 && idle.threadsAfter <= idle.threadsBefore + 2,
        static_cast<double>(idle.threadsAfter - idle.threadsBefore), "thr");
    aim("under 40 KB resident per idle page", idle.residentPerPageKb < 40, idle.residentPerPageKb, "KB");
    // Needs a reply to have come, and within 50 ms.
    aim("a new page answered within 50 ms while 3000 are open",
        idle.newPageFirstReplyMs >= 0 && idle.newPageFirstReplyMs <= 50, idle.newPageFirstReplyMs, "ms");
    return 0;
}
