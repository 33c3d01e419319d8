#pragma once

#include <QByteArray>
#include <QString>

// The page's side of the HTTP image road: compresses a command the way a page puts it into URL
// query pieces, and reads the text back out of an answer picture.
class PageCodec
{
public:
    // text -> zlib stream -> comma list of decimal bytes -> Base64 -> percent-encoding.
    static QString encodeCommand(const QString& text);

    // The comma list of decimal byte values of bytes ("120,156,...").
    static QByteArray commaList(const QByteArray& bytes);

    // zlib stream of text (with header and checksum).
    static QByteArray zlibCompress(const QByteArray& text);

    // The text of an answer picture: rows from the bottom up, red, green and blue of each
    // pixel, up to the first 0. Empty (and *ok false) when picture is not a 24-bit BMP that
    // holds its pixel rows.
    static QString decodePicture(const QByteArray& picture, bool* ok = nullptr);
};
