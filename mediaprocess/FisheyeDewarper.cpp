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
    if (!source || !output || sourceWidth < kMinSourceSide || sourceHeight < kMinSourceSide ||
        outputWidth <= 0 || outputHeight <= 0 || sourceStride < sourceWidth * kBytesPerPixel ||
        outputStride < outputWidth * kBytesPerPixel)
        return false;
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
    m_table.assign(std::size_t(m_outputWidth) * std::size_t(m_outputHeight), Tap());
    Tap* tap = m_table.data();
    for (int row = 0; row < m_outputHeight; ++row) {
        for (int column = 0; column < m_outputWidth; ++column, ++tap) {
            double x = 0;
            double y = 0;
            if (!model.sourcePoint(column + 0.5, row + 0.5, m_outputWidth, m_outputHeight, &x, &y))
                continue;
            // Pixel centres sit at half coordinates.
            x -= 0.5;
            y -= 0.5;
            if (x < -0.5 || y < -0.5 || x > m_sourceWidth - 0.5 || y > m_sourceHeight - 0.5)
                continue;
            if (!m_settings.smooth) {
                const int left = std::clamp(int(std::lround(x)), 0, m_sourceWidth - 1);
                const int top = std::clamp(int(std::lround(y)), 0, m_sourceHeight - 1);
                tap->offset = std::int32_t(top * m_sourceStride + left * kBytesPerPixel);
                continue;
            }
            // The pixel right and below stay inside the picture.
            const double clampedX = std::clamp(x, 0.0, m_sourceWidth - 1.0);
            const double clampedY = std::clamp(y, 0.0, m_sourceHeight - 1.0);
            const int left = std::min(int(clampedX), m_sourceWidth - 2);
            const int top = std::min(int(clampedY), m_sourceHeight - 2);
            tap->offset = std::int32_t(top * m_sourceStride + left * kBytesPerPixel);
            tap->right = std::uint8_t(std::clamp(int((clampedX - left) * kWeightOne), 0, kWeightOne - 1));
            tap->below = std::uint8_t(std::clamp(int((clampedY - top) * kWeightOne), 0, kWeightOne - 1));
        }
    }
}

} // namespace MediaProcess
