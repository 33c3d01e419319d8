#include "windows/WindowControl.h"
#include "windows/WindowsLog.h"

#include <QDebug>

namespace
{

const QString kChromeHint = QStringLiteral("Chrome");
const QString kQtWindowClass = QStringLiteral("Qt5QWindow");
const QString kD3dWindowClass = QStringLiteral("D3D Window");
const QString kSoftwareWindowClass = QStringLiteral("Software Window");
const unsigned kKeepPlace = Native::SwpNoMove | Native::SwpNoSize;
const unsigned kKeepPlaceAndFocus = kKeepPlace | Native::SwpNoActivate;

} // namespace

void WindowControl::attachToBrowser(const QString& uuid, const QString& classHint)
{
    if (!uuid.isEmpty()) {
        m_className = classHint;
        desktop().enumWindows([this](Hwnd hwnd) { return enumWindowsProc(hwnd, this); });
    } else {
        m_parentWindow = desktop().getForegroundWindow();
        if (m_parentWindow) {
            takeBrowser(m_parentWindow);
        }
        qCDebug(lcTracking) << "::GetForegroundWindow = " << m_parentWindow;
    }
    findRenderHwnd();
    findD3dHwnd();
}

bool WindowControl::enumWindowsProc(Hwnd hwnd, WindowControl* window)
{
    if (!window->matchBrowserWindow(hwnd, window->m_uuid, window->m_className)) {
        return true;
    }
    window->m_parentWindow = hwnd;
    qCDebug(lcTracking) << "enumWindowsProc = " << hwnd;
    window->takeBrowser(hwnd);
    return false;
}

// A browser drawn without a redirection bitmap cannot show child windows: lay the plug-in over it.
void WindowControl::takeBrowser(Hwnd browser)
{
    if (desktop().getWindowLong(browser, Native::GwlExStyle) & Native::WsExNoRedirectionBitmap) {
        qCDebug(lcTracking) << "WS_EX_NOREDIRECTIONBITMAP set m_bEmbed false";
        m_embed = false;
    }
    if (m_embed) {
        makeChildOf(browser);
    }
}

WindowControl::Hwnd WindowControl::matchBrowserWindow(Hwnd hwnd, const QString& uuid,
                                                      const QString& classHint)
{
    const QString title = QString::fromStdWString(desktop().getWindowText(hwnd, Native::MaxWindowTextLength));
    if (!title.contains(uuid, Qt::CaseSensitive)) {
        return 0;
    }
    if (!classHint.isEmpty() && classHint != kChromeHint) {
        const QString className =
            QString::fromStdWString(desktop().getClassName(hwnd, Native::MaxWindowTextLength));
        if (className != classHint) {
            return 0;
        }
    }
    return hwnd;
}

void WindowControl::findRenderHwnd()
{
    if (!m_parentWindow || !isChrome() || m_renderWindow) {
        return;
    }
    for (Hwnd child = desktop().getWindow(m_parentWindow, Native::GwChild); child;
         child = desktop().getWindow(child, Native::GwHwndNext)) {
        const QString className =
            QString::fromStdWString(desktop().getClassName(child, Native::MaxRenderClassNameLength));
        if (!className.contains(kQtWindowClass) && !className.contains(kD3dWindowClass)) {
            m_renderWindow = child;
            return;
        }
    }
}

void WindowControl::findD3dHwnd()
{
    if (!m_parentWindow || !isChrome() || !m_embed) {
        return;
    }
    for (Hwnd child = desktop().getWindow(m_parentWindow, Native::GwChild); child;
         child = desktop().getWindow(child, Native::GwHwndNext)) {
        const QString className =
            QString::fromStdWString(desktop().getClassName(child, Native::MaxWindowTextLength));
        if (className.contains(kD3dWindowClass) || className.contains(kSoftwareWindowClass)) {
            m_d3dWindow = child;
            qCDebug(lcTracking) << "m_hD3dHwnd = " << m_d3dWindow;
            // The compositor child must not paint over the plug-in window, its sibling.
            const std::uint32_t style = desktop().getWindowLong(child, Native::GwlStyle);
            desktop().setWindowLong(child, Native::GwlStyle, style | Native::WsClipSiblings);
            return;
        }
    }
}

void WindowControl::updateParentWnd()
{
    const Hwnd previous = m_parentWindow;
    m_parentWindow = desktop().getForegroundWindow();
    qCDebug(lcTracking) << "updateParentWnd hParentWnd = " << m_parentWindow;
    m_parentChange = m_parentWindow != previous;
    if (m_parentChange && m_embed) {
        makeChildOf(m_parentWindow);
        if (m_hiddenByParent) {
            m_hiddenByParent = false;
            show();
        }
        findD3dHwnd();
    }
    qCDebug(lcTracking) << "updateParentWnd m_bParentChange = " << m_parentChange;
}

void WindowControl::followBrowser()
{
    if (!m_parentWindow || !isVisible()) {
        return;
    }
    if (!m_embed) {
        NativeRect rcParent;
        desktop().getWindowRect(m_parentWindow, &rcParent);
        if (rcParent.left == m_lastParentPosition.x && rcParent.top == m_lastParentPosition.y) {
            return;
        }
        m_lastParentPosition = NativePoint{rcParent.left, rcParent.top};
    }
    placeWindow(m_pluginRect.x(), m_pluginRect.y(), m_pluginRect.width(), m_pluginRect.height(), false);
    if (!m_embed) {
        updateZOrder(true);
    }
}

void WindowControl::trackForeground()
{
    if (!isVisible()) {
        return;
    }
    const Hwnd foreground = desktop().getForegroundWindow();
    Hwnd root = m_parentWindow;
    for (Hwnd up = desktop().getParent(root); up; up = desktop().getParent(root)) {
        root = up;
    }
    if (foreground == m_parentWindow || foreground == m_nativeWindow || foreground == root) {
        if (!m_embed) {
            updateZOrder(false);
        }
        return;
    }
    if (m_embed) {
        return;
    }
    qCDebug(lcTracking) << "m_bEmbed false";
    if (!setBrowserPrev()) {
        return;
    }
    // Restacking must not take the foreground away from the application the user activated.
    if (foreground) {
        desktop().setForegroundWindow(foreground);
    } else {
        qCDebug(lcTracking) << "GetForegroundWindow=NULL";
    }
}

void WindowControl::checkBrowserMove()
{
    if (!m_embed || !isVisible()) {
        return;
    }
    const NativeRect previous = m_lastParentRect;
    if (!desktop().getWindowRect(m_parentWindow, &m_lastParentRect)) {
        return;
    }
    if (m_lastParentRect.left != previous.left || m_lastParentRect.top != previous.top) {
        m_stillTicks = 0;
        m_browserMoving = true;
        return;
    }
    if (!m_browserMoving) {
        return;
    }
    if (m_stillTicks != kSettleTicks) {
        ++m_stillTicks;
        return;
    }
    qCDebug(lcTracking) << "checkBrowserMove";
    QRect target = m_pluginRect;
    if (isChrome() && m_renderWindow) {
        if (!desktop().isWindow(m_renderWindow)) {
            m_renderWindow = 0;
            findRenderHwnd();
        }
        const NativeRect rcRender = renderRect();
        const NativePoint ptClient = browserClientOrigin();
        target.translate(rcRender.left - ptClient.x, rcRender.top - ptClient.y);
    }
    // Growing first forces a relayout even when the target equals the current geometry.
    applyGeometry(target.adjusted(0, 0, 1, 1));
    applyGeometry(target);
    m_browserMoving = false;
}

void WindowControl::updateZOrder(bool force)
{
    if (m_topMostSet && !force) {
        return;
    }
    desktop().setWindowPos(m_nativeWindow, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
    if (m_needTopMost) {
        desktop().setWindowPos(m_nativeWindow, Native::HwndTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
        m_topMostSet = true;
        return;
    }
    if (m_embed) {
        desktop().setWindowPos(m_nativeWindow, m_trayWindow, 0, 0, 0, 0, kKeepPlace);
    } else {
        setBrowserPrev();
    }
    m_topMostSet = false;
}

bool WindowControl::setBrowserPrev()
{
    const Hwnd prev = desktop().getWindow(m_parentWindow, Native::GwHwndPrev);
    if (prev == m_nativeWindow) {
        return false;
    }
    qCDebug(lcTracking) << "Set Browser Prev";
    desktop().setWindowPos(m_nativeWindow, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
    desktop().setWindowPos(m_nativeWindow, prev, 0, 0, 0, 0, kKeepPlaceAndFocus);
    m_topMostSet = false;
    return true;
}

void WindowControl::browserActivate()
{
    qCDebug(lcTracking).noquote() << m_uuid + " Browser Activate";
    desktop().setWindowPos(m_parentWindow, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
}
