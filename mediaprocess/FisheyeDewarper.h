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

    void build(const std::uint8_t* source);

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
