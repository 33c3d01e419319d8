/*
 * Works out where a whole picture lands in a target of pixels, so that overlay fractions map onto
 * the target. fitted crops the picture to the zoom window, scales that crop to the target
 * (stretched, or with its aspect kept and centred), then extends the rectangle back out to the
 * whole picture. whole maps the picture one to one onto the target.
 */
#include "mediaprocess/OverlayPlacement.h"

#include <algorithm>

namespace MediaProcess
{

OverlayPlacement OverlayPlacement::fitted(double pictureWidth, double pictureHeight,
                                          const ViewSettings::Zoom& zoom, bool fill, int targetWidth,
                                          int targetHeight)
{
    OverlayPlacement placement;
    // Any size that is not positive gives the all-zero placement, which isEmpty reports as empty.
    if (pictureWidth <= 0 || pictureHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return placement;
    double zoomX = 0;
    double zoomY = 0;
    double zoomWidth = 1;
    double zoomHeight = 1;
    if (zoom.on) {
        zoomX = std::clamp(zoom.x, 0.0, 1.0);
        zoomY = std::clamp(zoom.y, 0.0, 1.0);
        // The crop keeps at least a pixel and never reaches past the picture.
        zoomWidth = std::clamp(std::min(zoom.width, 1 - zoomX), 1 / pictureWidth, 1.0);
        zoomHeight = std::clamp(std::min(zoom.height, 1 - zoomY), 1 / pictureHeight, 1.0);
    }
    const double shownWidth = zoomWidth * pictureWidth;
    const double shownHeight = zoomHeight * pictureHeight;
    double scaleX = targetWidth / shownWidth;
    double scaleY = targetHeight / shownHeight;
    // Example: a 1920x1080 picture in a 1000x1000 target gives scaleX 0.5208 and scaleY 0.9259.
    // Both become 0.5208, so the shown height is 562.5 and offsetY is (1000-562.5)/2 = 218.75.
    if (!fill)
        scaleX = scaleY = std::min(scaleX, scaleY);
    const double offsetX = (targetWidth - shownWidth * scaleX) / 2;
    const double offsetY = (targetHeight - shownHeight * scaleY) / 2;
    placement.width = pictureWidth * scaleX;
    placement.height = pictureHeight * scaleY;
    // The zoom origin pushes the whole picture left by its fraction of the scaled width. With zoom
    // x 0.5 and width 0.5, placement.width is twice the target, so fraction 0.5 lands at pixel 0.
    placement.left = offsetX - zoomX * placement.width;
    placement.top = offsetY - zoomY * placement.height;
    return placement;
}

OverlayPlacement OverlayPlacement::whole(int width, int height)
{
    OverlayPlacement placement;
    placement.width = width;
    placement.height = height;
    return placement;
}

} // namespace MediaProcess
