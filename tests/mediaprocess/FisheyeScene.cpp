/*
 * Draws a synthetic fisheye picture of a scene in which every direction has a colour, so tests get
 * a known image. colourOf gives the line colour to directions close to one of the planes in lines
 * and otherwise one of four colours by the signs of x and y. render shoots several rays through
 * each pixel with an equidistant lens: the polar angle grows linearly with distance from the
 * centre and reaches 90 degrees at the radius. direction turns angles in degrees into a unit
 * vector, and lineThrough turns two such directions into the unit plane normal that colourOf tests
 * against.
 */
#include "FisheyeScene.h"

#include <cmath>

namespace
{

constexpr double kPi = 3.14159265358979323846;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

} // namespace

const FisheyeScene::Colour FisheyeScene::kDownRight{230, 30, 30};
const FisheyeScene::Colour FisheyeScene::kDownLeft{30, 200, 30};
const FisheyeScene::Colour FisheyeScene::kUpLeft{40, 90, 250};
const FisheyeScene::Colour FisheyeScene::kUpRight{240, 230, 40};

FisheyeScene::Colour FisheyeScene::colourOf(const Vector& direction) const
{
    // The dot product of a unit ray with a plane's unit normal is the sine of its angle from that
    // plane, so kLineHalfWidth is measured in that sine.
    for (const Vector& normal : lines) {
        const double along = normal[0] * direction[0] + normal[1] * direction[1] + normal[2] * direction[2];
        if (std::fabs(along) < kLineHalfWidth)
            return Colour{};
    }
    // Positive y is down in the picture, since render takes dy from rows that grow downwards.
    if (direction[1] >= 0)
        return direction[0] >= 0 ? kDownRight : kDownLeft;
    return direction[0] >= 0 ? kUpRight : kUpLeft;
}

std::vector<std::uint8_t> FisheyeScene::render(int width, int height, double centreX, double centreY,
                                               double radius) const
{
    std::vector<std::uint8_t> picture(std::size_t(width) * std::size_t(height) * 4, 0);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Each pixel the mean of a grid of rays through it, as a lens blends what one sensor cell sees.
            double red = 0, green = 0, blue = 0;
            // sample % kSamples picks the column and sample / kSamples the row of a sub-pixel
            // grid, each at (i + 0.5) / kSamples inside the cell.
            for (int sample = 0; sample < kSamples * kSamples; ++sample) {
                const double dx = column + (sample % kSamples + 0.5) / kSamples - centreX;
                const double dy = row + (sample / kSamples + 0.5) / kSamples - centreY;
                const double distance = std::hypot(dx, dy);
                if (distance > radius)
                    continue;
                // Example: with radius 100, a sample 50 pixels from the centre gets polar pi/4 and
                // the ray (0.707 dx/50, 0.707 dy/50, 0.707).
                const double polar = distance / radius * kPi / 2;
                const Vector ray = distance > 0 ? Vector{std::sin(polar) * dx / distance,
                                                         std::sin(polar) * dy / distance, std::cos(polar)}
                                                : Vector{0, 0, 1};
                const Colour colour = colourOf(ray);
                red += colour.red, green += colour.green, blue += colour.blue;
            }
            std::uint8_t* pixel = &picture[(std::size_t(row) * std::size_t(width) + std::size_t(column)) * 4];
            // Samples outside the circle add nothing but still count in kCount, so rim pixels fade
            // to zero and pixels wholly outside are zero with alpha 0xff.
            constexpr double kCount = kSamples * kSamples;
            // Bytes are stored blue, green, red, alpha.
            pixel[0] = std::uint8_t(std::lround(blue / kCount));
            pixel[1] = std::uint8_t(std::lround(green / kCount));
            pixel[2] = std::uint8_t(std::lround(red / kCount));
            pixel[3] = 0xff;
        }
    }
    return picture;
}

FisheyeScene::Vector FisheyeScene::direction(double azimuth, double polar)
{
    return Vector{std::sin(radians(polar)) * std::cos(radians(azimuth)),
                  std::sin(radians(polar)) * std::sin(radians(azimuth)), std::cos(radians(polar))};
}

// The normalised cross product is the normal of the great circle through both directions; they
// must not be equal or opposite, or the length is zero.
FisheyeScene::Vector FisheyeScene::lineThrough(const Vector& first, const Vector& second)
{
    const Vector normal{first[1] * second[2] - first[2] * second[1],
                        first[2] * second[0] - first[0] * second[2],
                        first[0] * second[1] - first[1] * second[0]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    return Vector{normal[0] / length, normal[1] / length, normal[2] / length};
}
