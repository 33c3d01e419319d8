#pragma once

#include <string>

namespace MediaProcess
{

// One object a stream's analytics reported: its box in fractions of the picture, origin top-left.
struct AnalyticsObject {
    std::string id;
    std::string label;
    double x = 0, y = 0, width = 0, height = 0;
};

} // namespace MediaProcess
