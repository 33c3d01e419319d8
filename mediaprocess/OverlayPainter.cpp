/*
 * Draws an OverlayDescription and analytics boxes straight into a BGRX frame buffer. Every shape
 * is built from fillPolygon and fillRect, which cover pixels whose centres fall inside, clip to
 * the frame, and write through blend. Outlines, lines, arrows and grid lines are stroked as filled
 * quadrilaterals. Text is drawn dot by dot from BitmapFont. Description positions are fractions
 * that the OverlayPlacement turns into frame pixels. paint() draws pictures first, then shapes,
 * then texts, so texts end on top.
 */
#include "mediaprocess/OverlayPainter.h"

#include "mediaprocess/BitmapFont.h"

#include <algorithm>
#include <cmath>

namespace MediaProcess
{

namespace
{

using Shape = OverlayDescription::Shape;
using ShapeType = OverlayDescription::ShapeType;
using Direction = OverlayDescription::Direction;

// Pixel rows or columns whose centres lie in [from, to).
int firstCovered(double from)
{
    // from 2.3 gives 2, because pixel 2's centre 2.5 lies past it. As an end bound, 5.5 gives 5,
    // so the last pixel covered is 4, whose centre is 4.5.
    return int(std::ceil(from - 0.5));
}

} // namespace

OverlayPainter::OverlayPainter(std::uint8_t* bgrx, int stride, int width, int height)
    : m_bits(bgrx)
    , m_stride(stride)
    , m_width(width)
    , m_height(height)
{
}

void OverlayPainter::paint(const OverlayDescription& description, const OverlayPlacement& placement,
                           const std::string& clock)
{
    if (placement.isEmpty())
        return;
    for (const OverlayDescription::Picture& picture : description.pictures)
        paintPicture(picture, placement);
    for (const Shape& shape : description.shapes)
        paintShape(shape, placement);
    for (const OverlayDescription::Text& text : description.texts) {
        // The clock is added after a space only for clock texts and only when a clock string is
        // given.
        const std::string shown = text.clock && !clock.empty() ? text.text + " " + clock : text.text;
        // Text size is a fraction of the placement's height.
        paintText(shown, placement.x(text.x), placement.y(text.y), text.size * placement.height, text.color);
    }
}

void OverlayPainter::paintAnalytics(const std::vector<AnalyticsObject>& objects,
                                    const OverlayPlacement& placement)
{
    if (placement.isEmpty())
        return;
    for (const AnalyticsObject& object : objects) {
        const Spot first{placement.x(object.x), placement.y(object.y)};
        // The box's second corner is taken from x+width and y+height, then mapped like the first.
        const Spot second{placement.x(object.x + object.width), placement.y(object.y + object.height)};
        paintRectOutline(first, second, kAnalyticsLineWidth, kAnalyticsColor);
        if (!object.label.empty())
            paintText(object.label, first.x + kAnalyticsLineWidth, first.y + kAnalyticsLineWidth,
                      kLabelHeight, kAnalyticsColor);
    }
}

void OverlayPainter::paintShape(const Shape& shape, const OverlayPlacement& placement)
{
    std::vector<Spot> spots;
    for (const OverlayDescription::Point& point : shape.points)
        spots.push_back({placement.x(point.x), placement.y(point.y)});
    const double width = shape.lineWidth;
    switch (shape.type) {
    case ShapeType::Rect:
        // The fill is drawn before the outline so the outline stays fully visible. The corners are
        // sorted because a rect's two points may be given in any order.
        if (shape.fillOpacity > 0)
            fillRect(std::min(spots[0].x, spots[1].x), std::min(spots[0].y, spots[1].y),
                     std::max(spots[0].x, spots[1].x), std::max(spots[0].y, spots[1].y), shape.fill,
                     shape.fillOpacity);
        paintRectOutline(spots[0], spots[1], shape.lineWidth, shape.color);
        break;
    case ShapeType::Line:
        strokeSegment(spots[0], spots[1], width, shape.color);
        paintArrows(shape, spots);
        break;
    case ShapeType::Polygon:
        if (shape.fillOpacity > 0)
            fillPolygon(spots, shape.fill, shape.fillOpacity);
        // The modulo closes the polygon by joining the last point back to the first.
        for (std::size_t i = 0; i < spots.size(); ++i)
            strokeSegment(spots[i], spots[(i + 1) % spots.size()], width, shape.color);
        break;
    case ShapeType::Point: {
        // A point is a square whose side is kPointSize or twice the line width, whichever is
        // larger.
        const double half = std::max<double>(kPointSize, width * 2) / 2;
        fillRect(spots[0].x - half, spots[0].y - half, spots[0].x + half, spots[0].y + half, shape.color, 1);
        break;
    }
    case ShapeType::Grid:
        paintGrid(shape, spots);
        break;
    }
    if (!shape.label.empty())
        paintText(shape.label, spots[0].x + width + 2, spots[0].y + width + 2, kLabelHeight, shape.color);
    if (!shape.selected)
        return;
    const double half = kHandleSize / 2.0;
    // A selected shape gets a handle on each point: a kHandleColor square outlined in the shape's
    // colour.
    for (const Spot& spot : spots) {
        fillRect(spot.x - half, spot.y - half, spot.x + half, spot.y + half, kHandleColor, 1);
        paintRectOutline({spot.x - half, spot.y - half}, {spot.x + half, spot.y + half}, 1, shape.color);
    }
}

void OverlayPainter::paintGrid(const Shape& shape, const std::vector<Spot>& corners)
{
    const double left = std::min(corners[0].x, corners[1].x);
    const double top = std::min(corners[0].y, corners[1].y);
    // The corners may be in any order, hence min and abs. Cells share the box evenly.
    const double cellWidth = std::abs(corners[1].x - corners[0].x) / shape.columns;
    const double cellHeight = std::abs(corners[1].y - corners[0].y) / shape.rows;
    const bool ownFill = shape.fillOpacity > 0;
    // A grid without its own fill shades its on cells in the outline colour at
    // kGridDefaultOpacity.
    const Color fill = ownFill ? shape.fill : shape.color;
    const double opacity = ownFill ? shape.fillOpacity : kGridDefaultOpacity;
    for (int row = 0; row < shape.rows; ++row) {
        for (int column = 0; column < shape.columns; ++column) {
            // cells is row-major: in a 3-column grid, row 1 column 2 is character 5.
            if (shape.cells[std::size_t(row) * std::size_t(shape.columns) + std::size_t(column)] != '1')
                continue;
            fillRect(left + column * cellWidth, top + row * cellHeight, left + (column + 1) * cellWidth,
                     top + (row + 1) * cellHeight, fill, opacity);
        }
    }
    const double right = left + cellWidth * shape.columns;
    const double bottom = top + cellHeight * shape.rows;
    // rows+1 horizontal and columns+1 vertical lines: a 2 by 3 grid draws 3 across and 4 down.
    for (int row = 0; row <= shape.rows; ++row)
        strokeSegment({left, top + row * cellHeight}, {right, top + row * cellHeight}, shape.lineWidth,
                      shape.color);
    for (int column = 0; column <= shape.columns; ++column)
        strokeSegment({left + column * cellWidth, top}, {left + column * cellWidth, bottom}, shape.lineWidth,
                      shape.color);
}

void OverlayPainter::paintArrows(const Shape& shape, const std::vector<Spot>& ends)
{
    if (shape.direction == Direction::None)
        return;
    const double dx = ends[1].x - ends[0].x;
    const double dy = ends[1].y - ends[0].y;
    const double length = std::hypot(dx, dy);
    // Under one pixel the direction of the line is too unsteady to draw an arrow.
    if (length < 1)
        return;
    // The right-hand normal of the line from its first point to its second, on a screen whose y grows down.
    const Spot normal{-dy / length, dx / length};
    const Spot middle{(ends[0].x + ends[1].x) / 2, (ends[0].y + ends[1].y) / 2};
    // Arrow length is kArrowLength or six line widths, whichever is larger, and the head is a
    // third of it.
    const double arrow = std::max<double>(kArrowLength, shape.lineWidth * 6);
    const double head = arrow / 3;
    auto paintArrow = [&](double sign) {
        const Spot tip{middle.x + sign * normal.x * arrow, middle.y + sign * normal.y * arrow};
        strokeSegment(middle, tip, shape.lineWidth, shape.color);
        const Spot back{tip.x - sign * normal.x * head, tip.y - sign * normal.y * head};
        // A triangle: its tip pushed half a head past the shaft's end, its base a head's width to
        // each side of the point one head back.
        fillPolygon({{tip.x + sign * normal.x * head / 2, tip.y + sign * normal.y * head / 2},
                     {back.x + normal.y * head, back.y - normal.x * head},
                     {back.x - normal.y * head, back.y + normal.x * head}},
                    shape.color, 1);
    };
    if (shape.direction == Direction::LeftToRight || shape.direction == Direction::Both)
        paintArrow(1);
    if (shape.direction == Direction::RightToLeft || shape.direction == Direction::Both)
        paintArrow(-1);
}

void OverlayPainter::paintPicture(const OverlayDescription::Picture& picture,
                                  const OverlayPlacement& placement)
{
    const double left = placement.x(picture.x);
    const double top = placement.y(picture.y);
    const double width = picture.width * placement.width;
    const double height = picture.height * placement.height;
    if (width <= 0 || height <= 0)
        return;
    const int firstX = std::max(0, firstCovered(left));
    // Clipped to the frame, so only visible pixels are visited.
    const int endX = std::min(m_width, firstCovered(left + width));
    const int firstY = std::max(0, firstCovered(top));
    const int endY = std::min(m_height, firstCovered(top + height));
    for (int y = firstY; y < endY; ++y) {
        const int sourceY =
            std::clamp(int((y + 0.5 - top) / height * picture.pixelHeight), 0, picture.pixelHeight - 1);
        for (int x = firstX; x < endX; ++x) {
            const int sourceX =
                std::clamp(int((x + 0.5 - left) / width * picture.pixelWidth), 0, picture.pixelWidth - 1);
            const std::uint8_t* source =
                picture.rgba.data() +
                (std::size_t(sourceY) * std::size_t(picture.pixelWidth) + std::size_t(sourceX)) * 4;
            // The picture's own alpha is scaled by its opacity: alpha 128 at opacity 0.5 gives
            // about 0.25.
            blend(x, y, Color{source[0], source[1], source[2]}, picture.opacity * source[3] / 255.0);
        }
    }
}

void OverlayPainter::paintText(const std::string& text, double left, double top, double height, Color color)
{
    // One font dot is the height divided by the cell's rows. Each character advances kCellColumns
    // dots, and only glyph dots that are set are filled.
    const double dot = height / BitmapFont::kCellRows;
    if (dot <= 0)
        return;
    double x = left;
    BitmapFont::forEachCharacter(text, [&](std::uint32_t character) {
        for (int column = 0; column < BitmapFont::kGlyphColumns; ++column) {
            for (int row = 0; row < BitmapFont::kGlyphRows; ++row) {
                if (BitmapFont::dot(character, column, row))
                    fillRect(x + column * dot, top + row * dot, x + (column + 1) * dot, top + (row + 1) * dot,
                             color, 1);
            }
        }
        x += dot * BitmapFont::kCellColumns;
    });
}

void OverlayPainter::paintRectOutline(Spot first, Spot second, int lineWidth, Color color)
{
    // Corners in order round the rectangle, so each side joins its neighbour.
    const Spot corners[] = {first, {second.x, first.y}, second, {first.x, second.y}};
    for (int i = 0; i < 4; ++i)
        strokeSegment(corners[i], corners[(i + 1) % 4], lineWidth, color);
}

void OverlayPainter::strokeSegment(Spot from, Spot to, double lineWidth, Color color)
{
    // The segment becomes a quadrilateral that reaches half the width to each side and half the
    // width past each end. From (0,0) to (10,0) at width 2, the corners are (-1,1), (11,1),
    // (11,-1) and (-1,-1).
    const double half = lineWidth / 2;
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    // Square ends, so the sides of a rectangle meet at full corners.
    const Spot along =
        length > 0 ? Spot{(to.x - from.x) / length * half, (to.y - from.y) / length * half} : Spot{half, 0};
    const Spot across{-along.y, along.x};
    fillPolygon({{from.x - along.x + across.x, from.y - along.y + across.y},
                 {to.x + along.x + across.x, to.y + along.y + across.y},
                 {to.x + along.x - across.x, to.y + along.y - across.y},
                 {from.x - along.x - across.x, from.y - along.y - across.y}},
                color, 1);
}

void OverlayPainter::fillPolygon(const std::vector<Spot>& corners, Color color, double alpha)
{
    // corners must not be empty. Only rows whose centres lie between the highest and lowest
    // corners are scanned.
    double top = corners[0].y;
    double bottom = corners[0].y;
    for (const Spot& corner : corners) {
        top = std::min(top, corner.y);
        bottom = std::max(bottom, corner.y);
    }
    const int firstRow = std::max(0, firstCovered(top));
    const int endRow = std::min(m_height, firstCovered(bottom));
    std::vector<double> crossings;
    for (int row = firstRow; row < endRow; ++row) {
        const double y = row + 0.5;
        crossings.clear();
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const Spot& a = corners[i];
            const Spot& b = corners[(i + 1) % corners.size()];
            // Half-open in y, so a corner on the scan line counts once.
            if ((a.y <= y && b.y > y) || (b.y <= y && a.y > y))
                crossings.push_back(a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x));
        }
        // Sorted crossings pair up as entry and exit, filling with the even-odd rule: a square
        // crossed at x 2 and 8 fills pixels 2 to 7 on that row.
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const int endX = std::min(m_width, firstCovered(crossings[i + 1]));
            for (int x = std::max(0, firstCovered(crossings[i])); x < endX; ++x)
                blend(x, row, color, alpha);
        }
    }
}

void OverlayPainter::fillRect(double left, double top, double right, double bottom, Color color, double alpha)
{
    // Covers pixels whose centres lie in [left, right) x [top, bottom), clipped to the frame.
    const int endX = std::min(m_width, firstCovered(right));
    const int endY = std::min(m_height, firstCovered(bottom));
    for (int y = std::max(0, firstCovered(top)); y < endY; ++y) {
        for (int x = std::max(0, firstCovered(left)); x < endX; ++x)
            blend(x, y, color, alpha);
    }
}

void OverlayPainter::blend(int x, int y, Color color, double alpha)
{
    // Four bytes per pixel in blue, green, red, unused order. The fourth byte is never written.
    std::uint8_t* pixel = m_bits + std::ptrdiff_t(y) * m_stride + std::ptrdiff_t(x) * 4;
    // Alpha of 1 or more overwrites the pixel, 0 or less leaves it alone, and anything between
    // mixes linearly.
    if (alpha >= 1) {
        pixel[0] = color.blue;
        pixel[1] = color.green;
        pixel[2] = color.red;
        return;
    }
    if (alpha <= 0)
        return;
    auto mix = [alpha](std::uint8_t under, std::uint8_t over) {
        // Rounded mix: under 0 and over 255 at alpha 0.5 give 127.5, which rounds to 128.
        return std::uint8_t(std::lround(under + (over - under) * alpha));
    };
    pixel[0] = mix(pixel[0], color.blue);
    pixel[1] = mix(pixel[1], color.green);
    pixel[2] = mix(pixel[2], color.red);
}

} // namespace MediaProcess
