// The video in the page beside the plug-in window, in one run on a private Xvfb with Debian's Chromium
// and the service's open library: glass-to-glass latency, the service's CPU per 720p25 H.264 stream,
// frames dropped with 16 cells of a pre-encoded clip in one page with the page's long tasks, and the time
// a seek in a file takes to show its target. Run by hand: pagemode_bench [--seconds S] [--seeks N].
#include "bench/BenchMeasures.h"
#include "bench/BenchMedia.h"
#include "bench/ScreenProbe.h"
#include "tests/e2e/BrowserFixture.h"
#include "tests/videolib/ClockCode.h"
#include "tests/videolib/RtspServerProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <unistd.h>

namespace
{

// Time the fixture allows the browser to start, handed over in BrowserFixture::Settings beside
// kReplyMs.
constexpr int kBrowserStartMs = 60000;
// Default wait for a page report, and the one budget waitForPlaying gives all cells together.
constexpr int kReplyMs = 20000;
// Poll step of the window-mode latency and seek watches, which read the X screen about every 2 ms.
constexpr int kPollMs = 2;
// Poll step with which step() waits for the page's report.
constexpr int kReportPollMs = 20;
// Extra wait after the cells report playing, before anything is measured.
constexpr int kWarmUpMs = 3000;
// At least this many latency samples: pageLatency runs at least 200 / 25 + 1 = 9 s, and
// windowLatency watches past m_seconds until it has them, within 3 x m_seconds.
constexpr int kMinLatencySamples = 200;
// The border the open library draws around a cell of a plug-in window.
constexpr int kWindowBorder = 2;
// Size of the clock-code stream and of the clips; the screen probe's scale and the page's
// sourceWidth are taken against its width.
const QSize kClockSize(640, 360);
// Size of the stream whose service CPU is measured.
const QSize kCpuSize(1280, 720);
constexpr int kManyCells = 16;
constexpr int kFps = 25;
// What the sixteen cells stream: a few seconds looped, a key frame every second.
const BenchMedia::Clip kLoopClip{
    QStringLiteral("loop"), kClockSize, kFps, 5, 1, BenchMedia::Container::ElementaryStream};
// What a seek plays: a key frame every 10 s, the seek's target between two of them.
const BenchMedia::Clip kSeekClip{QStringLiteral("seek"),    kClockSize, kFps, 24, 10,
                                 BenchMedia::Container::Mp4};
// Target of every seek, 15 s into the seek clip, 5 s past its key frame at 10 s.
constexpr int kSeekTargetMs = 15000;
// Where the clip is put before each seek: its first key frame, which every mode shows at once, far from
// the target so no picture near it is on show.
constexpr int kSeekFromMs = 0;
// Pause after the seek back to kSeekFromMs, before the timed seek.
constexpr int kSeekSettleMs = 2000;
// How long each seek is watched for its target before it counts as missed.
constexpr int kSeekWatchSeconds = 6;
// One frame at 25 fps, 40 ms; reachedTarget takes half of it as tolerance.
constexpr int kFrameMs = 1000 / kFps;
// A picture after the target seen first stands for the target this much later at most: the target was
// shown before the watch began and played on from there.
constexpr int kPlayedOnMs = 500;
// Pages report long tasks as they end: a task of the main thread that took longer than 50 ms.
const char* const kLongTaskObserver = R"(<head>
<script>
new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
        fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'longtask', data: {duration: entry.duration}})});
    }
}).observe({type: 'longtask'});
</script>)";

// The page takes no codec as it is: the service decodes and sends pictures of the cell's size.
QJsonObject jpegOnly()
{
    // Handed to attach() as pageMedia; with an empty object instead, attach() sends no pageMedia
    // at all and the page keeps H.264 passed through.
    return {{"delivery", "webcodecs"}, {"video", QJsonArray()}, {"audio", QJsonArray{"pcm"}}};
}

// p50 and p99 of one mode's delays in ms; -1 with 0 samples when the mode could not be attached or
// played.
struct Latency {
    double p50 = -1;
    double p99 = -1;
    int samples = 0;
};

Latency latencyOf(const QVector<double>& values)
{
    return {BenchMeasures::percentile(values, 0.5), BenchMeasures::percentile(values, 0.99),
            int(values.size())};
}

// Seek timings of one mode in ms, one for each seek whose target was seen.
struct Seeks {
    QVector<double> shownMs;
    // Seeks whose target was not seen: nothing near it shown in the watch, or the command refused.
    int missed = 0;
};

// Milliseconds from a seek sent at sentAt to its target on show, from the first picture at or after the
// target seen at seenAt; -1 when that picture lies too far past the target to stand for it.
double seekShown(const char* mode, quint32 sentAt, quint32 stamp, quint32 seenAt)
{
    // The unsigned difference is read as signed, so a stamp just before the target gives a small
    // negative past: e.g. stamp 14980 gives -20.
    const auto past = qint32(stamp - quint32(kSeekTargetMs));
    // Beyond kPlayedOnMs the picture no longer stands for the target, and the -1 makes seeks()
    // count the seek as missed.
    if (past > kPlayedOnMs) {
        std::fprintf(stderr,
                     "%s: the first picture from the seek's target on was at %u ms, %d ms after the seek\n",
                     mode, stamp, qint32(seenAt - sentAt));
        return -1;
    }
    // The time the target had already been playing is taken off: sent at 1000, seen at 1300 with
    // stamp 15120 gives 300 - 120 = 180 ms; a stamp before the target takes nothing off.
    return double(qint32(seenAt - sentAt) - qMax(0, past));
}

// Whether a picture with that stamp is at the target or after it.
bool reachedTarget(quint32 stamp)
{
    // Half a frame early still counts: stamps from 15000 - 20 = 14980 on reach the target, 14979
    // does not.
    return stamp + quint32(kFrameMs / 2) >= quint32(kSeekTargetMs);
}

// Summary of the reports the page sent while the sixteen cells played.
struct PageHealth {
    int longTasks = 0;
    double longestTaskMs = 0;
    // Error and reconnection events of the streams, and errors of the page client.
    int errors = 0;
};

// Counts longtask reports and their longest duration; other kinds, and message reports without an
// error or reconnecting event, are not counted.
PageHealth healthOf(const QList<QJsonObject>& reports)
{
    PageHealth health;
    for (const QJsonObject& report : reports) {
        const QString kind = report.value(QStringLiteral("kind")).toString();
        const QJsonObject data = report.value(QStringLiteral("data")).toObject();
        // The data is written compactly, so a plain text search finds the event key and value
        // whatever else the report carries.
        const QByteArray text = QJsonDocument(data).toJson(QJsonDocument::Compact);
        if (kind == QLatin1String("longtask")) {
            ++health.longTasks;
            health.longestTaskMs =
                qMax(health.longestTaskMs, data.value(QStringLiteral("duration")).toDouble());
        } else if (kind == QLatin1String("client-error") ||
                   (kind == QLatin1String("message") &&
                    (text.contains(R"("event":"error")") || text.contains(R"("event":"reconnecting")")))) {
            ++health.errors;
        }
    }
    return health;
}

// The test page with the long-task observer ahead of everything else, written into folder.
QString writeBenchPage(const QString& folder)
{
    // BENCH_PAGE_PATH is a string literal fixed when this is compiled.
    QFile test(QStringLiteral(BENCH_PAGE_PATH));
    if (!QDir().mkpath(folder) || !test.open(QIODevice::ReadOnly))
        return QString();
    QByteArray page = test.readAll();
    // Without a head tag there is nowhere to put the observer, so the page is refused; an empty
    // path is the answer to every failure.
    if (!page.contains("<head>"))
        return QString();
    // The observer text begins with the head tag itself, so each head tag stays and the script
    // comes right after it, ahead of the page's own scripts.
    page.replace("<head>", kLongTaskObserver);
    QString path = QDir(folder).filePath(QStringLiteral("pagemode_bench.html"));
    QFile bench(path);
    // A short write fails as well.
    if (!bench.open(QIODevice::WriteOnly) || bench.write(page) != page.size())
        return QString();
    return path;
}

// Runs every page-mode measurement in one browser session: start() once, then run() for latency,
// service CPU, sixteen cells and seeks, attaching and detaching a mode around each.
class Bench
{
public:
    Bench(int seconds, int seeks)
        : m_seconds(seconds)
        , m_seeks(seeks)
    {
    }

    bool start();
    void run();

private:
    // step() asks the page for an operation and waits for its report of that kind; send() sends a
    // service command and returns its reply.
    QJsonObject step(const QString& kind, const QJsonObject& step, int timeoutMs = kReplyMs);
    QJsonObject send(const QString& cmd, const QJsonObject& fields);
    bool attach(const QString& mode, const QJsonObject& pageMedia = QJsonObject());
    void detach();
    bool play(const QString& url, int cell);
    void waitForPlaying(int cells);
    Latency pageLatency(const QJsonObject& pageMedia);
    Latency windowLatency();
    double serviceCpu();
    QJsonObject manyCells(const QJsonObject& pageMedia);
    bool playSeekClip(const QString& mode);
    bool seekTo(int positionMs);
    Seeks seeks(const std::function<double()>& seekOnce);
    double pageSeek();
    double windowSeek(ScreenProbe& screen, const QPoint& origin, double scale);
    void printSeeks();
    bool windowPlace(QPoint* origin, double* scale);

    int m_seconds;
    int m_seeks;
    // Clips are found or made in bench-media, the sibling of the binary's folder.
    BenchMedia m_media{
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-media"))};
    // Path of the seek clip, also given to the service as the chooser's answer.
    QString m_seekClip;
    // Created in start(); every other method goes through it.
    std::unique_ptr<BrowserFixture> m_fixture;
    // The clock-code stream for latency, a 1280x720 stream for CPU and the looped clip for the
    // sixteen cells.
    RtspServerProcess m_clockStreams;
    RtspServerProcess m_largeStreams;
    RtspServerProcess m_clipStreams;
};

bool Bench::start()
{
    // Checked before anything starts, so a missing tool ends the run with this one message.
    if (!BrowserFixture::toolsInstalled() || !QFile::exists(QStringLiteral(BENCH_CLIENT_DIST "/index.js"))) {
        std::fprintf(stderr, "needs Xvfb, openbox, chromium and the built page client\n");
        return false;
    }
    // An empty path means a clip could not be had; m_media says why.
    const QString loopClip = m_media.path(kLoopClip);
    m_seekClip = m_media.path(kSeekClip);
    if (loopClip.isEmpty() || m_seekClip.isEmpty()) {
        std::fprintf(stderr, "the clips: %s\n", qPrintable(m_media.errorString()));
        return false;
    }
    const QString page = writeBenchPage(QDir::tempPath() + QStringLiteral("/pagemode_bench"));
    if (page.isEmpty()) {
        std::fprintf(stderr, "cannot write the bench's page\n");
        return false;
    }
    m_fixture = std::make_unique<BrowserFixture>(
        BrowserFixture::Settings{page, QDir::tempPath() + QStringLiteral("/pagemode_bench"),
                                 QStringLiteral("bench-"), kBrowserStartMs, kReplyMs});
    // After the fixture exists, every failure prints the fixture's own error beside what failed.
    const auto failed = [this](const QString& what) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(m_fixture->errorString()));
        return false;
    };
    if (!m_fixture->startDisplay())
        return failed(QStringLiteral("display"));
    // The page client's built files are served under /dist/ before the browser loads the page.
    m_fixture->pages().serveFolder("/dist/", QStringLiteral(BENCH_CLIENT_DIST));
    const QString size = QStringLiteral("%1x%2");
    // The three servers start in order, and the first failure stops the rest.
    if (!m_clockStreams.start({QStringLiteral("--clock-code"), QStringLiteral("--size"),
                               size.arg(kClockSize.width()).arg(kClockSize.height())}) ||
        !m_largeStreams.start(
            {QStringLiteral("--size"), size.arg(kCpuSize.width()).arg(kCpuSize.height())}) ||
        !m_clipStreams.start(
            {QStringLiteral("--file"), loopClip, QStringLiteral("--fps"), QString::number(kFps)})) {
        std::fprintf(stderr, "the test stream server did not start\n");
        return false;
    }
    QProcessEnvironment environment = m_fixture->serviceEnvironment();
    environment.remove(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"));
    // What the library's chooser answers, so the page may play the seek clip.
    environment.insert(QStringLiteral("VIDEO_CONTROL_BROWSE"), m_seekClip);
    if (!m_fixture->startService(1, environment))
        return failed(QStringLiteral("service"));
    if (!m_fixture->startBrowser() || !m_fixture->findBrowserWindow())
        return failed(QStringLiteral("browser"));
    return true;
}

QJsonObject Bench::step(const QString& kind, const QJsonObject& step, int timeoutMs)
{
    // Waits up to timeoutMs, polling every kReportPollMs, and hands the report back; callers read
    // its fields, such as mode or stamps.
    return m_fixture->pages().takeReport(kind, step, timeoutMs, kReportPollMs);
}

QJsonObject Bench::send(const QString& cmd, const QJsonObject& fields)
{
    QJsonObject reply = m_fixture->send(cmd, fields);
    // Every command goes through here, so skipReports runs after each one; step() is used where a
    // report is the answer.
    m_fixture->pages().skipReports();
    return reply;
}

bool Bench::attach(const QString& mode, const QJsonObject& pageMedia)
{
    // Without pageMedia the page attaches with its own choice of delivery.
    QJsonObject options{{"mode", mode}};
    if (!pageMedia.isEmpty())
        options.insert(QStringLiteral("pageMedia"), pageMedia);
    const QJsonObject attached = step(QStringLiteral("attached"), {{"op", "attach"}, {"options", options}});
    // The report's mode must equal the one asked for; any other answer is printed and fails.
    if (attached.value(QStringLiteral("mode")).toString() != mode) {
        std::fprintf(stderr, "attach in %s mode: %s\n", qPrintable(mode),
                     QJsonDocument(attached).toJson(QJsonDocument::Compact).constData());
        return false;
    }
    return true;
}

void Bench::detach()
{
    // The detached report is not checked, so the next attach goes ahead either way.
    step(QStringLiteral("detached"), {{"op", "detach"}});
}

bool Bench::play(const QString& url, int cell)
{
    // Only errorCode 0 is success; a reply without one reads as -1.
    return send(QStringLiteral("video.startPlay"), {{"url", url}, {"wndIndex", cell}})
               .value(QStringLiteral("errorCode"))
               .toInt(-1) == 0;
}

void Bench::waitForPlaying(int cells)
{
    // One deadline for all cells: with 16 cells a slow first cell leaves less time for the rest,
    // and cells left when it runs out are not waited for.
    QDeadlineTimer deadline(kReplyMs);
    for (int cell = 0; cell < cells && !deadline.hasExpired(); ++cell) {
        // Asks for the cell's state every 100 ms until it is playing.
        while (
            send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", cell}}).value(QStringLiteral("state")) !=
                QJsonValue(QStringLiteral("playing")) &&
            !deadline.hasExpired())
            QTest::qWait(100);
    }
    // The warm-up runs even when the deadline ran out before every cell played.
    QTest::qWait(kWarmUpMs);
}

Latency Bench::pageLatency(const QJsonObject& pageMedia)
{
    if (!attach(QStringLiteral("page"), pageMedia) || !play(m_clockStreams.url(), 0))
        return {};
    waitForPlaying(1);
    // Enough seconds for kMinLatencySamples at 25 fps: 200 / 25 + 1 = 9, so --seconds 3 still
    // measures 9 s.
    const int seconds = qMax(m_seconds, kMinLatencySamples / 25 + 1);
    const QJsonObject measured =
        step(QStringLiteral("latency"),
             {{"op", "measure"}, {"seconds", seconds}, {"sourceWidth", kClockSize.width()}},
             (seconds + 20) * 1000);
    QVector<double> latencies;
    for (const auto& sample : measured.value(QStringLiteral("stamps")).toArray()) {
        // Each sample pairs the picture's stamp with when it was drawn, both in ms; the 32-bit
        // subtraction gives the right delay across wrap-around.
        const quint32 stamp = quint32(sample.toArray().at(0).toDouble());
        const auto drawnAt = quint32(qint64(sample.toArray().at(1).toDouble()));
        const auto delay = qint32(drawnAt - stamp);
        // Only delays from 0 up to under 5 s are kept.
        if (delay >= 0 && delay < 5000)
            latencies.append(double(delay));
    }
    detach();
    return latencyOf(latencies);
}

Latency Bench::windowLatency()
{
    if (!attach(QStringLiteral("window")) || !play(m_clockStreams.url(), 0))
        return {};
    waitForPlaying(1);
    QPoint origin;
    double scale = 1;
    if (!windowPlace(&origin, &scale))
        return {};
    // Reads the display the service draws on.
    ScreenProbe screen(m_fixture->serviceEnvironment().value(QStringLiteral("DISPLAY")));
    QVector<double> latencies;
    quint32 previous = 0;
    QElapsedTimer since;
    since.start();
    // Stops at 3 x m_seconds at the latest; before that it goes on while under 200 samples or
    // under m_seconds: e.g. with 10 s it watches from 10 to 30 s.
    while (since.elapsed() < 3000LL * m_seconds &&
           (latencies.size() < kMinLatencySamples || since.elapsed() < 1000LL * m_seconds)) {
        quint32 stamp = 0;
        // Time is taken before the screen is read, so the read itself is not in the delay.
        const quint32 now = BenchMeasures::nowMs();
        // Each new stamp is counted once, at the first poll that sees it, so a picture left on
        // show is not counted again.
        if (screen.stamp(origin, scale, &stamp) && stamp != previous) {
            const auto delay = qint32(now - stamp);
            if (delay >= 0 && delay < 5000)
                latencies.append(double(delay));
            previous = stamp;
        }
        QTest::qWait(kPollMs);
    }
    detach();
    return latencyOf(latencies);
}

// Where the plug-in window shows cell 0's picture, and how large against the clips' size.
bool Bench::windowPlace(QPoint* origin, double* scale)
{
    // The plug-in window is found by its X title; 0 means there is none.
    const unsigned long plugin = m_fixture->x().findByTitle(QStringLiteral("WindowControl"));
    if (!plugin)
        return false;
    // Scale is the inner width over the clip's: e.g. 1284 px wide less 2 x 2 of border gives 1280
    // / 640 = 2.0, and the picture starts 2 px in from the window's top left.
    const QRect placed = m_fixture->x().geometry(plugin);
    *scale = double(placed.width() - 2 * kWindowBorder) / kClockSize.width();
    *origin = placed.topLeft() + QPoint(kWindowBorder, kWindowBorder);
    return true;
}

// Returns cores: ticks over ticks per second over wall seconds, e.g. 250 ticks at 100 a second
// over 10 s give 0.25.
double Bench::serviceCpu()
{
    // Called after play() of the large stream; waits for playing and the warm-up first.
    waitForPlaying(1);
    const qint64 pid = m_fixture->service().processId();
    // The service with the media processes it starts.
    const qint64 before = BenchMeasures::treeCpuTicks(pid);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(m_seconds * 1000);
    const qint64 used = BenchMeasures::treeCpuTicks(pid) - before;
    return double(used) / double(sysconf(_SC_CLK_TCK)) / (double(wall.elapsed()) / 1000.0);
}

bool Bench::playSeekClip(const QString& mode)
{
    if (!attach(mode))
        return false;
    // Makes the clip usable on this connection: the chooser answers it.
    send(QStringLiteral("video.browseFilePath"), QJsonObject());
    if (!play(m_seekClip, 0))
        return false;
    waitForPlaying(1);
    return true;
}

bool Bench::seekTo(int positionMs)
{
    const QJsonObject reply =
        send(QStringLiteral("video.setTrsPlayBackParam"), {{"wndIndex", 0}, {"position", positionMs}});
    // A refusal is printed; seeks() ignores the result of its seek back to the start.
    if (reply.value(QStringLiteral("errorCode")).toInt(-1) == 0)
        return true;
    std::fprintf(stderr, "seek to %d ms refused: %s\n", positionMs,
                 QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
    return false;
}

// The seek clip playing in the mode already attached, seeked away and back to the target m_seeks times.
Seeks Bench::seeks(const std::function<double()>& seekOnce)
{
    Seeks result;
    // Each round seeks to the clip's start, lets it settle, then times one seek; a negative time
    // counts as missed.
    for (int seek = 0; seek < m_seeks; ++seek) {
        seekTo(kSeekFromMs);
        QTest::qWait(kSeekSettleMs);
        const double shown = seekOnce();
        if (shown < 0)
            ++result.missed;
        else
            result.shownMs.append(shown);
    }
    return result;
}

// The page draws what the canvas shows, each picture with its stamp and when it was drawn; it sends the
// seek itself once it watches, so the target's own picture is seen, and says when it sent it.
double Bench::pageSeek()
{
    // The page sends this command itself once it starts watching, and reports when it sent it.
    const QJsonObject seek{
        {"cmd", "video.setTrsPlayBackParam"}, {"wndIndex", 0}, {"position", kSeekTargetMs}};
    const QJsonObject watched = step(QStringLiteral("latency"),
                                     {{"op", "measure"},
                                      {"seconds", kSeekWatchSeconds},
                                      {"sourceWidth", kClockSize.width()},
                                      {"command", seek}},
                                     (kSeekWatchSeconds + 20) * 1000);
    // The report carries the command's errorCode; anything but 0 counts as missed.
    if (watched.value(QStringLiteral("errorCode")).toInt(-1) != 0) {
        std::fprintf(stderr, "page: seek to %d ms refused\n", kSeekTargetMs);
        return -1;
    }
    // Cut to 32 bits like the stamps, so seekShown's subtractions wrap alike.
    const auto sentAt = quint32(qint64(watched.value(QStringLiteral("sentAt")).toDouble()));
    quint32 last = 0;
    // Pictures come in drawing order; the first at or past the target decides, and last keeps the
    // final stamp for the message.
    for (const auto& sample : watched.value(QStringLiteral("stamps")).toArray()) {
        last = quint32(sample.toArray().at(0).toDouble());
        if (reachedTarget(last))
            return seekShown("page", sentAt, last, quint32(qint64(sample.toArray().at(1).toDouble())));
    }
    std::fprintf(stderr,
                 "page: no picture from the seek's target on within %d s; the last one drawn was at %u ms\n",
                 kSeekWatchSeconds, last);
    return -1;
}

double Bench::windowSeek(ScreenProbe& screen, const QPoint& origin, double scale)
{
    // Taken before the command goes out, so the figure includes the command's round trip.
    const quint32 sentAt = BenchMeasures::nowMs();
    if (!seekTo(kSeekTargetMs))
        return -1;
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < kSeekWatchSeconds * 1000LL) {
        quint32 stamp = 0;
        const quint32 now = BenchMeasures::nowMs();
        // The first stamp at the target ends the watch; now was taken before the read.
        if (screen.stamp(origin, scale, &stamp) && reachedTarget(stamp))
            return seekShown("window", sentAt, stamp, now);
        QTest::qWait(kPollMs);
    }
    std::fprintf(stderr, "window: no picture from the seek's target on within %d s\n", kSeekWatchSeconds);
    return -1;
}

QJsonObject Bench::manyCells(const QJsonObject& pageMedia)
{
    // The page is made 1280x720 before sixteen cells are arranged in it.
    step(QStringLiteral("resized"), {{"op", "resize"}, {"width", 1280}, {"height", 720}});
    if (!attach(QStringLiteral("page"), pageMedia))
        return {};
    // Play results are not checked; a cell that did not play shows in the counters.
    send(QStringLiteral("video.arrangeWindow"), {{"layout", kManyCells}});
    for (int cell = 0; cell < kManyCells; ++cell)
        play(m_clipStreams.url(), cell);
    waitForPlaying(kManyCells);
    // Sum of framesReceived over all cells as the library reports it.
    const auto received = [this] {
        double frames = 0;
        for (int cell = 0; cell < kManyCells; ++cell)
            frames += send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", cell}})
                          .value(QStringLiteral("framesReceived"))
                          .toDouble();
        return frames;
    };
    // The library's count is read on both sides of the page's, so both stand for the same moment (16 reads
    // take a while, and 16 cells bring 400 frames a second).
    const auto countsAt = [&](QJsonObject* counters) {
        const double before = received();
        *counters = step(QStringLiteral("counters"), {{"op", "counters"}});
        // Mean of the two reads: e.g. 1000 before and 1040 after stand for 1020 at the moment of
        // the page's counters.
        return (before + received()) / 2;
    };
    QJsonObject countersBefore;
    const double receivedBefore = countsAt(&countersBefore);
    // Reports from here on belong to the measured span.
    const int reportsBefore = int(m_fixture->pages().reports().size());
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(m_seconds * 1000);
    // Health is taken only from the reports made during the wait.
    const PageHealth health = healthOf(m_fixture->pages().reports().mid(reportsBefore));
    QJsonObject countersAfter;
    const double receivedAfter = countsAt(&countersAfter);
    // Change of one counter in a group of the page's counters between the two reads.
    const auto delta = [&](const QString& group, const QString& name) {
        return countersAfter.value(group).toObject().value(name).toDouble() -
               countersBefore.value(group).toObject().value(name).toDouble();
    };
    // nominal is 25 x 16 x wall seconds, e.g. 10.05 s give 4020 frames.
    QJsonObject result{{"received", receivedAfter - receivedBefore},
                       {"nominal", 25.0 * kManyCells * double(wall.elapsed()) / 1000.0},
                       {"arrived", delta(QStringLiteral("media"), QStringLiteral("video"))},
                       {"drawn", countersAfter.value(QStringLiteral("drawn")).toDouble() -
                                     countersBefore.value(QStringLiteral("drawn")).toDouble()},
                       {"discontinuities", delta(QStringLiteral("media"), QStringLiteral("discontinuities"))},
                       {"longTasks", health.longTasks},
                       {"longestTaskMs", health.longestTaskMs},
                       {"errors", health.errors}};
    detach();
    return result;
}

void Bench::run()
{
    std::printf("# page mode benchmark (%d s per measurement)\n\n", m_seconds);
    std::printf("Page mode as the browser asks for it (H.264 passed through to WebCodecs), and with every\n"
                "stream decoded by the service and sent as JPEG pictures of the cell's size.\n\n");
    // Latency first, each mode attached and detached by its own method.
    const Latency passed = pageLatency(QJsonObject());
    const Latency pictures = pageLatency(jpegOnly());
    const Latency window = windowLatency();
    std::printf("## Glass-to-glass latency, 640x360 25 fps H.264 with the clock code (ms)\n\n");
    std::printf("| mode | p50 | p99 | samples |\n|---|---|---|---|\n");
    const auto latencyRow = [](const char* mode, const Latency& latency) {
        std::printf("| %s | %.0f | %.0f | %d |\n", mode, latency.p50, latency.p99, latency.samples);
    };
    latencyRow("page, H.264 (canvas read as each frame is drawn)", passed);
    latencyRow("page, JPEG (canvas read as each frame is drawn)", pictures);
    latencyRow("window (X screen read every 2 ms)", window);
    // Flushed after each table, so results printed so far show even if a later part stalls.
    std::fflush(stdout);

    std::printf("\n## Service CPU with its media processes per 1280x720 25 fps H.264 stream (cores)\n\n| "
                "mode | CPU |\n|---|---|\n");
    // A failed attach or play leaves cpu at -1; detach runs either way.
    const auto cpuRow = [this](const char* name, const QString& mode, const QJsonObject& pageMedia) {
        double cpu = -1;
        if (attach(mode, pageMedia) && play(m_largeStreams.url(), 0))
            cpu = serviceCpu();
        detach();
        std::printf("| %s | %.3f |\n", name, cpu);
        std::fflush(stdout);
    };
    cpuRow("page, H.264 passed through", QStringLiteral("page"), QJsonObject());
    cpuRow("page, JPEG", QStringLiteral("page"), jpegOnly());
    cpuRow("window", QStringLiteral("window"), QJsonObject());

    // H.264 passed through only: decoding sixteen streams and encoding their pictures does not fit on two
    // cores beside the browser.
    std::printf("\n## 16 cells of 640x360 at 25 fps in one page, H.264 passed through, %d s\n\n", m_seconds);
    std::printf(
        "Each cell streams a pre-encoded clip from the test server, looped without encoding; long tasks "
        "are the\npage's main-thread tasks over 50 ms; errors are the streams' error and reconnection "
        "events.\n\n");
    std::printf(
        "| received by the library | reached the page | drawn | dropped | nominal | discontinuities | "
        "long tasks | longest task ms | errors |\n|---|---|---|---|---|---|---|---|---|\n");
    // An empty pageMedia, so H.264 is passed through.
    const QJsonObject many = manyCells(QJsonObject());
    const double received = many.value(QStringLiteral("received")).toDouble();
    const double drawn = many.value(QStringLiteral("drawn")).toDouble();
    // dropped is the share received but not drawn: e.g. 4000 received and 3960 drawn give 1.00 %;
    // -1 when nothing was received.
    std::printf("| %.0f | %.0f | %.0f | %.2f %% | %.0f | %.0f | %d | %.0f | %d |\n", received,
                many.value(QStringLiteral("arrived")).toDouble(), drawn,
                received > 0 ? 100.0 * (received - drawn) / received : -1.0,
                many.value(QStringLiteral("nominal")).toDouble(),
                many.value(QStringLiteral("discontinuities")).toDouble(),
                many.value(QStringLiteral("longTasks")).toInt(),
                many.value(QStringLiteral("longestTaskMs")).toDouble(),
                many.value(QStringLiteral("errors")).toInt());
    std::fflush(stdout);

    printSeeks();
}

void Bench::printSeeks()
{
    std::printf("\n## Seek to 15 s in a file with a key frame every 10 s, 640x360 25 fps H.264, %d seeks\n\n",
                m_seeks);
    std::printf(
        "Time from sending the seek until the target picture shows (page: from the page's sending it to "
        "the\ncanvas as the client draws it; window: from the bench's queueing it for the page, which takes "
        "up to\none 50 ms poll more, to the X screen, read every 2 ms).\n\n");
    std::printf("| mode | median ms | max ms | target not shown within %d s |\n|---|---|---|---|\n",
                kSeekWatchSeconds);
    // longest is -1 with no timed seek; the median comes from the same percentile as elsewhere.
    const auto seekRow = [](const char* mode, const Seeks& measured) {
        const double longest = measured.shownMs.isEmpty()
                                   ? -1
                                   : *std::max_element(measured.shownMs.begin(), measured.shownMs.end());
        std::printf("| %s | %.0f | %.0f | %d |\n", mode, BenchMeasures::percentile(measured.shownMs, 0.5),
                    longest, measured.missed);
        std::fflush(stdout);
    };
    // The page goes back to the clip's 640x360 after the sixteen cells' 1280x720.
    step(QStringLiteral("resized"),
         {{"op", "resize"}, {"width", kClockSize.width()}, {"height", kClockSize.height()}});
    Seeks inPage;
    // A clip that would not play counts every seek of the mode as missed.
    if (playSeekClip(QStringLiteral("page")))
        inPage = seeks([this] { return pageSeek(); });
    else
        inPage.missed = m_seeks;
    // Detached whether or not the clip played.
    detach();
    seekRow("page, H.264 passed through", inPage);
    Seeks inWindow;
    QPoint origin;
    double scale = 1;
    // The window's place is read once and used for every seek.
    if (playSeekClip(QStringLiteral("window")) && windowPlace(&origin, &scale)) {
        ScreenProbe screen(m_fixture->serviceEnvironment().value(QStringLiteral("DISPLAY")));
        inWindow = seeks([&] { return windowSeek(screen, origin, scale); });
    } else {
        inWindow.missed = m_seeks;
    }
    detach();
    seekRow("window", inWindow);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("seconds per measurement"),
                      QStringLiteral("s"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("seeks"), QStringLiteral("seeks per mode"), QStringLiteral("n"),
                      QStringLiteral("5")});
    parser.process(app);
    qputenv("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());
    // Both are at least 1, so each mode measures and seeks at least once.
    Bench bench(qMax(1, parser.value(QStringLiteral("seconds")).toInt()),
                qMax(1, parser.value(QStringLiteral("seeks")).toInt()));
    // A missing tool, clip, page, server, service or browser ends the run with 1 before any
    // measurement.
    if (!bench.start())
        return 1;
    bench.run();
    return 0;
}
