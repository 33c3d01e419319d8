#pragma once

#include <QtGlobal>

#include <cstring>
#include <functional>

// A 32-bit time stamp drawn into a picture's luma plane as a row of black and white blocks at the
// top left, and read back from anything that shows the picture.
namespace ClockCode
{

constexpr int kBits = 32;
constexpr int kBlock = 16;
constexpr quint8 kWhite = 235;
constexpr quint8 kBlack = 16;

inline void write(quint32 stamp, quint8* luma, int stride, int width, int height)
{
    if (width < kBits * kBlock || height < kBlock)
        return;
    for (int bit = 0; bit < kBits; ++bit) {
        const quint8 value = (stamp >> (kBits - 1 - bit)) & 1U ? kWhite : kBlack;
        for (int row = 0; row < kBlock; ++row)
            std::memset(luma + row * stride + bit * kBlock, value, kBlock);
    }
}

// isWhite(x, y) answers for a point of the picture in its own pixel coordinates.
inline quint32 read(const std::function<bool(int, int)>& isWhite)
{
    quint32 stamp = 0;
    for (int bit = 0; bit < kBits; ++bit)
        stamp = (stamp << 1U) | (isWhite(bit * kBlock + kBlock / 2, kBlock / 2) ? 1U : 0U);
    return stamp;
}

} // namespace ClockCode
