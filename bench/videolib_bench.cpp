// The open video library beside gst-launch-1.0 and ffplay on the same RTSP source, on a private
// Xvfb: time to first picture, glass-to-glass latency read back from the screen, CPU per 720p25
// stream (also with the video passed undecoded to a page), and frames lost with 16 cells.
// Run by hand: videolib_bench [--runs N] [--seconds S] [--only first|latency|cpu|cells].
#include "bench/BenchMeasures.h"
#include "bench/ScreenProbe.h"
#include "tests/e2e/XvfbSession.h"
#include "tests/videolib/ClockCode.h"
#include "tests/videolib/RtspServerProcess.h"

#include "video/VideoControl.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace
{

// Room for the biggest grid: 16 cells of 640x360 plus a 2-pixel border each are 4*644 by 4*364, so
// 2576x1456.
constexpr int kScreenWidth = 2600;
constexpr int kScreenHeight = 1500;
constexpr int kBorder = 2; // the cell border the library draws around a picture
// Also bounds the child's wait for red, and twice this bounds the wait for a picture to clear.
constexpr int kFirstFrameTimeoutMs = 15000;
constexpr int kPollMs = 2;

struct Peer {
    QString name;
    // Where the picture's top left lands on the screen.
    QPoint origin;
};

// The videolib peers are this same program, started again with --player.
QString ownProgram()
{
    return QCoreApplication::applicationFilePath();
}

// The page output peer: the library passes the coded video to a media handler that only counts it.
const QString kPagePeer = QStringLiteral("videolib page output");

// The gst-launch line is split on spaces, so it relies on the url holding none; ffplay is placed
// borderless at 0,0 so its picture starts at the screen's corner.
QStringList playerCommand(const QString& peer, const QString& url, const QSize& size, int cells, int seconds)
{
    if (peer == QLatin1String("gst-launch"))
        return QStringLiteral("gst-launch-1.0 rtspsrc location=%1 latency=50 ! rtph264depay ! h264parse ! "
                              "avdec_h264 ! videoconvert ! ximagesink sync=true")
            .arg(url)
            .split(QLatin1Char(' '));
    if (peer == QLatin1String("ffplay"))
        return {QStringLiteral("ffplay"),    QStringLiteral("-fflags"),
                QStringLiteral("nobuffer"),  QStringLiteral("-flags"),
                QStringLiteral("low_delay"), QStringLiteral("-an"),
                QStringLiteral("-noborder"), QStringLiteral("-left"),
                QStringLiteral("0"),         QStringLiteral("-top"),
                QStringLiteral("0"),         QStringLiteral("-loglevel"),
                QStringLiteral("quiet"),     url};
    // Any other peer runs this program in child mode; cells 0 makes runPlayer time first pictures
    // instead of playing a grid.
    QStringList command{ownProgram(),
                        QStringLiteral("--player"),
                        url,
                        QStringLiteral("--size"),
                        QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                        QStringLiteral("--cells"),
                        QString::number(cells),
                        QStringLiteral("--seconds"),
                        QString::number(seconds)};
    if (peer == kPagePeer)
        command.append(QStringLiteral("--page"));
    return command;
}

// The videolib child draws its cell border first, so its picture starts at (2,2); the external
// players draw at (0,0).
QPoint originOf(const QString& peer)
{
    return peer == QLatin1String("videolib") ? QPoint(kBorder, kBorder) : QPoint(0, 0);
}

class Bench
{
public:
    Bench(const QString& display, int runs, int seconds, const QString& only)
        : m_display(display)
        , m_screen(display)
        , m_runs(runs)
        , m_seconds(seconds)
        , m_only(only)
    {
    }

    void run();

private:
    // With the defaults, one cell and seconds 0, the child plays until stopPlayer ends it.
    std::unique_ptr<QProcess> startPlayer(const QString& peer, const QString& url, const QSize& size,
                                          int cells = 1, int seconds = 0);
    static void stopPlayer(QProcess& player);
    // Milliseconds from start until the point shows the colour; -1 on time-out.
    qint64 waitForColour(const QPoint& point, const QColor& colour, const QElapsedTimer& since);
    void firstFrame();
    void latency();
    void cpu();
    void manyCells();

    QString m_display;
    ScreenProbe m_screen;
    int m_runs;
    int m_seconds;
    QString m_only;
    QStringList m_peers{QStringLiteral("videolib"), QStringLiteral("gst-launch"), QStringLiteral("ffplay")};
};

std::unique_ptr<QProcess> Bench::startPlayer(const QString& peer, const QString& url, const QSize& size,
                                             int cells, int seconds)
{
    QStringList command = playerCommand(peer, url, size, cells, seconds);
    auto player = std::make_unique<QProcess>();
    // Every player draws on the private Xvfb; xcb keeps the Qt child on X and the dummy SDL audio
    // driver keeps ffplay from needing sound.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    player->setProcessEnvironment(environment);
    // Only stderr is dropped; stdout carries the child's JSON results back.
    player->setStandardErrorFile(QProcess::nullDevice());
    const QString program = command.takeFirst();
    player->start(program, command);
    player->waitForStarted();
    return player;
}

void Bench::stopPlayer(QProcess& player)
{
    // Asks the player to quit first, and kills it only if it is still running 3 s later.
    player.terminate();
    if (!player.waitForFinished(3000)) {
        player.kill();
        player.waitForFinished(3000);
    }
}

qint64 Bench::waitForColour(const QPoint& point, const QColor& colour, const QElapsedTimer& since)
{
    // The time-out counts from since, which starts before the player is launched, so start-up time
    // counts too.
    while (since.elapsed() < kFirstFrameTimeoutMs) {
        const QColor seen = m_screen.pixel(point);
        // Each channel must be within 48 of the target: seen (230,20,10) against red (255,0,0)
        // differs by 25, 20 and 10, which is a match.
        if (qAbs(seen.red() - colour.red()) < 48 && qAbs(seen.green() - colour.green()) < 48 &&
            qAbs(seen.blue() - colour.blue()) < 48)
            return since.elapsed();
        QThread::msleep(kPollMs);
    }
    return -1;
}

void Bench::firstFrame()
{
    RtspServerProcess server;
    const QSize size(640, 360);
    // A plain red picture makes the first frame detectable at a single centre pixel.
    server.start({QStringLiteral("--pattern"), QStringLiteral("red"), QStringLiteral("--size"),
                  QStringLiteral("640x360")});
    std::printf("\n## Time to first picture on screen, %d starts, 640x360 H.264 (ms)\n\n", m_runs);
    std::printf("| player | p50 | p99 |\n|---|---|---|\n");
    for (const QString& peer : m_peers) {
        QVector<double> times;
        // For 640x360 the centre is the origin plus (320,180), so (322,182) for videolib.
        const QPoint centre = originOf(peer) + QPoint(size.width() / 2, size.height() / 2);
        if (peer == QLatin1String("videolib")) {
            // A page starts streams in a service that already runs: timed inside one player process.
            auto player = startPlayer(peer, server.url(), size, 0, m_runs);
            player->waitForFinished(m_runs * kFirstFrameTimeoutMs);
            for (const QJsonValue& time : QJsonDocument::fromJson(player->readAllStandardOutput()).array())
                times.append(time.toDouble());
        }
        // The external players get a fresh process per run; the videolib peer skips this loop.
        for (int run = 0; run < m_runs && peer != QLatin1String("videolib"); ++run) {
            QElapsedTimer since;
            since.start();
            auto player = startPlayer(peer, server.url(), size);
            const qint64 shown = waitForColour(centre, Qt::red, since);
            // Runs that time out leave no sample, so the percentiles rest on the successful
            // starts.
            if (shown >= 0)
                times.append(double(shown));
            stopPlayer(*player);
            // Waits until the stopped player's red is gone, so the next run cannot see a stale
            // picture.
            waitForColour(centre, Qt::black, since);
        }
        std::printf("| %s | %.0f | %.0f |\n", qPrintable(peer), BenchMeasures::percentile(times, 0.5),
                    BenchMeasures::percentile(times, 0.99));
        std::fflush(stdout);
    }
}

void Bench::latency()
{
    RtspServerProcess server;
    const QSize size(640, 360);
    // The clock-code stream paints a timestamp into each picture, which the screen probe reads
    // back.
    server.start({QStringLiteral("--clock-code"), QStringLiteral("--size"), QStringLiteral("640x360")});
    std::printf("\n## Glass-to-glass latency on screen, %d s each, 640x360 H.264 (ms)\n\n", m_seconds);
    std::printf("| player | p50 | p99 | samples |\n|---|---|---|---|\n");
    for (const QString& peer : m_peers) {
        auto player = startPlayer(peer, server.url(), size);
        QElapsedTimer since;
        since.start();
        QVector<double> latencies;
        quint32 previous = 0;
        // Skips the first 1.5 s of playback; the loop bound adds those 1.5 s back so each peer is
        // sampled for m_seconds.
        QThread::msleep(1500);
        while (since.elapsed() < 1500 + m_seconds * 1000) {
            quint32 stamp = 0;
            // The time is read before the screen, so a sample cannot include the screen read in
            // its delay.
            const quint32 now = BenchMeasures::nowMs();
            // Only a new stamp is sampled, so one shown picture gives at most one sample.
            if (m_screen.stamp(originOf(peer), 1.0, &stamp) && stamp != previous) {
                // The difference is taken in 32 bits: now 1000200 and stamp 1000120 give 80, while
                // a stamp 5 ahead of now wraps to about 4.29e9 and is dropped by the 5000 bound.
                const qint64 delay = qint64(quint32(now - stamp));
                if (delay >= 0 && delay < 5000)
                    latencies.append(double(delay));
                previous = stamp;
            }
            QThread::msleep(kPollMs);
        }
        stopPlayer(*player);
        std::printf("| %s | %.0f | %.0f | %d |\n", qPrintable(peer),
                    BenchMeasures::percentile(latencies, 0.5), BenchMeasures::percentile(latencies, 0.99),
                    int(latencies.size()));
        std::fflush(stdout);
        // A short pause so the stopped player's window is gone before the next peer starts.
        QThread::msleep(500);
    }
}

void Bench::cpu()
{
    RtspServerProcess server;
    const QSize size(1280, 720);
    server.start({QStringLiteral("--size"), QStringLiteral("1280x720")});
    // Process CPU times are counted in clock ticks; this is how many make one second.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::printf("\n## CPU per 1280x720 25 fps H.264 stream, %d s (%% of one core)\n\n", m_seconds);
    std::printf("| player | CPU |\n|---|---|\n");
    // The page peer is measured only here, for the cost of handing coded video to a page.
    for (const QString& peer : m_peers + QStringList{kPagePeer}) {
        auto player = startPlayer(peer, server.url(), size);
        // Two seconds for start-up, so connecting and the first decode stay out of the sample.
        QThread::msleep(2000);
        // With the processes a player starts: the library's media processes decode for it.
        const qint64 before = BenchMeasures::treeCpuTicks(player->processId());
        QElapsedTimer wall;
        wall.start();
        QThread::msleep(uint(m_seconds) * 1000U);
        const qint64 used = BenchMeasures::treeCpuTicks(player->processId()) - before;
        // Ticks over ticks per second give CPU seconds, divided by wall seconds: 250 ticks at 100
        // per second over 10 s give 25 %.
        const double percent =
            100.0 * double(used) / double(ticksPerSecond) / (double(wall.elapsed()) / 1000.0);
        stopPlayer(*player);
        std::printf("| %s | %.1f |\n", qPrintable(peer), percent);
        std::fflush(stdout);
    }
}

void Bench::manyCells()
{
    RtspServerProcess server;
    server.start({QStringLiteral("--size"), QStringLiteral("640x360")});
    // The child starts counting 3 s in and prints at seconds*1000, so adding 3 leaves a counted
    // window of m_seconds.
    auto player = startPlayer(QStringLiteral("videolib"), server.url(), QSize(640, 360), 16, m_seconds + 3);
    // The extra 30 s give the child time to start and query all cells before the wait gives up.
    player->waitForFinished((m_seconds + 30) * 1000);
    const QJsonObject result = QJsonDocument::fromJson(player->readAllStandardOutput()).object();
    std::printf("\n## 16 cells of 640x360 at 25 fps, %d s, 2 cores\n\n", m_seconds);
    std::printf("| player | frames shown | frames in | dropped |\n|---|---|---|---|\n");
    const double shown = result.value(QStringLiteral("frames")).toDouble();
    const double received = result.value(QStringLiteral("received")).toDouble();
    const double nominal = result.value(QStringLiteral("expected")).toDouble();
    std::printf("| videolib | %.0f | %.0f received (%.0f at the nominal 25 fps) | %.2f %% of received |\n",
                shown, received, nominal, received > 0 ? 100.0 * (received - shown) / received : -1);
}

void Bench::run()
{
    std::printf("# videolib benchmark\n");
    // With no --only every table runs in this order; a value matching none of the names runs
    // nothing.
    if (m_only.isEmpty() || m_only == QLatin1String("first"))
        firstFrame();
    if (m_only.isEmpty() || m_only == QLatin1String("latency"))
        latency();
    if (m_only.isEmpty() || m_only == QLatin1String("cpu"))
        cpu();
    if (m_only.isEmpty() || m_only == QLatin1String("cells"))
        manyCells();
}

// Child mode: plays url in a grid of cells at the screen's top left; with seconds, counts the frames
// each cell decoded from its first picture on, prints them and quits.
// Child mode for the first picture: starts the stream runs times in a running player and answers the
// milliseconds from each start to its picture on screen.
int timeFirstPictures(const QString& url, const QSize& size, int runs)
{
    QWidget widget;
    // The window includes the border on every side, so the picture sits at (kBorder, kBorder) as
    // originOf expects.
    widget.setGeometry(0, 0, size.width() + 2 * kBorder, size.height() + 2 * kBorder);
    widget.show();
    VC_Release(VC_Initialize(&widget));
    // Reading the screen before the window is mapped would see no picture; in that case the child
    // prints nothing and the parent gets no times.
    if (!QTest::qWaitForWindowExposed(&widget))
        return 1;
    // The parent puts the Xvfb display in DISPLAY, so this probe reads the same screen the widget
    // is on.
    ScreenProbe screen(qEnvironmentVariable("DISPLAY"));
    const QPoint centre(kBorder + size.width() / 2, kBorder + size.height() / 2);
    const auto showing = [&](const QColor& colour) {
        const QColor seen = screen.pixel(centre);
        return qAbs(seen.red() - colour.red()) < 48 && qAbs(seen.green() - colour.green()) < 48 &&
               qAbs(seen.blue() - colour.blue()) < 48;
    };
    QJsonArray times;
    // Without wndIndex, so each start goes to the library's default cell.
    const QJsonDocument play(QJsonObject{{QStringLiteral("url"), url}});
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer since;
        since.start();
        VC_Release(VC_Play(&widget, &play));
        // No event loop runs here, so processEvents lets the library's work and painting go on
        // between screen reads.
        while (!showing(Qt::red) && since.elapsed() < kFirstFrameTimeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        // Unlike the parent's own loop, a start that times out is kept, at about 15000 ms.
        times.append(double(since.elapsed()));
        VC_Release(VC_StopRealPlayAll(&widget));
        // Waits until red leaves the screen, so the next start is timed from a cleared picture.
        while (showing(Qt::red) && since.elapsed() < 2 * kFirstFrameTimeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
    }
    // The parent parses this JSON array from stdout.
    std::printf("%s", QJsonDocument(times).toJson().constData());
    return 0;
}

// Stands for the service's handler: the packet is only read during the call.
void takePageMedia(QWidget*, const VC_MediaPacket*) {}

int runPlayer(const QString& url, const QSize& size, int cells, int seconds, bool page)
{
    // Cells 0 marks first-picture mode, and seconds then holds the number of starts.
    if (cells == 0)
        return timeFirstPictures(url, size, seconds);
    QWidget widget;
    widget.setWindowFlag(Qt::FramelessWindowHint);
    // The grid is square: 16 or more cells give 4x4, 4 to 15 give 2x2 and fewer give one cell, so
    // 5 cells play in 4.
    const int side = cells >= 16 ? 4 : (cells >= 4 ? 2 : 1);
    widget.setGeometry(0, 0, side * (size.width() + 2 * kBorder), side * (size.height() + 2 * kBorder));
    widget.show();
    VC_Release(VC_Initialize(&widget));
    const QJsonDocument layout(QJsonObject{{QStringLiteral("layout"), side * side}});
    VC_Release(VC_ArrangeWindow(&widget, &layout));
    if (page) {
        // The handler is installed before page output is enabled, so the first coded packet
        // already has somewhere to go.
        VC_InstallMediaCallback(takePageMedia);
        const QJsonDocument output(QJsonObject{
            {QStringLiteral("enable"), true}, {QStringLiteral("video"), QJsonArray{QStringLiteral("h264")}}});
        VC_Release(VC_SetPageOutput(&widget, &output));
    }
    // Every cell of the square plays the same url.
    for (int cell = 0; cell < side * side; ++cell) {
        const QJsonDocument play(
            QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("wndIndex"), cell}});
        VC_Release(VC_Play(&widget, &play));
    }
    if (seconds <= 0)
        return QApplication::exec();
    // Sums one counter from every cell's play status.
    const auto framesSoFar = [&](const QString& member) {
        double frames = 0;
        for (int cell = 0; cell < side * side; ++cell) {
            const QJsonDocument query(QJsonObject{{QStringLiteral("wndIndex"), cell}});
            QJsonDocument* info = VC_QueryPlayStatus(&widget, &query);
            frames += info->object().value(member).toDouble();
            VC_Release(info);
        }
        return frames;
    };
    // The first pictures take a moment: count from three seconds in.
    double shownBefore = 0;
    double receivedBefore = 0;
    QElapsedTimer counted;
    // Counters are read as a baseline 3 s in, so slow first pictures do not count as drops.
    QTimer::singleShot(3000, [&] {
        shownBefore = framesSoFar(QStringLiteral("frames"));
        receivedBefore = framesSoFar(QStringLiteral("framesReceived"));
        counted.start();
    });
    QTimer::singleShot(seconds * 1000, [&] {
        const double frames = framesSoFar(QStringLiteral("frames")) - shownBefore;
        const double received = framesSoFar(QStringLiteral("framesReceived")) - receivedBefore;
        // The nominal count is 25 fps times the counted seconds times the cells: 10 s on 16 cells
        // gives 4000.
        const double expected = 25.0 * double(counted.elapsed()) / 1000.0 * side * side;
        std::printf("%s", QJsonDocument(QJsonObject{{QStringLiteral("frames"), frames},
                                                    {QStringLiteral("received"), received},
                                                    {QStringLiteral("expected"), expected}})
                              .toJson()
                              .constData());
        std::fflush(stdout);
        QApplication::quit();
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // A child needs QApplication for its widgets and the parent only QCoreApplication, so the
        // mode is found before either is created.
        if (QByteArray(argv[i]) == "--player") {
            QApplication app(argc, argv);
            QCommandLineParser parser;
            parser.addOptions({{QStringLiteral("player"), QStringLiteral("url"), QStringLiteral("url")},
                               {QStringLiteral("size"), QStringLiteral("WxH"), QStringLiteral("size")},
                               {QStringLiteral("cells"), QStringLiteral("n"), QStringLiteral("n")},
                               {QStringLiteral("seconds"), QStringLiteral("s"), QStringLiteral("s")},
                               {QStringLiteral("page"), QStringLiteral("page output")}});
            parser.process(app);
            // "640x360" splits into width and height; a missing part becomes 0.
            const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
            return runPlayer(
                parser.value(QStringLiteral("player")), QSize(size.value(0).toInt(), size.value(1).toInt()),
                parser.value(QStringLiteral("cells")).toInt(),
                parser.value(QStringLiteral("seconds")).toInt(), parser.isSet(QStringLiteral("page")));
        }
    }
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("runs"), QStringLiteral("starts per player"), QStringLiteral("n"),
                        QStringLiteral("20")},
                       {QStringLiteral("seconds"), QStringLiteral("seconds per measurement"),
                        QStringLiteral("s"), QStringLiteral("10")},
                       {QStringLiteral("only"), QStringLiteral("one table: first, latency, cpu or cells"),
                        QStringLiteral("table")}});
    parser.process(app);
    // All players draw on this screen, and its display is what they get as DISPLAY.
    XvfbSession session(kScreenWidth, kScreenHeight);
    if (!session.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(session.errorString()));
        return 1;
    }
    // Set in this process before any player starts, so every child inherits it through the system
    // environment.
    qputenv("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());
    Bench bench(session.display(), parser.value(QStringLiteral("runs")).toInt(),
                parser.value(QStringLiteral("seconds")).toInt(), parser.value(QStringLiteral("only")));
    bench.run();
    return 0;
}
