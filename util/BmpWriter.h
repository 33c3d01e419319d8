#pragma once

#include <QString>
#include <QtGlobal>

// Writes an uncompressed Windows BMP file (bottom-up rows, no compression).
class BmpWriter
{
public:
    static constexpr int kFileHeaderBytes = 14;
    static constexpr int kInfoHeaderBytes = 40;
    static constexpr int kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;
    static constexpr int kPaletteBytes = 256 * 4;

    // Row size in bytes: the whole bytes of width * bitsPerPixel bits, padded to a multiple of 4.
    static qint64 rowBytes(int width, int bitsPerPixel);

    // pixels must hold rowBytes(width, bitsPerPixel) * height bytes; palette (8 bits per pixel
    // only) 256 entries of 4 bytes. Returns false without pixels, with a negative size, without the
    // palette that 8 bits per pixel need, or when the file cannot be written completely.
    static bool writeBmp(const QString& filePath, const char* pixels, int width, int height, int bitsPerPixel,
                         const char* palette);
};
