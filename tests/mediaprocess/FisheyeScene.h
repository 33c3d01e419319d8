#pragma once

#include <array>
#include <cstdint>
#include <vector>

// A known world seen through an equidistant fisheye lens, for tests. Directions are in the lens's
// frame: x right, y down in the picture, z along the lens's axis. The world is four coloured quarters
// (by the signs of x and y) crossed by black straight lines (great circles: planes through the lens).
struct FisheyeScene {
    using Vector = std::array<double, 3>;
    struct Colour {
        int red = 0, green = 0, blue = 0;
    };

    static constexpr double kLineHalfWidth = 0.008; // sine of the angle from a line's plane
    static constexpr int kSamples = 4;              // rays per pixel, across and down

    static const Colour kDownRight; // x > 0, y > 0
    static const Colour kDownLeft;  // x < 0, y > 0
    static const Colour kUpLeft;    // x < 0, y < 0
    static const Colour kUpRight;   // x > 0, y < 0

    // The planes' normals of the lines drawn.
    std::vector<Vector> lines;

    Colour colourOf(const Vector& direction) const;
    // A BGRx picture, black around the lens circle (centre and radius in pixels).
    std::vector<std::uint8_t> render(int width, int height, double centreX, double centreY,
                                     double radius) const;

    // The direction at an azimuth (degrees from +x towards +y) and an angle from the lens's axis.
    static Vector direction(double azimuth, double polar);
    // The normal of the plane through two directions: the line that joins them.
    static Vector lineThrough(const Vector& first, const Vector& second);
};
