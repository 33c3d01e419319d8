/*
 * Turns the library's JSON overlay description into an OverlayDescription. parse() checks the
 * root, then readList() walks the shapes, texts and pictures arrays with readShape, readText or
 * readPicture. Items that fail are left out with a warning, and each list is cut at its bound. The
 * free helpers read points, colours, whole numbers, shape types and directions, each refusing
 * values outside the description's limits. Only a text that is not JSON, or a root that is not an
 * object, makes the whole parse fail.
 */
#include "mediaprocess/OverlayDescription.h"

#include "mediaprocess/JsonValue.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace MediaProcess
{

namespace
{

using Description = OverlayDescription;

// Positions a little outside the picture are kept (a shape dragged past the edge); far outside is a
// broken sender.
constexpr double kMaxOutside = 1.0;

bool readPoint(const JsonValue& value, Description::Point* point)
{
    if (!value.isArray() || value.array().size() != 2 || !value.array()[0].isNumber() ||
        !value.array()[1].isNumber())
        return false;
    // With kMaxOutside at 1, each coordinate must lie in [-1, 2].
    point->x = value.array()[0].number();
    point->y = value.array()[1].number();
    return point->x >= -kMaxOutside && point->x <= 1 + kMaxOutside && point->y >= -kMaxOutside &&
           point->y <= 1 + kMaxOutside;
}

bool readColor(const JsonValue& value, const std::string& key, Description::Color* color, std::string* error)
{
    const JsonValue* member = value.member(key);
    // A missing colour is not an error: the item keeps its default colour.
    if (!member)
        return true;
    if (member->isString() && Description::parseColor(member->string(), color))
        return true;
    *error = "bad " + key;
    return false;
}

int wholeNumber(const JsonValue& value, const std::string& key, int fallback)
{
    const double number = value.numberOr(key, fallback);
    // Rounds to the nearest integer, so 2.6 becomes 3. A magnitude of 1e9 or more, or NaN (whose
    // abs is never below 1e9), gives the fallback, which keeps the int conversion in range.
    return std::abs(number) < 1e9 ? int(std::lround(number)) : fallback;
}

std::size_t expectedPoints(Description::ShapeType type, std::size_t given)
{
    switch (type) {
    case Description::ShapeType::Rect:
    case Description::ShapeType::Line:
    case Description::ShapeType::Grid:
        return 2;
    case Description::ShapeType::Point:
        return 1;
    case Description::ShapeType::Polygon:
        // A polygon accepts 3 to kMaxPolygonPoints points. Any other count returns 0, which
        // readShape treats as wrong: 2 points give 0, not 2.
        return given >= 3 && given <= std::size_t(Description::kMaxPolygonPoints) ? given : 0;
    }
    return 0;
}

bool readType(const std::string& name, Description::ShapeType* type)
{
    static const std::pair<const char*, Description::ShapeType> kTypes[] = {
        {"rect", Description::ShapeType::Rect},       {"line", Description::ShapeType::Line},
        {"polygon", Description::ShapeType::Polygon}, {"point", Description::ShapeType::Point},
        {"grid", Description::ShapeType::Grid},
    };
    for (const auto& [typeName, value] : kTypes) {
        if (name == typeName) {
            *type = value;
            return true;
        }
    }
    return false;
}

bool readDirection(const std::string& name, Description::Direction* direction)
{
    static const std::pair<const char*, Description::Direction> kDirections[] = {
        {"none", Description::Direction::None},
        {"leftToRight", Description::Direction::LeftToRight},
        {"rightToLeft", Description::Direction::RightToLeft},
        {"both", Description::Direction::Both},
    };
    for (const auto& [directionName, value] : kDirections) {
        if (name == directionName) {
            *direction = value;
            return true;
        }
    }
    return false;
}

bool inUnit(double value)
{
    return value >= 0 && value <= 1;
}

template <typename Item, typename Read>
void readList(const JsonValue& root, const char* key, std::size_t bound, std::vector<Item>* items, Read read,
              std::vector<std::string>* warnings)
{
    const JsonValue* list = root.member(key);
    if (!list)
        return;
    if (!list->isArray()) {
        warnings->push_back(std::string(key) + " is not a list");
        return;
    }
    for (const JsonValue& value : list->array()) {
        // The check runs before each item, so an array of 300 shapes keeps 256 and adds a single
        // warning for the rest.
        if (items->size() == bound) {
            warnings->push_back(std::string(key) + ": more than " + std::to_string(bound) +
                                ", the rest left out");
            return;
        }
        Item item;
        std::string error;
        // item is default-constructed for each entry, so a failed read leaves nothing behind in
        // the list.
        if (value.isObject() && read(value, &item, &error))
            items->push_back(std::move(item));
        else
            warnings->push_back(std::string(key) +
                                ": one left out: " + (error.empty() ? "not an object" : error));
    }
}

} // namespace

bool OverlayDescription::parseColor(const std::string& text, Color* color)
{
    // Exactly '#' and six hex digits: "#ff8000" gives red 255, green 128, blue 0.
    if (text.size() != 7 || text[0] != '#' ||
        !std::all_of(text.begin() + 1, text.end(), [](char c) { return g_ascii_isxdigit(c); }))
        return false;
    auto byte = [&text](std::size_t at) {
        // Two hex digits from position at: byte(3) reads "80" in "#ff8000" as 8*16 + 0 = 128.
        return std::uint8_t(g_ascii_xdigit_value(text[at]) * 16 + g_ascii_xdigit_value(text[at + 1]));
    };
    *color = Color{byte(1), byte(3), byte(5)};
    return true;
}

bool OverlayDescription::parse(std::string_view json, OverlayDescription* description, std::string* error,
                               std::vector<std::string>* warnings)
{
    JsonValue root;
    if (!JsonValue::parse(json, &root, error))
        return false;
    if (!root.isObject()) {
        *error = "the overlay is not a JSON object";
        return false;
    }
    *description = OverlayDescription();
    readList(root, "shapes", kMaxShapes, &description->shapes, readShape, warnings);
    readList(root, "texts", kMaxTexts, &description->texts, readText, warnings);
    readList(root, "pictures", kMaxPictures, &description->pictures, readPicture, warnings);
    description->analytics = root.booleanOr("analytics", false);
    return true;
}

bool OverlayDescription::readShape(const JsonValue& value, Shape* shape, std::string* error)
{
    if (!readType(value.stringOr("type", ""), &shape->type)) {
        *error = "unknown type";
        return false;
    }
    shape->id = wholeNumber(value, "id", 0);
    const JsonValue* points = value.member("points");
    const std::size_t given = points && points->isArray() ? points->array().size() : 0;
    // A rect with 3 points gets expected 2 and is refused. A missing or non-array points member
    // gives 0 and is refused too.
    if (given == 0 || given != expectedPoints(shape->type, given)) {
        *error = "wrong number of points";
        return false;
    }
    for (const JsonValue& item : points->array()) {
        Point point;
        if (!readPoint(item, &point)) {
            *error = "bad point";
            return false;
        }
        shape->points.push_back(point);
    }
    // On a bad colour readColor has already written the error text.
    if (!readColor(value, "color", &shape->color, error) || !readColor(value, "fill", &shape->fill, error))
        return false;
    shape->lineWidth =
        std::clamp(wholeNumber(value, "lineWidth", kDefaultLineWidth), kMinLineWidth, kMaxLineWidth);
    // Fill opacity counts only when a fill colour is given, defaulting to 1 and clamped to 0..1.
    // Without fill it stays 0, which means no fill.
    shape->fillOpacity = value.has("fill") ? std::clamp(value.numberOr("fillOpacity", 1.0), 0.0, 1.0) : 0.0;
    shape->label = value.stringOr("label", "").substr(0, kMaxTextBytes);
    shape->selected = value.booleanOr("selected", false);
    // Only lines read a direction; other shapes keep None.
    if (shape->type == ShapeType::Line &&
        !readDirection(value.stringOr("direction", "none"), &shape->direction)) {
        *error = "unknown direction";
        return false;
    }
    if (shape->type != ShapeType::Grid)
        return true;
    // Grid fields are read only for grids, after the two corner points have been checked.
    shape->rows = wholeNumber(value, "rows", 0);
    shape->columns = wholeNumber(value, "columns", 0);
    shape->cells = value.stringOr("cells", "");
    if (shape->rows < 1 || shape->rows > kMaxGridSide || shape->columns < 1 ||
        shape->columns > kMaxGridSide) {
        *error = "rows or columns out of range";
        return false;
    }
    const auto cellCount = std::size_t(shape->rows) * std::size_t(shape->columns);
    // A grid without its cells is all off.
    if (shape->cells.empty())
        shape->cells.assign(cellCount, '0');
    // Given cells must be exactly rows*columns characters of '0' or '1', row by row: 2 by 3
    // accepts "010110".
    if (shape->cells.size() != cellCount || shape->cells.find_first_not_of("01") != std::string::npos) {
        *error = "cells do not match rows and columns";
        return false;
    }
    return true;
}

bool OverlayDescription::readText(const JsonValue& value, Text* text, std::string* error)
{
    text->id = wholeNumber(value, "id", 0);
    text->text = value.stringOr("text", "").substr(0, kMaxTextBytes);
    text->x = value.numberOr("x", 0);
    text->y = value.numberOr("y", 0);
    // The struct's default size of 0.05 is the fallback.
    text->size = value.numberOr("size", text->size);
    text->clock = value.booleanOr("clock", false);
    // Position must lie in 0..1 and size in (0, 1]. A NaN value fails these comparisons as well.
    if (!inUnit(text->x) || !inUnit(text->y) || text->size <= 0 || text->size > 1) {
        *error = "position or size out of range";
        return false;
    }
    return readColor(value, "color", &text->color, error);
}

bool OverlayDescription::readPicture(const JsonValue& value, Picture* picture, std::string* error)
{
    picture->id = wholeNumber(value, "id", 0);
    picture->x = value.numberOr("x", 0);
    picture->y = value.numberOr("y", 0);
    picture->width = value.numberOr("width", 0);
    picture->height = value.numberOr("height", 0);
    picture->opacity = std::clamp(value.numberOr("opacity", 1.0), 0.0, 1.0);
    picture->pixelWidth = wholeNumber(value, "pixelWidth", 0);
    picture->pixelHeight = wholeNumber(value, "pixelHeight", 0);
    if (!inUnit(picture->x) || !inUnit(picture->y) || picture->width <= 0 || picture->width > 1 ||
        picture->height <= 0 || picture->height > 1) {
        *error = "position or size out of range";
        return false;
    }
    // 64-bit product, so two large side lengths cannot overflow before the check against
    // kMaxPicturePixels.
    const std::int64_t pixels = std::int64_t(picture->pixelWidth) * picture->pixelHeight;
    if (picture->pixelWidth < 1 || picture->pixelHeight < 1 || pixels > kMaxPicturePixels) {
        *error = "pixel size out of range";
        return false;
    }
    const std::string encoded = value.stringOr("rgba", "");
    // Base64 of more than the bound is refused before it is decoded.
    if (encoded.size() > std::size_t((pixels * 4 + 2) / 3 * 4)) {
        *error = "rgba does not match the pixel size";
        return false;
    }
    gsize size = 0;
    guchar* decoded = g_base64_decode(encoded.c_str(), &size);
    // Only a decoded size of exactly four bytes per pixel is kept. Any other size leaves rgba
    // empty, which is refused below.
    if (size == std::size_t(pixels * 4))
        picture->rgba.assign(decoded, decoded + size);
    g_free(decoded);
    if (picture->rgba.empty()) {
        *error = "rgba does not match the pixel size";
        return false;
    }
    return true;
}

} // namespace MediaProcess
