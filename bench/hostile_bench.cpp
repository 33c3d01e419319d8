// The largest wait another page sees for a reply while one page plays, stops and leaves each hostile
// source (tests/hostile): the other page asks for its play status every 10 ms and times each answer.
// A page that gets no answer for the stall bound is counted as hung and its service ended. Also the
// service's resident memory growth over the run. Prints a table and, last, the figures as JSON.
// Run by hand: hostile_bench [--phase-ms MS] [--stall-ms MS] [--only NAME]
#include "tests/hostile/HostilePageProcess.h"
#include "tests/hostile/HostileSources.h"
#include "tests/videolib/RtspServerProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace
{

// A wait this long or longer is reported as such, not as a figure.
constexpr int kDefaultStallMs = 15000;
// Length of each phase of the hostile page's run in ms, the default of --phase-ms; it is passed on
// as Options::phaseMs as parsed.
constexpr int kDefaultPhaseMs = 2000;

// One table line per hostile source, filled by measure() from the page process's report and
// printed by print(); waits holds only the phases the report listed.
struct Row {
    QString source;
    QJsonObject waits; // phase name -> longest wait in ms
    // Phase in which the page was killed for getting no reply; empty when the run was not killed,
    // which is how print() tells a hung row.
    QString hungPhase;
    // Length of the stall that got the service ended; stays 0 unless report.killed.
    qint64 hungMs = 0;
    // Largest of every phase's longest wait and, on a hang, of the stall too, in whole ms.
    qint64 largestMs = 0;
    // Largest resident growth over the phases against the run's baseline; it starts at 0, so a
    // service that shrank shows 0.
    qint64 rssGrowthKb = 0;
    // Set when the run never became ready; the phases the report did list are still taken.
    QString failure;
};

Row measure(const HostileSources::Source& source, const HostilePageProcess::Options& common)
{
    // The shared options are copied, so each source changes only its own URL and params.
    HostilePageProcess::Options options = common;
    options.hostileUrl = source.url;
    options.hostileParams = source.params;
    const HostilePageProcess::Report report = HostilePageProcess::run(options);
    Row row;
    row.source = source.name;
    if (!report.ready)
        row.failure = report.failure;
    for (const QJsonObject& phase : report.phases) {
        // Waits arrive as JSON doubles and are cut to whole ms: e.g. 12.7 becomes 12 both in waits
        // and in largestMs.
        const auto wait = qint64(phase.value(QStringLiteral("longestWaitMs")).toDouble());
        row.waits.insert(phase.value(QStringLiteral("phase")).toString(), double(wait));
        row.largestMs = qMax(row.largestMs, wait);
        row.rssGrowthKb = qMax(row.rssGrowthKb, qint64(phase.value(QStringLiteral("rssKb")).toDouble()) -
                                                    report.baselineRssKb);
    }
    // A killed page has no wait for its stalled phase, so the stall stands in: cell() shows it as
    // hung and print() puts >= before largest.
    if (report.killed) {
        row.hungPhase = report.stalledPhase;
        row.hungMs = report.longestStallMs;
        row.largestMs = qMax(row.largestMs, report.longestStallMs);
    }
    return row;
}

// Text of one phase column: a measured wait wins; the hung phase without one shows the stall as a
// lower bound; any other phase without a wait shows -.
QString cell(const Row& row, const QString& phase)
{
    if (row.waits.contains(phase))
        return QString::number(row.waits.value(phase).toDouble());
    if (phase == row.hungPhase)
        return QStringLiteral("hung >= %1").arg(row.hungMs);
    return QStringLiteral("-");
}

void print(const QList<Row>& rows, const HostilePageProcess::Options& options)
{
    const QStringList phases = HostilePageProcess::phaseNames();
    std::printf(
        "# Hostile sources benchmark\n\n## Largest wait of another page for a reply (ms), each phase %d ms; "
        "a page with no reply for %d ms is hung\n\n| source | %s | largest | memory growth (MiB) |\n|---|",
        options.phaseMs, options.stallBoundMs, qPrintable(phases.join(QStringLiteral(" | "))));
    // The header already holds one ---| for source; this adds one per phase plus largest and
    // memory: e.g. 3 phases give 5 more, 6 columns in all.
    for (int column = 0; column <= phases.size() + 1; ++column)
        std::printf("---|");
    std::printf("\n");
    QJsonArray figures;
    qint64 largest = 0;
    for (const Row& row : rows) {
        QStringList cells;
        for (const QString& phase : phases)
            cells.append(cell(row, phase));
        // A hung row's largest is a lower bound, since the stall was cut short when its service
        // was ended.
        const QString largestText = row.hungPhase.isEmpty() ? QString::number(row.largestMs)
                                                            : QStringLiteral(">= %1").arg(row.largestMs);
        std::printf("| %s | %s | %s | %.1f |%s\n", qPrintable(row.source),
                    qPrintable(cells.join(QStringLiteral(" | "))), qPrintable(largestText),
                    double(row.rssGrowthKb) / 1024.0,
                    row.failure.isEmpty() ? "" : qPrintable(QStringLiteral(" %1").arg(row.failure)));
        // The table's largest counts stalls too, since row.largestMs took report.longestStallMs on
        // a hang.
        largest = qMax(largest, row.largestMs);
        figures.append(QJsonObject{{QStringLiteral("source"), row.source},
                                   {QStringLiteral("waitsMs"), row.waits},
                                   {QStringLiteral("largestMs"), double(row.largestMs)},
                                   {QStringLiteral("hung"), !row.hungPhase.isEmpty()},
                                   {QStringLiteral("hungPhase"), row.hungPhase},
                                   {QStringLiteral("rssGrowthKb"), double(row.rssGrowthKb)},
                                   {QStringLiteral("failure"), row.failure}});
    }
    std::printf("\nLargest wait over the table: %lld ms (aim: under 50 ms)\n\n",
                static_cast<long long>(largest));
    std::printf("%s\n", QJsonDocument(QJsonObject{{QStringLiteral("benchmark"), QStringLiteral("hostile")},
                                                  {QStringLiteral("phaseMs"), options.phaseMs},
                                                  {QStringLiteral("stallBoundMs"), options.stallBoundMs},
                                                  {QStringLiteral("largestMs"), double(largest)},
                                                  {QStringLiteral("sources"), figures}})
                            .toJson(QJsonDocument::Compact)
                            .constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("phase-ms"), QStringLiteral("length of each phase"),
                        QStringLiteral("ms"), QString::number(kDefaultPhaseMs)},
                       {QStringLiteral("stall-ms"), QStringLiteral("no reply for this long is a hang"),
                        QStringLiteral("ms"), QString::number(kDefaultStallMs)},
                       {QStringLiteral("only"), QStringLiteral("sources whose name contains this"),
                        QStringLiteral("name")}});
    parser.process(app);
    // Left as it is when set; otherwise Qt's offscreen platform is chosen before any helper
    // process starts.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Points LOCALSERVICE_BIN_DIR at this binary's folder before the servers and the page process
    // start.
    qputenv("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());
    // The other page's stream: a small 320x240 moving-ball RTSP source.
    RtspServerProcess rtsp;
    HostileSources sources{QStringLiteral(HOSTILE_MEDIA_DIR)};
    QString error;
    // The sources start only after the RTSP server did, so error is filled only by sources.start.
    if (!rtsp.start({QStringLiteral("--size"), QStringLiteral("320x240"), QStringLiteral("--pattern"),
                     QStringLiteral("ball")}) ||
        !sources.start(&error)) {
        std::fprintf(stderr, "%s%s\n", qPrintable(rtsp.errorString()), qPrintable(error));
        return 1;
    }
    HostilePageProcess::Options options;
    options.otherUrl = rtsp.url();
    options.phaseMs = parser.value(QStringLiteral("phase-ms")).toInt();
    options.stallBoundMs = parser.value(QStringLiteral("stall-ms")).toInt();
    options.folder = sources.mediaFolder();
    QList<Row> rows;
    for (const HostileSources::Source& source : sources.sources()) {
        // --only has no default, so its empty value is contained in every name and all sources are
        // measured.
        if (source.name.contains(parser.value(QStringLiteral("only"))))
            rows.append(measure(source, options));
    }
    print(rows, options);
    return 0;
}
