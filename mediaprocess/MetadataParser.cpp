/*
 * Reads one XML analytics document with GLib's GMarkup parser. Three callbacks share a Reading
 * state through the parser's user data. onStart tracks open elements, starts frames and objects,
 * and reads boxes and object ids. onText collects the class label. onEnd closes objects into the
 * frame and frames into lastFrame. parse() runs the callbacks over the text, then trims the labels
 * of the last complete frame and hands them out. Objects without a bounding box are not kept.
 */
#include "mediaprocess/MetadataParser.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace MediaProcess
{

namespace
{

// The element's name without its namespace prefix: cameras pick their own prefixes.
std::string_view localName(const char* name)
{
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// Parse state for the callbacks. open holds the local names of the open elements, frame gathers
// the objects of the Frame being read, and lastFrame keeps the last Frame that closed.
struct Reading {
    std::vector<std::string> open;
    bool inFrame = false;
    bool inObject = false;
    bool hasFrame = false;
    bool readingType = false;
    AnalyticsObject object;
    bool objectHasBox = false;
    bool objectHasLabel = false;
    std::vector<AnalyticsObject> frame;
    std::vector<AnalyticsObject> lastFrame;

    bool within(std::string_view name) const
    {
        return std::any_of(open.begin(), open.end(),
                           [name](const std::string& item) { return item == name; });
    }
};

bool readCoordinate(const char** names, const char** values, const char* wanted, double* value)
{
    // The first attribute with the wanted local name decides the result. The value must parse as a
    // finite number, read with g_ascii_strtod so the decimal point does not depend on the locale.
    for (int i = 0; names[i]; ++i) {
        if (localName(names[i]) != wanted)
            continue;
        char* end = nullptr;
        *value = g_ascii_strtod(values[i], &end);
        return end != values[i] && std::isfinite(*value);
    }
    return false;
}

void readBox(Reading& reading, const char** names, const char** values)
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    // If any of the four coordinates is missing or not a number, objectHasBox stays false and the
    // object is not kept.
    if (!readCoordinate(names, values, "left", &left) || !readCoordinate(names, values, "top", &top) ||
        !readCoordinate(names, values, "right", &right) || !readCoordinate(names, values, "bottom", &bottom))
        return;
    // Maps -1..1 to 0..1. For example, left -0.5 and right 0.5 give x0 0.25 and x1 0.75, and top
    // 0.5 and bottom -0.5 give y0 0.25 and y1 0.75, a box 0.5 wide and 0.5 high.
    auto fractionX = [](double x) { return std::clamp((x + 1) / 2, 0.0, 1.0); };
    // The stream's y grows upwards.
    auto fractionY = [](double y) { return std::clamp((1 - y) / 2, 0.0, 1.0); };
    const double x0 = fractionX(std::min(left, right));
    const double x1 = fractionX(std::max(left, right));
    const double y0 = fractionY(std::max(top, bottom));
    const double y1 = fractionY(std::min(top, bottom));
    reading.object.x = x0;
    reading.object.y = y0;
    reading.object.width = x1 - x0;
    reading.object.height = y1 - y0;
    reading.objectHasBox = true;
}

void onStart(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values,
             gpointer data, GError** error)
{
    auto& reading = *static_cast<Reading*>(data);
    const std::string_view name = localName(element);
    // At 32 open elements the next start sets an error, which makes g_markup_parse_context_parse
    // fail, so parse() returns false.
    if (reading.open.size() >= std::size_t(MetadataParser::kMaxDepth)) {
        g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "nested too deeply");
        return;
    }
    reading.open.emplace_back(name);
    if (name == "Frame") {
        reading.inFrame = true;
        // A new Frame discards objects gathered for a Frame that never closed.
        reading.frame.clear();
    } else if (name == "Object" && reading.inFrame && !reading.inObject) {
        reading.inObject = true;
        reading.object = AnalyticsObject();
        reading.objectHasBox = reading.objectHasLabel = false;
        for (int i = 0; names[i]; ++i) {
            if (localName(names[i]) == "ObjectId")
                reading.object.id = std::string(values[i]).substr(0, MetadataParser::kMaxLabelBytes);
        }
    } else if (name == "BoundingBox" && reading.inObject && reading.within("Shape")) {
        readBox(reading, names, values);
    } else if (name == "Type" && reading.inObject && reading.within("Class") && !reading.objectHasLabel) {
        reading.readingType = true;
    }
}

void onEnd(GMarkupParseContext*, const gchar* element, gpointer data, GError**)
{
    auto& reading = *static_cast<Reading*>(data);
    const std::string_view name = localName(element);
    // The element is popped first, so within() below sees only the elements still around it.
    reading.open.pop_back();
    if (name == "Type" && reading.readingType) {
        reading.readingType = false;
        reading.objectHasLabel = true;
    } else if (name == "Object" && reading.inObject && !reading.within("Object")) {
        reading.inObject = false;
        if (reading.objectHasBox && reading.frame.size() < MetadataParser::kMaxAnalyticsObjects)
            reading.frame.push_back(std::move(reading.object));
    } else if (name == "Frame" && reading.inFrame) {
        reading.inFrame = false;
        reading.hasFrame = true;
        // Each closed Frame replaces the previous one, so only the document's last Frame is
        // returned.
        reading.lastFrame = std::move(reading.frame);
        reading.frame.clear();
    }
}

void onText(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**)
{
    auto& reading = *static_cast<Reading*>(data);
    if (!reading.readingType)
        return;
    std::string& label = reading.object.label;
    // Text can arrive in several pieces. The inner min keeps the subtraction from going below zero
    // once the label already holds kMaxLabelBytes bytes, after which nothing more is appended.
    label.append(text, std::min(length, MetadataParser::kMaxLabelBytes -
                                            std::min(label.size(), MetadataParser::kMaxLabelBytes)));
}

} // namespace

bool MetadataParser::parse(std::string_view xml, std::vector<AnalyticsObject>* objects)
{
    if (xml.size() > kMaxMetadataBytes)
        return false;
    Reading reading;
    GMarkupParser parser{};
    parser.start_element = onStart;
    parser.end_element = onEnd;
    parser.text = onText;
    GMarkupParseContext* context = g_markup_parse_context_new(
        &parser, GMarkupParseFlags(G_MARKUP_PREFIX_ERROR_POSITION), &reading, nullptr);
    GError* error = nullptr;
    const bool parsed = g_markup_parse_context_parse(context, xml.data(), gssize(xml.size()), &error) &&
                        g_markup_parse_context_end_parse(context, &error);
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    // A well-formed document without a complete Frame, such as one carrying only events, leaves
    // *objects untouched.
    if (!parsed || !reading.hasFrame)
        return false;
    for (AnalyticsObject& object : reading.lastFrame) {
        // Labels are trimmed after the byte cap, so leading whitespace counts against it: "
        // Human\n" becomes "Human". A label made only of whitespace becomes empty.
        const auto first = object.label.find_first_not_of(" \t\r\n");
        const auto last = object.label.find_last_not_of(" \t\r\n");
        object.label =
            first == std::string::npos ? std::string() : object.label.substr(first, last - first + 1);
    }
    *objects = std::move(reading.lastFrame);
    return true;
}

} // namespace MediaProcess
