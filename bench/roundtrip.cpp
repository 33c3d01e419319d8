// Command round trips of the connection server: WebSocket (one page, and sixteen pages at once),
// the HTTP text road (one connection per request), and a raw TCP echo on loopback as the floor.
// The server runs on the main thread, as in the service; every page runs on a thread of its own.

#include "protocol/WebSocket.h"
#include "server/WebServer.h"
#include "tests/support/PageHttpClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{

constexpr int kSequentialCommands = 2000;
constexpr int kHttpCommands = 1000;
constexpr int kParallelPages = 16;
constexpr int kCommandsPerParallelPage = 500;
constexpr int kWarmUp = 50;

using Samples = std::vector<double>;

QByteArray versionCommand(const QString& uuid, int sequence)
{
    return QJsonDocument(QJsonObject{{"cmd", "window.getLocalServiceVersion"},
                                     {"uuid", uuid},
                                     {"sequence", QString::number(sequence)}})
        .toJson(QJsonDocument::Compact);
}

double percentile(Samples samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

// Runs every job on a thread of its own while the main thread serves the server.
void runOnThreads(const std::vector<std::function<void()>>& jobs)
{
    std::vector<std::unique_ptr<QThread>> threads;
    QEventLoop loop;
    size_t finished = 0;
    for (const auto& job : jobs) {
        threads.emplace_back(QThread::create(job));
        QObject::connect(threads.back().get(), &QThread::finished, &loop, [&] {
            if (++finished == jobs.size())
                loop.quit();
        });
        threads.back()->start();
    }
    loop.exec();
}

// One page on a WebSocket: connects, then sends commands one after the other.
Samples webSocketPage(quint16 port, int count)
{
    Samples samples;
    Net::WebSocket page(nullptr);
    QEventLoop loop;
    QByteArray reply;
    QObject::connect(&page, &Net::WebSocket::newMessage, &loop, [&](QByteArray msg) {
        reply = msg;
        loop.quit();
    });
    page.open(QStringLiteral("127.0.0.1"), port, "/");
    if (!page.waitForConnected())
        return samples;
    page.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}"));
    loop.exec();
    const QString uuid = QJsonDocument::fromJson(reply).object().value("uuid").toString();
    QElapsedTimer timer;
    for (int i = 0; i < count + kWarmUp; ++i) {
        const QByteArray command = versionCommand(uuid, i);
        timer.start();
        page.sendUtf8Message(command);
        loop.exec();
        if (i >= kWarmUp)
            samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    page.close();
    return samples;
}

Samples httpTextRoad(quint16 port, int count)
{
    Samples samples;
    const QByteArray connect = PageHttpClient::post(port, "{\"cmd\":\"system.webconnect\"}").body;
    const QString uuid = QJsonDocument::fromJson(connect).object().value("uuid").toString();
    QElapsedTimer timer;
    for (int i = 0; i < count + kWarmUp; ++i) {
        const QByteArray command = versionCommand(uuid, i);
        timer.start();
        const PageHttpClient::Response response = PageHttpClient::post(port, command);
        if (i >= kWarmUp && response.complete)
            samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    return samples;
}

class EchoServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
    }
};

Samples rawEcho(quint16 port, int count, int size)
{
    Samples samples;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(3000))
        return samples;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray message(size, 'x');
    QElapsedTimer timer;
    for (int i = 0; i < count + kWarmUp; ++i) {
        timer.start();
        socket.write(message);
        int received = 0;
        while (received < size && socket.waitForReadyRead(3000))
            received += static_cast<int>(socket.readAll().size());
        if (i >= kWarmUp)
            samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    return samples;
}

void report(const char* name, const Samples& samples, double floorMedian)
{
    const double median = percentile(samples, 0.5);
    std::printf("%-34s n=%-6zu median %8.1f us   p99 %8.1f us   median/floor %5.2fx\n", name, samples.size(),
                median, percentile(samples, 0.99), floorMedian > 0 ? median / floorMedian : 0.0);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QTemporaryDir dir;
    if (qgetenv("VIDEO_CONTROL_CONFIG").isEmpty())
        qputenv("VIDEO_CONTROL_CONFIG", dir.filePath("config.json").toUtf8());

    WebServer server(nullptr);
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const quint16 port = server.serverPort();

    QThread echoThread;
    auto* echo = new EchoServer();
    echo->moveToThread(&echoThread);
    echoThread.start();
    quint16 echoPort = 0;
    QMetaObject::invokeMethod(
        echo,
        [&] {
            echo->listen(QHostAddress(QHostAddress::LocalHost), 0);
            echoPort = echo->serverPort();
        },
        Qt::BlockingQueuedConnection);

    const int commandSize =
        versionCommand(QStringLiteral("{00000000-0000-0000-0000-000000000000}"), 1000).size();
    Samples floor;
    Samples single;
    Samples http;
    runOnThreads({[&] { floor = rawEcho(echoPort, kSequentialCommands, commandSize); }});
    runOnThreads({[&] { single = webSocketPage(port, kSequentialCommands); }});
    runOnThreads({[&] { http = httpTextRoad(port, kHttpCommands); }});

    std::vector<Samples> parallel(kParallelPages);
    std::vector<std::function<void()>> pages;
    for (int i = 0; i < kParallelPages; ++i)
        pages.emplace_back([&, i] { parallel[i] = webSocketPage(port, kCommandsPerParallelPage); });
    QElapsedTimer wall;
    wall.start();
    runOnThreads(pages);
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    Samples allParallel;
    for (const Samples& page : parallel)
        allParallel.insert(allParallel.end(), page.begin(), page.end());

    const double floorMedian = percentile(floor, 0.5);
    report("raw TCP echo (floor)", floor, floorMedian);
    report("WebSocket, one page", single, floorMedian);
    report("WebSocket, 16 pages at once", allParallel, floorMedian);
    report("HTTP text road", http, floorMedian);
    std::printf("WebSocket, 16 pages at once: %.0f commands/s in total\n",
                static_cast<double>(allParallel.size()) / seconds);

    QObject::connect(&echoThread, &QThread::finished, echo, &QObject::deleteLater);
    echoThread.quit();
    echoThread.wait();
    return 0;
}
