#include "videolib/CellView.h"

#include <QGuiApplication>
#include <QPainter>

namespace OpenVideo
{

CellView::CellView(QWidget* parent)
    : QWidget(parent)
    , m_frames(this)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without a screen to show on, decoding goes on but painting would only cost time.
    m_frames.setShowing(QGuiApplication::platformName() != QLatin1String("offscreen"));
}

void CellView::setBackground(const QColor& colour)
{
    m_background = colour;
    update();
}

void CellView::setFill(bool fill)
{
    m_fill = fill;
    update();
}

void CellView::setZoom(const QRectF& part)
{
    m_zoom = part.intersected(QRectF(0, 0, 1, 1));
    update();
}

void CellView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage frame = m_frames.frameForPaint();
    if (frame.isNull()) {
        painter.fillRect(rect(), m_background);
        return;
    }
    QRectF source(QPointF(0, 0), QSizeF(frame.size()));
    if (!m_zoom.isEmpty()) {
        source = QRectF(m_zoom.x() * frame.width(), m_zoom.y() * frame.height(),
                        m_zoom.width() * frame.width(), m_zoom.height() * frame.height());
    }
    const QRect area = target(source.size().toSize());
    if (area != rect())
        painter.fillRect(rect(), m_background);
    painter.drawImage(area, frame, source);
}

QRect CellView::target(const QSize& picture) const
{
    if (m_fill || picture.isEmpty())
        return rect();
    const QSize fitted = picture.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

} // namespace OpenVideo
