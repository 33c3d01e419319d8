#include "mediaipc/FisheyeSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace MediaIpc
{

namespace
{

double wrapDegrees(double degrees)
{
    const double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0 ? wrapped + 360.0 : wrapped;
}

template <typename E>
E enumOf(std::int64_t value, E last)
{
    return value >= 0 && value <= std::int64_t(last) ? E(value) : E(0);
}

} // namespace

void FisheyeSettings::clampView()
{
    zoom = std::isfinite(zoom) ? std::clamp(zoom, kMinZoom, kMaxZoom) : kMinZoom;
    if (!std::isfinite(pan))
        pan = 0;
    if (!std::isfinite(tilt))
        tilt = 0;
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
    settings.correction = enumOf(fields.integer("correction"), Correction::OneView);
    settings.mount = enumOf(fields.integer("mount"), Mount::Desk);
    settings.layout = enumOf(fields.integer("layout"), Layout::Column);
    settings.pan = fields.real("pan");
    settings.tilt = fields.real("tilt");
    settings.zoom = fields.real("zoom", 1.0);
    const auto fraction = [&fields](const char* key) {
        const double value = fields.real(key);
        return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    };
    settings.centreX = fraction("centreX");
    settings.centreY = fraction("centreY");
    settings.radius = fraction("radius");
    settings.smooth = !fields.has("smooth") || fields.flag("smooth");
    settings.clampView();
    return settings;
}

bool FisheyeSettings::operator==(const FisheyeSettings& other) const
{
    return correction == other.correction && mount == other.mount && layout == other.layout &&
           pan == other.pan && tilt == other.tilt && zoom == other.zoom && centreX == other.centreX &&
           centreY == other.centreY && radius == other.radius && smooth == other.smooth;
}

void FisheyeSettings::toFields(Fields* fields) const
{
    fields->set("correction", int(correction))
        .set("mount", int(mount))
        .set("layout", int(layout))
        .set("pan", pan)
        .set("tilt", tilt)
        .set("zoom", zoom)
        .set("centreX", centreX)
        .set("centreY", centreY)
        .set("radius", radius)
        .set("smooth", smooth);
}

} // namespace MediaIpc
