#include "windows/WindowControl.h"

#include "video/WebClientComponents.h"

#include <QDebug>

#include <algorithm>

namespace
{

const QString kChromeHint = QStringLiteral("Chrome");
const wchar_t kTaskbarButtonClass[] = L"Button";

} // namespace

bool WindowControl::isChrome() const
{
    return m_strClassName == kChromeHint;
}

NativeRect WindowControl::renderRect()
{
    NativeRect rcRender;
    if (m_hRenderHwnd && !desktop().getWindowRect(m_hRenderHwnd, &rcRender)) {
        rcRender = NativeRect{};
    }
    return rcRender;
}

NativePoint WindowControl::browserClientOrigin()
{
    NativePoint ptClient;
    if (!desktop().clientToScreen(m_hParentHwnd, &ptClient)) {
        ptClient = NativePoint{};
    }
    return ptClient;
}

void WindowControl::placeWindow(int x, int y, int width, int height, [[maybe_unused]] bool resizeVideo)
{
    if (m_bParentGiven) {
        x = 0;
        y = 0;
    }
    NativeRect rcParent;
    NativeRect rcParentClient;
    const bool browserFound = m_hParentHwnd && desktop().getWindowRect(m_hParentHwnd, &rcParent);
    desktop().getClientRect(m_hParentHwnd, &rcParentClient);
    const NativePoint ptClient = browserClientOrigin();
    qDebug() << "rcParent " << rcParent.top;
    qDebug() << "rcParentClient " << rcParentClient.top;
    qDebug() << "rcParent " << ptClient.y;

    if (!m_hRenderHwnd || !desktop().isWindow(m_hRenderHwnd)) {
        m_hRenderHwnd = 0;
        findRenderHwnd();
    }
    const NativeRect rcRender = renderRect();

    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    if (w != m_rcPlugin.width() || h != m_rcPlugin.height()) {
        resetRegion(w, h);
        qDebug() << "repairPartWindow";
    }
    m_rcPlugin = QRect(x, y, w, h);

    if (!m_bEmbed) {
        if (isChrome()) {
            x += ptClient.x;
            y += ptClient.y;
        } else {
            x += rcParent.left;
            y += rcParent.top;
        }
    }
    QRect target(x, y, w, h);
    if (isChrome() && m_hRenderHwnd) {
        target.moveTo(rcRender.left + x - ptClient.x, rcRender.top + y - ptClient.y);
    }
    applyGeometry(target);

    fitVideo(w, h);
    if (browserFound) {
        updateTaskbars(rcParent, rcRender);
    } else {
        // A plug-in window without a browser leaves the taskbars alone and is never made topmost.
        m_bNeedTopMost = false;
    }
}

// With or without the resize flag the video starts from the window's own rectangle: layoutVideo
// shifts it from there, so a cover is applied once and never twice.
void WindowControl::fitVideo(int width, int height)
{
    if (m_pComponents) {
        m_pComponents->resizeVideo(0, 0, width, height);
    }
    layoutVideo();
}

void WindowControl::updateTaskbars(const NativeRect& rcParent, const NativeRect& rcRender)
{
    // Without the browser's monitor nothing is known about full screen: the zero rectangles of a
    // failed look-up must not be taken for a browser that covers its monitor.
    NativeMonitorInfo monitor;
    if (!desktop().getMonitorInfo(desktop().monitorFromWindow(m_hParentHwnd, Native::MonitorDefaultToNearest),
                                  &monitor)) {
        m_bNeedTopMost = false;
        return;
    }
    const bool primary = (monitor.flags & Native::MonitorInfoFPrimary) != 0;
    const bool browserFullScreen =
        (monitor.rcMonitor.height() == rcParent.height() || monitor.rcMonitor.width() == rcParent.width()) &&
        rcParent.top == rcRender.top;
    m_bNeedTopMost = browserFullScreen;

    const bool trayVisible = m_hTrayWnd && desktop().isWindowVisible(m_hTrayWnd);
    const bool secondaryVisible = m_hSecondaryTrayWnd && desktop().isWindowVisible(m_hSecondaryTrayWnd);
    if (browserFullScreen) {
        // Chrome's full-screen page would otherwise stay under the taskbar.
        if (primary && trayVisible && isChrome()) {
            desktop().showWindow(m_hTrayWnd, Native::SwHide);
            desktop().showWindow(desktop().findWindow(kTaskbarButtonClass, nullptr), Native::SwHide);
        } else if (!primary && secondaryVisible && isChrome()) {
            desktop().showWindow(m_hSecondaryTrayWnd, Native::SwHide);
        }
        return;
    }
    if (primary && m_hTrayWnd && !trayVisible) {
        desktop().showWindow(m_hTrayWnd, Native::SwShow);
        desktop().showWindow(desktop().findWindow(kTaskbarButtonClass, nullptr), Native::SwShow);
    } else if (!primary && m_hSecondaryTrayWnd && !secondaryVisible) {
        desktop().showWindow(m_hSecondaryTrayWnd, Native::SwShow);
    }
}

void WindowControl::restoreTaskbars()
{
    if (m_hTrayWnd && !desktop().isWindowVisible(m_hTrayWnd)) {
        desktop().showWindow(m_hTrayWnd, Native::SwShow);
        desktop().showWindow(desktop().findWindow(kTaskbarButtonClass, nullptr), Native::SwShow);
    }
    if (m_hSecondaryTrayWnd && !desktop().isWindowVisible(m_hSecondaryTrayWnd)) {
        desktop().showWindow(m_hSecondaryTrayWnd, Native::SwShow);
    }
}
