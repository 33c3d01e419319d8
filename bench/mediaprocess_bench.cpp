// CPU per 1280x720 25 fps H.264 stream in window mode on a private Xvfb: the open video library (its
// process, the service's side, plus the media processes it starts) beside gst-launch-1.0 with the
// same kind of sink, mpv and ffplay, each in the same run, the median of several runs. A peer that is
// not installed is left out and named. Prints a table and, last, the figures as JSON.
// Run by hand: mediaprocess_bench [--runs N] [--seconds S] [--settle S]
#include "bench/BenchMeasures.h"
#include "tests/e2e/XvfbSession.h"
#include "tests/videolib/RtspServerProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace
{

// Screen of the private Xvfb, larger than the 1280x720 picture each player shows.
constexpr int kScreenWidth = 1400;
constexpr int kScreenHeight = 900;
// Time a player gets to quit after terminate, and again after kill.
constexpr int kStopGraceMs = 3000;
// Peer name of the open video library; commandOf() and the peer list key on it.
const QString kLibrary = QStringLiteral("videolib");

// One player's CPU over a measurement, in percent of one core.
struct Sample {
    // CPU of the player with its descendants as treeCpuTicks counts them; children is this less
    // own.
    double total = 0;
    double own = 0;      // the player's process
    double children = 0; // the processes it started (the media processes)
};

// Command line of one peer, program first; any name but the three matched gives ffplay's. run()
// calls it with an empty url only to learn the program for installed().
QStringList commandOf(const QString& peer, const QString& url)
{
    if (peer == kLibrary)
        // videolib_bench's player: one widget in window mode playing the stream, until ended.
        return {QCoreApplication::applicationDirPath() + QStringLiteral("/videolib_bench"),
                QStringLiteral("--player"),
                url,
                QStringLiteral("--size"),
                QStringLiteral("1280x720"),
                QStringLiteral("--cells"),
                QStringLiteral("1"),
                QStringLiteral("--seconds"),
                QStringLiteral("0")};
    // Split on spaces into gst-launch's argument list: a software H.264 decode into an X image
    // sink, synced to the clock.
    if (peer == QLatin1String("gst-launch"))
        return QStringLiteral("gst-launch-1.0 rtspsrc location=%1 latency=50 ! rtph264depay ! h264parse ! "
                              "avdec_h264 ! videoconvert ! ximagesink sync=true")
            .arg(url)
            .split(QLatin1Char(' '));
    if (peer == QLatin1String("mpv"))
        return {QStringLiteral("mpv"),           QStringLiteral("--vo=x11"),   QStringLiteral("--no-audio"),
                QStringLiteral("--no-terminal"), QStringLiteral("--hwdec=no"), url};
    return {QStringLiteral("ffplay"),    QStringLiteral("-an"),   QStringLiteral("-noborder"),
            QStringLiteral("-loglevel"), QStringLiteral("quiet"), url};
}

// The library's player is a full path checked for execute permission; the other peers are bare
// names looked up on PATH.
bool installed(const QString& program)
{
    return QFileInfo(program).isExecutable() || !QStandardPaths::findExecutable(program).isEmpty();
}

// Holds the Xvfb display and the timing options; run() starts the 1280x720 stream server, measures
// every installed peer m_runs times and prints the table and JSON.
class Bench
{
public:
    Bench(const QString& display, int runs, int seconds, int settle)
        : m_display(display)
        , m_runs(runs)
        , m_seconds(seconds)
        , m_settle(settle)
    {
    }

    int run();

private:
    Sample measure(const QString& peer, const QString& url) const;

    QString m_display;
    int m_runs;
    int m_seconds;
    int m_settle;
};

// Starts the peer on the Xvfb display, waits m_settle seconds for steady playback, then takes CPU
// ticks of the player alone and of its tree over m_seconds of wall time.
Sample Bench::measure(const QString& peer, const QString& url) const
{
    QStringList command = commandOf(peer, url);
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    // Qt players go to X through xcb and SDL ones get a dummy audio driver, so all draw on the
    // Xvfb and none needs sound.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    player.setProcessEnvironment(environment);
    player.setStandardOutputFile(QProcess::nullDevice());
    player.setStandardErrorFile(QProcess::nullDevice());
    const QString program = command.takeFirst();
    player.start(program, command);
    player.waitForStarted();
    // Start-up work stays out of the figure.
    QThread::sleep(ulong(m_settle));
    const qint64 pid = player.processId();
    const qint64 ownBefore = BenchMeasures::cpuTicks(pid);
    const qint64 totalBefore = BenchMeasures::treeCpuTicks(pid);
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(ulong(m_seconds));
    const qint64 own = BenchMeasures::cpuTicks(pid) - ownBefore;
    const qint64 total = BenchMeasures::treeCpuTicks(pid) - totalBefore;
    // Turns clock ticks into percent of one core: e.g. 250 ticks at 100 ticks a second over 10 s
    // of wall time give 250 x 100 / 100 / 10 = 25 %.
    const double scale = 100.0 / double(sysconf(_SC_CLK_TCK)) / (double(wall.elapsed()) / 1000.0);
    // Read after measuring and before terminate, so a player that quit during settle or
    // measurement is caught.
    const bool played = player.state() == QProcess::Running;
    player.terminate();
    if (!player.waitForFinished(kStopGraceMs)) {
        player.kill();
        player.waitForFinished(kStopGraceMs);
    }
    // A player that quit on its own measured nothing.
    if (!played)
        return Sample{-1, -1, -1};
    // children is total less own, the CPU of the processes the player started.
    return Sample{double(total) * scale, double(own) * scale, double(total - own) * scale};
}

int Bench::run()
{
    RtspServerProcess server;
    if (!server.start({QStringLiteral("--size"), QStringLiteral("1280x720")})) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Peers not found go to skipped, which is printed after the table and put in the JSON.
    QStringList peers;
    QJsonArray skipped;
    for (const QString& peer :
         {kLibrary, QStringLiteral("gst-launch"), QStringLiteral("mpv"), QStringLiteral("ffplay")}) {
        if (installed(commandOf(peer, QString()).first()))
            peers.append(peer);
        else
            skipped.append(peer);
    }
    // One Sample per run for each peer, runs whose player quit included as -1 entries.
    QHash<QString, QVector<Sample>> samples;
    // Peers take turns within each run, so a busy moment of the machine falls on all of them alike.
    for (int run = 0; run < m_runs; ++run) {
        for (const QString& peer : peers)
            samples[peer].append(measure(peer, server.url()));
    }
    std::printf("# Media process benchmark\n\n## CPU per 1280x720 25 fps H.264 stream, window mode on Xvfb, "
                "%d s, median of %d runs (%% of one core)\n\n",
                m_seconds, m_runs);
    std::printf("| player | total | its process | its children | vs gst-launch |\n|---|---|---|---|---|\n");
    // Median of one Sample field over a peer's runs, leaving out runs whose player quit (total
    // -1).
    const auto median = [&](const QString& peer, double Sample::*part) {
        QVector<double> values;
        for (const Sample& sample : samples.value(peer)) {
            if (sample.total >= 0)
                values.append(sample.*part);
        }
        return BenchMeasures::percentile(values, 0.5);
    };
    // Each ratio is against gst-launch's median total; when that is not above 0, as when
    // gst-launch is not installed, ratio is -1.
    const double reference = median(QStringLiteral("gst-launch"), &Sample::total);
    QJsonArray figures;
    for (const QString& peer : peers) {
        const double total = median(peer, &Sample::total);
        const double ratio = reference > 0 ? total / reference : -1;
        std::printf("| %s | %.1f | %.1f | %.1f | %.2fx |\n", qPrintable(peer), total,
                    median(peer, &Sample::own), median(peer, &Sample::children), ratio);
        QJsonArray runs;
        // The JSON keeps every run's total beside the medians, -1 for a player that quit.
        for (const Sample& sample : samples.value(peer))
            runs.append(sample.total);
        figures.append(QJsonObject{{QStringLiteral("player"), peer},
                                   {QStringLiteral("cpuPercent"), total},
                                   {QStringLiteral("ownPercent"), median(peer, &Sample::own)},
                                   {QStringLiteral("childrenPercent"), median(peer, &Sample::children)},
                                   {QStringLiteral("vsGstLaunch"), ratio},
                                   {QStringLiteral("runs"), runs}});
    }
    for (const auto& peer : skipped)
        std::printf("\n%s is not installed: left out.\n", qPrintable(peer.toString()));
    std::printf("\n%s\n",
                QJsonDocument(QJsonObject{{QStringLiteral("benchmark"), QStringLiteral("mediaprocess")},
                                          {QStringLiteral("seconds"), m_seconds},
                                          {QStringLiteral("runs"), m_runs},
                                          {QStringLiteral("cpu"), figures},
                                          {QStringLiteral("skipped"), skipped}})
                    .toJson(QJsonDocument::Compact)
                    .constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("runs"), QStringLiteral("runs, each measuring every player once"),
                        QStringLiteral("n"), QStringLiteral("3")},
                       {QStringLiteral("seconds"), QStringLiteral("seconds per measurement"),
                        QStringLiteral("s"), QStringLiteral("10")},
                       {QStringLiteral("settle"), QStringLiteral("seconds from start to measuring"),
                        QStringLiteral("s"), QStringLiteral("3")}});
    parser.process(app);
    // Every player draws on this private display, named to each through DISPLAY in measure().
    XvfbSession session(kScreenWidth, kScreenHeight);
    if (!session.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(session.errorString()));
        return 1;
    }
    // Set in this process before any player starts; measure() hands the system environment on, so
    // the library's player gets it too.
    qputenv("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());
    // Options are taken as given: a value that is not a number turns into 0.
    Bench bench(session.display(), parser.value(QStringLiteral("runs")).toInt(),
                parser.value(QStringLiteral("seconds")).toInt(),
                parser.value(QStringLiteral("settle")).toInt());
    return bench.run();
}
