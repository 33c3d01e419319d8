/*
 * Cuts holes into and repairs the native window region of a plug-in window, and shifts its
 * geometry and video for covers along its edges. A cut subtracts a rounded rectangle from the
 * current region, a repair adds one back, and resetRegion, run by placeWindow on a size change,
 * adds the whole new rectangle. Region handles are created here and deleted unless setWindowRgn
 * keeps them. Covers are remembered per edge; setWndCover moves the window by the change in a
 * cover, and layoutVideo enlarges and shifts the video by all covers so it keeps its place under
 * them. Page-mode windows skip the region work.
 */
#include "windows/WindowControl.h"

#include "video/WebClientComponents.h"
#include "windows/WindowsLog.h"

#include <QDebug>

#include <algorithm>

namespace
{

// The rounded area of a cut or repair, in window coordinates; empty for a non-positive size.
Native::Hrgn createCutArea(NativeDesktop& desktop, int left, int top, int width, int height, int round)
{
    // Negative inputs clamp to 0, e.g. left -4 with width 50 gives an area from 0 to 50; a width
    // or height of 0 gives an empty area.
    const int x = std::max(left, 0);
    const int y = std::max(top, 0);
    const int r = std::max(round, 0);
    return desktop.createRoundRectRgn(x, y, x + std::max(width, 0), y + std::max(height, 0), r, r);
}

} // namespace

void WindowControl::cuttingPartWindow(int left, int top, int width, int height, int round)
{
    // The page draws its own elements over the video: it needs no holes.
    if (isInPage()) {
        return;
    }
    const Native::Hrgn area = createCutArea(desktop(), left, top, width, height, round);
    // An empty region that receives the window's current one.
    Native::Hrgn current = desktop().createRectRgn(0, 0, 0, 0);
    // A window with no region yet reports an error; the whole plug-in rectangle stands in so the
    // cut has something to subtract from.
    if (desktop().getWindowRgn(m_nativeWindow, current) == Native::RgnError) {
        desktop().deleteObject(current);
        current = desktop().createRectRgn(0, 0, m_pluginRect.width(), m_pluginRect.height());
    }
    // Example: a 400x300 window cut at (10, 10) with size 50x40 keeps its rectangle minus the area
    // from (10, 10) to (60, 50).
    desktop().combineRgn(current, current, area, Native::RgnDiff);
    // On success the window keeps the region, so it is deleted here only when setting fails.
    if (!desktop().setWindowRgn(m_nativeWindow, current, true)) {
        desktop().deleteObject(current);
    }
    desktop().deleteObject(area);
    qCDebug(lcTracking) << "cuttingPartWindow";
}

void WindowControl::repairPartWindow(int left, int top, int width, int height, int round)
{
    if (isInPage()) {
        return;
    }
    const Native::Hrgn area = createCutArea(desktop(), left, top, width, height, round);
    const Native::Hrgn current = desktop().createRectRgn(0, 0, 0, 0);
    // Unlike a cut, a repair on a window without a region does nothing, as the whole window
    // already shows.
    if (desktop().getWindowRgn(m_nativeWindow, current) != Native::RgnError) {
        desktop().combineRgn(current, current, area, Native::RgnOr);
        if (!desktop().setWindowRgn(m_nativeWindow, current, true)) {
            desktop().deleteObject(current);
        }
    } else {
        desktop().deleteObject(current);
    }
    desktop().deleteObject(area);
    qCDebug(lcTracking) << "repairPartWindow";
}

// Grows an existing region by the full new rectangle, reopening holes inside it; a window without
// a region is left as it is.
void WindowControl::resetRegion(int width, int height)
{
    const Native::Hrgn current = desktop().createRectRgn(0, 0, 0, 0);
    if (desktop().getWindowRgn(m_nativeWindow, current) == Native::RgnError) {
        desktop().deleteObject(current);
        return;
    }
    // NOLINTNEXTLINE(readability-suspicious-call-argument): from the origin, width and height are the edges
    const Native::Hrgn whole = desktop().createRectRgn(0, 0, width, height);
    desktop().combineRgn(current, current, whole, Native::RgnOr);
    if (!desktop().setWindowRgn(m_nativeWindow, current, true)) {
        desktop().deleteObject(current);
    }
    desktop().deleteObject(whole);
}

// Covers apply only to windows without a given parent. Each cover is stored so a new size replaces
// the old one: left going from 0 to 30 moves x by +30 and shrinks w by 30; a later left of 10
// moves x by -20 and grows w by 20. An unknown position still re-places the window at its current
// rectangle.
void WindowControl::setWndCover(const QString& position, int size)
{
    if (m_parentGiven) {
        return;
    }
    int x = m_pluginRect.x();
    int y = m_pluginRect.y();
    int w = m_pluginRect.width();
    int h = m_pluginRect.height();
    if (position == QLatin1String("left")) {
        x += size - m_coverLeft;
        w += m_coverLeft - size;
        m_coverLeft = size;
    } else if (position == QLatin1String("right")) {
        w += m_coverRight - size;
        m_coverRight = size;
    } else if (position == QLatin1String("top")) {
        y += size - m_coverTop;
        h += m_coverTop - size;
        m_coverTop = size;
    } else if (position == QLatin1String("bottom")) {
        h += m_coverBottom - size;
        m_coverBottom = size;
    }
    placeWindow(x, y, w, h);
}

// Shifts the video left and up under the left and top covers and widens it by every cover; e.g.
// video x 0 with a left cover of 30 gives x -30 and width +30. If the shifted x stays positive it
// becomes 0 without widening.
void WindowControl::layoutVideo()
{
    if (m_parentGiven || !m_components) {
        return;
    }
    const QRect video = m_components->videoGeometry();
    int x1 = video.x();
    int y1 = video.y();
    int vw = video.width();
    int vh = video.height();
    if (m_coverLeft > 0) {
        x1 -= m_coverLeft;
        if (x1 <= 0) {
            vw += m_coverLeft;
        } else {
            x1 = 0;
        }
    }
    if (m_coverRight > 0) {
        vw += m_coverRight;
    }
    if (m_coverTop > 0) {
        y1 -= m_coverTop;
        if (y1 <= 0) {
            vh += m_coverTop;
        } else {
            y1 = 0;
        }
    }
    if (m_coverBottom > 0) {
        vh += m_coverBottom;
    }
    m_components->resizeVideo(x1, y1, vw, vh);
}
