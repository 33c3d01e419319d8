/*
 * Builds an uncompressed BMP file in memory, then writes it in one call. writeBmp checks the
 * arguments and the size, asks rowBytes for the padded row length, and has headers build the
 * 14-byte file header and the 40-byte info header. It then appends the 256-entry palette for 8
 * bits per pixel, followed by the pixel rows exactly as given.
 */
#include "util/BmpWriter.h"

#include <QFile>
#include <QtEndian>
#include <limits>

namespace
{

constexpr quint16 kSignature = 0x4D42; // "BM"
constexpr int kPaletteBitsPerPixel = 8;
constexpr int kMaxBitsPerPixel = 32;

// BMP fields are little-endian whatever the host byte order.
void appendU16(QByteArray* out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out->append(bytes, 2);
}

void appendU32(QByteArray* out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out->append(bytes, 4);
}

QByteArray headers(int width, int height, int bitsPerPixel, quint32 pixelBytes, quint32 paletteBytes)
{
    // Pixels start after both headers and, for 8 bits per pixel, the 1024-byte palette: 54 + 1024
    // = 1078.
    const quint32 pixelOffset = BmpWriter::kHeaderBytes + paletteBytes;
    QByteArray out;
    out.reserve(BmpWriter::kHeaderBytes);
    appendU16(&out, kSignature);
    // Total file size, followed by the reserved field as 0.
    appendU32(&out, pixelOffset + pixelBytes);
    appendU32(&out, 0);
    appendU32(&out, pixelOffset);

    appendU32(&out, BmpWriter::kInfoHeaderBytes);
    appendU32(&out, static_cast<quint32>(width));
    // A positive height means bottom-up rows in the BMP format.
    appendU32(&out, static_cast<quint32>(height));
    appendU16(&out, 1);
    appendU16(&out, static_cast<quint16>(bitsPerPixel));
    // Compression 0 means uncompressed; then the image size, and zero for resolution, colours used
    // and important colours.
    appendU32(&out, 0);
    appendU32(&out, pixelBytes);
    appendU32(&out, 0);
    appendU32(&out, 0);
    appendU32(&out, 0);
    appendU32(&out, 0);
    return out;
}

} // namespace

qint64 BmpWriter::rowBytes(int width, int bitsPerPixel)
{
    // Whole bytes of the row, then rounded up to 4: width 3 at 24 bits is 9 bytes, and (9 + 3) / 4
    // * 4 = 12.
    return (static_cast<qint64>(width) * bitsPerPixel / 8 + 3) / 4 * 4;
}

bool BmpWriter::writeBmp(const QString& filePath, const char* pixels, int width, int height, int bitsPerPixel,
                         const char* palette)
{
    const bool needsPalette = bitsPerPixel == kPaletteBitsPerPixel;
    if (!pixels || width < 0 || height < 0 || bitsPerPixel <= 0 || bitsPerPixel > kMaxBitsPerPixel ||
        (needsPalette && !palette)) {
        return false;
    }
    // The limit keeps the file size, headers and palette included, within a signed 32-bit value,
    // so the size fields and the int cast in append stay in range.
    constexpr qint64 maxDataBytes = std::numeric_limits<qint32>::max() - kHeaderBytes - kPaletteBytes;
    const qint64 row = rowBytes(width, bitsPerPixel);
    // Dividing instead of multiplying keeps the check itself from overflowing; a height of 0 skips
    // it and writes no rows.
    if (height > 0 && row > maxDataBytes / height) {
        return false;
    }
    const qint64 dataBytes = row * height;
    const quint32 paletteBytes = needsPalette ? kPaletteBytes : 0;

    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray content = headers(width, height, bitsPerPixel, static_cast<quint32>(dataBytes), paletteBytes);
    if (needsPalette) {
        content.append(palette, kPaletteBytes);
    }
    content.append(pixels, static_cast<int>(dataBytes));
    // Succeeds only when every byte was written and the flush succeeded.
    return file.write(content) == content.size() && file.flush();
}
