/*
 * A cell widget paints its background colour and, while its stream is lost, a dimmed last picture
 * with centred words. On X11 it can also hold a native child surface that the media process draws
 * into. The setters for fill, zoom and picture size store their value and call placeSurface.
 * placeSurface moves the surface to pictureRect and shows it only once a picture size is known and
 * no notice is up. It then emits viewChanged so the picture's placement can be worked out again.
 */
#include "videolib/CellView.h"

#include "videolib/VideoSurface.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace
{

// How dark a lost cell's last picture turns (alpha of black over it), and the band behind the words.
constexpr int kDimAlpha = 150;
constexpr int kBandAlpha = 200;
constexpr int kBandPadding = 6;

} // namespace

namespace OpenVideo
{

CellView::CellView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With an opaque paint event, paintEvent must fill the whole rectangle itself, which it does
    // with the background before anything else.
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
    // The part is clipped to the unit square. A part wholly outside that square becomes empty,
    // which shows the whole picture.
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

void CellView::setNotice(const QString& text)
{
    if (text == m_notice)
        return;
    // The last picture is grabbed only on the change from no notice to a notice while the surface
    // is visible. A new text over an existing notice keeps the picture taken first.
    const bool wasShowingVideo = m_notice.isEmpty() && showsVideo();
    m_notice = text;
    if (m_notice.isEmpty()) {
        // Clearing drops the grab, and placeSurface shows the surface again if a picture size is
        // known.
        m_lastPicture = QPixmap();
        placeSurface();
    } else if (wasShowingVideo) {
        QScreen* screen = m_surface->screen();
        m_lastPictureRect = m_surface->geometry();
        m_lastPicture = screen ? screen->grabWindow(m_surface->winId()) : QPixmap();
        // Qt paints nothing of the video window: hidden, the cell's own painting shows.
        m_surface->hide();
    }
    update();
}

void CellView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    if (!m_notice.isEmpty())
        paintNotice(painter);
}

void CellView::paintNotice(QPainter& painter)
{
    if (!m_lastPicture.isNull())
        painter.drawPixmap(m_lastPictureRect, m_lastPicture);
    painter.fillRect(rect(), QColor(0, 0, 0, kDimAlpha));
    const QFontMetrics metrics(painter.font());
    const QRect words = metrics.boundingRect(rect(), Qt::AlignCenter, m_notice);
    const QRect band(0, words.top() - kBandPadding, width(), words.height() + 2 * kBandPadding);
    painter.fillRect(band, QColor(0, 0, 0, kBandAlpha));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, m_notice);
}

void CellView::resizeEvent(QResizeEvent*)
{
    placeSurface();
}

QRect CellView::pictureRect() const
{
    QSizeF source(m_picture);
    // Zoom scales the source size: a 1920x1080 picture zoomed to half its width and height counts
    // as 960x540.
    if (!m_zoom.isEmpty())
        source = QSizeF(m_zoom.width() * source.width(), m_zoom.height() * source.height());
    return target(source.toSize());
}

void CellView::placeSurface()
{
    if (m_surface) {
        m_surface->setGeometry(pictureRect());
        // Until the first picture the cell shows its own colour; while lost, its notice.
        m_surface->setVisible(!m_picture.isEmpty() && m_notice.isEmpty());
    }
    emit viewChanged();
}

QRect CellView::target(const QSize& picture) const
{
    if (m_fill || picture.isEmpty())
        return rect();
    // Example: a 400x300 cell and a 1920x1080 picture fit as 400x225 at (0, 37), with the leftover
    // height split evenly above and below.
    const QSize fitted = picture.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

} // namespace OpenVideo
