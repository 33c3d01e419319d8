// Two pages in one service: one plays a normal stream, the other a hostile source that it plays, stops,
// stops with everything and destroys. Asks the normal page for its play status every kProbeMs and
// prints, one JSON object a line, what that page saw in each phase: its longest wait for a reply, the
// frames it gained, whether its snapshot moved, and this process's resident memory. A second thread
// prints how long the page has had no reply while the main thread is stuck, so a parent can see a hang.
//   hostile_page --other URL --hostile URL [--hostile-params JSON] --phase-ms N --folder DIR
#include "video/VideoControl.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

constexpr int kProbeMs = 10;
constexpr int kFirstFrameBoundMs = 15000;
constexpr int kStallReportMs = 250;
constexpr int kSnapshotTries = 3;
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;

// Lines from the main thread, the watchdog and the library's event threads, never interleaved.
class Output
{
public:
    static Output& instance()
    {
        static Output output;
        return output;
    }

    void line(const QJsonObject& object)
    {
        QMutexLocker lock(&m_mutex);
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // Everything else is the hostile page's, also what it reports while it is destroyed.
    void setOther(QWidget* widget) { m_other = widget; }
    QWidget* other() const { return m_other; }

private:
    QMutex m_mutex;
    std::atomic<QWidget*> m_other{nullptr};
};

void onEvent(VC_EventType type, QWidget* widget, const QJsonDocument* event)
{
    if (type != VC_EVENT_NET_STREAM || !event)
        return;
    QJsonObject line = event->object();
    line.insert(QStringLiteral("page"),
                widget == Output::instance().other() ? QStringLiteral("other") : QStringLiteral("hostile"));
    Output::instance().line(QJsonObject{{QStringLiteral("event"), line}});
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QJsonObject call(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), QWidget* widget,
                 const QJsonObject& params)
{
    const QJsonDocument request(params);
    QJsonDocument* reply = function(widget, &request);
    QJsonObject result = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return result;
}

// Prints the time since the other page's last reply while it grows past kStallReportMs. The main thread
// notes replies and phases; the watchdog's own thread only reads them.
class Watchdog : public QThread
{
public:
    explicit Watchdog(const QElapsedTimer& clock)
        : m_clock(clock)
    {
    }

    void noteReply() { m_lastReplyMs = m_clock.elapsed(); }
    void setPhase(const char* phase) { m_phase = phase; }
    void finish() { m_finished = true; }

protected:
    void run() override
    {
        while (!m_finished) {
            QThread::msleep(kStallReportMs);
            const qint64 stalled = m_clock.elapsed() - m_lastReplyMs;
            if (stalled >= kStallReportMs)
                Output::instance().line({{QStringLiteral("stalledMs"), double(stalled)},
                                         {QStringLiteral("phase"), QString::fromLatin1(m_phase.load())}});
        }
    }

private:
    const QElapsedTimer& m_clock;
    std::atomic<qint64> m_lastReplyMs{0};
    std::atomic<const char*> m_phase{"start"};
    std::atomic<bool> m_finished{false};
};

// The other page asking for its status every kProbeMs, as a page's script would.
class Probe
{
public:
    Probe(QWidget* page, Watchdog& watchdog, const QElapsedTimer& clock)
        : m_page(page)
        , m_watchdog(watchdog)
        , m_clock(clock)
    {
        m_timer.setInterval(kProbeMs);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { ask(); });
    }

    void start()
    {
        rebase();
        m_timer.start();
    }
    // Waits longer than a page would wait for its own reasons (a snapshot) are not counted.
    void rebase()
    {
        m_lastReplyMs = m_clock.elapsed();
        m_watchdog.noteReply();
    }
    void beginPhase()
    {
        m_longestWaitMs = 0;
        m_replies = 0;
        m_framesAtStart = m_frames;
    }
    qint64 longestWaitMs() const { return m_longestWaitMs; }
    int replies() const { return m_replies; }
    qint64 framesGained() const { return m_frames - m_framesAtStart; }
    qint64 frames() const { return m_frames; }

    void ask()
    {
        const qint64 asked = m_clock.elapsed();
        const QJsonObject status = call(VC_QueryPlayStatus, m_page, {{QStringLiteral("wndIndex"), 0}});
        const qint64 answered = m_clock.elapsed();
        m_watchdog.noteReply();
        // A page that asked on time, kProbeMs after its last answer, waited from then on.
        const qint64 waited = qMax(answered - asked, answered - (m_lastReplyMs + kProbeMs));
        m_longestWaitMs = qMax(m_longestWaitMs, waited);
        m_lastReplyMs = answered;
        ++m_replies;
        m_frames = qint64(status.value(QStringLiteral("frames")).toDouble());
    }

private:
    QWidget* m_page;
    Watchdog& m_watchdog;
    const QElapsedTimer& m_clock;
    QTimer m_timer;
    qint64 m_lastReplyMs = 0;
    qint64 m_longestWaitMs = 0;
    int m_replies = 0;
    qint64 m_frames = 0;
    qint64 m_framesAtStart = 0;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A snapshot waits a bounded time for its picture: a busy machine may need another try.
QImage snapshot(QWidget* page)
{
    for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
        const QJsonObject reply =
            call(VC_Snapshot, page,
                 {{QStringLiteral("wndIndex"), 0}, {QStringLiteral("format"), QStringLiteral("png")}});
        const QString path = reply.value(QStringLiteral("filepath")).toString();
        if (reply.value(QStringLiteral("errorCode")).toInt() == 0 && !path.isEmpty()) {
            QImage picture(path);
            QFile::remove(path);
            return picture;
        }
        runFor(kProbeMs);
    }
    return QImage();
}

class Session
{
public:
    Session(const QCommandLineParser& options, const QElapsedTimer& clock)
        : m_options(options)
        , m_other(std::make_unique<QWidget>())
        , m_hostile(std::make_unique<QWidget>())
        , m_watchdog(clock)
        , m_probe(m_other.get(), m_watchdog, clock)
        , m_phaseMs(options.value(QStringLiteral("phase-ms")).toInt())
    {
        for (QWidget* page : {m_other.get(), m_hostile.get()}) {
            page->resize(kPictureWidth, kPictureHeight);
            VC_Release(VC_Initialize(page));
        }
        Output::instance().setOther(m_other.get());
    }

    ~Session()
    {
        m_watchdog.finish();
        m_watchdog.wait();
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int run()
    {
        m_watchdog.start();
        if (!startOther())
            return 2;
        m_probe.start();
        m_lastSnapshot = snapshot(m_other.get());
        m_probe.rebase();
        Output::instance().line(
            {{QStringLiteral("ready"), true}, {QStringLiteral("rssKb"), double(residentKb())}});
        phase("play", [this] { playHostile(); });
        phase("stop", [this] { call(VC_Stop, m_hostile.get(), {{QStringLiteral("wndIndex"), 0}}); });
        phase("play again", [this] { playHostile(); });
        phase("stop all", [this] { VC_Release(VC_StopRealPlayAll(m_hostile.get())); });
        phase("play once more", [this] { playHostile(); });
        phase("destroy", [this] {
            VC_Release(VC_DestroyedWnd(m_hostile.get()));
            m_hostile.reset();
        });
        Output::instance().line({{QStringLiteral("done"), true}});
        VC_Release(VC_StopRealPlayAll(m_other.get()));
        return 0;
    }

private:
    bool startOther()
    {
        call(VC_Play, m_other.get(),
             {{QStringLiteral("url"), m_options.value(QStringLiteral("other"))},
              {QStringLiteral("wndIndex"), 0}});
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kFirstFrameBoundMs) {
            m_probe.ask();
            if (m_probe.frames() > 0)
                return true;
            runFor(kProbeMs);
        }
        Output::instance().line(
            {{QStringLiteral("failure"), QStringLiteral("the other page never showed a picture")}});
        return false;
    }

    void playHostile()
    {
        QJsonObject params =
            QJsonDocument::fromJson(m_options.value(QStringLiteral("hostile-params")).toUtf8()).object();
        params.insert(QStringLiteral("url"), m_options.value(QStringLiteral("hostile")));
        params.insert(QStringLiteral("wndIndex"), 0);
        const QJsonObject reply = call(VC_Play, m_hostile.get(), params);
        Output::instance().line({{QStringLiteral("played"), reply}});
    }

    void phase(const char* name, const std::function<void()>& action)
    {
        m_watchdog.setPhase(name);
        m_probe.beginPhase();
        action();
        runFor(m_phaseMs);
        const qint64 longestWaitMs = m_probe.longestWaitMs();
        const QImage picture = snapshot(m_other.get());
        const bool moved = !picture.isNull() && !m_lastSnapshot.isNull() && picture != m_lastSnapshot;
        if (!picture.isNull())
            m_lastSnapshot = picture;
        m_probe.rebase();
        Output::instance().line({{QStringLiteral("phase"), QString::fromLatin1(name)},
                                 {QStringLiteral("longestWaitMs"), double(longestWaitMs)},
                                 {QStringLiteral("replies"), m_probe.replies()},
                                 {QStringLiteral("framesGained"), double(m_probe.framesGained())},
                                 {QStringLiteral("pictureMoved"), moved},
                                 {QStringLiteral("snapshotTaken"), !picture.isNull()},
                                 {QStringLiteral("rssKb"), double(residentKb())}});
    }

    const QCommandLineParser& m_options;
    std::unique_ptr<QWidget> m_other;
    std::unique_ptr<QWidget> m_hostile;
    Watchdog m_watchdog;
    Probe m_probe;
    int m_phaseMs;
    QImage m_lastSnapshot;
};

void useFolder(const QString& folder)
{
    // The library reads its configuration's path before its first call.
    qputenv("VIDEO_CONTROL_CONFIG", QDir(folder).filePath(QStringLiteral("config.json")).toLocal8Bit());
    QJsonObject folders;
    folders.insert(QStringLiteral("capturePath"), QDir(folder).filePath(QStringLiteral("captures")));
    folders.insert(QStringLiteral("recordPath"), QDir(folder).filePath(QStringLiteral("records")));
    folders.insert(QStringLiteral("playbackFilePath"), folder);
    const QJsonDocument config(QJsonObject{{QStringLiteral("localConfig"), folders}});
    VC_Release(VC_SetLocalConfig(&config));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.addOptions(
        {{QStringLiteral("other"), QStringLiteral("the normal page's stream"), QStringLiteral("url")},
         {QStringLiteral("hostile"), QStringLiteral("the hostile source"), QStringLiteral("url")},
         {QStringLiteral("hostile-params"), QStringLiteral("more play members, JSON"), QStringLiteral("json"),
          QStringLiteral("{}")},
         {QStringLiteral("phase-ms"), QStringLiteral("length of each phase"), QStringLiteral("ms"),
          QStringLiteral("1000")},
         {QStringLiteral("folder"), QStringLiteral("local files, captures and configuration"),
          QStringLiteral("dir")}});
    options.process(app);
    useFolder(options.value(QStringLiteral("folder")));
    VC_InstallEventCallback(VC_EVENT_NET_STREAM, onEvent);
    QElapsedTimer clock;
    clock.start();
    Session session(options, clock);
    return session.run();
}
