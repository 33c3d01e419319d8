#include "windows/WindowControl.h"

#include "video/WebClientComponents.h"

#include <QDebug>

#include <algorithm>

namespace
{

// The rounded area of a cut or repair, in window coordinates; empty for a non-positive size.
Native::Hrgn createCutArea(NativeDesktop& desktop, int left, int top, int width, int height, int round)
{
    const int x = std::max(left, 0);
    const int y = std::max(top, 0);
    const int r = std::max(round, 0);
    return desktop.createRoundRectRgn(x, y, x + std::max(width, 0), y + std::max(height, 0), r, r);
}

} // namespace

void WindowControl::cuttingPartWindow(int left, int top, int width, int height, int round)
{
    const Native::Hrgn area = createCutArea(desktop(), left, top, width, height, round);
    Native::Hrgn current = desktop().createRectRgn(0, 0, 0, 0);
    if (desktop().getWindowRgn(m_hWnd, current) == Native::RgnError) {
        desktop().deleteObject(current);
        current = desktop().createRectRgn(0, 0, m_rcPlugin.width(), m_rcPlugin.height());
    }
    desktop().combineRgn(current, current, area, Native::RgnDiff);
    if (!desktop().setWindowRgn(m_hWnd, current, true)) {
        desktop().deleteObject(current);
    }
    desktop().deleteObject(area);
    qDebug() << "cuttingPartWindow";
}

void WindowControl::repairPartWindow(int left, int top, int width, int height, int round)
{
    const Native::Hrgn area = createCutArea(desktop(), left, top, width, height, round);
    const Native::Hrgn current = desktop().createRectRgn(0, 0, 0, 0);
    if (desktop().getWindowRgn(m_hWnd, current) != Native::RgnError) {
        desktop().combineRgn(current, current, area, Native::RgnOr);
        if (!desktop().setWindowRgn(m_hWnd, current, true)) {
            desktop().deleteObject(current);
        }
    } else {
        desktop().deleteObject(current);
    }
    desktop().deleteObject(area);
    qDebug() << "repairPartWindow";
}

void WindowControl::resetRegion(int width, int height)
{
    const Native::Hrgn current = desktop().createRectRgn(0, 0, 0, 0);
    if (desktop().getWindowRgn(m_hWnd, current) == Native::RgnError) {
        desktop().deleteObject(current);
        return;
    }
    const Native::Hrgn whole = desktop().createRectRgn(0, 0, width, height);
    desktop().combineRgn(current, current, whole, Native::RgnOr);
    if (!desktop().setWindowRgn(m_hWnd, current, true)) {
        desktop().deleteObject(current);
    }
    desktop().deleteObject(whole);
}

void WindowControl::setWndCover(QString position, int size)
{
    if (m_bParentGiven) {
        return;
    }
    int x = m_rcPlugin.x();
    int y = m_rcPlugin.y();
    int w = m_rcPlugin.width();
    int h = m_rcPlugin.height();
    if (position == QLatin1String("left")) {
        x += size - m_iCoverLeft;
        w += m_iCoverLeft - size;
        m_iCoverLeft = size;
    } else if (position == QLatin1String("right")) {
        w += m_iCoverRight - size;
        m_iCoverRight = size;
    } else if (position == QLatin1String("top")) {
        y += size - m_iCoverTop;
        h += m_iCoverTop - size;
        m_iCoverTop = size;
    } else if (position == QLatin1String("bottom")) {
        h += m_iCoverBottom - size;
        m_iCoverBottom = size;
    }
    placeWindow(x, y, w, h, true);
}

void WindowControl::layoutVideo()
{
    if (m_bParentGiven || !m_pComponents) {
        return;
    }
    const QRect video = m_pComponents->videoGeometry();
    int x1 = video.x();
    int y1 = video.y();
    int vw = video.width();
    int vh = video.height();
    if (m_iCoverLeft > 0) {
        x1 -= m_iCoverLeft;
        if (x1 <= 0) {
            vw += m_iCoverLeft;
        } else {
            x1 = 0;
        }
    }
    if (m_iCoverRight > 0) {
        vw += m_iCoverRight;
    }
    if (m_iCoverTop > 0) {
        y1 -= m_iCoverTop;
        if (y1 <= 0) {
            vh += m_iCoverTop;
        } else {
            y1 = 0;
        }
    }
    if (m_iCoverBottom > 0) {
        vh += m_iCoverBottom;
    }
    m_pComponents->resizeVideo(x1, y1, vw, vh);
}
