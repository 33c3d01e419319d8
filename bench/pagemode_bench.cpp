// The video in the page beside the plug-in window, in one run on a private Xvfb with Debian's Chromium
// and the service's open library: glass-to-glass latency, the service's CPU per 720p25 H.264 stream and
// frames dropped with 16 cells in one page. Run by hand: pagemode_bench [--seconds S].
#include "bench/BenchMeasures.h"
#include "bench/ScreenProbe.h"
#include "tests/e2e/BrowserFixture.h"
#include "tests/videolib/ClockCode.h"
#include "tests/videolib/RtspServerProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace
{

constexpr int kBrowserStartMs = 60000;
constexpr int kReplyMs = 20000;
constexpr int kPollMs = 2;
constexpr int kReportPollMs = 20;
constexpr int kWarmUpMs = 3000;
constexpr int kMinLatencySamples = 200;
// The border the open library draws around a cell of a plug-in window.
constexpr int kWindowBorder = 2;
const QSize kClockSize(640, 360);
const QSize kCpuSize(1280, 720);
constexpr int kManyCells = 16;

// The page takes no codec as it is: the service decodes and sends pictures of the cell's size.
QJsonObject jpegOnly()
{
    return {{"delivery", "webcodecs"}, {"video", QJsonArray()}, {"audio", QJsonArray{"pcm"}}};
}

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

class Bench
{
public:
    explicit Bench(int seconds)
        : m_seconds(seconds)
    {
    }

    bool start();
    void run();

private:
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

    int m_seconds;
    BrowserFixture m_fixture{{QStringLiteral(BENCH_PAGE_PATH),
                              QDir::tempPath() + QStringLiteral("/pagemode_bench"), QStringLiteral("bench-"),
                              kBrowserStartMs, kReplyMs}};
    RtspServerProcess m_clockStreams;
    RtspServerProcess m_largeStreams;
};

bool Bench::start()
{
    if (!BrowserFixture::toolsInstalled() || !QFile::exists(QStringLiteral(BENCH_CLIENT_DIST "/index.js"))) {
        std::fprintf(stderr, "needs Xvfb, openbox, chromium and the built page client\n");
        return false;
    }
    const auto failed = [this](const QString& what) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(m_fixture.errorString()));
        return false;
    };
    if (!m_fixture.startDisplay())
        return failed(QStringLiteral("display"));
    m_fixture.pages().serveFolder("/dist/", QStringLiteral(BENCH_CLIENT_DIST));
    const QString size = QStringLiteral("%1x%2");
    if (!m_clockStreams.start({QStringLiteral("--clock-code"), QStringLiteral("--size"),
                               size.arg(kClockSize.width()).arg(kClockSize.height())}) ||
        !m_largeStreams.start(
            {QStringLiteral("--size"), size.arg(kCpuSize.width()).arg(kCpuSize.height())})) {
        std::fprintf(stderr, "the test stream server did not start\n");
        return false;
    }
    QProcessEnvironment environment = m_fixture.serviceEnvironment();
    environment.remove(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"));
    if (!m_fixture.startService(1, environment))
        return failed(QStringLiteral("service"));
    if (!m_fixture.startBrowser() || !m_fixture.findBrowserWindow())
        return failed(QStringLiteral("browser"));
    return true;
}

QJsonObject Bench::step(const QString& kind, const QJsonObject& step, int timeoutMs)
{
    return m_fixture.pages().takeReport(kind, step, timeoutMs, kReportPollMs);
}

QJsonObject Bench::send(const QString& cmd, const QJsonObject& fields)
{
    const QJsonObject reply = m_fixture.send(cmd, fields);
    m_fixture.pages().skipReports();
    return reply;
}

bool Bench::attach(const QString& mode, const QJsonObject& pageMedia)
{
    QJsonObject options{{"mode", mode}};
    if (!pageMedia.isEmpty())
        options.insert(QStringLiteral("pageMedia"), pageMedia);
    const QJsonObject attached = step(QStringLiteral("attached"), {{"op", "attach"}, {"options", options}});
    if (attached.value(QStringLiteral("mode")).toString() != mode) {
        std::fprintf(stderr, "attach in %s mode: %s\n", qPrintable(mode),
                     QJsonDocument(attached).toJson(QJsonDocument::Compact).constData());
        return false;
    }
    return true;
}

void Bench::detach()
{
    step(QStringLiteral("detached"), {{"op", "detach"}});
}

bool Bench::play(const QString& url, int cell)
{
    return send(QStringLiteral("video.startPlay"), {{"url", url}, {"wndIndex", cell}})
               .value(QStringLiteral("errorCode"))
               .toInt(-1) == 0;
}

void Bench::waitForPlaying(int cells)
{
    QDeadlineTimer deadline(kReplyMs);
    for (int cell = 0; cell < cells && !deadline.hasExpired(); ++cell) {
        while (
            send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", cell}}).value(QStringLiteral("state")) !=
                QJsonValue(QStringLiteral("playing")) &&
            !deadline.hasExpired())
            QTest::qWait(100);
    }
    QTest::qWait(kWarmUpMs);
}

Latency Bench::pageLatency(const QJsonObject& pageMedia)
{
    if (!attach(QStringLiteral("page"), pageMedia) || !play(m_clockStreams.url(), 0))
        return {};
    waitForPlaying(1);
    const int seconds = qMax(m_seconds, kMinLatencySamples / 25 + 1);
    const QJsonObject measured =
        step(QStringLiteral("latency"),
             {{"op", "measure"}, {"seconds", seconds}, {"sourceWidth", kClockSize.width()}},
             (seconds + 20) * 1000);
    QVector<double> latencies;
    for (const QJsonValue& sample : measured.value(QStringLiteral("stamps")).toArray()) {
        const quint32 stamp = quint32(sample.toArray().at(0).toDouble());
        const auto drawnAt = quint32(qint64(sample.toArray().at(1).toDouble()));
        const auto delay = qint32(drawnAt - stamp);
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
    const unsigned long plugin = m_fixture.x().findByTitle(QStringLiteral("WindowControl"));
    waitForPlaying(1);
    const QRect placed = m_fixture.x().geometry(plugin);
    const double scale = double(placed.width() - 2 * kWindowBorder) / kClockSize.width();
    const QPoint origin = placed.topLeft() + QPoint(kWindowBorder, kWindowBorder);
    ScreenProbe screen(m_fixture.serviceEnvironment().value(QStringLiteral("DISPLAY")));
    QVector<double> latencies;
    quint32 previous = 0;
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 3000 * m_seconds &&
           (latencies.size() < kMinLatencySamples || since.elapsed() < 1000 * m_seconds)) {
        quint32 stamp = 0;
        const quint32 now = BenchMeasures::nowMs();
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

double Bench::serviceCpu()
{
    waitForPlaying(1);
    const qint64 pid = m_fixture.service().processId();
    const qint64 before = BenchMeasures::cpuTicks(pid);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(m_seconds * 1000);
    const qint64 used = BenchMeasures::cpuTicks(pid) - before;
    return double(used) / double(sysconf(_SC_CLK_TCK)) / (double(wall.elapsed()) / 1000.0);
}

QJsonObject Bench::manyCells(const QJsonObject& pageMedia)
{
    step(QStringLiteral("resized"), {{"op", "resize"}, {"width", 1280}, {"height", 720}});
    if (!attach(QStringLiteral("page"), pageMedia))
        return {};
    send(QStringLiteral("video.arrangeWindow"), {{"layout", kManyCells}});
    for (int cell = 0; cell < kManyCells; ++cell)
        play(m_clockStreams.url(), cell);
    waitForPlaying(kManyCells);
    const auto received = [this] {
        double frames = 0;
        for (int cell = 0; cell < kManyCells; ++cell)
            frames += send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", cell}})
                          .value(QStringLiteral("framesReceived"))
                          .toDouble();
        return frames;
    };
    const QJsonObject countersBefore = step(QStringLiteral("counters"), {{"op", "counters"}});
    const double receivedBefore = received();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(m_seconds * 1000);
    const QJsonObject countersAfter = step(QStringLiteral("counters"), {{"op", "counters"}});
    const double receivedAfter = received();
    const auto delta = [&](const QString& group, const QString& name) {
        return countersAfter.value(group).toObject().value(name).toDouble() -
               countersBefore.value(group).toObject().value(name).toDouble();
    };
    const QJsonObject result{
        {"received", receivedAfter - receivedBefore},
        {"nominal", 25.0 * kManyCells * double(wall.elapsed()) / 1000.0},
        {"arrived", delta(QStringLiteral("media"), QStringLiteral("video"))},
        {"drawn", countersAfter.value(QStringLiteral("drawn")).toDouble() -
                      countersBefore.value(QStringLiteral("drawn")).toDouble()},
        {"discontinuities", delta(QStringLiteral("media"), QStringLiteral("discontinuities"))}};
    detach();
    return result;
}

void Bench::run()
{
    std::printf("# page mode benchmark (%d s per measurement)\n\n", m_seconds);
    std::printf("Page mode as the browser asks for it (H.264 passed through to WebCodecs), and with every\n"
                "stream decoded by the service and sent as JPEG pictures of the cell's size.\n\n");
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
    std::fflush(stdout);

    std::printf("\n## Service CPU per 1280x720 25 fps H.264 stream (cores)\n\n| mode | CPU |\n|---|---|\n");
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
    std::printf("| received by the library | reached the page | drawn | dropped | nominal "
                "|\n|---|---|---|---|---|\n");
    const QJsonObject many = manyCells(QJsonObject());
    const double received = many.value(QStringLiteral("received")).toDouble();
    const double drawn = many.value(QStringLiteral("drawn")).toDouble();
    std::printf("| %.0f | %.0f | %.0f | %.2f %% | %.0f |\n", received,
                many.value(QStringLiteral("arrived")).toDouble(), drawn,
                received > 0 ? 100.0 * (received - drawn) / received : -1.0,
                many.value(QStringLiteral("nominal")).toDouble());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("seconds per measurement"),
                      QStringLiteral("s"), QStringLiteral("10")});
    parser.process(app);
    qputenv("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());
    Bench bench(qMax(1, parser.value(QStringLiteral("seconds")).toInt()));
    if (!bench.start())
        return 1;
    bench.run();
    return 0;
}
