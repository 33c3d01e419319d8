#pragma once

#include "mediaprocess/AnalyticsObject.h"
#include "mediaprocess/OverlayDescription.h"
#include "mediaprocess/OverlayPlacement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MediaProcess
{

// Draws a cell's overlays into a BGRx picture (a window's, or a snapshot's at the picture's size).
// Line widths, handles and labels are in the target's pixels; everything is clipped to it.
class OverlayPainter
{
public:
    static constexpr int kHandleSize = 6;
    static constexpr int kPointSize = 8;
    static constexpr int kLabelHeight = 16;
    static constexpr int kArrowLength = 18;
    // Grid cells that are on but have no fill colour of their own.
    static constexpr double kGridDefaultOpacity = 0.4;
    static constexpr int kAnalyticsLineWidth = 2;
    static constexpr OverlayDescription::Color kAnalyticsColor{0, 255, 0};
    static constexpr OverlayDescription::Color kHandleColor{255, 255, 255};

    OverlayPainter(std::uint8_t* bgrx, int stride, int width, int height);

    // clock: the picture's time as texts with a clock show it.
    void paint(const OverlayDescription& description, const OverlayPlacement& placement,
               const std::string& clock);
    void paintAnalytics(const std::vector<AnalyticsObject>& objects, const OverlayPlacement& placement);

private:
    using Color = OverlayDescription::Color;
    struct Spot {
        double x, y;
    };

    void paintShape(const OverlayDescription::Shape& shape, const OverlayPlacement& placement);
    void paintGrid(const OverlayDescription::Shape& shape, const std::vector<Spot>& corners);
    void paintArrows(const OverlayDescription::Shape& shape, const std::vector<Spot>& ends);
    void paintPicture(const OverlayDescription::Picture& picture, const OverlayPlacement& placement);
    void paintText(const std::string& text, double left, double top, double height, Color color);
    void paintRectOutline(Spot first, Spot second, int lineWidth, Color color);

    void fillPolygon(const std::vector<Spot>& corners, Color color, double alpha);
    void fillRect(double left, double top, double right, double bottom, Color color, double alpha);
    void strokeSegment(Spot from, Spot to, double lineWidth, Color color);
    void blend(int x, int y, Color color, double alpha);

    std::uint8_t* m_bits;
    int m_stride;
    int m_width;
    int m_height;
};

} // namespace MediaProcess
