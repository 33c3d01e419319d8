#pragma once

#include "mediaprocess/FisheyeModel.h"

#include <cstdint>
#include <vector>

namespace MediaProcess
{

// Turns BGRx fisheye pictures into the flat views of FisheyeSettings: a remap through a table of
// source positions per output pixel, rebuilt only when the settings or a size change. Where the
// output shows nothing of the lens it is black. Not thread-safe: one streaming thread uses it.
class FisheyeDewarper
{
public:
    // Bilinear weights in 1/kWeightOne.
    static constexpr int kWeightOne = 256;
    // The table's geometry is exact every kGridStep output pixels and interpolated between, where
    // the interpolation stays within kGridTolerance source pixels of the exact point.
    static constexpr int kGridStep = 8;
    static constexpr double kGridTolerance = 0.25;

    // False (nothing written) for a source under 2x2, an empty output or strides shorter than a row.
    bool dewarp(const FisheyeSettings& settings, const std::uint8_t* source, int sourceWidth,
                int sourceHeight, int sourceStride, std::uint8_t* output, int outputWidth, int outputHeight,
                int outputStride);
    // How often the table was built, so that callers see it kept.
    int tableBuilds() const { return m_builds; }
    FisheyeCircle circle() const { return m_circle; }

private:
    // One output pixel: the byte offset of its top-left source pixel (-1: black) and the bilinear
    // weights of the pixels right and below.
    struct Tap {
        std::int32_t offset = -1;
        std::uint8_t right = 0;
        std::uint8_t below = 0;
    };

    // Where an output pixel looks in the source; valid false where it shows nothing.
    struct GridPoint {
        double x = 0;
        double y = 0;
        bool valid = false;
    };
    struct Grid {
        const FisheyeModel& model;
        int width;
        int height;
        GridPoint at(int column, int row) const;
    };
    // A block of the grid: its corner nodes' columns and rows, and their points (top left, top
    // right, bottom left, bottom right).
    struct Block {
        int left;
        int top;
        int right;
        int bottom;
        GridPoint corners[4];
        GridPoint interpolated(double column, double row) const;
    };

    void build(const std::uint8_t* source);
    static bool smoothInside(const Grid& grid, const Block& block);
    // The taps of the pixels from left/top up to (not including) right/bottom.
    void fillInterpolated(const Block& block, int right, int bottom);
    void fillExactly(const Grid& grid, int left, int top, int right, int bottom);
    void setTap(Tap* tap, double x, double y) const;

    FisheyeSettings m_settings;
    FisheyeCircle m_circle;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_sourceStride = 0;
    int m_outputWidth = 0;
    int m_outputHeight = 0;
    int m_builds = 0;
    std::vector<Tap> m_table;
};

} // namespace MediaProcess
