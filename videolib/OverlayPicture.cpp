/*
 * Turns a page's JSON description of an overlay picture into an OverlayPicture, and turns one back
 * into JSON. fromJson checks the placement fields, asks PageFolders whether the path may be read,
 * then decodes the image, bounds its size and packs it as base64 RGBA. Only a fully valid result
 * is written to the caller's object; on any failure that object is left untouched.
 */
#include "videolib/OverlayPicture.h"

#include "videolib/PageFolders.h"

#include <QImageReader>
#include <QStringList>
#include <QtMath>

namespace OpenVideo
{

namespace
{

// A key that is absent keeps the field's default; a key that is present must be a JSON number from
// least to most, both inclusive.
bool readNumber(const QJsonObject& object, const char* key, double least, double most, double* value,
                QString* error)
{
    const QJsonValue member = object.value(QLatin1String(key));
    if (member.isUndefined())
        return true;
    if (!member.isDouble() || member.toDouble() < least || member.toDouble() > most) {
        *error =
            QStringLiteral("%1 must be a number from %2 to %3").arg(QLatin1String(key)).arg(least).arg(most);
        return false;
    }
    *value = member.toDouble();
    return true;
}

// The size within the pixel bound, the aspect kept.
QSize bounded(const QSize& size)
{
    // Example: 1920x1080 is 2073600 pixels and the scale is sqrt(65536/2073600), about 0.178,
    // which gives about 341x192; qMax keeps a very thin image from shrinking to 0.
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels <= OverlayPicture::kMaxOverlayPicturePixels)
        return size;
    const double scale = qSqrt(double(OverlayPicture::kMaxOverlayPicturePixels) / double(pixels));
    return QSize(qMax(1, int(size.width() * scale)), qMax(1, int(size.height() * scale)));
}

bool load(const QString& path, QImage* image, QString* error)
{
    QImageReader reader(path);
    // The format is judged from the file's bytes, not its extension, so a renamed file is taken
    // for what it holds.
    reader.setDecideFormatFromContent(true);
    static const QStringList formats{QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("bmp")};
    const QString format = QString::fromLatin1(reader.format());
    if (!formats.contains(format)) {
        *error = QStringLiteral("the image must be PNG, JPEG or BMP");
        return false;
    }
    // The size comes from the header before anything is decoded, and setScaledSize has the reader
    // decode straight to the bounded size.
    const QSize size = reader.size();
    if (size.isEmpty() || qint64(size.width()) * size.height() > OverlayPicture::kMaxSourcePixels) {
        *error = QStringLiteral("the image is empty or larger than %1 pixels")
                     .arg(OverlayPicture::kMaxSourcePixels);
        return false;
    }
    reader.setScaledSize(bounded(size));
    QImage read = reader.read();
    if (read.isNull()) {
        *error = QStringLiteral("the image could not be read");
        return false;
    }
    // Some readers scale only roughly.
    if (qint64(read.width()) * read.height() > OverlayPicture::kMaxOverlayPicturePixels)
        read = read.scaled(bounded(read.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    *image = read.convertToFormat(QImage::Format_RGBA8888);
    return true;
}

} // namespace

bool OverlayPicture::fromJson(const QJsonObject& object, const PageFolders& folders, OverlayPicture* picture,
                              QString* error)
{
    OverlayPicture read;
    read.id = object.value(QLatin1String("id")).toInt(0);
    if (!readNumber(object, "x", 0, 1, &read.x, error) || !readNumber(object, "y", 0, 1, &read.y, error) ||
        !readNumber(object, "width", 0, 1, &read.width, error) ||
        !readNumber(object, "height", 0, 1, &read.height, error) ||
        !readNumber(object, "opacity", 0, 1, &read.opacity, error))
        return false;
    // The range check lets 0 through, so a positive width and height are required separately here.
    if (read.width <= 0 || read.height <= 0) {
        *error = QStringLiteral("width and height must be more than 0");
        return false;
    }
    read.path = object.value(QLatin1String("path")).toString();
    // A path that is missing or is not a string reads as empty, and mayRead refuses that because
    // it is not absolute.
    if (!folders.mayRead(read.path)) {
        *error =
            QStringLiteral("path must be an image picked in the file chooser or kept in a configured folder");
        return false;
    }
    if (!load(read.path, &read.image, error))
        return false;
    QByteArray rgba;
    rgba.reserve(read.image.width() * read.image.height() * 4);
    // Copies width*4 bytes per row, so the buffer holds exactly the pixels one row after another,
    // whatever the image's bytes per line.
    for (int row = 0; row < read.image.height(); ++row)
        rgba.append(reinterpret_cast<const char*>(read.image.constScanLine(row)), read.image.width() * 4);
    read.rgbaBase64 = QString::fromLatin1(rgba.toBase64());
    *picture = read;
    return true;
}

QJsonObject OverlayPicture::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("path"), path},
            {QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("opacity"), opacity},
            {QStringLiteral("pixelWidth"), image.width()},
            {QStringLiteral("pixelHeight"), image.height()}};
}

QJsonObject OverlayPicture::toOverlay() const
{
    QJsonObject overlay = toJson();
    overlay.remove(QStringLiteral("path"));
    overlay.insert(QStringLiteral("rgba"), rgbaBase64);
    return overlay;
}

} // namespace OpenVideo
