#pragma once

#include "mediaipc/Fields.h"

#include <cstdint>

namespace MediaProcess
{

// How a fisheye cell is shown: a Fisheye message's members.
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
    static FisheyeSettings fromFields(const MediaIpc::Fields& fields);
    bool operator==(const FisheyeSettings& other) const;
    bool operator!=(const FisheyeSettings& other) const { return !(*this == other); }
};

// The lens circle in source pixels.
struct FisheyeCircle {
    double x = 0;
    double y = 0;
    double radius = 0;
};

// The geometry of an equidistant fisheye lens (a ray's distance from the circle's centre grows in
// proportion to its angle from the lens's axis; the circle's rim is 90 degrees) and of the flat views
// made from it. Picture coordinates: x right, y down; the lens looks along +z.
class FisheyeModel
{
public:
    static constexpr double kFieldOfViewDegrees = 180.0;
    // A PTZ view's field of view at zoom 1.
    static constexpr double kViewFieldDegrees = 90.0;
    // Pixels at most this bright around the circle are the lens's dark surround.
    static constexpr int kSurroundLuma = 24;

    FisheyeModel(const FisheyeSettings& settings, const FisheyeCircle& circle);

    // The source point that the output pixel (x, y) of an output of width x height shows; false where
    // it shows nothing (outside the lens).
    bool sourcePoint(double x, double y, int width, int height, double* sourceX, double* sourceY) const;
    // The source point of a ray in the lens's frame; false for a ray behind the lens.
    bool project(double rayX, double rayY, double rayZ, double* sourceX, double* sourceY) const;

    // The circle given in the settings, or found in a BGRx picture: the bounds of what is brighter
    // than the surround; the picture's inscribed circle when nothing is.
    static FisheyeCircle circleOf(const FisheyeSettings& settings, const std::uint8_t* bgrx, int width,
                                  int height, int stride);

private:
    bool viewPoint(double x, double y, int width, int height, double pan, double tilt, double* sourceX,
                   double* sourceY) const;
    bool panoramaPoint(double x, double y, int width, int height, double* sourceX, double* sourceY) const;
    bool ringPoint(double azimuthDegrees, double polarDegrees, double* sourceX, double* sourceY) const;

    FisheyeSettings m_settings;
    FisheyeCircle m_circle;
};

} // namespace MediaProcess
