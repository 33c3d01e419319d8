/*
 * Maps between grid pixels and fractions of the picture by scaling the target rectangle linearly
 * onto the shown part of the picture. toPicture clamps its result; toPixel does not.
 */
#include "videolib/PicturePlacement.h"

#include <QtGlobal>

namespace OpenVideo
{

PicturePlacement::PicturePlacement(const QRectF& target, const QRectF& part)
    : m_target(target)
    , m_part(part.isEmpty() ? QRectF(0, 0, 1, 1) : part)
{
}

QPointF PicturePlacement::toPicture(const QPointF& pixel) const
{
    if (m_target.isEmpty())
        return QPointF();
    const double x = m_part.x() + (pixel.x() - m_target.x()) / m_target.width() * m_part.width();
    const double y = m_part.y() + (pixel.y() - m_target.y()) / m_target.height() * m_part.height();
    // For example, with target (100, 0, 200, 100) and the whole picture shown, pixel x 200 gives
    // 0.5, while x 400 gives 1.5, which is clamped to 1.
    return QPointF(qBound(0.0, x, 1.0), qBound(0.0, y, 1.0));
}

QPointF PicturePlacement::toPixel(const QPointF& fraction) const
{
    return QPointF(m_target.x() + (fraction.x() - m_part.x()) / m_part.width() * m_target.width(),
                   m_target.y() + (fraction.y() - m_part.y()) / m_part.height() * m_target.height());
}

} // namespace OpenVideo
