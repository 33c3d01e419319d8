#include "videolib/CellView.h"

#include "videolib/VideoSurface.h"

#include <QGuiApplication>
#include <QPainter>

namespace OpenVideo
{

CellView::CellView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CellView::nativeWindowsAvailable()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void CellView::setBackground(const QColor& colour)
{
    m_background = colour;
    update();
}

void CellView::setFill(bool fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    placeSurface();
}

void CellView::setZoom(const QRectF& part)
{
    const QRectF zoom = part.intersected(QRectF(0, 0, 1, 1));
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    placeSurface();
}

void CellView::setPicture(const QSize& picture)
{
    if (picture == m_picture)
        return;
    m_picture = picture;
    placeSurface();
}

quint64 CellView::videoWindow()
{
    if (!nativeWindowsAvailable())
        return 0;
    if (!m_surface) {
        m_surface = new VideoSurface(this);
        placeSurface();
    }
    return quint64(m_surface->winId());
}

void CellView::dropVideoWindow()
{
    delete m_surface;
    m_surface = nullptr;
}

QSize CellView::videoSize() const
{
    return m_surface ? m_surface->size() : size();
}

bool CellView::showsVideo() const
{
    return m_surface && m_surface->isVisibleTo(this);
}

void CellView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}

void CellView::resizeEvent(QResizeEvent*)
{
    placeSurface();
}

QRect CellView::pictureRect() const
{
    QSizeF source(m_picture);
    if (!m_zoom.isEmpty())
        source = QSizeF(m_zoom.width() * source.width(), m_zoom.height() * source.height());
    return target(source.toSize());
}

void CellView::placeSurface()
{
    if (m_surface) {
        m_surface->setGeometry(pictureRect());
        // Until the first picture the cell shows its own colour.
        m_surface->setVisible(!m_picture.isEmpty());
    }
    emit viewChanged();
}

QRect CellView::target(const QSize& picture) const
{
    if (m_fill || picture.isEmpty())
        return rect();
    const QSize fitted = picture.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

} // namespace OpenVideo
