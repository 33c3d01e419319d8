#pragma once

#include <QPointF>
#include <QRectF>

namespace OpenVideo
{

// Where a cell shows its picture: the rectangle it is drawn into (in the grid's pixels) and the
// part of the picture shown there. Maps the mouse to fractions of the picture and back.
class PicturePlacement
{
public:
    PicturePlacement() = default;
    // An empty part shows the whole picture.
    PicturePlacement(const QRectF& target, const QRectF& part);

    bool contains(const QPointF& pixel) const { return m_target.contains(pixel); }
    // Clamped to the picture.
    QPointF toPicture(const QPointF& pixel) const;
    QPointF toPixel(const QPointF& fraction) const;

private:
    QRectF m_target;
    QRectF m_part{0, 0, 1, 1};
};

} // namespace OpenVideo
