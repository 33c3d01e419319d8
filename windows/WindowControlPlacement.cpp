/*
 * Places a plug-in window relative to its browser window and hides or shows the taskbars when that
 * browser fills its monitor. placeWindow is the entry point: page windows go to placeInPage,
 * others are offset by the browser's client origin or window corner, or placed against a render
 * child for the kChromeHint class, and the video is then refitted through fitVideo and
 * layoutVideo. m_pluginRect keeps the rectangle in page terms, and updateTaskbars sets
 * m_needTopMost, which the window's restacking reads later.
 */
#include "windows/WindowControl.h"

#include "video/WebClientComponents.h"
#include "windows/WindowsLog.h"

#include <QDebug>

#include <algorithm>

namespace
{

// Compared whole and case-sensitively with m_className.
const QString kChromeHint = QStringLiteral("Chrome");
// The window of this class that findWindow returns is hidden and shown together with m_trayWindow.
const wchar_t kTaskbarButtonClass[] = L"Button";

} // namespace

bool WindowControl::isChrome() const
{
    return m_className == kChromeHint;
}

NativeRect WindowControl::renderRect()
{
    NativeRect rcRender;
    // With no render window the default NativeRect comes back; a failed look-up is reset to
    // NativeRect{} so no stale values reach the caller.
    if (m_renderWindow && !desktop().getWindowRect(m_renderWindow, &rcRender)) {
        rcRender = NativeRect{};
    }
    return rcRender;
}

NativePoint WindowControl::browserClientOrigin()
{
    NativePoint ptClient;
    // A failed conversion is reset to NativePoint{} in the same way.
    if (!desktop().clientToScreen(m_parentWindow, &ptClient)) {
        ptClient = NativePoint{};
    }
    return ptClient;
}

void WindowControl::placeWindow(int x, int y, int width, int height)
{
    if (isInPage()) {
        placeInPage(QRect(x, y, width, height));
        return;
    }
    // With a given parent the window sits at the parent's origin, so the page's x and y are
    // dropped while width and height still apply.
    if (m_parentGiven) {
        x = 0;
        y = 0;
    }
    NativeRect rcParent;
    NativeRect rcParentClient;
    const bool browserFound = m_parentWindow && desktop().getWindowRect(m_parentWindow, &rcParent);
    desktop().getClientRect(m_parentWindow, &rcParentClient);
    const NativePoint ptClient = browserClientOrigin();
    qCDebug(lcTracking) << "rcParent " << rcParent.top;
    qCDebug(lcTracking) << "rcParentClient " << rcParentClient.top;
    qCDebug(lcTracking) << "ptClient " << ptClient.y;

    // A render window that was destroyed is dropped and searched for again; findRenderHwnd returns
    // early while m_renderWindow is set, hence the reset first.
    if (!m_renderWindow || !desktop().isWindow(m_renderWindow)) {
        m_renderWindow = 0;
        findRenderHwnd();
    }
    const NativeRect rcRender = renderRect();

    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    // Only a size change resets the region, adding the whole new rectangle back to any existing
    // region; a move alone keeps the cut holes.
    if (w != m_pluginRect.width() || h != m_pluginRect.height()) {
        resetRegion(w, h);
        qCDebug(lcTracking) << "repairPartWindow";
    }
    m_pluginRect = QRect(x, y, w, h);

    // A laid-over window is top-level, so page coordinates become screen coordinates: by the
    // browser's client origin for the kChromeHint class, otherwise by its window's top-left
    // corner. Example: client origin (100, 80) and page point (10, 20) give (110, 100).
    if (isLaidOver()) {
        if (isChrome()) {
            x += ptClient.x;
            y += ptClient.y;
        } else {
            x += rcParent.left;
            y += rcParent.top;
        }
    }
    QRect target(x, y, w, h);
    // With a render child the position is taken against the render window instead; subtracting the
    // client origin leaves the page offset on its corner. Example: render corner (100, 120),
    // client origin (100, 80) and laid-over (110, 100) give (110, 140).
    if (isChrome() && m_renderWindow) {
        target.moveTo(rcRender.left + x - ptClient.x, rcRender.top + y - ptClient.y);
    }
    applyGeometry(target);

    fitVideo(w, h);
    // Taskbars are only touched when the browser's rectangle could be read, since updateTaskbars
    // compares against it.
    if (browserFound) {
        updateTaskbars(rcParent, rcRender);
    } else {
        // A plug-in window without a browser leaves the taskbars alone and is never made topmost.
        m_needTopMost = false;
    }
}

// The video starts from the window's own rectangle: layoutVideo shifts it from there, so a cover is
// applied once and never twice.
void WindowControl::fitVideo(int width, int height)
{
    if (m_components) {
        m_components->resizeVideo(0, 0, width, height);
    }
    layoutVideo();
}

void WindowControl::updateTaskbars(const NativeRect& rcParent, const NativeRect& rcRender)
{
    // Without the browser's monitor nothing is known about full screen: the zero rectangles of a
    // failed look-up must not be taken for a browser that covers its monitor.
    NativeMonitorInfo monitor;
    if (!desktop().getMonitorInfo(
            desktop().monitorFromWindow(m_parentWindow, Native::MonitorDefaultToNearest), &monitor)) {
        m_needTopMost = false;
        return;
    }
    const bool primary = (monitor.flags & Native::MonitorInfoFPrimary) != 0;
    // The browser counts as full screen when it matches its monitor in height or in width and its
    // top equals the render window's top, e.g. a 1920x1080 monitor and a 1920-wide browser level
    // with the render window.
    const bool browserFullScreen =
        (monitor.rcMonitor.height() == rcParent.height() || monitor.rcMonitor.width() == rcParent.width()) &&
        rcParent.top == rcRender.top;
    // updateZOrder reads this and raises the window to topmost while it is set.
    m_needTopMost = browserFullScreen;

    const bool trayVisible = m_trayWindow && desktop().isWindowVisible(m_trayWindow);
    const bool secondaryVisible = m_secondaryTrayWindow && desktop().isWindowVisible(m_secondaryTrayWindow);
    if (browserFullScreen) {
        // Chrome's full-screen page would otherwise stay under the taskbar.
        if (primary && trayVisible && isChrome()) {
            desktop().showWindow(m_trayWindow, Native::SwHide);
            desktop().showWindow(desktop().findWindow(kTaskbarButtonClass, nullptr), Native::SwHide);
        } else if (!primary && secondaryVisible && isChrome()) {
            desktop().showWindow(m_secondaryTrayWindow, Native::SwHide);
        }
        return;
    }
    // Outside full screen, a tray left hidden is shown again, again only the one of the browser's
    // monitor kind.
    if (primary && m_trayWindow && !trayVisible) {
        desktop().showWindow(m_trayWindow, Native::SwShow);
        desktop().showWindow(desktop().findWindow(kTaskbarButtonClass, nullptr), Native::SwShow);
    } else if (!primary && m_secondaryTrayWindow && !secondaryVisible) {
        desktop().showWindow(m_secondaryTrayWindow, Native::SwShow);
    }
}

// Shows both trays when hidden, whatever the monitor or mode, undoing any hiding by
// updateTaskbars.
void WindowControl::restoreTaskbars()
{
    if (m_trayWindow && !desktop().isWindowVisible(m_trayWindow)) {
        desktop().showWindow(m_trayWindow, Native::SwShow);
        desktop().showWindow(desktop().findWindow(kTaskbarButtonClass, nullptr), Native::SwShow);
    }
    if (m_secondaryTrayWindow && !desktop().isWindowVisible(m_secondaryTrayWindow)) {
        desktop().showWindow(m_secondaryTrayWindow, Native::SwShow);
    }
}
