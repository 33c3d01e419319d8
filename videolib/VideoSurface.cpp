/*
 * A native child window that video is drawn into directly. It paints nothing itself and passes
 * every mouse event up to the grid two levels above it, mapped into the grid's coordinates, so
 * clicks reach the grid as if the surface were not there.
 */
#include "videolib/VideoSurface.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace OpenVideo
{

VideoSurface::VideoSurface(QWidget* parent)
    : QWidget(parent)
{
    // Only this window is native: the page's widget and the grid stay as they are.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    // Painting is left to whatever renders into the native window; Qt draws no background and
    // paintEvent is empty.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoSurface::paintEvent(QPaintEvent*) {}

void VideoSurface::mousePressEvent(QMouseEvent* event)
{
    forward(event);
}

void VideoSurface::mouseReleaseEvent(QMouseEvent* event)
{
    forward(event);
}

void VideoSurface::mouseMoveEvent(QMouseEvent* event)
{
    forward(event);
}

void VideoSurface::mouseDoubleClickEvent(QMouseEvent* event)
{
    forward(event);
}

void VideoSurface::forward(QMouseEvent* event)
{
    // Surface, cell view, grid.
    QWidget* grid = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    if (!grid)
        return;
    QMouseEvent moved(event->type(), mapTo(grid, event->pos()), event->windowPos(), event->screenPos(),
                      event->button(), event->buttons(), event->modifiers());
    QCoreApplication::sendEvent(grid, &moved);
}

} // namespace OpenVideo
