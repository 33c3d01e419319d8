#pragma once

#include <QByteArray>
#include <QString>

// Decoding of the compressed commands of the HTTP image road:
// percent-encoding -> Base64 -> comma list of decimal bytes -> zlib stream -> UTF-8 text.
class ZIPUtil
{
public:
    // Both the decoded comma list and the inflated text must stay below this many bytes; a
    // text that would reach it makes the decompression fail (empty result).
    static constexpr int kMaxTextBytes = 2 * 1024 * 1024;

    // The command text, or empty when it cannot be recovered. A stream cut short yields the
    // text inflated so far.
    static QString zdecompress(const QString& text);

    // Inflates a zlib stream into destination. *destinationLength is the capacity on entry and
    // the number of bytes produced on success. Returns 0 on success (including a stream that
    // ends early: what was produced counts), -1 on failure; on failure the bytes produced
    // before it are in destination. Gives the result of offering zlib one input and one output
    // byte per step.
    static int inflateBuffer(const unsigned char* source, unsigned long sourceLength,
                             unsigned char* destination, unsigned long* destinationLength);

    // The single steps of zdecompress, exposed for tests.
    static QByteArray percentDecode(const QByteArray& text);
    static QByteArray base64Decode(const QByteArray& text);
    static QByteArray commaListBytes(const QByteArray& list);
};
