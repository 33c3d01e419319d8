/*
 * Builds the transfer bounds from the configuration's "transfers" object. Each member is checked
 * against its own range, and a value of the wrong type or out of range falls back to the default
 * rather than being clamped.
 */
#include "videolib/TransferBounds.h"

namespace OpenVideo
{

namespace
{

// 2^50 bytes keeps every accepted size well inside the range a double holds exactly.
constexpr qint64 kLargest = qint64(1) << 50;

// Returns fallback unless the value is a JSON number within [least, most], so the string "8" is
// refused too. A fractional number is cut by the cast: 2.9 jobs becomes 2.
qint64 atLeast(const QJsonObject& object, const QString& key, qint64 fallback, qint64 least, qint64 most)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || value.toDouble() < double(least) || value.toDouble() > double(most))
        return fallback;
    return qint64(value.toDouble());
}

} // namespace

TransferBounds TransferBounds::fromConfig(const QJsonObject& transfers)
{
    constexpr int kMostJobs = 1024;
    constexpr int kLongestStallMs = 3600000;
    TransferBounds bounds;
    bounds.maxJobsPerWindow =
        int(atLeast(transfers, QStringLiteral("maxJobsPerWindow"), kDefaultMaxJobsPerWindow, 1, kMostJobs));
    bounds.maxDownloadBytes =
        atLeast(transfers, QStringLiteral("maxDownloadBytes"), kDefaultMaxDownloadBytes, 1, kLargest);
    bounds.stallTimeoutMs = int(atLeast(transfers, QStringLiteral("stallTimeoutMs"), kDefaultStallTimeoutMs,
                                        kMinStallTimeoutMs, kLongestStallMs));
    return bounds;
}

} // namespace OpenVideo
