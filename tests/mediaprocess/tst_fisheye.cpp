// Fisheye views: a known world rendered through an equidistant lens, dewarped, and checked where the
// world puts its colours and that its straight lines come out straight.
#include "FisheyeScene.h"
#include "mediaprocess/FisheyeDewarper.h"
#include "mediaprocess/FisheyeModel.h"
#include "mediaprocess/PlaySettings.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using MediaIpc::FisheyeSettings;
using MediaProcess::FisheyeCircle;
using MediaProcess::FisheyeDewarper;
using MediaProcess::FisheyeModel;
using Correction = FisheyeSettings::Correction;
using Mount = FisheyeSettings::Mount;
using Layout = FisheyeSettings::Layout;

// Registered so that these types can be columns of QTest data.
Q_DECLARE_METATYPE(FisheyeScene::Vector)
Q_DECLARE_METATYPE(FisheyeScene::Colour)
Q_DECLARE_METATYPE(Correction)
Q_DECLARE_METATYPE(Mount)
Q_DECLARE_METATYPE(Layout)

namespace
{

constexpr int kSourceWidth = 640;
constexpr int kSourceHeight = 480;
// The lens circle sits off the picture's centre (320, 240), and its radius is not half the height.
// A finder that only assumed the inscribed circle would be caught.
constexpr double kCircleX = 330;
constexpr double kCircleY = 236;
constexpr double kCircleRadius = 220;
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;
// A channel this far from the scene's colour still is that colour (blending at edges aside).
constexpr int kColourTolerance = 40;
// Line pixels: every channel below this.
constexpr int kDarkChannel = 90;
// Straight: the line's centres stay this close to one fitted line (nearest picks whole source pixels,
// which a zoomed view enlarges into steps).
constexpr double kStraightTolerancePx = 1.0;
// Output pixels per source pixel at zoom 1.
constexpr double kEnlargement = kViewWidth / kCircleRadius;
// Fewer line centres than this means the view missed most of the line.
constexpr int kMinLineSamples = 60;

// BGRx pixels, four bytes each, rows packed with no padding (stride width * 4).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgrx;

    FisheyeScene::Colour at(int x, int y) const
    {
        const std::uint8_t* pixel = &bgrx[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        // The bytes run blue, green, red, so they are read back in reverse to build a Colour.
        return FisheyeScene::Colour{pixel[2], pixel[1], pixel[0]};
    }
    bool dark(int x, int y) const
    {
        const FisheyeScene::Colour colour = at(x, y);
        return colour.red < kDarkChannel && colour.green < kDarkChannel && colour.blue < kDarkChannel;
    }
};

std::vector<std::uint8_t> render(const FisheyeScene& scene)
{
    return scene.render(kSourceWidth, kSourceHeight, kCircleX, kCircleY, kCircleRadius);
}

// The world without lines, rendered once: most tests look at its colours only.
const std::vector<std::uint8_t>& plainWorld()
{
    // Built on the first call and shared by every later call; a static local is initialised only
    // once, even across threads.
    static const std::vector<std::uint8_t> picture = render(FisheyeScene());
    return picture;
}

Picture dewarp(const std::vector<std::uint8_t>& source, const FisheyeSettings& settings,
               int width = kViewWidth, int height = kViewHeight)
{
    // The output is filled with 0x55 before dewarping. A refused dewarp clears bgrx, which the
    // tests check as an empty picture.
    Picture output{width, height,
                   std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4, 0x55)};
    FisheyeDewarper dewarper;
    const bool done = dewarper.dewarp(settings, source.data(), kSourceWidth, kSourceHeight, kSourceWidth * 4,
                                      output.bgrx.data(), width, height, width * 4);
    if (!done)
        output.bgrx.clear();
    return output;
}

FisheyeSettings settingsOf(Correction correction, Mount mount, double pan, double tilt, double zoom)
{
    FisheyeSettings settings;
    settings.correction = correction;
    settings.mount = mount;
    settings.pan = pan;
    settings.tilt = tilt;
    settings.zoom = zoom;
    // Settings are bounded here the same way viewBounds checks, so every test dewarps with
    // in-range values.
    settings.clampView();
    return settings;
}

QByteArray describe(const FisheyeScene::Colour& colour)
{
    return QByteArray::number(colour.red) + "," + QByteArray::number(colour.green) + "," +
           QByteArray::number(colour.blue);
}

bool near(const FisheyeScene::Colour& seen, const FisheyeScene::Colour& expected)
{
    // Each channel is compared separately, so the colours match only when all three lie within
    // kColourTolerance.
    return std::abs(seen.red - expected.red) <= kColourTolerance &&
           std::abs(seen.green - expected.green) <= kColourTolerance &&
           std::abs(seen.blue - expected.blue) <= kColourTolerance;
}

// The centres of the dark pixels, one per row (or column, for a line that runs across), and how far
// the farthest lies from the least-squares line through them.
double straightness(const Picture& picture, int* samples)
{
    // First pass: the spread (variance) of the dark pixels' x and y picks the sampling direction.
    // A near-vertical line has the larger spread in y, so it gets one centre per row, and a flat
    // line one per column; this keeps one lane from holding a long run of the line.
    double sumX = 0, sumY = 0, sumXX = 0, sumYY = 0, sumXY = 0;
    int count = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (!picture.dark(x, y))
                continue;
            sumX += x, sumY += y, sumXX += double(x) * x, sumYY += double(y) * y, sumXY += double(x) * y;
            ++count;
        }
    }
    *samples = 0;
    if (count == 0)
        return 1e9;
    const double spreadX = sumXX / count - (sumX / count) * (sumX / count);
    const double spreadY = sumYY / count - (sumY / count) * (sumY / count);
    const bool byRow = spreadY >= spreadX;
    std::vector<std::pair<double, double>> centres; // (along, across)
    const int lanes = byRow ? picture.height : picture.width;
    const int span = byRow ? picture.width : picture.height;
    for (int lane = 0; lane < lanes; ++lane) {
        double sum = 0;
        int dark = 0;
        for (int position = 0; position < span; ++position) {
            if (byRow ? picture.dark(position, lane) : picture.dark(lane, position)) {
                sum += position;
                ++dark;
            }
        }
        // The line's ends and crossings with the picture's edge blur its centre.
        if (dark > 0 && lane > 2 && lane < lanes - 3)
            centres.emplace_back(lane, sum / dark);
    }
    *samples = int(centres.size());
    // Too few centres gives a huge error, so the tolerance check fails as well as the sample
    // count.
    if (centres.size() < 2)
        return 1e9;
    double a = 0, b = 0, aa = 0, ab = 0;
    for (const auto& [along, across] : centres)
        a += along, b += across, aa += along * along, ab += along * across;
    const double n = double(centres.size());
    // Least-squares fit of across against along. Each residual is then divided by sqrt(1 + slope²)
    // to give a perpendicular distance: slope 1 with a residual of 2 is 1.41 px off the line.
    const double slope = (n * ab - a * b) / (n * aa - a * a);
    const double offset = (b - slope * a) / n;
    double worst = 0;
    for (const auto& [along, across] : centres)
        worst = std::max(worst, std::fabs(across - (slope * along + offset)) / std::sqrt(1 + slope * slope));
    return worst;
}

} // namespace

class TestFisheye : public QObject
{
    Q_OBJECT

private slots:
    void circleFoundInThePicture();
    void circleGivenOrDefault();
    void viewsKeepLinesStraight_data();
    void viewsKeepLinesStraight();
    void coloursWhereTheWorldPutsThem_data();
    void coloursWhereTheWorldPutsThem();
    void tableKeptUntilViewOrSizeChanges();
    void everyPixelLooksWhereTheLensPutsIt_data();
    void everyPixelLooksWhereTheLensPutsIt();
    void viewBounds_data();
    void viewBounds();
    void settingsFromTheWire();
    void settingsRideAlongAView();
    void refusesPicturesItCannotRemap();
};

void TestFisheye::circleFoundInThePicture()
{
    const FisheyeScene scene;
    const std::vector<std::uint8_t> picture =
        scene.render(kSourceWidth, kSourceHeight, kCircleX, kCircleY, kCircleRadius);
    const FisheyeCircle circle = FisheyeModel::circleOf(FisheyeSettings(), picture.data(), kSourceWidth,
                                                        kSourceHeight, kSourceWidth * 4);
    // Each of centre and radius must be found to within one source pixel.
    QVERIFY2(std::fabs(circle.x - kCircleX) <= 1.0, QByteArray::number(circle.x));
    QVERIFY2(std::fabs(circle.y - kCircleY) <= 1.0, QByteArray::number(circle.y));
    QVERIFY2(std::fabs(circle.radius - kCircleRadius) <= 1.0, QByteArray::number(circle.radius));
}

void TestFisheye::circleGivenOrDefault()
{
    // A picture with nothing bright (a black first frame): the inscribed circle, never a zero radius.
    const std::vector<std::uint8_t> black(std::size_t(kSourceWidth) * kSourceHeight * 4, 0);
    FisheyeCircle circle = FisheyeModel::circleOf(FisheyeSettings(), black.data(), kSourceWidth,
                                                  kSourceHeight, kSourceWidth * 4);
    // With nothing bright, the fallback for 640 × 480 is centre (320, 240) and radius 240, half
    // the height.
    QCOMPARE(circle.x, kSourceWidth / 2.0);
    QCOMPARE(circle.y, kSourceHeight / 2.0);
    QCOMPARE(circle.radius, kSourceHeight / 2.0);

    // Given values are fractions: centreX 0.25 × 640 = 160 and centreY 0.5 × 480 = 240. The radius
    // is a fraction of the width, 0.2 × 640 = 128. The given circle is used although the picture
    // is black.
    FisheyeSettings given;
    given.centreX = 0.25;
    given.centreY = 0.5;
    given.radius = 0.2;
    circle = FisheyeModel::circleOf(given, black.data(), kSourceWidth, kSourceHeight, kSourceWidth * 4);
    QCOMPARE(circle.x, 160.0);
    QCOMPARE(circle.y, 240.0);
    QCOMPARE(circle.radius, 128.0);
}

void TestFisheye::viewsKeepLinesStraight_data()
{
    QTest::addColumn<Mount>("mount");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<FisheyeScene::Vector>("line");
    using S = FisheyeScene;
    // Ceiling and desk: the view at pan p, tilt t looks at azimuth p - 90, t from the axis.
    QTest::newRow("ceiling, a radial line") << Mount::Ceiling << 0.0 << 40.0 << 1.5
                                            << S::lineThrough(S::direction(-90, 40), S::direction(-90, 10));
    QTest::newRow("ceiling, a line across the view")
        << Mount::Ceiling << 30.0 << 50.0 << 2.0
        << S::lineThrough(S::direction(-60, 50), S::direction(20, 75));
    QTest::newRow("ceiling, zoomed in") << Mount::Ceiling << 200.0 << 60.0 << 3.0
                                        << S::lineThrough(S::direction(110, 60), S::direction(150, 62));
    QTest::newRow("desk") << Mount::Desk << 120.0 << 45.0 << 2.0
                          << S::lineThrough(S::direction(30, 45), S::direction(80, 70));
    // Wall: pan right and tilt up from straight ahead.
    QTest::newRow("wall, the horizon panned")
        << Mount::Wall << 30.0 << 0.0 << 1.5 << FisheyeScene::Vector{0, 1, 0};
    QTest::newRow("wall, a slanted line up and right")
        << Mount::Wall << 25.0 << 20.0 << 2.0 << S::lineThrough(S::direction(-40, 30), S::direction(-10, 45));
}

void TestFisheye::viewsKeepLinesStraight()
{
    QFETCH(Mount, mount);
    QFETCH(double, pan);
    QFETCH(double, tilt);
    QFETCH(double, zoom);
    QFETCH(FisheyeScene::Vector, line);
    FisheyeScene scene;
    scene.lines.push_back(line);
    const std::vector<std::uint8_t> source = render(scene);
    // Each row is checked with smooth sampling and with nearest sampling.
    for (const bool smooth : {true, false}) {
        FisheyeSettings settings = settingsOf(Correction::OneView, mount, pan, tilt, zoom);
        settings.smooth = smooth;
        const Picture view = dewarp(source, settings);
        QVERIFY(!view.bgrx.empty());
        int samples = 0;
        const double worst = straightness(view, &samples);
        QVERIFY2(samples >= kMinLineSamples, qPrintable(QString("only %1 points of the line").arg(samples)));
        // Nearest sampling adds half a magnified source pixel. For example, zoom 2 gives 1 + 1.45
        // × 2 / 2 ≈ 2.45 px.
        const double tolerance = kStraightTolerancePx + (smooth ? 0 : kEnlargement * zoom / 2);
        QVERIFY2(worst <= tolerance, qPrintable(QString("%1 px off the line").arg(worst)));
    }
}

void TestFisheye::coloursWhereTheWorldPutsThem_data()
{
    QTest::addColumn<Correction>("correction");
    QTest::addColumn<Mount>("mount");
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");
    QTest::addColumn<double>("x"); // fractions of the output
    QTest::addColumn<double>("y");
    QTest::addColumn<FisheyeScene::Colour>("colour");
    using S = FisheyeScene;
    // Every row samples one point at a fraction of the output and expects the quarter of the world
    // that lies there.
    const auto grid = Layout::Grid;
    // A ceiling's view to the picture's top (pan 0): left of it is up-left, right of it up-right.
    QTest::newRow("ceiling view, left")
        << Correction::OneView << Mount::Ceiling << grid << 0.0 << 60.0 << 0.2 << 0.5 << S::kUpLeft;
    QTest::newRow("ceiling view, right")
        << Correction::OneView << Mount::Ceiling << grid << 0.0 << 60.0 << 0.8 << 0.5 << S::kUpRight;
    QTest::newRow("ceiling view panned to down-right")
        << Correction::OneView << Mount::Ceiling << grid << 135.0 << 45.0 << 0.5 << 0.5 << S::kDownRight;
    // From a desk the world is seen from below: left and right swap.
    QTest::newRow("desk view, left") << Correction::OneView << Mount::Desk << grid << 0.0 << 60.0 << 0.2
                                     << 0.5 << S::kUpRight;
    QTest::newRow("desk view, right")
        << Correction::OneView << Mount::Desk << grid << 0.0 << 60.0 << 0.8 << 0.5 << S::kUpLeft;
    QTest::newRow("wall view up and right")
        << Correction::OneView << Mount::Wall << grid << 45.0 << 30.0 << 0.5 << 0.5 << S::kUpRight;
    QTest::newRow("wall view down and left")
        << Correction::OneView << Mount::Wall << grid << -45.0 << -30.0 << 0.5 << 0.5 << S::kDownLeft;
    // Panorama 360 of a ceiling: once round, starting behind the pan's direction.
    const double quarters[] = {0.125, 0.375, 0.625, 0.875};
    const S::Colour ceilingRing[] = {S::kDownLeft, S::kUpLeft, S::kUpRight, S::kDownRight};
    // The desk's ring holds the same colours as the ceiling's in reverse order, because the ring
    // is seen from the other side.
    const S::Colour deskRing[] = {S::kDownRight, S::kUpRight, S::kUpLeft, S::kDownLeft};
    for (int quarter = 0; quarter < 4; ++quarter) {
        QTest::addRow("ceiling 360, quarter %d", quarter)
            << Correction::Panorama360 << Mount::Ceiling << grid << 0.0 << 0.0 << quarters[quarter] << 0.5
            << ceilingRing[quarter];
        QTest::addRow("desk 360, quarter %d", quarter)
            << Correction::Panorama360 << Mount::Desk << grid << 0.0 << 0.0 << quarters[quarter] << 0.5
            << deskRing[quarter];
    }
    // Panning by 90 shifts the ring by one quarter: the first quarter now shows what quarter 1
    // showed at pan 0.
    QTest::newRow("ceiling 360 panned by a quarter")
        << Correction::Panorama360 << Mount::Ceiling << grid << 90.0 << 0.0 << 0.125 << 0.5 << S::kUpLeft;
    // Panorama 180 of a ceiling: the ring's two halves, one above the other.
    QTest::newRow("ceiling 180, top left")
        << Correction::Panorama180 << Mount::Ceiling << grid << 0.0 << 0.0 << 0.25 << 0.25 << S::kUpLeft;
    QTest::newRow("ceiling 180, top right")
        << Correction::Panorama180 << Mount::Ceiling << grid << 0.0 << 0.0 << 0.75 << 0.25 << S::kUpRight;
    // The lower strip carries on round the ring, so its left half shows down-right and its right
    // half down-left.
    QTest::newRow("ceiling 180, bottom left")
        << Correction::Panorama180 << Mount::Ceiling << grid << 0.0 << 0.0 << 0.25 << 0.75 << S::kDownRight;
    QTest::newRow("ceiling 180, bottom right")
        << Correction::Panorama180 << Mount::Ceiling << grid << 0.0 << 0.0 << 0.75 << 0.75 << S::kDownLeft;
    for (const Correction wall : {Correction::Panorama180, Correction::Panorama360}) {
        // The enum's number only names the row.
        const int type = int(wall);
        QTest::addRow("wall panorama %d, up left", type)
            << wall << Mount::Wall << grid << 0.0 << 0.0 << 0.25 << 0.3 << S::kUpLeft;
        QTest::addRow("wall panorama %d, down right", type)
            << wall << Mount::Wall << grid << 0.0 << 0.0 << 0.75 << 0.7 << S::kDownRight;
    }
    // Four views of a ceiling, a quarter turn apart, in the order of the layout.
    const S::Colour fourViews[] = {S::kDownRight, S::kDownLeft, S::kUpLeft, S::kUpRight};
    const double gridX[] = {0.25, 0.75, 0.25, 0.75};
    const double gridY[] = {0.25, 0.25, 0.75, 0.75};
    // View k is the k-th cell in reading order in the grid, the k-th quarter across in a row and
    // the k-th quarter down in a column. The expected colours therefore follow the same order in
    // all three layouts.
    for (int view = 0; view < 4; ++view) {
        QTest::addRow("four views in a grid, view %d", view)
            << Correction::FourViews << Mount::Ceiling << grid << 135.0 << 45.0 << gridX[view] << gridY[view]
            << fourViews[view];
        QTest::addRow("four views in a row, view %d", view)
            << Correction::FourViews << Mount::Ceiling << Layout::Row << 135.0 << 45.0 << quarters[view]
            << 0.5 << fourViews[view];
        QTest::addRow("four views in a column, view %d", view)
            << Correction::FourViews << Mount::Ceiling << Layout::Column << 135.0 << 45.0 << 0.5
            << quarters[view] << fourViews[view];
    }
    QTest::newRow("four views of a wall, top right")
        << Correction::FourViews << Mount::Wall << grid << 0.0 << 0.0 << 0.75 << 0.25 << S::kUpRight;
    QTest::newRow("four views of a wall, bottom left")
        << Correction::FourViews << Mount::Wall << grid << 0.0 << 0.0 << 0.25 << 0.75 << S::kDownLeft;
}

void TestFisheye::coloursWhereTheWorldPutsThem()
{
    QFETCH(Correction, correction);
    QFETCH(Mount, mount);
    QFETCH(Layout, layout);
    QFETCH(double, pan);
    QFETCH(double, tilt);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(FisheyeScene::Colour, colour);
    // Every colour row uses zoom 2, so samples stay away from the lines between quarters.
    FisheyeSettings settings = settingsOf(correction, mount, pan, tilt, 2.0);
    settings.layout = layout;
    const Picture output = dewarp(plainWorld(), settings);
    QVERIFY(!output.bgrx.empty());
    // Fractions are truncated to a pixel: 0.2 × 320 = 64 and 0.5 × 240 = 120.
    const FisheyeScene::Colour seen = output.at(int(x * output.width), int(y * output.height));
    QVERIFY2(near(seen, colour), "saw " + describe(seen) + ", expected " + describe(colour));
}

void TestFisheye::tableKeptUntilViewOrSizeChanges()
{
    const std::vector<std::uint8_t>& source = plainWorld();
    // Sized for the full view, so the half-size runs also fit.
    std::vector<std::uint8_t> output(std::size_t(kViewWidth) * kViewHeight * 4);
    FisheyeDewarper dewarper;
    FisheyeSettings settings = settingsOf(Correction::OneView, Mount::Ceiling, 10, 40, 1);
    const auto run = [&](int width, int height) {
        return dewarper.dewarp(settings, source.data(), kSourceWidth, kSourceHeight, kSourceWidth * 4,
                               output.data(), width, height, width * 4);
    };
    // The first run builds the remap table and the identical second run reuses it. A new pan or a
    // new output size each build once more, and repeating the half size reuses the table again.
    QVERIFY(run(kViewWidth, kViewHeight));
    QVERIFY(run(kViewWidth, kViewHeight));
    QCOMPARE(dewarper.tableBuilds(), 1);
    settings.pan = 20;
    QVERIFY(run(kViewWidth, kViewHeight));
    QCOMPARE(dewarper.tableBuilds(), 2);
    QVERIFY(run(kViewWidth / 2, kViewHeight / 2));
    QCOMPARE(dewarper.tableBuilds(), 3);
    QVERIFY(run(kViewWidth / 2, kViewHeight / 2));
    QCOMPARE(dewarper.tableBuilds(), 3);
}

void TestFisheye::everyPixelLooksWhereTheLensPutsIt_data()
{
    QTest::addColumn<Correction>("correction");
    QTest::addColumn<Mount>("mount");
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<double>("tilt");
    QTest::addColumn<double>("zoom");
    // Seams between views and strips, the lens's rim inside a view, and odd sizes whose last blocks
    // are short.
    QTest::newRow("ceiling panorama 180")
        << Correction::Panorama180 << Mount::Ceiling << Layout::Grid << 0.0 << 1.0;
    QTest::newRow("ceiling panorama 360")
        << Correction::Panorama360 << Mount::Ceiling << Layout::Grid << 0.0 << 1.0;
    QTest::newRow("wall panorama") << Correction::Panorama360 << Mount::Wall << Layout::Grid << 0.0 << 1.0;
    QTest::newRow("four views in a grid")
        << Correction::FourViews << Mount::Ceiling << Layout::Grid << 50.0 << 1.5;
    QTest::newRow("four wall views in a row")
        << Correction::FourViews << Mount::Wall << Layout::Row << 10.0 << 1.0;
    QTest::newRow("view over the rim")
        << Correction::OneView << Mount::Ceiling << Layout::Grid << 90.0 << 1.0;
    QTest::newRow("desk view") << Correction::OneView << Mount::Desk << Layout::Grid << 30.0 << 3.0;
}

void TestFisheye::everyPixelLooksWhereTheLensPutsIt()
{
    QFETCH(Correction, correction);
    QFETCH(Mount, mount);
    QFETCH(Layout, layout);
    QFETCH(double, tilt);
    QFETCH(double, zoom);
    // Each source pixel's colour names its own place, so every output pixel says where it looked.
    std::vector<std::uint8_t> source(std::size_t(kSourceWidth) * kSourceHeight * 4);
    for (int y = 0; y < kSourceHeight; ++y) {
        for (int x = 0; x < kSourceWidth; ++x) {
            std::uint8_t* pixel = &source[(std::size_t(y) * kSourceWidth + std::size_t(x)) * 4];
            // Blue holds the low 8 bits of x, red the low 8 bits of y, and green the high bits of
            // x (low nibble) and of y (high nibble). For example, x 600 (0x258) and y 300 (0x12c)
            // give blue 0x58, green 0x12 and red 0x2c, which decode back to 600 and 300 below.
            // Alpha 0xff marks a copied pixel.
            pixel[0] = std::uint8_t(x & 0xff);
            pixel[1] = std::uint8_t((x >> 8) | ((y >> 8) << 4));
            pixel[2] = std::uint8_t(y & 0xff);
            pixel[3] = 0xff;
        }
    }
    FisheyeSettings settings = settingsOf(correction, mount, 30, tilt, zoom);
    settings.layout = layout;
    settings.smooth = false;
    // The circle is given rather than found, and the radius is a fraction of the width (220 /
    // 640).
    settings.centreX = kCircleX / kSourceWidth;
    settings.centreY = kCircleY / kSourceHeight;
    settings.radius = kCircleRadius / kSourceWidth;
    // Odd sizes, so the dewarper's last blocks in each direction are short.
    constexpr int kWidth = 333;
    constexpr int kHeight = 247;
    std::vector<std::uint8_t> output(std::size_t(kWidth) * kHeight * 4);
    FisheyeDewarper dewarper;
    QVERIFY(dewarper.dewarp(settings, source.data(), kSourceWidth, kSourceHeight, kSourceWidth * 4,
                            output.data(), kWidth, kHeight, kWidth * 4));
    // The model uses the circle the dewarper itself settled on, so both compute the same mapping.
    const FisheyeModel model(settings, dewarper.circle());
    // The nearest pixel of a point at most the grid's tolerance away.
    const double allowed = 0.5 + FisheyeDewarper::kGridTolerance + 1e-6;
    int wrong = 0;
    QByteArray first;
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            double x = 0;
            double y = 0;
            // Output pixels the lens does not cover are not checked.
            if (!model.sourcePoint(column + 0.5, row + 0.5, kWidth, kHeight, &x, &y))
                continue;
            // Shifting by half a pixel turns continuous coordinates into pixel indices with
            // centres at integers. Points more than half a pixel outside the picture are then
            // skipped.
            x -= 0.5;
            y -= 0.5;
            if (x < -0.5 || y < -0.5 || x > kSourceWidth - 0.5 || y > kSourceHeight - 0.5)
                continue;
            const std::uint8_t* pixel = &output[(std::size_t(row) * kWidth + std::size_t(column)) * 4];
            const int seenX = pixel[0] | ((pixel[1] & 0x0f) << 8);
            const int seenY = pixel[2] | ((pixel[1] >> 4) << 8);
            // Every source pixel has alpha 0xff, so any other alpha means the output pixel was not
            // copied from the source.
            const bool shown = pixel[3] == 0xff;
            // Points up to half a pixel beyond an edge are compared with that edge's pixel.
            if (shown && std::abs(seenX - std::clamp(x, 0.0, kSourceWidth - 1.0)) <= allowed &&
                std::abs(seenY - std::clamp(y, 0.0, kSourceHeight - 1.0)) <= allowed)
                continue;
            // Every wrong pixel is counted, but only the first is described.
            if (wrong++ == 0)
                first = QByteArray::number(column) + "," + QByteArray::number(row) + " shows " +
                        (shown ? QByteArray::number(seenX) + "," + QByteArray::number(seenY) : "black") +
                        ", the lens puts " + QByteArray::number(x) + "," + QByteArray::number(y);
        }
    }
    QVERIFY2(wrong == 0, QByteArray::number(wrong) + " pixels wrong, first " + first);
}

void TestFisheye::viewBounds_data()
{
    QTest::addColumn<Mount>("mount");
    QTest::addColumn<double>("pan");
    QTest::addColumn<double>("tilt");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("boundedPan");
    QTest::addColumn<double>("boundedTilt");
    QTest::addColumn<double>("boundedZoom");
    // Ceiling pan wraps into 0 to 360: -30 becomes 330, and 725 less 720 becomes 5. Tilt bounds
    // depend on the mount, and a wall clamps pan and tilt to ±kMaxWallAngle instead of wrapping.
    QTest::newRow("ceiling pan wraps") << Mount::Ceiling << -30.0 << 45.0 << 2.0 << 330.0 << 45.0 << 2.0;
    QTest::newRow("ceiling pan wraps past 360")
        << Mount::Ceiling << 725.0 << 45.0 << 2.0 << 5.0 << 45.0 << 2.0;
    QTest::newRow("ceiling tilt at the horizon")
        << Mount::Ceiling << 0.0 << 120.0 << 1.0 << 0.0 << FisheyeSettings::kMaxRingTilt << 1.0;
    QTest::newRow("desk tilt not below the axis")
        << Mount::Desk << 0.0 << -10.0 << 1.0 << 0.0 << FisheyeSettings::kMinRingTilt << 1.0;
    QTest::newRow("wall pan and tilt stop at the side")
        << Mount::Wall << 200.0 << -200.0 << 1.0 << FisheyeSettings::kMaxWallAngle
        << -FisheyeSettings::kMaxWallAngle << 1.0;
    QTest::newRow("zoom not under 1")
        << Mount::Ceiling << 0.0 << 0.0 << 0.1 << 0.0 << 0.0 << FisheyeSettings::kMinZoom;
    QTest::newRow("zoom not over its bound")
        << Mount::Ceiling << 0.0 << 0.0 << 1000.0 << 0.0 << 0.0 << FisheyeSettings::kMaxZoom;
    const double nan = std::nan("");
    // NaN pan and tilt become 0, and a NaN zoom becomes the smallest zoom.
    QTest::newRow("not numbers") << Mount::Wall << nan << nan << nan << 0.0 << 0.0
                                 << FisheyeSettings::kMinZoom;
}

void TestFisheye::viewBounds()
{
    QFETCH(Mount, mount);
    QFETCH(double, pan);
    QFETCH(double, tilt);
    QFETCH(double, zoom);
    QFETCH(double, boundedPan);
    QFETCH(double, boundedTilt);
    QFETCH(double, boundedZoom);
    const FisheyeSettings settings = settingsOf(Correction::OneView, mount, pan, tilt, zoom);
    QCOMPARE(settings.pan, boundedPan);
    QCOMPARE(settings.tilt, boundedTilt);
    QCOMPARE(settings.zoom, boundedZoom);
}

void TestFisheye::settingsFromTheWire()
{
    MediaIpc::Fields fields;
    // The wire carries enums as integers: correction 3 reads as FourViews, mount 1 as Wall and
    // layout 2 as Column.
    fields.set("fisheyeCorrection", 3)
        .set("fisheyeMount", 1)
        .set("fisheyeLayout", 2)
        .set("fisheyePan", 12.5)
        .set("fisheyeTilt", -7.0);
    fields.set("fisheyeZoom", 3.0)
        .set("fisheyeCentreX", 0.5)
        .set("fisheyeCentreY", 0.4)
        .set("fisheyeRadius", 0.3)
        .set("fisheyeSmooth", false);
    FisheyeSettings settings = FisheyeSettings::fromFields(fields);
    QCOMPARE(settings.correction, Correction::FourViews);
    QCOMPARE(settings.mount, Mount::Wall);
    QCOMPARE(settings.layout, Layout::Column);
    QCOMPARE(settings.pan, 12.5);
    QCOMPARE(settings.tilt, -7.0);
    QCOMPARE(settings.zoom, 3.0);
    QCOMPARE(settings.radius, 0.3);
    QVERIFY(!settings.smooth);

    // Numbers out of range fall back to the plain picture, never to something undefined.
    MediaIpc::Fields wrong;
    wrong.set("fisheyeCorrection", 9)
        .set("fisheyeMount", -1)
        .set("fisheyeLayout", 7)
        .set("fisheyeRadius", 5.0);
    settings = FisheyeSettings::fromFields(wrong);
    QCOMPARE(settings.correction, Correction::Original);
    QVERIFY(!settings.dewarps());
    QCOMPARE(settings.mount, Mount::Ceiling);
    QCOMPARE(settings.layout, Layout::Grid);
    // A radius of 5.0 is out of range and reads as 1.0. smooth, not sent at all, keeps its default
    // of true.
    QCOMPARE(settings.radius, 1.0);
    QVERIFY(settings.smooth);
}

void TestFisheye::settingsRideAlongAView()
{
    // A View (and a Play) carries the fisheye members too: neither may change the other's.
    MediaIpc::Fields fields;
    // zoom here is the view's own zoom rectangle, read by ViewSettings, while the fisheye's zoom
    // travels under its own key.
    fields.set("width", 320).set("height", 240).set("zoom", "0.25,0.25,0.5,0.5");
    // sent has already been bounded by settingsOf, so the comparison at 1298 is between bounded
    // values.
    FisheyeSettings sent = settingsOf(Correction::FourViews, Mount::Desk, 33, 44, 5);
    sent.layout = Layout::Row;
    sent.radius = 0.45;
    sent.toFields(&fields);
    const MediaProcess::ViewSettings view = MediaProcess::ViewSettings::fromFields(fields);
    QVERIFY(view.zoom.on);
    QCOMPARE(view.zoom.width, 0.5);
    QCOMPARE(view.width, 320);
    QVERIFY(FisheyeSettings::fromFields(fields) == sent);
}

void TestFisheye::refusesPicturesItCannotRemap()
{
    // 16 bytes: at most four BGRx pixels.
    const std::vector<std::uint8_t> tiny(4 * 4, 0x80);
    std::vector<std::uint8_t> output(std::size_t(kViewWidth) * kViewHeight * 4, 0x55);
    FisheyeDewarper dewarper;
    const FisheyeSettings settings = settingsOf(Correction::OneView, Mount::Ceiling, 0, 0, 1);
    // A 1 × 1 picture, a 2 × 2 picture whose stride is shorter than a row, and an output width of
    // 0 are each refused. The check after them proves none wrote any output.
    QVERIFY(!dewarper.dewarp(settings, tiny.data(), 1, 1, 4, output.data(), kViewWidth, kViewHeight,
                             kViewWidth * 4));
    QVERIFY(!dewarper.dewarp(settings, tiny.data(), 2, 2, 4, output.data(), kViewWidth, kViewHeight,
                             kViewWidth * 4));
    QVERIFY(!dewarper.dewarp(settings, tiny.data(), 2, 2, 8, output.data(), 0, kViewHeight, 0));
    QVERIFY(std::all_of(output.begin(), output.end(), [](std::uint8_t byte) { return byte == 0x55; }));
    // The smallest picture it takes, without reading past it.
    QVERIFY(dewarper.dewarp(settings, tiny.data(), 2, 2, 8, output.data(), kViewWidth, kViewHeight,
                            kViewWidth * 4));
}

// The tests need no application object.
QTEST_APPLESS_MAIN(TestFisheye)
#include "tst_fisheye.moc"
