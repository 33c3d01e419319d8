/*
 * Remaps BGRx fisheye frames through a table of one tap per output pixel. dewarp rebuilds the
 * table when the settings, the source size or stride, or the output size change. It then writes
 * each pixel one of three ways: black, a nearest-pixel copy, or a bilinear blend. build takes the
 * lens circle from the settings or from the current frame. It evaluates FisheyeModel exactly at a
 * coarse grid of nodes. Each grid block is then either filled by interpolating its corners, when
 * that stays close to the exact geometry, or computed pixel by pixel. setTap turns a source
 * position into a byte offset and two 8-bit weights.
 */
#include "mediaprocess/FisheyeDewarper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace MediaProcess
{

namespace
{

constexpr int kBytesPerPixel = 4;
// Bilinear taps read the pixel right and below.
constexpr int kMinSourceSide = 2;

// Fixed point: a horizontal mix of each row, then a vertical mix, each weight out of 256, with
// half the divisor added to round. For example, 0 and 255 with right 128 and below 0: top is
// 32640, the sum is 8355840, and (8355840+32768)/65536 gives 128.
inline std::uint8_t blend(const std::uint8_t* topLeft, int stride, int right, int below, int channel)
{
    const int top =
        topLeft[channel] * (FisheyeDewarper::kWeightOne - right) + topLeft[kBytesPerPixel + channel] * right;
    const std::uint8_t* under = topLeft + stride;
    const int bottom =
        under[channel] * (FisheyeDewarper::kWeightOne - right) + under[kBytesPerPixel + channel] * right;
    const int sum = top * (FisheyeDewarper::kWeightOne - below) + bottom * below;
    return std::uint8_t((sum + FisheyeDewarper::kWeightOne * FisheyeDewarper::kWeightOne / 2) /
                        (FisheyeDewarper::kWeightOne * FisheyeDewarper::kWeightOne));
}

} // namespace

bool FisheyeDewarper::dewarp(const FisheyeSettings& settings, const std::uint8_t* source, int sourceWidth,
                             int sourceHeight, int sourceStride, std::uint8_t* output, int outputWidth,
                             int outputHeight, int outputStride)
{
    // Each stride must hold a whole row of 4-byte pixels.
    if (!source || !output || sourceWidth < kMinSourceSide || sourceHeight < kMinSourceSide ||
        outputWidth <= 0 || outputHeight <= 0 || sourceStride < sourceWidth * kBytesPerPixel ||
        outputStride < outputWidth * kBytesPerPixel)
        return false;
    // The circle is found from the frame given at the rebuild, and later frames reuse it. The
    // output stride is not part of the key, because taps index output by row and column. The
    // source stride is, because tap offsets embed it.
    if (m_table.empty() || settings != m_settings || sourceWidth != m_sourceWidth ||
        sourceHeight != m_sourceHeight || sourceStride != m_sourceStride || outputWidth != m_outputWidth ||
        outputHeight != m_outputHeight) {
        m_settings = settings;
        m_sourceWidth = sourceWidth;
        m_sourceHeight = sourceHeight;
        m_sourceStride = sourceStride;
        m_outputWidth = outputWidth;
        m_outputHeight = outputHeight;
        build(source);
    }
    // The tap pointer walks the table in the same row-major order as the loops.
    const Tap* tap = m_table.data();
    for (int row = 0; row < outputHeight; ++row) {
        std::uint8_t* pixel = output + std::ptrdiff_t(row) * outputStride;
        for (int column = 0; column < outputWidth; ++column, ++tap, pixel += kBytesPerPixel) {
            if (tap->offset < 0) {
                std::memset(pixel, 0, kBytesPerPixel);
                continue;
            }
            const std::uint8_t* from = source + tap->offset;
            if (!m_settings.smooth) {
                // The nearest copy takes all four bytes; the blend below writes 0xff to the
                // fourth.
                std::memcpy(pixel, from, kBytesPerPixel);
                continue;
            }
            pixel[0] = blend(from, sourceStride, tap->right, tap->below, 0);
            pixel[1] = blend(from, sourceStride, tap->right, tap->below, 1);
            pixel[2] = blend(from, sourceStride, tap->right, tap->below, 2);
            pixel[3] = 0xff;
        }
    }
    return true;
}

void FisheyeDewarper::build(const std::uint8_t* source)
{
    ++m_builds;
    m_circle = FisheyeModel::circleOf(m_settings, source, m_sourceWidth, m_sourceHeight, m_sourceStride);
    const FisheyeModel model(m_settings, m_circle);
    // Every tap starts black (offset -1); the fills overwrite only points the model gives inside
    // the source.
    m_table.assign(std::size_t(m_outputWidth) * std::size_t(m_outputHeight), Tap());
    const Grid grid{model, m_outputWidth, m_outputHeight};
    // A one-pixel-wide or one-pixel-tall output has no second node to interpolate towards.
    if (m_outputWidth < 2 || m_outputHeight < 2) {
        fillExactly(grid, 0, 0, m_outputWidth, m_outputHeight);
        return;
    }
    // The lens's geometry is worked out at the nodes of a coarse grid only and interpolated between
    // them: a scan moves the view every tick, and a table per pixel costs tens of milliseconds.
    const auto node = [](int index, int size) { return std::min(index * kGridStep, size - 1); };
    // The -2 keeps the last node strictly right of the one before it, so no block has zero width.
    // For width 20: 3 blocks, nodes at 0, 8, 16 and min(24, 19) = 19.
    const int columns = (m_outputWidth - 2) / kGridStep + 1;
    const int rows = (m_outputHeight - 2) / kGridStep + 1;
    // Nodes are stored row-major, with columns + 1 per row.
    std::vector<GridPoint> nodes(std::size_t(columns + 1) * std::size_t(rows + 1));
    for (int row = 0; row <= rows; ++row) {
        for (int column = 0; column <= columns; ++column)
            nodes[std::size_t(row) * std::size_t(columns + 1) + std::size_t(column)] =
                grid.at(node(column, m_outputWidth), node(row, m_outputHeight));
    }
    for (int row = 0; row < rows; ++row) {
        const int top = node(row, m_outputHeight);
        // The last block takes the last row and column too.
        const int bottom = row + 1 == rows ? m_outputHeight : node(row + 1, m_outputHeight);
        for (int column = 0; column < columns; ++column) {
            const int left = node(column, m_outputWidth);
            // For the last block, the node is the last column itself, so the fill range runs one
            // past it to include that column.
            const int right = column + 1 == columns ? m_outputWidth : node(column + 1, m_outputWidth);
            const GridPoint* upper =
                &nodes[std::size_t(row) * std::size_t(columns + 1) + std::size_t(column)];
            const GridPoint* lower = upper + columns + 1;
            const Block block{left,
                              top,
                              node(column + 1, m_outputWidth),
                              node(row + 1, m_outputHeight),
                              {upper[0], upper[1], lower[0], lower[1]}};
            // Interpolated where it stays within kGridTolerance at the checked points; otherwise
            // computed exactly for every pixel.
            if (smoothInside(grid, block))
                fillInterpolated(block, right, bottom);
            else
                fillExactly(grid, left, top, right, bottom);
        }
    }
}

FisheyeDewarper::GridPoint FisheyeDewarper::Grid::at(int column, int row) const
{
    GridPoint point;
    // Sampled at the pixel's centre.
    point.valid = model.sourcePoint(column + 0.5, row + 0.5, width, height, &point.x, &point.y);
    return point;
}

FisheyeDewarper::GridPoint FisheyeDewarper::Block::interpolated(double column, double row) const
{
    // across and down run from 0 at the left and top corner nodes to 1 at the right and bottom
    // ones.
    const double across = (column - left) / double(right - left);
    const double down = (row - top) / double(bottom - top);
    const auto mix = [across, down](double topLeft, double topRight, double bottomLeft, double bottomRight) {
        return (topLeft * (1 - across) + topRight * across) * (1 - down) +
               (bottomLeft * (1 - across) + bottomRight * across) * down;
    };
    GridPoint point;
    point.valid = true;
    point.x = mix(corners[0].x, corners[1].x, corners[2].x, corners[3].x);
    point.y = mix(corners[0].y, corners[1].y, corners[2].y, corners[3].y);
    return point;
}

bool FisheyeDewarper::smoothInside(const Grid& grid, const Block& block)
{
    for (const GridPoint& corner : block.corners) {
        if (!corner.valid)
            return false;
    }
    // A block across the lens's rim or between two views bends away from the straight mix of its
    // corners: checked at its centre and at the middle of its top and left sides.
    const int middleColumn = (block.left + block.right) / 2;
    const int middleRow = (block.top + block.bottom) / 2;
    // Three points inside the block are checked: the centre, the middle of the top side and the
    // middle of the left side.
    const int checks[][2] = {{middleColumn, middleRow}, {middleColumn, block.top}, {block.left, middleRow}};
    for (const auto& check : checks) {
        const GridPoint exact = grid.at(check[0], check[1]);
        const GridPoint mixed = block.interpolated(check[0], check[1]);
        // A check point outside the lens also rejects the block, since interpolation would give it
        // a source point.
        if (!exact.valid || std::abs(exact.x - mixed.x) > kGridTolerance ||
            std::abs(exact.y - mixed.y) > kGridTolerance)
            return false;
    }
    return true;
}

void FisheyeDewarper::fillInterpolated(const Block& block, int right, int bottom)
{
    // Along a row the mix is linear: a step per pixel from the row's left end.
    const double width = block.right - block.left;
    // Bilinear in column and row, so linear along a row: two interpolations per row and a constant
    // step between them.
    for (int row = block.top; row < bottom; ++row) {
        Tap* tap = m_table.data() + std::size_t(row) * std::size_t(m_outputWidth) + std::size_t(block.left);
        const GridPoint start = block.interpolated(block.left, row);
        const GridPoint end = block.interpolated(block.right, row);
        const double stepX = (end.x - start.x) / width;
        const double stepY = (end.y - start.y) / width;
        for (int column = block.left; column < right; ++column, ++tap) {
            const int offset = column - block.left;
            setTap(tap, start.x + stepX * offset, start.y + stepY * offset);
        }
    }
}

void FisheyeDewarper::fillExactly(const Grid& grid, int left, int top, int right, int bottom)
{
    for (int row = top; row < bottom; ++row) {
        Tap* tap = m_table.data() + std::size_t(row) * std::size_t(m_outputWidth) + std::size_t(left);
        for (int column = left; column < right; ++column, ++tap) {
            // Points outside the lens are skipped and keep their black tap.
            const GridPoint point = grid.at(column, row);
            if (point.valid)
                setTap(tap, point.x, point.y);
        }
    }
}

void FisheyeDewarper::setTap(Tap* tap, double x, double y) const
{
    // Pixel centres sit at half coordinates.
    x -= 0.5;
    y -= 0.5;
    // Points more than half a pixel outside the source are left black.
    if (x < -0.5 || y < -0.5 || x > m_sourceWidth - 0.5 || y > m_sourceHeight - 0.5)
        return;
    if (!m_settings.smooth) {
        // Nearest source pixel by rounding, clamped into the picture.
        const int left = std::clamp(int(std::lround(x)), 0, m_sourceWidth - 1);
        const int top = std::clamp(int(std::lround(y)), 0, m_sourceHeight - 1);
        tap->offset = std::int32_t(top * m_sourceStride + left * kBytesPerPixel);
        return;
    }
    // The pixel right and below stay inside the picture.
    const double clampedX = std::clamp(x, 0.0, m_sourceWidth - 1.0);
    const double clampedY = std::clamp(y, 0.0, m_sourceHeight - 1.0);
    // left is at most width - 2 so the pixel to the right exists. At the last column, left is
    // width - 2 and the weight would be 256, which is clamped to 255. For x = 3.3, left is 3 and
    // the weight is int(0.3*256) = 76.
    const int left = std::min(int(clampedX), m_sourceWidth - 2);
    const int top = std::min(int(clampedY), m_sourceHeight - 2);
    tap->offset = std::int32_t(top * m_sourceStride + left * kBytesPerPixel);
    tap->right = std::uint8_t(std::clamp(int((clampedX - left) * kWeightOne), 0, kWeightOne - 1));
    tap->below = std::uint8_t(std::clamp(int((clampedY - top) * kWeightOne), 0, kWeightOne - 1));
}

} // namespace MediaProcess
