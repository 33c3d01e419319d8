/*
 * Reads the media process bounds from JSON, passing each member through one check that falls back
 * to its default, then caps the results that must fit in int.
 */
#include "videolib/MediaBounds.h"

namespace OpenVideo
{

namespace
{

qint64 positive(const QJsonObject& object, const QString& key, qint64 fallback, qint64 least = 1)
{
    const QJsonValue value = object.value(key);
    // Non-numbers, values below least and values above 1e15 give the fallback; fractions are
    // truncated, so 2.9 becomes 2.
    if (!value.isDouble() || value.toDouble() < double(least) || value.toDouble() > 1e15)
        return fallback;
    return qint64(value.toDouble());
}

} // namespace

MediaBounds MediaBounds::fromConfig(const QJsonObject& mediaProcess)
{
    MediaBounds bounds;
    bounds.maxPixels = positive(mediaProcess, QStringLiteral("maxPixels"), kDefaultMaxPixels);
    bounds.maxCellsPlaying = int(qMin<qint64>(
        positive(mediaProcess, QStringLiteral("maxCellsPlaying"), kDefaultMaxCellsPlaying), 1 << 16));
    bounds.maxMemoryMB = int(
        qMin<qint64>(positive(mediaProcess, QStringLiteral("maxMemoryMB"), kDefaultMaxMemoryMB), 1 << 24));
    // heartbeatMs needs at least kMinHeartbeatMs and is capped at one hour.
    bounds.heartbeatMs = int(qMin<qint64>(
        positive(mediaProcess, QStringLiteral("heartbeatMs"), kDefaultHeartbeatMs, kMinHeartbeatMs),
        3600000));
    return bounds;
}

} // namespace OpenVideo
