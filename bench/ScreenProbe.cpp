/*
 * Reads pixels from the root window of an X display through XGetImage, over one connection opened
 * in the constructor and closed in the destructor.
 */
#include "bench/ScreenProbe.h"

#include "tests/videolib/ClockCode.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

ScreenProbe::ScreenProbe(const QString& display)
    : m_display(XOpenDisplay(display.toLocal8Bit().constData()))
{
}

ScreenProbe::~ScreenProbe()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QColor ScreenProbe::pixel(const QPoint& point)
{
    XImage* image =
        XGetImage(m_display, DefaultRootWindow(m_display), point.x(), point.y(), 1, 1, AllPlanes, ZPixmap);
    const unsigned long value = image ? XGetPixel(image, 0, 0) : 0;
    if (image)
        XDestroyImage(image);
    // Red, green and blue are taken from bits 16–23, 8–15 and 0–7; when no image comes back, the
    // colour is black.
    return QColor(int((value >> 16U) & 0xffU), int((value >> 8U) & 0xffU), int(value & 0xffU));
}

bool ScreenProbe::stamp(const QPoint& origin, double scale, quint32* value)
{
    // The area covers kBits blocks across and one block down at the given scale, plus one pixel
    // for rounding.
    const int width = int(ClockCode::kBits * ClockCode::kBlock * scale) + 1;
    const int height = int(ClockCode::kBlock * scale) + 1;
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), origin.x(), origin.y(), width, height,
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool clean = true;
    *value = ClockCode::read([&](int x, int y) {
        // x is clamped to the last column that was read.
        const unsigned long pixel = XGetPixel(image, qMin(width - 1, int(x * scale)), int(y * scale));
        // Only the green byte stands in for luma. Values between 60 and 190 mark the code as
        // unclean, and 128 decides each bit.
        const int luma = int((pixel >> 8U) & 0xffU);
        clean = clean && (luma < 60 || luma > 190);
        return luma > 128;
    });
    XDestroyImage(image);
    return clean;
}
