// CPU of the media process's fisheye step per 1280x720 view: a 1280x720 fisheye picture (a known world
// rendered through an equidistant lens) dewarped into a 1280x720 view again and again for a few
// seconds, for each correction type, bilinear and nearest; the process's own CPU time over the run,
// per picture and as a share of one core at 25 pictures a second. The table is built once per run and
// timed apart, and so is a view change (the pan moved by a degree, as a scan does each tick: the table
// rebuilt and one picture remapped, less a picture's remap). Prints a table and, last, the figures as
// JSON.
// Run by hand: fisheye_bench [--seconds S]
#include "mediaprocess/FisheyeDewarper.h"
#include "tests/mediaprocess/FisheyeScene.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

using MediaIpc::FisheyeSettings;
using MediaProcess::FisheyeDewarper;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kFramesPerSecond = 25.0;
constexpr double kDefaultSeconds = 3.0;
constexpr int kViewChanges = 20;

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

struct Figure {
    double tableMs = 0;
    double perPictureMs = 0;
    double viewChangeMs = 0;
    int pictures = 0;
};

Figure measure(const std::vector<std::uint8_t>& source, const FisheyeSettings& settings, double seconds)
{
    std::vector<std::uint8_t> output(std::size_t(kWidth) * kHeight * 4);
    FisheyeDewarper dewarper;
    Figure figure;
    const double beforeTable = processCpuMs();
    dewarper.dewarp(settings, source.data(), kWidth, kHeight, kWidth * 4, output.data(), kWidth, kHeight,
                    kWidth * 4);
    const double start = processCpuMs();
    figure.tableMs = start - beforeTable;
    while (processCpuMs() - start < seconds * 1000.0) {
        dewarper.dewarp(settings, source.data(), kWidth, kHeight, kWidth * 4, output.data(), kWidth, kHeight,
                        kWidth * 4);
        ++figure.pictures;
    }
    figure.perPictureMs = (processCpuMs() - start) / figure.pictures;
    FisheyeSettings moved = settings;
    const double beforeChanges = processCpuMs();
    for (int change = 1; change <= kViewChanges; ++change) {
        moved.pan = settings.pan + change;
        dewarper.dewarp(moved, source.data(), kWidth, kHeight, kWidth * 4, output.data(), kWidth, kHeight,
                        kWidth * 4);
    }
    figure.viewChangeMs = (processCpuMs() - beforeChanges) / kViewChanges - figure.perPictureMs;
    return figure;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("seconds per measurement"), QStringLiteral("S"),
                                           QString::number(kDefaultSeconds));
    parser.addOption(secondsOption);
    parser.process(app);
    const double seconds = qMax(0.1, parser.value(secondsOption).toDouble());

    const std::vector<std::uint8_t> source =
        FisheyeScene().render(kWidth, kHeight, kWidth / 2.0, kHeight / 2.0, kHeight / 2.0 - 4);
    struct Row {
        const char* name;
        FisheyeSettings::Correction correction;
    };
    const Row rows[] = {{"panorama 180", FisheyeSettings::Correction::Panorama180},
                        {"panorama 360", FisheyeSettings::Correction::Panorama360},
                        {"four views", FisheyeSettings::Correction::FourViews},
                        {"one view", FisheyeSettings::Correction::OneView}};
    std::printf("fisheye step, 1280x720 picture to a 1280x720 view, %.1f s each, process CPU of one thread\n",
                seconds);
    std::printf("%-14s %-9s %10s %14s %14s %16s\n", "correction", "remap", "table ms", "view change ms",
                "ms per picture", "% core at 25 fps");
    QJsonArray figures;
    for (const Row& row : rows) {
        for (const bool smooth : {true, false}) {
            FisheyeSettings settings;
            settings.correction = row.correction;
            settings.mount = FisheyeSettings::Mount::Ceiling;
            settings.tilt = 45;
            settings.zoom = 1.5;
            settings.smooth = smooth;
            const Figure figure = measure(source, settings, seconds);
            const double share = figure.perPictureMs * kFramesPerSecond / 10.0;
            std::printf("%-14s %-9s %10.1f %14.1f %14.2f %16.1f\n", row.name, smooth ? "bilinear" : "nearest",
                        figure.tableMs, figure.viewChangeMs, figure.perPictureMs, share);
            figures.append(QJsonObject{{QStringLiteral("correction"), QString::fromLatin1(row.name)},
                                       {QStringLiteral("remap"), smooth ? "bilinear" : "nearest"},
                                       {QStringLiteral("tableMs"), figure.tableMs},
                                       {QStringLiteral("viewChangeMs"), figure.viewChangeMs},
                                       {QStringLiteral("msPerPicture"), figure.perPictureMs},
                                       {QStringLiteral("percentOfCoreAt25fps"), share},
                                       {QStringLiteral("pictures"), figure.pictures}});
        }
    }
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    return 0;
}
