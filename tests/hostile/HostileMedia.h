#pragma once

#include <QString>

// Hostile files a page may name, made once with GStreamer and kept in a folder between runs: the
// 8192x8192 stream takes seconds to encode.
class HostileMedia
{
public:
    static constexpr int kHugeSide = 8192;
    static constexpr int kHugePictures = 2;
    // How much of the MP4 is kept, and how often the Matroska file is overwritten.
    static constexpr int kTruncatedPercent = 55;
    static constexpr int kCorruptEveryBytes = 4096;
    static constexpr int kCorruptRunBytes = 96;
    static constexpr int kIntactHeadBytes = 1024;

    explicit HostileMedia(const QString& folder);

    // Makes whatever file is missing; false with the reason.
    bool prepare(QString* error);
    QString truncatedMp4() const;
    QString corruptMatroska() const;
    QString hugeH264() const;

private:
    bool makeOnce(const QString& path, const QString& pipeline, QString* error) const;
    static bool truncate(const QString& from, const QString& to, QString* error);
    static bool corrupt(const QString& from, const QString& to, QString* error);

    QString m_folder;
};
