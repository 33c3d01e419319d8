#pragma once

#include "mediaipc/Fields.h"

namespace MediaIpc
{

// How a fisheye cell is shown: a Fisheye message's members, which Play and View carry too (hence
// their prefix: "fisheyeZoom" beside a View's own "zoom").
struct FisheyeSettings {
    enum class Correction { Original = 0, Panorama180 = 1, Panorama360 = 2, FourViews = 3, OneView = 4 };
    enum class Mount { Ceiling = 0, Wall = 1, Desk = 2 };
    // How the four views share the picture.
    enum class Layout { Grid = 0, Row = 1, Column = 2 };

    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 8.0;
    // Ceiling and desk: tilt is the angle away from the lens's axis.
    static constexpr double kMinRingTilt = 0.0;
    static constexpr double kMaxRingTilt = 90.0;
    // Wall: pan and tilt are angles from straight ahead.
    static constexpr double kMaxWallAngle = 90.0;

    Correction correction = Correction::Original;
    Mount mount = Mount::Ceiling;
    Layout layout = Layout::Grid;
    double pan = 0;  // degrees
    double tilt = 0; // degrees
    double zoom = 1;
    // The lens circle in fractions of the picture's width (x, radius) and height (y); a radius of 0
    // finds the circle in the picture.
    double centreX = 0;
    double centreY = 0;
    double radius = 0;
    bool smooth = true; // bilinear, else nearest

    bool dewarps() const { return correction != Correction::Original; }
    // Pan, tilt and zoom brought within the bounds of the mounting.
    void clampView();
    // Absent or unknown numbers give the plain picture, ceiling, grid; the view is bounded.
    static FisheyeSettings fromFields(const Fields& fields);
    void toFields(Fields* fields) const;
    bool operator==(const FisheyeSettings& other) const;
    bool operator!=(const FisheyeSettings& other) const { return !(*this == other); }
};

} // namespace MediaIpc
