#pragma once

#include <QByteArray>
#include <QString>

// The answer picture of the HTTP image road: a text carried in the pixels of a 4 pixel wide,
// 24-bit BMP, three characters per pixel (red, green, blue), the first row at the bottom.
class ImageUtil
{
public:
    static constexpr int kPictureWidth = 4;
    static constexpr int kBytesPerPixel = 3;
    static constexpr int kCharactersPerRow = kPictureWidth * kBytesPerPixel;

    // The picture of text (NUL-terminated), written to and read back from the carrier file;
    // empty for a null text or when the carrier file cannot be written or read. Safe to call
    // from several threads: one carrier use at a time.
    static QByteArray getImgData(const char* text);

    // The carrier file: "res.bmp" in USERPROFILE, else HOME, else the temporary folder.
    static QString carrierFilePath();
};
