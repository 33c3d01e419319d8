#pragma once

#include "mediaprocess/PlaySettings.h"

namespace MediaProcess
{

// Where the whole picture lands in a target of pixels: the rectangle it would cover (larger than the
// target when zoomed), so a fraction of the picture maps to the target's pixel under that part.
struct OverlayPlacement {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;

    double x(double fraction) const { return left + fraction * width; }
    double y(double fraction) const { return top + fraction * height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }

    // The picture as drawn into a window: its zoomed part scaled to the window, stretched (fill) or with
    // its aspect kept and centred. pictureWidth and pictureHeight in square pixels.
    static OverlayPlacement fitted(double pictureWidth, double pictureHeight, const ViewSettings::Zoom& zoom,
                                   bool fill, int targetWidth, int targetHeight);
    // The picture filling the target exactly.
    static OverlayPlacement whole(int width, int height);
};

} // namespace MediaProcess
