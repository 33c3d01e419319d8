/*
 * Maps output pixels to source points of an equidistant fisheye lens. The constructor precomputes
 * the view field's half-angle tangent and the sines and cosines of each view's pan and tilt.
 * sourcePoint dispatches on the correction to panoramaPoint or viewPoint. Flat views turn an
 * output pixel into a ray in the lens frame and call project. There, the distance from the
 * circle's centre grows linearly with the angle from +z, up to the rim at 90 degrees. circleOf
 * supplies the circle from the settings or from the bright bounds of a frame.
 */
#include "mediaprocess/FisheyeModel.h"

#include <algorithm>
#include <cmath>

namespace MediaProcess
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Half the lens's field of view: the angle at the circle's rim.
constexpr double kRimDegrees = FisheyeModel::kFieldOfViewDegrees / 2;
// The four views' spread, for a wall: left and right of the pan, above and below the tilt.
constexpr double kWallViewPanSpread = 45.0;
constexpr double kWallViewTiltSpread = 20.0;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// A part of the output: one of the four views.
struct Part {
    int index = 0;
    double x = 0, y = 0;
    int width = 0, height = 0;
};

Part partOf(FisheyeSettings::Layout layout, double x, double y, int width, int height)
{
    // Row is 4 columns by 1 row, Grid is 2 by 2, and any other layout 1 column by 4 rows.
    const int columns = layout == FisheyeSettings::Layout::Row    ? 4
                        : layout == FisheyeSettings::Layout::Grid ? 2
                                                                  : 1;
    const int rows = 4 / columns;
    const int column = std::clamp(int(x * columns / width), 0, columns - 1);
    const int row = std::clamp(int(y * rows / height), 0, rows - 1);
    // Integer splits let part sizes differ by one pixel: a Row of width 10 has lefts 0, 2, 5, 7
    // and widths 2, 3, 2, 3.
    const int left = column * width / columns;
    const int top = row * height / rows;
    Part part;
    // Views are numbered row-major.
    part.index = row * columns + column;
    part.x = x - left;
    part.y = y - top;
    part.width = (column + 1) * width / columns - left;
    part.height = (row + 1) * height / rows - top;
    return part;
}

} // namespace

FisheyeModel::FisheyeModel(const FisheyeSettings& settings, const FisheyeCircle& circle)
    : m_settings(settings)
    , m_circle(circle)
{
    m_settings.clampView();
    // Zoom narrows the field: zoom 2 gives a 45-degree view.
    m_tanHalfField = std::tan(radians(kViewFieldDegrees / m_settings.zoom) / 2);
    // The turn for OneView; entries 1 to 3 keep the identity turn unless four views overwrite them
    // below.
    m_turns[0] = turnOf(m_settings.pan, m_settings.tilt);
    if (m_settings.correction != FisheyeSettings::Correction::FourViews)
        return;
    // On a wall, views 0 to 3 sit at pan -45/+45 and tilt +20 (0, 1) or -20 (2, 3). Otherwise they
    // sit 90 degrees apart in pan at one tilt.
    for (int view = 0; view < kViews; ++view) {
        if (m_settings.mount == FisheyeSettings::Mount::Wall)
            m_turns[view] =
                turnOf(m_settings.pan + (view % 2 == 0 ? -kWallViewPanSpread : kWallViewPanSpread),
                       m_settings.tilt + (view < 2 ? kWallViewTiltSpread : -kWallViewTiltSpread));
        else
            m_turns[view] = turnOf(m_settings.pan + 90.0 * view, m_settings.tilt);
    }
}

FisheyeModel::ViewTurn FisheyeModel::turnOf(double pan, double tilt)
{
    ViewTurn turn;
    turn.cosPan = std::cos(radians(pan));
    turn.sinPan = std::sin(radians(pan));
    turn.cosTilt = std::cos(radians(tilt));
    turn.sinTilt = std::sin(radians(tilt));
    return turn;
}

bool FisheyeModel::sourcePoint(double x, double y, int width, int height, double* sourceX,
                               double* sourceY) const
{
    switch (m_settings.correction) {
    // No output pixel maps to the source.
    case FisheyeSettings::Correction::Original:
        return false;
    case FisheyeSettings::Correction::Panorama180:
    case FisheyeSettings::Correction::Panorama360:
        return panoramaPoint(x, y, width, height, sourceX, sourceY);
    case FisheyeSettings::Correction::OneView:
        return viewPoint(x, y, width, height, m_turns[0], sourceX, sourceY);
    case FisheyeSettings::Correction::FourViews:
        break;
    }
    const Part part = partOf(m_settings.layout, x, y, width, height);
    return viewPoint(part.x, part.y, part.width, part.height, m_turns[part.index], sourceX, sourceY);
}

bool FisheyeModel::viewPoint(double x, double y, int width, int height, const ViewTurn& turn, double* sourceX,
                             double* sourceY) const
{
    // Focal length in output pixels, so half the width subtends half the view field: width 640 at
    // zoom 1 gives tan 45 = 1 and focal 320.
    const double focal = (width / 2.0) / m_tanHalfField;
    double viewX = x - width / 2.0;
    double viewY = y - height / 2.0;
    const double viewZ = focal;
    // Looking up from a desk, the view turns over so that the sky stays above.
    if (m_settings.mount == FisheyeSettings::Mount::Desk) {
        viewX = -viewX;
        viewY = -viewY;
    }
    // Tilt turns the view's axis from +z towards -y (up in the picture) about the x axis.
    const double tiltedY = viewY * turn.cosTilt - viewZ * turn.sinTilt;
    const double tiltedZ = viewY * turn.sinTilt + viewZ * turn.cosTilt;
    if (m_settings.mount == FisheyeSettings::Mount::Wall) {
        // Pan about the vertical axis, positive to the right.
        return project(viewX * turn.cosPan + tiltedZ * turn.sinPan, tiltedY,
                       -viewX * turn.sinPan + tiltedZ * turn.cosPan, sourceX, sourceY);
    }
    // Pan about the lens's axis.
    return project(viewX * turn.cosPan - tiltedY * turn.sinPan, viewX * turn.sinPan + tiltedY * turn.cosPan,
                   tiltedZ, sourceX, sourceY);
}

bool FisheyeModel::panoramaPoint(double x, double y, int width, int height, double* sourceX,
                                 double* sourceY) const
{
    if (m_settings.mount == FisheyeSettings::Mount::Wall) {
        // A cylinder around the vertical axis: 180 degrees across, straight verticals.
        const double across = radians(m_settings.pan + (x / width - 0.5) * kFieldOfViewDegrees);
        // The ray lies on a unit cylinder: x from 0 to width spans pan-90 to pan+90 degrees,
        // pi/width radians per pixel, and rise uses the same scale so pixels stay square at the
        // centre line.
        const double rise = (y - height / 2.0) * kPi / width;
        return project(std::sin(across), rise, std::cos(across), sourceX, sourceY);
    }
    // The ring unrolled: the horizon along one edge, angles towards the lens's axis across the strip.
    // Panorama 180 stacks the ring's two halves.
    const bool halves = m_settings.correction == FisheyeSettings::Correction::Panorama180;
    const int stripHeight = halves ? std::max(1, height / 2) : height;
    // In the halves layout, the bottom strip is the ring's second half: its along is shifted by
    // 180 degrees.
    const int strip = halves && y >= stripHeight ? 1 : 0;
    const double stripY = y - strip * stripHeight;
    const double span = halves ? 180.0 : 360.0;
    // The polar range the strip covers, so a strip pixel spans as many degrees as one along it,
    // capped at the rim. Width 1440 with a 360-pixel strip over 360 degrees gives 90; width 2880
    // gives 45, the outer half of the ring only.
    const double depth = std::min(kRimDegrees, span * stripHeight / width);
    const bool desk = m_settings.mount == FisheyeSettings::Mount::Desk;
    const double along = (x / width - 0.5) * span + strip * 180.0;
    const double azimuth = m_settings.pan - 90.0 + (desk ? -along : along);
    // 0 at the rim edge: the top for a ceiling, the bottom for a desk, where azimuth also runs the
    // other way.
    const double fromEdge = (desk ? stripHeight - stripY : stripY) / stripHeight;
    return ringPoint(azimuth, kRimDegrees - fromEdge * depth, sourceX, sourceY);
}

bool FisheyeModel::ringPoint(double azimuthDegrees, double polarDegrees, double* sourceX,
                             double* sourceY) const
{
    // Equidistant: the radius scales linearly with the polar angle.
    const double distance = m_circle.radius * polarDegrees / kRimDegrees;
    *sourceX = m_circle.x + distance * std::cos(radians(azimuthDegrees));
    *sourceY = m_circle.y + distance * std::sin(radians(azimuthDegrees));
    return true;
}

bool FisheyeModel::project(double rayX, double rayY, double rayZ, double* sourceX, double* sourceY) const
{
    const double sideways = std::hypot(rayX, rayY);
    const double polar = std::atan2(sideways, rayZ);
    // atan2 gives 0 to 180 degrees; past the rim, plus a little for rounding, the ray lies outside
    // the lens.
    if (polar > radians(kRimDegrees) + 1e-9)
        return false;
    const double distance = m_circle.radius * polar / radians(kRimDegrees);
    *sourceX = m_circle.x + (sideways > 0 ? distance * rayX / sideways : 0);
    *sourceY = m_circle.y + (sideways > 0 ? distance * rayY / sideways : 0);
    return true;
}

FisheyeCircle FisheyeModel::circleOf(const FisheyeSettings& settings, const std::uint8_t* bgrx, int width,
                                     int height, int stride)
{
    FisheyeCircle circle;
    if (settings.radius > 0) {
        // Fractions of the picture; the radius is scaled by the width alone: 0.25 on a 1920-wide
        // picture is 480 pixels.
        circle.x = settings.centreX * width;
        circle.y = settings.centreY * height;
        circle.radius = settings.radius * width;
        return circle;
    }
    int left = width;
    int right = -1;
    int top = height;
    int bottom = -1;
    // A null picture skips the scan and falls to the inscribed circle.
    for (int row = 0; bgrx && row < height; ++row) {
        const std::uint8_t* pixel = bgrx + std::ptrdiff_t(row) * stride;
        for (int column = 0; column < width; ++column, pixel += 4) {
            // Rec. 601 luma, in integers.
            const int luma = (29 * pixel[0] + 150 * pixel[1] + 77 * pixel[2]) >> 8;
            if (luma <= kSurroundLuma)
                continue;
            left = std::min(left, column);
            right = std::max(right, column);
            top = std::min(top, row);
            bottom = std::max(bottom, row);
        }
    }
    if (right < left || bottom < top) {
        circle.x = width / 2.0;
        circle.y = height / 2.0;
        circle.radius = std::min(width, height) / 2.0;
        return circle;
    }
    // The bounds are inclusive, hence the +1: columns 100 to 899 give centre x 500 and an extent
    // of 800.
    circle.x = (left + right + 1) / 2.0;
    circle.y = (top + bottom + 1) / 2.0;
    // The larger extent, so a circle cut off by the picture's top and bottom keeps its full-width
    // radius.
    circle.radius = std::max(right + 1 - left, bottom + 1 - top) / 2.0;
    return circle;
}

} // namespace MediaProcess
