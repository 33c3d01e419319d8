#pragma once

#include <QJsonObject>

namespace OpenVideo
{

// The bounds of file transfers, from the "transfers" object of the library's local configuration,
// read each time a transfer starts; a member that is missing or out of range keeps its default.
struct TransferBounds {
    static constexpr int kDefaultMaxJobsPerWindow = 4;
    // 4 GiB: a recording or a firmware image fits, a server that never stops does not fill the disk.
    static constexpr qint64 kDefaultMaxDownloadBytes = qint64(4) << 30;
    static constexpr int kDefaultStallTimeoutMs = 30000;
    static constexpr int kMinStallTimeoutMs = 10;

    int maxJobsPerWindow = kDefaultMaxJobsPerWindow;
    qint64 maxDownloadBytes = kDefaultMaxDownloadBytes;
    int stallTimeoutMs = kDefaultStallTimeoutMs;

    static TransferBounds fromConfig(const QJsonObject& transfers);
};

} // namespace OpenVideo
