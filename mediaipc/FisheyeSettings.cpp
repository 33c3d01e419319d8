/*
 * Converts fisheye settings to and from Fields under "fisheye"-prefixed keys, and keeps the view
 * within the bounds of the mounting. fromFields reads each member, replaces out-of-range enum
 * numbers with the first enumerator, clamps the lens fractions to 0..1, and ends with clampView so
 * every result it returns is bounded. toFields writes the same keys with the Fields setters, so
 * fromFields reads back equal values.
 */
#include "mediaipc/FisheyeSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace MediaIpc
{

namespace
{

// fmod keeps the sign of its input, so negatives are shifted up: -30 gives 330 and 725 gives 5.
double wrapDegrees(double degrees)
{
    const double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0 ? wrapped + 360.0 : wrapped;
}

template <typename E>
E enumOf(std::int64_t value, E last)
{
    // Any number outside 0..last falls back to the enum's zero value, e.g. fisheyeMount 5 gives
    // Mount::Ceiling.
    return value >= 0 && value <= std::int64_t(last) ? E(value) : E(0);
}

} // namespace

void FisheyeSettings::clampView()
{
    // A non-finite zoom becomes kMinZoom; a finite one is clamped, so 12 gives 8.
    zoom = std::isfinite(zoom) ? std::clamp(zoom, kMinZoom, kMaxZoom) : kMinZoom;
    if (!std::isfinite(pan))
        pan = 0;
    if (!std::isfinite(tilt))
        tilt = 0;
    // Wall mounts bound pan and tilt to ±90 (pan 120 gives 90); ceiling and desk wrap pan around
    // the circle and clamp tilt to 0..90 (tilt -10 gives 0).
    if (mount == Mount::Wall) {
        pan = std::clamp(pan, -kMaxWallAngle, kMaxWallAngle);
        tilt = std::clamp(tilt, -kMaxWallAngle, kMaxWallAngle);
    } else {
        pan = wrapDegrees(pan);
        tilt = std::clamp(tilt, kMinRingTilt, kMaxRingTilt);
    }
}

FisheyeSettings FisheyeSettings::fromFields(const Fields& fields)
{
    FisheyeSettings settings;
    settings.correction = enumOf(fields.integer("fisheyeCorrection"), Correction::OneView);
    settings.mount = enumOf(fields.integer("fisheyeMount"), Mount::Desk);
    settings.layout = enumOf(fields.integer("fisheyeLayout"), Layout::Column);
    settings.pan = fields.real("fisheyePan");
    settings.tilt = fields.real("fisheyeTilt");
    // A missing zoom reads as 1.0, the smallest allowed, rather than 0, which clampView would
    // raise anyway.
    settings.zoom = fields.real("fisheyeZoom", 1.0);
    const auto fraction = [&fields](const char* key) {
        const double value = fields.real(key);
        return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    };
    settings.centreX = fraction("fisheyeCentreX");
    settings.centreY = fraction("fisheyeCentreY");
    settings.radius = fraction("fisheyeRadius");
    // A missing key means smoothing stays on; a present key is true only for "1".
    settings.smooth = !fields.has("fisheyeSmooth") || fields.flag("fisheyeSmooth");
    settings.clampView();
    return settings;
}

bool FisheyeSettings::operator==(const FisheyeSettings& other) const
{
    // Doubles are compared exactly; since fromFields and clampView never leave NaN in pan, tilt or
    // zoom, equal settings compare equal.
    return correction == other.correction && mount == other.mount && layout == other.layout &&
           pan == other.pan && tilt == other.tilt && zoom == other.zoom && centreX == other.centreX &&
           centreY == other.centreY && radius == other.radius && smooth == other.smooth;
}

void FisheyeSettings::toFields(Fields* fields) const
{
    // Enums go as their int values and smooth as "1"/"0" through the bool overload, matching what
    // fromFields expects.
    fields->set("fisheyeCorrection", int(correction))
        .set("fisheyeMount", int(mount))
        .set("fisheyeLayout", int(layout))
        .set("fisheyePan", pan)
        .set("fisheyeTilt", tilt)
        .set("fisheyeZoom", zoom)
        .set("fisheyeCentreX", centreX)
        .set("fisheyeCentreY", centreY)
        .set("fisheyeRadius", radius)
        .set("fisheyeSmooth", smooth);
}

} // namespace MediaIpc
