// The media process's overlay drawing: descriptions read from their JSON and drawn into BGRx pictures,
// checked by the pixels where each shape lies.
#include "mediaprocess/CellOverlay.h"
#include "mediaprocess/OverlayDescription.h"
#include "mediaprocess/OverlayPainter.h"
#include "mediaprocess/OverlayPlacement.h"

#include <QTest>

#include <cstdint>
#include <string>
#include <vector>

using MediaProcess::AnalyticsObject;
using MediaProcess::CellOverlay;
using MediaProcess::OverlayDescription;
using MediaProcess::OverlayPainter;
using MediaProcess::OverlayPlacement;
using MediaProcess::ViewSettings;

namespace
{

// Size of the source picture that OverlayPlacement::fitted maps into each window; its 4:3 aspect
// decides the offsets worked out in the rows below.
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;
// Grey level every canvas byte starts at, so blends have a known base: half-opaque red over it
// gives 64 + (255 - 64) / 2 = 159.5, expected as 160.
constexpr std::uint8_t kBackground = 64;

struct Rgb {
    int red, green, blue;
};

// A BGRx picture of one grey, with a stride wider than its rows to catch row arithmetic.
class Canvas
{
public:
    // The stride adds 16 padding bytes per row, so a painter that stepped rows by width * 4
    // instead of the given stride would put pixels in the wrong places and fail the position
    // checks; the padding starts grey too.
    Canvas(int width, int height)
        : m_width(width)
        , m_height(height)
        , m_stride(width * 4 + 16)
        , m_bits(std::size_t(m_stride) * std::size_t(height), kBackground)
    {
    }

    // Each call builds a fresh painter over the same buffer, so several paints build up on one
    // picture.
    OverlayPainter painter() { return OverlayPainter(m_bits.data(), m_stride, m_width, m_height); }
    std::uint8_t* bits() { return m_bits.data(); }
    int stride() const { return m_stride; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    Rgb at(int x, int y) const
    {
        // The ptrdiff_t casts keep the offset arithmetic out of int; there is no bounds check, so
        // callers must stay inside the picture.
        const std::uint8_t* pixel = m_bits.data() + std::ptrdiff_t(y) * m_stride + std::ptrdiff_t(x) * 4;
        // BGRx: byte 0 is blue, 1 green, 2 red, and the fourth is ignored.
        return {pixel[2], pixel[1], pixel[0]};
    }
    bool is(int x, int y, Rgb color) const
    {
        const Rgb pixel = at(x, y);
        return pixel.red == color.red && pixel.green == color.green && pixel.blue == color.blue;
    }
    bool isBackground(int x, int y) const { return is(x, y, {kBackground, kBackground, kBackground}); }
    // Pixels of the colour inside the rectangle [left, right) x [top, bottom).
    int count(Rgb color, int left, int top, int right, int bottom) const
    {
        int found = 0;
        // The box is clamped to the picture, so callers may pass boxes that reach past the edges;
        // an empty or inverted box counts zero.
        for (int y = std::max(0, top); y < std::min(m_height, bottom); ++y) {
            for (int x = std::max(0, left); x < std::min(m_width, right); ++x)
                found += is(x, y, color) ? 1 : 0;
        }
        return found;
    }

private:
    int m_width;
    int m_height;
    int m_stride;
    std::vector<std::uint8_t> m_bits;
};

// Returns whatever the parse left in the description; a refusal or a warning is only logged with
// qWarning, so the painting cases still run and the log shows why a shape is absent.
OverlayDescription parsed(const std::string& json)
{
    OverlayDescription description;
    std::string error;
    std::vector<std::string> warnings;
    if (!OverlayDescription::parse(json, &description, &error, &warnings))
        qWarning("overlay refused: %s", error.c_str());
    for (const std::string& warning : warnings)
        qWarning("overlay warning: %s", warning.c_str());
    return description;
}

// OverlayPlacement::whole maps normalised coordinates 0..1 onto the canvas's full width and
// height, ignoring the 640x480 picture's aspect; the clock string is passed through for texts that
// ask for it.
void paintWhole(Canvas& canvas, const std::string& json, const std::string& clock = std::string())
{
    canvas.painter().paint(parsed(json), OverlayPlacement::whole(canvas.width(), canvas.height()), clock);
}

// Expected colours as (red, green, blue), matching the #rrggbb strings in the descriptions.
const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kWhite{255, 255, 255};
const Rgb kGreen{0, 255, 0};

} // namespace

// Qt Test runs each private slot as a separate case, and each _data slot fills the table that its
// same-named slot runs once per row.
class TestOverlayPainter : public QObject
{
    Q_OBJECT

private slots:
    void rectangleLiesOnItsPartOfThePicture_data();
    void rectangleLiesOnItsPartOfThePicture();
    void fillIsBlendedAtItsOpacity_data();
    void fillIsBlendedAtItsOpacity();
    void gridFillsItsOnCells();
    void lineArrowPointsAlongItsDirection_data();
    void lineArrowPointsAlongItsDirection();
    void polygonIsFilledInsideItsOutline();
    void selectedShapeShowsHandles();
    void textIsDrawnAtItsPositionAndSize();
    void clockIsAppendedToText();
    void pictureOverlayIsBlendedAtItsOpacity_data();
    void pictureOverlayIsBlendedAtItsOpacity();
    void shapesPastTheTargetAreClipped();
    void descriptionsAreReadOrRefused_data();
    void descriptionsAreReadOrRefused();
    void analyticsFollowThePictureTime();
    void cellOverlayPlacesShapesOnTheWindowPicture();
};

void TestOverlayPainter::rectangleLiesOnItsPartOfThePicture_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("windowHeight");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QRectF>("zoom");
    // Where the rectangle's edges (a quarter to three quarters of the picture) land in the window.
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("right");
    QTest::addColumn<double>("bottom");
    const QRectF none;
    // Wide row worked through: 640x480 kept at its aspect in 400x200 becomes 266.7x200, starting
    // 66.7 pixels in, so the quarter and three-quarter marks land at 66.7 + 66.7 = 133.3 and 66.7
    // + 200 = 266.7; filled, it stretches to 400x200 and they land at 100 and 300.
    QTest::newRow("same aspect") << 320 << 240 << false << none << 80.0 << 60.0 << 240.0 << 180.0;
    QTest::newRow("wide, aspect kept") << 400 << 200 << false << none << 133.3 << 50.0 << 266.7 << 150.0;
    QTest::newRow("wide, filled") << 400 << 200 << true << none << 100.0 << 50.0 << 300.0 << 150.0;
    // Tall: the picture becomes 200x150, starting 125 pixels down, giving 125 + 37.5 = 162.5 and
    // 125 + 112.5 = 237.5.
    QTest::newRow("tall, aspect kept") << 200 << 400 << false << none << 50.0 << 162.5 << 150.0 << 237.5;
    QTest::newRow("tall, filled") << 200 << 400 << true << none << 50.0 << 100.0 << 150.0 << 300.0;
    // The zoom shows the picture's middle three quarters (0.125 to 0.875), so 0.25 maps to (0.25 -
    // 0.125) / 0.75 = 1/6 of the window, 80 of 480, and 0.75 to 5/6, 400; vertically 60 and 300 of
    // 360.
    QTest::newRow("zoomed") << 480 << 360 << false << QRectF(0.125, 0.125, 0.75, 0.75) << 80.0 << 60.0
                            << 400.0 << 300.0;
}

void TestOverlayPainter::rectangleLiesOnItsPartOfThePicture()
{
    QFETCH(int, windowWidth);
    QFETCH(int, windowHeight);
    QFETCH(bool, fill);
    QFETCH(QRectF, zoom);
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(double, right);
    QFETCH(double, bottom);
    ViewSettings::Zoom viewZoom;
    // A null QRectF means no zoom, and viewZoom stays default-constructed.
    if (!zoom.isNull())
        viewZoom = {true, zoom.x(), zoom.y(), zoom.width(), zoom.height()};
    // The canvas is the window, and fitted places the 640x480 picture inside it.
    Canvas canvas(windowWidth, windowHeight);
    canvas.painter().paint(
        parsed(R"({"shapes":[{"id":1,"type":"rect","points":[[0.25,0.25],[0.75,0.75]],"color":"#ff0000",)"
               R"("lineWidth":4}]})"),
        OverlayPlacement::fitted(kPictureWidth, kPictureHeight, viewZoom, fill, windowWidth, windowHeight),
        std::string());
    // Each edge is probed at the middle of the other axis; int() truncates, so 133.3 probes column
    // 133, which the 4-pixel line must cover.
    const int middleX = int((left + right) / 2);
    const int middleY = int((top + bottom) / 2);
    QVERIFY(canvas.is(int(left), middleY, kRed));
    QVERIFY(canvas.is(int(right), middleY, kRed));
    QVERIFY(canvas.is(middleX, int(top), kRed));
    QVERIFY(canvas.is(middleX, int(bottom), kRed));
    // Outline only: inside and a little outside stay as they were.
    QVERIFY(canvas.isBackground(middleX, middleY));
    // Five pixels past an edge is beyond the 4-pixel line's reach, so an offset or scale error
    // shows up as red there.
    QVERIFY(canvas.isBackground(int(left) - 5, middleY));
    QVERIFY(canvas.isBackground(middleX, int(top) - 5));
    QVERIFY(canvas.isBackground(int(right) + 5, middleY));
}

void TestOverlayPainter::fillIsBlendedAtItsOpacity_data()
{
    QTest::addColumn<QString>("fill");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("other");
    // Half opacity gives 64 + 191 * 0.5 = 159.5, expected as 160 for red, and 64 * 0.5 = 32 for
    // green and blue; opacity zero or no fill colour leaves the background.
    QTest::newRow("half") << R"("fill":"#ff0000","fillOpacity":0.5)" << 160 << 32;
    QTest::newRow("whole") << R"("fill":"#ff0000","fillOpacity":1)" << 255 << 0;
    QTest::newRow("opacity zero") << R"("fill":"#ff0000","fillOpacity":0)" << 64 << 64;
    QTest::newRow("no fill") << R"("fillOpacity":0.5)" << 64 << 64;
}

void TestOverlayPainter::fillIsBlendedAtItsOpacity()
{
    QFETCH(QString, fill);
    QFETCH(int, red);
    QFETCH(int, other);
    Canvas canvas(200, 200);
    paintWhole(canvas, R"({"shapes":[{"type":"rect","points":[[0.1,0.1],[0.9,0.9]],"color":"#0000ff",)" +
                           fill.toStdString() + "}]}");
    // The centre (100,100) is well inside the rectangle, which spans 20 to 180, so only the fill
    // reaches it.
    const Rgb inside = canvas.at(100, 100);
    QCOMPARE(inside.red, red);
    QCOMPARE(inside.green, other);
    QCOMPARE(inside.blue, other);
    // Column 20 is the left edge at 0.1 of 200, where the blue outline sits whatever the fill.
    QVERIFY(canvas.is(20, 100, kBlue));
}

void TestOverlayPainter::gridFillsItsOnCells()
{
    // Three columns and two rows on 300x200 make 100x100 cells; the cells string is read row by
    // row with one character per cell, so "100011" turns on the first cell of row 0 and the last
    // two of row 1.
    Canvas canvas(300, 200);
    paintWhole(canvas,
               R"({"shapes":[{"type":"grid","points":[[0,0],[1,1]],"rows":2,"columns":3,)"
               R"("cells":"100011","color":"#ff0000","fill":"#0000ff","fillOpacity":1,"lineWidth":2}]})");
    // Cell centres: row by row, 100 x 100 pixels each.
    const bool on[2][3] = {{true, false, false}, {false, true, true}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            const int x = column * 100 + 50;
            const int y = row * 100 + 50;
            QVERIFY2(on[row][column] ? canvas.is(x, y, kBlue) : canvas.isBackground(x, y),
                     qPrintable(QStringLiteral("cell %1,%2").arg(row).arg(column)));
        }
    }
    // Every cell is outlined, the off ones too.
    QVERIFY(canvas.is(200, 50, kRed));
    QVERIFY(canvas.is(250, 100, kRed));
    QVERIFY(canvas.is(150, 199, kRed));

    Canvas ownColour(300, 200);
    paintWhole(
        ownColour,
        R"({"shapes":[{"type":"grid","points":[[0,0],[1,1]],"rows":1,"columns":2,"cells":"10","color":"#ff0000"}]})");
    // Without a fill of its own an on cell takes the line's colour, see-through.
    const Rgb tinted = ownColour.at(75, 100);
    QVERIFY(tinted.red > kBackground && tinted.red < 255);
    QVERIFY(ownColour.isBackground(225, 100));
}

void TestOverlayPainter::lineArrowPointsAlongItsDirection_data()
{
    QTest::addColumn<QString>("direction");
    QTest::addColumn<bool>("below");
    QTest::addColumn<bool>("above");
    // The line runs left to right: its right-hand side is below it on the screen.
    QTest::newRow("none") << "none" << false << false;
    QTest::newRow("leftToRight") << "leftToRight" << true << false;
    QTest::newRow("rightToLeft") << "rightToLeft" << false << true;
    QTest::newRow("both") << "both" << true << true;
}

void TestOverlayPainter::lineArrowPointsAlongItsDirection()
{
    QFETCH(QString, direction);
    QFETCH(bool, below);
    QFETCH(bool, above);
    Canvas canvas(200, 200);
    // In pixels the line runs along y = 100 from x = 20 to 180.
    paintWhole(canvas, R"({"shapes":[{"type":"line","points":[[0.1,0.5],[0.9,0.5]],"color":"#ff0000",)"
                       R"("lineWidth":2,"direction":")" +
                           direction.toStdString() + R"("}]})");
    QVERIFY(canvas.is(30, 100, kRed));
    QVERIFY(canvas.is(170, 100, kRed));
    // The probe boxes sit beside the line's midpoint, 6 to 25 pixels below it and 5 to 25 above,
    // clear of the 2-pixel line, so red in them can only come from a direction mark on that side.
    QCOMPARE(canvas.count(kRed, 90, 106, 110, 125) > 0, below);
    QCOMPARE(canvas.count(kRed, 90, 75, 110, 95) > 0, above);
}

void TestOverlayPainter::polygonIsFilledInsideItsOutline()
{
    Canvas canvas(200, 200);
    // In pixels the triangle's apex is at (100,20) and its base runs from (20,180) to (180,180).
    paintWhole(canvas, R"({"shapes":[{"type":"polygon","points":[[0.5,0.1],[0.9,0.9],[0.1,0.9]],)"
                       R"("color":"#ff0000","fill":"#0000ff","fillOpacity":1,"lineWidth":2}]})");
    // (100,120) is well inside, so it shows the fill; (100,180) is on the base, where the outline
    // is drawn over the fill.
    QVERIFY(canvas.is(100, 120, kBlue));
    QVERIFY(canvas.is(100, 180, kRed));
    // Beside the triangle's apex, outside it.
    QVERIFY(canvas.isBackground(40, 40));
    QVERIFY(canvas.isBackground(160, 40));
}

void TestOverlayPainter::selectedShapeShowsHandles()
{
    // The string is left open so the two canvases differ only in the selected flag.
    const std::string shape =
        R"({"shapes":[{"type":"rect","points":[[0.25,0.25],[0.75,0.75]],"color":"#ff0000",)"
        R"("lineWidth":1,"selected":)";
    Canvas plain(200, 200);
    paintWhole(plain, shape + "false}]}");
    Canvas selected(200, 200);
    paintWhole(selected, shape + "true}]}");
    // Unselected leaves no white anywhere, so any white on the selected canvas comes from handles.
    QCOMPARE(plain.count(kWhite, 0, 0, 200, 200), 0);
    // A handle's inside at each of the two points, and only there.
    QVERIFY(selected.count(kWhite, 47, 47, 53, 53) > 0);
    QVERIFY(selected.count(kWhite, 147, 147, 153, 153) > 0);
    // All the white must lie within 4 pixels of one of the two points, so no handles appear at the
    // other two corners or anywhere else.
    QCOMPARE(selected.count(kWhite, 0, 0, 200, 200),
             selected.count(kWhite, 46, 46, 54, 54) + selected.count(kWhite, 146, 146, 154, 154));
}

void TestOverlayPainter::textIsDrawnAtItsPositionAndSize()
{
    // Size 0.1 of the 300-pixel height gives 30 pixels; the text starts at (40,30), and "Gate 3"
    // is 6 characters of 22.5 pixels, ending at 175.
    Canvas canvas(400, 300);
    // 30 pixels high: glyphs 3.75 pixels a dot, 22.5 pixels a character.
    paintWhole(canvas,
               R"({"texts":[{"id":1,"text":"Gate 3","x":0.1,"y":0.1,"size":0.1,"color":"#ffffff"}]})");
    const int inside = canvas.count(kWhite, 40, 30, 175, 60);
    QVERIFY2(inside > 200, qPrintable(QString::number(inside)));
    // No white outside the text's box. The space is the fifth character, 40 + 4 * 22.5 = 130 to
    // 152.5, and the next box stays a pixel inside it.
    QCOMPARE(canvas.count(kWhite, 0, 0, 400, 300), inside);
    // The space between the words is empty.
    QCOMPARE(canvas.count(kWhite, 131, 30, 152, 60), 0);
}

void TestOverlayPainter::clockIsAppendedToText()
{
    // Size 0.1 of the 100-pixel height makes glyphs 10 pixels high; the string is left open so the
    // two canvases differ only in the clock flag.
    const std::string text = R"({"texts":[{"text":"Gate","x":0,"y":0,"size":0.1,"color":"#ffffff","clock":)";
    Canvas without(400, 100);
    // Both paints get the same clock string, so only the text's flag decides whether it is drawn.
    paintWhole(without, text + "false}]}", "2026-12-13 23:00:00");
    Canvas with(400, 100);
    paintWhole(with, text + "true}]}", "2026-12-13 23:00:00");
    // "Gate" takes 4 cells of 7.5 pixels; the clock's digits follow it.
    QCOMPARE(without.count(kWhite, 30, 0, 400, 10), 0);
    // Column 38 is one 7.5-pixel cell past the word's end at 30, so these pixels can only come
    // from the clock.
    QVERIFY(with.count(kWhite, 38, 0, 400, 10) > 50);
    // The word itself is drawn the same either way.
    QCOMPARE(with.count(kWhite, 0, 0, 30, 10), without.count(kWhite, 0, 0, 30, 10));
}

void TestOverlayPainter::pictureOverlayIsBlendedAtItsOpacity_data()
{
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<int>("red");
    // The expected reds follow a weight of opacity times alpha / 255 over the grey of 64: 0.5
    // gives 64 + 95.5 = 159.5, expected 160; alpha 128 alone weighs 0.502, also 160; both together
    // weigh 0.251, 64 + 47.9 = 111.9, expected 112.
    QTest::newRow("opaque") << 1.0 << 255 << 255;
    QTest::newRow("half the overlay") << 0.5 << 255 << 160;
    QTest::newRow("half the pixels") << 1.0 << 128 << 160;
    QTest::newRow("both halves") << 0.5 << 128 << 112;
    QTest::newRow("invisible") << 0.0 << 255 << 64;
}

void TestOverlayPainter::pictureOverlayIsBlendedAtItsOpacity()
{
    QFETCH(double, opacity);
    QFETCH(int, alpha);
    QFETCH(int, red);
    // 2x2: red pixels on top, green below.
    const QByteArray rgba =
        QByteArray::fromRawData("\xff\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00", 16);
    // Every fourth byte from index 3, the alpha of each of the four pixels, is overwritten with
    // the row's alpha.
    QByteArray withAlpha = rgba;
    for (int i = 3; i < withAlpha.size(); i += 4)
        withAlpha[i] = char(alpha);
    Canvas canvas(200, 200);
    // The picture covers the canvas's bottom-right quarter, 100 to 200 on both axes, so each
    // source pixel becomes a 50x50 block; std::to_string writes the opacity with six decimals.
    paintWhole(canvas, R"({"pictures":[{"id":1,"x":0.5,"y":0.5,"width":0.5,"height":0.5,"opacity":)" +
                           std::to_string(opacity) + R"(,"pixelWidth":2,"pixelHeight":2,"rgba":")" +
                           withAlpha.toBase64().toStdString() + R"("}]})");
    // (125,125) lies in a red block and (175,175) in a green one; green blends by the same weight,
    // so its green channel is expected to equal the red column.
    QCOMPARE(canvas.at(125, 125).red, red);
    QCOMPARE(canvas.at(175, 175).green, red);
    // The green pixel's red is 0, so the background's red falls by the same weight: for 160, 64 -
    // 96 * 64 / 191 = 64 - 32 = 32 in integer arithmetic.
    QCOMPARE(canvas.at(175, 175).red, red == 64 ? 64 : 64 - (red - 64) * 64 / 191);
    // Left of and above the picture's area stay grey.
    QVERIFY(canvas.isBackground(75, 125));
    QVERIFY(canvas.isBackground(125, 75));
}

void TestOverlayPainter::shapesPastTheTargetAreClipped()
{
    Canvas canvas(100, 100);
    // Zoomed far in, the shapes reach thousands of pixels past the window on every side.
    ViewSettings::Zoom zoom{true, 0.5, 0.5, 0.01, 0.01};
    canvas.painter().paint(
        parsed(
            R"({"shapes":[{"type":"polygon","points":[[-0.5,-0.5],[1.5,-0.5],[1.5,1.5],[-0.5,1.5]],)"
            R"("color":"#ff0000","fill":"#0000ff","fillOpacity":1,"lineWidth":16,"label":"far"},)"
            R"({"type":"line","points":[[-1,-1],[2,2]],"color":"#00ff00","lineWidth":16,"direction":"both"}],)"
            R"("texts":[{"text":"wide","x":0,"y":0,"size":1,"color":"#ffffff"}]})"),
        OverlayPlacement::fitted(kPictureWidth, kPictureHeight, zoom, false, 100, 100), std::string());
    // The window lies inside the polygon, on its diagonal line.
    QVERIFY(canvas.is(50, 50, kGreen));
    QVERIFY(canvas.is(5, 95, kBlue));
}

void TestOverlayPainter::descriptionsAreReadOrRefused_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("shapes");
    QTest::addColumn<int>("texts");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("warnings");
    // An empty object is read with nothing in it and no warnings.
    QTest::newRow("empty clears") << "{}" << true << 0 << 0 << 0 << 0;
    // Unclosed input, a top-level array, text after the object and deep nesting are refused
    // outright, with an error and nothing read.
    QTest::newRow("not JSON") << "{\"shapes\":[" << false << 0 << 0 << 0 << 0;
    QTest::newRow("not an object") << "[1,2]" << false << 0 << 0 << 0 << 0;
    QTest::newRow("trailing text") << "{} x" << false << 0 << 0 << 0 << 0;
    QTest::newRow("nested too deep") << QString(40, '[') + QString(40, ']') << false << 0 << 0 << 0 << 0;
    // One shape of each of the five types, with two points for rect, line and grid, three for the
    // polygon and one for the point.
    QTest::newRow("every type")
        << R"({"shapes":[{"type":"rect","points":[[0,0],[1,1]]},{"type":"line","points":[[0,0],[1,1]]},)"
           R"({"type":"polygon","points":[[0,0],[1,0],[1,1]]},{"type":"point","points":[[0.5,0.5]]},)"
           R"({"type":"grid","points":[[0,0],[1,1]],"rows":1,"columns":1,"cells":"1"}],"analytics":true})"
        << true << 5 << 0 << 0 << 0;
    // Eight bad shapes and one good rect; each bad one is dropped with its own warning while the
    // rest is still read: a two-point polygon, an unknown type, a one-point rect, three cells for
    // a 2x2 grid, 65 rows, a colour name instead of #rrggbb, an unknown direction and a non-number
    // coordinate.
    QTest::newRow("bad shapes left out")
        << R"({"shapes":[{"type":"polygon","points":[[0,0],[1,1]]},{"type":"circle","points":[[0,0]]},)"
           R"({"type":"rect","points":[[0,0]]},{"type":"grid","points":[[0,0],[1,1]],"rows":2,"columns":2,"cells":"101"},)"
           R"({"type":"grid","points":[[0,0],[1,1]],"rows":65,"columns":1},{"type":"rect","points":[[0,0],[1,1]],"color":"red"},)"
           R"({"type":"line","points":[[0,0],[1,1]],"direction":"up"},{"type":"point","points":[[0.5,"x"]]},)"
           R"({"type":"rect","points":[[0,0],[1,1]]}]})"
        << true << 1 << 0 << 0 << 8;
    QString polygon;
    // One point more than the bound; x steps by 1/40 so the points differ.
    for (int i = 0; i < OverlayDescription::kMaxPolygonPoints + 1; ++i)
        polygon += QStringLiteral("%1[%2,0.5]").arg(i ? "," : "").arg(i / 40.0);
    // Too many points drops the whole polygon, with one warning, rather than trimming it.
    QTest::newRow("polygon over its bound")
        << R"({"shapes":[{"type":"polygon","points":[)" + polygon + "]}]}" << true << 0 << 0 << 0 << 1;
    QString shapes;
    // Three past the limit: the first kMaxShapes are kept, and the excess costs a single warning,
    // not one per extra shape; texts and pictures below work the same way.
    for (std::size_t i = 0; i < OverlayDescription::kMaxShapes + 3; ++i)
        shapes += QStringLiteral("%1{\"type\":\"point\",\"points\":[[0.5,0.5]]}").arg(i ? "," : "");
    QTest::newRow("shapes over their bound")
        << R"({"shapes":[)" + shapes + "]}" << true << int(OverlayDescription::kMaxShapes) << 0 << 0 << 1;
    QString texts;
    for (std::size_t i = 0; i < OverlayDescription::kMaxTexts + 1; ++i)
        texts += QStringLiteral("%1{\"text\":\"t\",\"x\":0,\"y\":0}").arg(i ? "," : "");
    QTest::newRow("texts over their bound")
        << R"({"texts":[)" + texts + "]}" << true << 0 << int(OverlayDescription::kMaxTexts) << 0 << 1;
    QString pictures;
    for (std::size_t i = 0; i < OverlayDescription::kMaxPictures + 1; ++i)
        pictures +=
            QStringLiteral(
                R"(%1{"x":0,"y":0,"width":0.1,"height":0.1,"pixelWidth":1,"pixelHeight":1,"rgba":"/wAA/w=="})")
                .arg(i ? "," : "");
    QTest::newRow("pictures over their bound") << R"({"pictures":[)" + pictures + "]}" << true << 0 << 0
                                               << int(OverlayDescription::kMaxPictures) << 1;
    // Base64 of 256 * 256 * 4 zero bytes, the RGBA data for 256x256; both pictures carry it, and
    // the 256x256 one is kept while 257x256 is dropped with one warning.
    const QString largest = QString::fromLatin1(QByteArray(256 * 256 * 4, '\0').toBase64());
    QTest::newRow("pictures at and past the pixel bound")
        << R"({"pictures":[{"x":0,"y":0,"width":0.1,"height":0.1,"pixelWidth":256,"pixelHeight":256,"rgba":")" +
               largest +
               R"("},{"x":0,"y":0,"width":0.1,"height":0.1,"pixelWidth":257,"pixelHeight":256,"rgba":")" +
               largest + R"("}]})"
        << true << 0 << 0 << 1 << 1;
    // "AAAA" decodes to 3 bytes where 2x2 needs 16, and 300x300 comes with no data; each is
    // dropped with a warning, while the 1x1 picture is kept.
    QTest::newRow("picture of the wrong size")
        << R"({"pictures":[{"x":0,"y":0,"width":0.1,"height":0.1,"pixelWidth":2,"pixelHeight":2,"rgba":"AAAA"},)"
           R"({"x":0,"y":0,"width":0.1,"height":0.1,"pixelWidth":300,"pixelHeight":300,"rgba":""},)"
           R"({"x":0,"y":0,"width":0.1,"height":0.1,"pixelWidth":1,"pixelHeight":1,"rgba":"/wAA/w=="}]})"
        << true << 0 << 0 << 1 << 2;
    // Three texts, one with x of 2, one with size 0, and one with non-ASCII escapes including a
    // surrogate pair; one is kept and two are dropped with warnings.
    QTest::newRow("text out of range")
        << R"({"texts":[{"text":"a","x":2,"y":0},{"text":"b","x":0,"y":0,"size":0},{"text":"\u00e9\ud83d\ude00","x":0,"y":0}]})"
        << true << 0 << 1 << 0 << 2;
}

void TestOverlayPainter::descriptionsAreReadOrRefused()
{
    QFETCH(QString, json);
    QFETCH(bool, read);
    QFETCH(int, shapes);
    QFETCH(int, texts);
    QFETCH(int, pictures);
    QFETCH(int, warnings);
    OverlayDescription description;
    std::string error;
    std::vector<std::string> notes;
    QCOMPARE(OverlayDescription::parse(json.toStdString(), &description, &error, &notes), read);
    // An error message is set exactly when the input is refused.
    QCOMPARE(error.empty(), read);
    QCOMPARE(int(description.shapes.size()), shapes);
    QCOMPARE(int(description.texts.size()), texts);
    QCOMPARE(int(description.pictures.size()), pictures);
    QCOMPARE(int(notes.size()), warnings);
}

void TestOverlayPainter::analyticsFollowThePictureTime()
{
    // Analytics times are in nanoseconds; kMs is one millisecond.
    constexpr std::int64_t kMs = 1000000;
    CellOverlay overlay;
    // Each call adds one frame of objects at its time, and here the times go forward.
    overlay.addAnalytics(100 * kMs, {AnalyticsObject{"1", "Human", 0.1, 0.1, 0.2, 0.2}});
    overlay.addAnalytics(200 * kMs, {AnalyticsObject{"2", "Vehicle", 0.5, 0.5, 0.2, 0.2}});
    // Off until the description turns analytics on.
    QVERIFY(overlay.analyticsAt(150 * kMs).empty());
    overlay.setDescription(std::make_shared<OverlayDescription>(parsed(R"({"analytics":true})")));
    // Before the first frame there is nothing; between frames the earlier one holds, and past the
    // last frame it holds until it goes stale.
    QVERIFY(overlay.analyticsAt(50 * kMs).empty());
    QCOMPARE(overlay.analyticsAt(150 * kMs).at(0).id, std::string("1"));
    QCOMPARE(overlay.analyticsAt(200 * kMs).at(0).id, std::string("2"));
    QCOMPARE(overlay.analyticsAt(900 * kMs).at(0).id, std::string("2"));
    // Metadata that stopped long before the picture leaves no boxes behind.
    QVERIFY(overlay.analyticsAt(200 * kMs + CellOverlay::kAnalyticsStaleNs + kMs).empty());
    // Time going back (a seek) starts over.
    overlay.addAnalytics(20 * kMs, {AnalyticsObject{"3", "Face", 0, 0, 0.1, 0.1}});
    // 20 ms comes before the frames already held, so they are dropped, and at 150 ms only the new
    // frame at 20 ms applies.
    QCOMPARE(overlay.analyticsAt(150 * kMs).at(0).id, std::string("3"));
    // The list keeps its bound.
    for (int i = 0; i < int(CellOverlay::kMaxAnalyticsFrames) + 10; ++i)
        overlay.addAnalytics((1000 + i) * kMs, {AnalyticsObject{std::to_string(i), "", 0, 0, 0.1, 0.1}});
    // Adding ten frames beyond the bound pushes out the oldest, including those at 1000 to 1009
    // ms, so 1005 ms now lies before the earliest kept frame; 1070 ms finds the frame added with i
    // = 70.
    QVERIFY(overlay.analyticsAt(1005 * kMs).empty());
    QCOMPARE(overlay.analyticsAt(1070 * kMs).at(0).id, std::string("70"));
}

void TestOverlayPainter::cellOverlayPlacesShapesOnTheWindowPicture()
{
    CellOverlay overlay;
    ViewSettings view;
    // Aspect kept: the 640x480 picture becomes 266.7x200 in the 400x200 window and starts 66.7
    // pixels in.
    view.fill = false;
    overlay.setView(view);
    overlay.setPictureSize(kPictureWidth, kPictureHeight);
    Canvas canvas(400, 200);
    // With no description yet, there is nothing to draw on the window.
    QVERIFY(!overlay.drawsOnWindow());
    overlay.setDescription(std::make_shared<OverlayDescription>(parsed(
        R"({"shapes":[{"type":"rect","points":[[0.25,0.25],[0.75,0.75]],"color":"#ff0000","lineWidth":4}],)"
        R"("analytics":true})")));
    // One object at time 0 whose box starts at the picture's horizontal middle and its top, a
    // quarter of the picture wide and high.
    overlay.addAnalytics(0, {AnalyticsObject{"7", "", 0.5, 0.0, 0.25, 0.25}});
    QVERIFY(overlay.drawsOnWindow());
    // Painted at time 0, the time of the frame just added.
    overlay.paintWindow(canvas.bits(), canvas.stride(), canvas.width(), canvas.height(), 0);
    // The picture is 266.7 pixels wide, centred: the rectangle's left edge is a third of the way in.
    QVERIFY(canvas.is(133, 100, kRed));
    // The right edge is at 66.7 + 0.75 * 266.7 = 266.7, probed at column 266.
    QVERIFY(canvas.is(266, 100, kRed));
    // The object's box: its left edge at the picture's middle, from the top.
    QVERIFY(canvas.is(200, 20, kGreen));
    // The box spans x 200 to 266.7 and y 0 to 50, so (266,1) is near its top-right corner and
    // (190,20) lies just left of it.
    QVERIFY(canvas.is(266, 1, kGreen));
    QVERIFY(canvas.isBackground(190, 20));
}

// Runs the cases without a GUI application; the moc include supplies the Q_OBJECT code for the
// class defined in this file.
QTEST_GUILESS_MAIN(TestOverlayPainter)
#include "tst_overlaypainter.moc"
