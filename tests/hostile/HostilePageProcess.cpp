/*
 * Starts hostile_page as a child process with the caller's options. It reads the child's standard
 * output as one JSON object a line and folds each line into a Report. A 50 ms timer drives a local
 * event loop meanwhile, so the caller's thread keeps serving. The loop ends once the child reports
 * done or a failure, exits, reports a stall reaching the stall bound, or the run passes its time
 * bound. A child still running then is killed, together with every process found below it through
 * /proc's parent links.
 */
#include "tests/hostile/HostilePageProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

namespace
{

// How often output is drained and the end conditions are checked; it also bounds how late a stall
// or an exit is noticed.
constexpr int kPollMs = 50;

// Reads the parent pid from /proc/PID/stat, or 0 when that file cannot be opened. The name in
// parentheses may hold spaces or ')', so parsing starts after the last ')'. For "123 (a b) S 45
// ..." the rest splits into "S", "45", and index 1 gives 45.
qint64 parentOf(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // After the name: the state, then the parent.
    return text.mid(text.lastIndexOf(')') + 1).trimmed().split(' ').value(1).toLongLong();
}

// The processes a child started (the media processes of its pages), and theirs, as /proc lists them.
QVector<qint64> descendantsOf(qint64 pid)
{
    // Maps each parent pid to its children from one scan of /proc. Entries that are not numbers
    // are skipped, and processes that vanish mid-scan land under parent 0.
    QHash<qint64, QVector<qint64>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (number)
            children[parentOf(entry)].append(child);
    }
    QVector<qint64> found;
    // Walks the tree from pid, using parents as a stack, so children, grandchildren and deeper
    // processes all end up in found.
    QVector<qint64> parents{pid};
    while (!parents.isEmpty()) {
        const QVector<qint64> next = children.value(parents.takeLast());
        found += next;
        parents += next;
    }
    return found;
}

} // namespace

const QStringList& HostilePageProcess::phaseNames()
{
    static const QStringList names{QStringLiteral("play"),           QStringLiteral("stop"),
                                   QStringLiteral("play again"),     QStringLiteral("stop all"),
                                   QStringLiteral("play once more"), QStringLiteral("destroy")};
    return names;
}

QString HostilePageProcess::program()
{
    // When LOCALSERVICE_BIN_DIR is set, it replaces the running executable's folder as the place
    // to find hostile_page.
    const QString folder =
        qEnvironmentVariable("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath());
    return folder + QStringLiteral("/hostile_page");
}

// Gives the first summary line whose phase member equals name. A phase the child never reported
// gives an empty object, so members read from it come back as defaults.
QJsonObject HostilePageProcess::Report::phase(const QString& name) const
{
    for (const QJsonObject& found : phases) {
        if (found.value(QStringLiteral("phase")).toString() == name)
            return found;
    }
    return QJsonObject();
}

// Page, event and reason must all match exactly; a reason never reported gives 0.
int HostilePageProcess::Report::hostileErrors(const QString& reason) const
{
    int found = 0;
    for (const QJsonObject& event : events) {
        if (event.value(QStringLiteral("page")).toString() == QLatin1String("hostile") &&
            event.value(QStringLiteral("event")).toString() == QLatin1String("error") &&
            event.value(QStringLiteral("reason")).toString() == reason)
            ++found;
    }
    return found;
}

// Sorts one output line by the first key it carries, in this order. Summary lines and stall lines
// both carry phase, so they are told apart by longestWaitMs and stalledMs. Text that is not a JSON
// object arrives as an empty object and matches nothing.
void HostilePageProcess::take(const QJsonObject& line, Report* report)
{
    if (line.contains(QStringLiteral("ready"))) {
        report->ready = true;
        // JSON numbers come as doubles; the cast drops any fraction.
        report->baselineRssKb = qint64(line.value(QStringLiteral("rssKb")).toDouble());
    } else if (line.contains(QStringLiteral("phase")) && line.contains(QStringLiteral("longestWaitMs"))) {
        report->phases.append(line);
    } else if (line.contains(QStringLiteral("stalledMs"))) {
        const auto stalled = qint64(line.value(QStringLiteral("stalledMs")).toDouble());
        // Only the longest stall is kept, with the phase it happened in; equal or shorter ones
        // change nothing.
        if (stalled > report->longestStallMs) {
            report->longestStallMs = stalled;
            report->stalledPhase = line.value(QStringLiteral("phase")).toString();
        }
    } else if (line.contains(QStringLiteral("event"))) {
        report->events.append(line.value(QStringLiteral("event")).toObject());
    } else if (line.contains(QStringLiteral("failure"))) {
        report->failure = line.value(QStringLiteral("failure")).toString();
    } else if (line.contains(QStringLiteral("done"))) {
        report->done = true;
    }
}

HostilePageProcess::Report HostilePageProcess::run(const Options& options)
{
    Report report;
    QProcess child;
    // start returns at once. A program that fails to start shows up only as NotRunning in the
    // poll, and is then reported below through errorString.
    child.start(program(),
                {QStringLiteral("--other"), options.otherUrl, QStringLiteral("--hostile"), options.hostileUrl,
                 QStringLiteral("--hostile-params"),
                 QString::fromUtf8(QJsonDocument(options.hostileParams).toJson(QJsonDocument::Compact)),
                 QStringLiteral("--phase-ms"), QString::number(options.phaseMs), QStringLiteral("--folder"),
                 options.folder});
    // With the defaults, 20000 + 6 × (1000 + 4000) = 50000 ms for the whole run.
    const qint64 bound =
        kStartBoundMs + qint64(phaseNames().size()) * (options.phaseMs + options.stallBoundMs);
    QElapsedTimer clock;
    clock.start();
    // Holds output past the last newline, so a line split across reads is parsed only once it is
    // complete.
    QByteArray pending;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        pending += child.readAllStandardOutput();
        // Keeps only the last kStderrTailBytes of standard error.
        report.stderrTail = (report.stderrTail + child.readAllStandardError()).right(kStderrTailBytes);
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            take(QJsonDocument::fromJson(pending.left(end)).object(), &report);
            pending.remove(0, end + 1);
        }
        // Ending on the child's own stall lines notices a hang about stallBoundMs after it begins,
        // well before the run bound.
        const bool over = report.longestStallMs >= options.stallBoundMs || clock.elapsed() > bound;
        if (report.done || !report.failure.isEmpty() || over || child.state() == QProcess::NotRunning)
            loop.quit();
    });
    poll.start(kPollMs);
    loop.exec();
    // A child that reported done gets kExitGraceMs to exit; any other is not waited for. killed
    // marks only a child stopped before done.
    if (child.state() != QProcess::NotRunning && !child.waitForFinished(report.done ? kExitGraceMs : 0)) {
        report.killed = !report.done;
        // A media process stuck on its source would outlive the page that started it.
        for (const qint64 descendant : descendantsOf(child.processId()))
            ::kill(pid_t(descendant), SIGKILL);
        child.kill();
        child.waitForFinished(kExitGraceMs);
    }
    // A child that never printed ready and named no failure of its own did not get going;
    // errorString gives Qt's reason.
    if (!report.ready && report.failure.isEmpty())
        report.failure = QStringLiteral("hostile_page did not start: %1").arg(child.errorString());
    return report;
}
