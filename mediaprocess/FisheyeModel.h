#pragma once

#include "mediaipc/FisheyeSettings.h"

#include <cstdint>

namespace MediaProcess
{

using MediaIpc::FisheyeSettings;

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
    // A PTZ view's turn, worked out once: the table asks for every pixel.
    struct ViewTurn {
        double cosPan = 1, sinPan = 0, cosTilt = 1, sinTilt = 0;
    };
    static constexpr int kViews = 4;

    static ViewTurn turnOf(double pan, double tilt);
    bool viewPoint(double x, double y, int width, int height, const ViewTurn& turn, double* sourceX,
                   double* sourceY) const;
    bool panoramaPoint(double x, double y, int width, int height, double* sourceX, double* sourceY) const;
    bool ringPoint(double azimuthDegrees, double polarDegrees, double* sourceX, double* sourceY) const;

    FisheyeSettings m_settings;
    FisheyeCircle m_circle;
    double m_tanHalfField = 1;
    // The one view's turn, or the four views'.
    ViewTurn m_turns[kViews];
};

} // namespace MediaProcess
