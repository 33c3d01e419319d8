#include "windows/WindowControl.h"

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

void WindowControl::attachToBrowser(QString uuid, QString classHint)
{
    if (!uuid.isEmpty()) {
        m_strClassName = classHint;
        desktop().enumWindows([this](Hwnd hwnd) { return enumWindowsProc(hwnd, this); });
    } else {
        m_hParentHwnd = desktop().getForegroundWindow();
        if (m_hParentHwnd) {
            takeBrowser(m_hParentHwnd);
        }
        qDebug() << "::GetForegroundWindow = " << m_hParentHwnd;
    }
    findRenderHwnd();
    findD3dHwnd();
}

bool WindowControl::enumWindowsProc(Hwnd hwnd, WindowControl* window)
{
    if (!matchBrowserWindow(hwnd, window->m_strUuid, window->m_strClassName)) {
        return true;
    }
    window->m_hParentHwnd = hwnd;
    qDebug() << "enumWindowsProc = " << hwnd;
    window->takeBrowser(hwnd);
    return false;
}

// A browser drawn without a redirection bitmap cannot show child windows: lay the plug-in over it.
void WindowControl::takeBrowser(Hwnd browser)
{
    if (desktop().getWindowLong(browser, Native::GwlExStyle) & Native::WsExNoRedirectionBitmap) {
        qDebug() << "WS_EX_NOREDIRECTIONBITMAP set m_bEmbed false";
        m_bEmbed = false;
    }
    if (m_bEmbed) {
        makeChildOf(browser);
    }
}

WindowControl::Hwnd WindowControl::matchBrowserWindow(Hwnd hwnd, QString uuid, QString classHint)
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
    if (!m_hParentHwnd || !isChrome() || m_hRenderHwnd) {
        return;
    }
    for (Hwnd child = desktop().getWindow(m_hParentHwnd, Native::GwChild); child;
         child = desktop().getWindow(child, Native::GwHwndNext)) {
        const QString className =
            QString::fromStdWString(desktop().getClassName(child, Native::MaxRenderClassNameLength));
        if (!className.contains(kQtWindowClass) && !className.contains(kD3dWindowClass)) {
            m_hRenderHwnd = child;
            return;
        }
    }
}

void WindowControl::findD3dHwnd()
{
    if (!m_hParentHwnd || !isChrome() || !m_bEmbed) {
        return;
    }
    for (Hwnd child = desktop().getWindow(m_hParentHwnd, Native::GwChild); child;
         child = desktop().getWindow(child, Native::GwHwndNext)) {
        const QString className =
            QString::fromStdWString(desktop().getClassName(child, Native::MaxWindowTextLength));
        if (className.contains(kD3dWindowClass) || className.contains(kSoftwareWindowClass)) {
            m_hD3dHwnd = child;
            qDebug() << "m_hD3dHwnd = " << m_hD3dHwnd;
            // The compositor child must not paint over the plug-in window, its sibling.
            const std::uint32_t style = desktop().getWindowLong(child, Native::GwlStyle);
            desktop().setWindowLong(child, Native::GwlStyle, style | Native::WsClipSiblings);
            return;
        }
    }
}

void WindowControl::updateParentWnd()
{
    const Hwnd previous = m_hParentHwnd;
    m_hParentHwnd = desktop().getForegroundWindow();
    qDebug() << "updateParentWnd hParentWnd = " << m_hParentHwnd;
    m_bParentChange = m_hParentHwnd != previous;
    if (m_bParentChange && m_bEmbed) {
        makeChildOf(m_hParentHwnd);
        if (m_bHiddenByParent) {
            m_bHiddenByParent = false;
            show();
        }
        findD3dHwnd();
    }
    qDebug() << "updateParentWnd m_bParentChange = " << m_bParentChange;
}

void WindowControl::followBrowser()
{
    if (!m_hParentHwnd || !isVisible()) {
        return;
    }
    if (!m_bEmbed) {
        NativeRect rcParent;
        desktop().getWindowRect(m_hParentHwnd, &rcParent);
        if (rcParent.left == m_ptParentLast.x && rcParent.top == m_ptParentLast.y) {
            return;
        }
        m_ptParentLast = NativePoint{rcParent.left, rcParent.top};
    }
    placeWindow(m_rcPlugin.x(), m_rcPlugin.y(), m_rcPlugin.width(), m_rcPlugin.height(), false);
    if (!m_bEmbed) {
        updateZOrder(true);
    }
}

void WindowControl::trackForeground()
{
    if (!isVisible()) {
        return;
    }
    const Hwnd foreground = desktop().getForegroundWindow();
    Hwnd root = m_hParentHwnd;
    for (Hwnd up = desktop().getParent(root); up; up = desktop().getParent(root)) {
        root = up;
    }
    if (foreground == m_hParentHwnd || foreground == m_hWnd || foreground == root) {
        if (!m_bEmbed) {
            updateZOrder(false);
        }
        return;
    }
    if (m_bEmbed) {
        return;
    }
    qDebug() << "m_bEmbed false";
    if (!setBrowserPrev()) {
        return;
    }
    // Restacking must not take the foreground away from the application the user activated.
    if (foreground) {
        desktop().setForegroundWindow(foreground);
    } else {
        qDebug() << "GetForegroundWindow=NULL";
    }
}

void WindowControl::checkBrowserMove()
{
    if (!m_bEmbed || !isVisible()) {
        return;
    }
    const NativeRect previous = m_rcParentLast;
    if (!desktop().getWindowRect(m_hParentHwnd, &m_rcParentLast)) {
        return;
    }
    if (m_rcParentLast.left != previous.left || m_rcParentLast.top != previous.top) {
        m_iStillTicks = 0;
        m_bBrowserMoving = true;
        return;
    }
    if (!m_bBrowserMoving) {
        return;
    }
    if (m_iStillTicks != kSettleTicks) {
        ++m_iStillTicks;
        return;
    }
    qDebug() << "checkBrowserMove";
    QRect target = m_rcPlugin;
    if (isChrome() && m_hRenderHwnd) {
        if (!desktop().isWindow(m_hRenderHwnd)) {
            m_hRenderHwnd = 0;
            findRenderHwnd();
        }
        const NativeRect rcRender = renderRect();
        const NativePoint ptClient = browserClientOrigin();
        target.translate(rcRender.left - ptClient.x, rcRender.top - ptClient.y);
    }
    // Growing first forces a relayout even when the target equals the current geometry.
    applyGeometry(target.adjusted(0, 0, 1, 1));
    applyGeometry(target);
    m_bBrowserMoving = false;
}

void WindowControl::updateZOrder(bool force)
{
    if (m_bTopMostSet && !force) {
        return;
    }
    desktop().setWindowPos(m_hWnd, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
    if (m_bNeedTopMost) {
        desktop().setWindowPos(m_hWnd, Native::HwndTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
        m_bTopMostSet = true;
        return;
    }
    if (m_bEmbed) {
        desktop().setWindowPos(m_hWnd, m_hTrayWnd, 0, 0, 0, 0, kKeepPlace);
    } else {
        setBrowserPrev();
    }
    m_bTopMostSet = false;
}

bool WindowControl::setBrowserPrev()
{
    const Hwnd prev = desktop().getWindow(m_hParentHwnd, Native::GwHwndPrev);
    if (prev == m_hWnd) {
        return false;
    }
    qDebug() << "Set Browser Prev";
    desktop().setWindowPos(m_hWnd, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
    desktop().setWindowPos(m_hWnd, prev, 0, 0, 0, 0, kKeepPlaceAndFocus);
    m_bTopMostSet = false;
    return true;
}

void WindowControl::browserActivate()
{
    qDebug().noquote() << m_strUuid + " Browser Activate";
    desktop().setWindowPos(m_hParentHwnd, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
}
