#pragma once

#include "mediaprocess/AnalyticsObject.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace MediaProcess
{

// Reads one document of a stream's analytics metadata (XML, tt:MetadataStream): the objects of its
// last tt:Frame, each with its tt:BoundingBox turned from the stream's coordinates (-1..1, y up) to
// fractions of the picture (0..1, y down), and its class (tt:Class/tt:Type) as the label.
class MetadataParser
{
public:
    static constexpr std::size_t kMaxMetadataBytes = 256 * 1024;
    static constexpr std::size_t kMaxAnalyticsObjects = 64;
    static constexpr int kMaxDepth = 32;
    static constexpr std::size_t kMaxLabelBytes = 64;

    // False for a document that is not well-formed, over a bound, or that has no frame (events and
    // the like): those change nothing. Objects past kMaxAnalyticsObjects are left out.
    static bool parse(std::string_view xml, std::vector<AnalyticsObject>* objects);
};

} // namespace MediaProcess
