#pragma once

#include <QJsonObject>
#include <QString>

namespace OpenVideo
{

// The bounds of the media processes, from the "mediaProcess" object of the library's local
// configuration; a member that is missing or out of range keeps its default.
struct MediaBounds {
    // 3840 x 2160.
    static constexpr qint64 kDefaultMaxPixels = 8294400;
    static constexpr int kDefaultMaxCellsPlaying = 16;
    static constexpr int kDefaultMaxMemoryMB = 1024;
    static constexpr int kDefaultHeartbeatMs = 1000;
    static constexpr int kMinHeartbeatMs = 10;

    qint64 maxPixels = kDefaultMaxPixels;
    int maxCellsPlaying = kDefaultMaxCellsPlaying;
    int maxMemoryMB = kDefaultMaxMemoryMB;
    int heartbeatMs = kDefaultHeartbeatMs;

    static MediaBounds fromConfig(const QJsonObject& mediaProcess);
};

} // namespace OpenVideo
