#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace MediaProcess
{

class JsonValue;

// What a cell draws over its picture: shapes, texts and pictures, positions in fractions of the decoded
// picture with its origin top-left. The library sends the whole description each time it changes.
struct OverlayDescription {
    static constexpr int kMaxPolygonPoints = 32;
    static constexpr int kMaxGridSide = 64;
    static constexpr int kMinLineWidth = 1;
    static constexpr int kMaxLineWidth = 16;
    static constexpr int kDefaultLineWidth = 2;
    static constexpr std::size_t kMaxShapes = 256;
    static constexpr std::size_t kMaxTexts = 32;
    static constexpr std::size_t kMaxTextBytes = 256;
    static constexpr std::size_t kMaxPictures = 8;
    static constexpr std::int64_t kMaxPicturePixels = 65536;

    struct Color {
        std::uint8_t red = 0, green = 0, blue = 0;
        bool operator==(const Color& other) const
        {
            return red == other.red && green == other.green && blue == other.blue;
        }
    };
    struct Point {
        double x = 0, y = 0;
    };
    enum class ShapeType { Rect, Line, Polygon, Point, Grid };
    enum class Direction { None, LeftToRight, RightToLeft, Both };

    struct Shape {
        int id = 0;
        ShapeType type = ShapeType::Rect;
        std::vector<Point> points;
        Color color{255, 0, 0};
        int lineWidth = kDefaultLineWidth;
        Color fill;
        double fillOpacity = 0; // 0: no fill
        std::string label;
        bool selected = false;
        Direction direction = Direction::None;
        int rows = 0;
        int columns = 0;
        std::string cells; // rows*columns of '0'/'1', row by row
    };
    struct Text {
        int id = 0;
        std::string text;
        double x = 0, y = 0;
        double size = 0.05; // height, a fraction of the picture's
        Color color{255, 255, 255};
        bool clock = false;
    };
    struct Picture {
        int id = 0;
        double x = 0, y = 0, width = 0, height = 0;
        double opacity = 1;
        int pixelWidth = 0;
        int pixelHeight = 0;
        std::vector<std::uint8_t> rgba; // not premultiplied
    };

    std::vector<Shape> shapes;
    std::vector<Text> texts;
    std::vector<Picture> pictures;
    bool analytics = false;

    bool drawsNothing() const { return shapes.empty() && texts.empty() && pictures.empty(); }

    // Reads the description's JSON. False with a reason when the text is not a JSON object; a shape,
    // text or picture that is out of bounds is left out, its reason added to warnings.
    static bool parse(std::string_view json, OverlayDescription* description, std::string* error,
                      std::vector<std::string>* warnings);
    // "#rrggbb".
    static bool parseColor(const std::string& text, Color* color);

private:
    static bool readShape(const JsonValue& value, Shape* shape, std::string* error);
    static bool readText(const JsonValue& value, Text* text, std::string* error);
    static bool readPicture(const JsonValue& value, Picture* picture, std::string* error);
};

} // namespace MediaProcess
