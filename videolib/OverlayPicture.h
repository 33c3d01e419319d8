#pragma once

#include <QImage>
#include <QJsonObject>
#include <QString>

namespace OpenVideo
{

class PageFolders;

// A picture shown over a cell's picture: a local image the page may read, scaled down to at most
// kMaxOverlayPicturePixels, placed at x, y with its width and height in fractions of the picture.
struct OverlayPicture {
    static constexpr int kMaxPictures = 8;
    static constexpr int kMaxOverlayPicturePixels = 65536;
    // An image file larger than this is not decoded at all.
    static constexpr qint64 kMaxSourcePixels = 50000000;

    int id = 0;
    QString path;
    double x = 0;
    double y = 0;
    double width = 0.1;
    double height = 0.1;
    double opacity = 1;
    // RGBA, not premultiplied.
    QImage image;
    // The pixels as the description carries them, made once: a description goes out at every step
    // of a drag.
    QString rgbaBase64;

    static bool fromJson(const QJsonObject& object, const PageFolders& folders, OverlayPicture* picture,
                         QString* error);
    // What the page is told back: no pixels.
    QJsonObject toJson() const;
    // What the media process and the page draw from: the pixels, no path.
    QJsonObject toOverlay() const;
};

} // namespace OpenVideo
