/*
 * Finds the browser window that shows a page and keeps a plug-in window attached to it, either
 * embedded as its child or laid over it as a top-level window. A browser is matched by the uuid in
 * its title and, for hints other than kChromeHint, by its class name. The mode moves between
 * Embedded, LaidOver, their Orphaned forms while no browser holds the page, LaidOverTopMost and
 * FullScreen; followPage, followBrowser, trackForeground and checkBrowserMove read and change it.
 * Z-order is kept by stacking the plug-in just above the browser, or topmost while m_needTopMost
 * is set.
 */
#include "windows/WindowControl.h"
#include "windows/WindowsLog.h"

#include <QDebug>

namespace
{

const QString kChromeHint = QStringLiteral("Chrome");
// Render-window search passes over children whose class contains the first two; the compositor
// search looks for the last two.
const QString kQtWindowClass = QStringLiteral("Qt5QWindow");
const QString kD3dWindowClass = QStringLiteral("D3D Window");
const QString kSoftwareWindowClass = QStringLiteral("Software Window");
// Z-order changes only: position and size stay as they are.
const unsigned kKeepPlace = Native::SwpNoMove | Native::SwpNoSize;
const unsigned kKeepPlaceAndFocus = kKeepPlace | Native::SwpNoActivate;

} // namespace

void WindowControl::attachToBrowser(const QString& uuid, const QString& classHint)
{
    if (isInPage()) {
        return;
    }
    // With a uuid, top-level windows are enumerated until enumWindowsProc finds one whose title
    // holds it; without one the foreground window is taken as the browser.
    if (!uuid.isEmpty()) {
        m_className = classHint;
        desktop().enumWindows([this](Hwnd hwnd) { return enumWindowsProc(hwnd); });
    } else {
        m_parentWindow = desktop().getForegroundWindow();
        if (m_parentWindow) {
            takeBrowser(m_parentWindow);
            endOrphaned();
        }
        qCDebug(lcTracking) << "::GetForegroundWindow = " << m_parentWindow;
    }
    findRenderHwnd();
    findD3dHwnd();
}

// Returning false stops the enumeration at the first match; true keeps it going.
bool WindowControl::enumWindowsProc(Hwnd hwnd)
{
    if (!matchBrowserWindow(hwnd, m_uuid, m_className)) {
        return true;
    }
    m_parentWindow = hwnd;
    qCDebug(lcTracking) << "enumWindowsProc = " << hwnd;
    takeBrowser(hwnd);
    return false;
}

// A browser drawn without a redirection bitmap cannot show child windows: lay the plug-in over it.
void WindowControl::takeBrowser(Hwnd browser)
{
    // A browser with the no-redirection-bitmap extended style turns the mode into LaidOver before
    // the isEmbed check, so the plug-in is not made its child.
    if (desktop().getWindowLong(browser, Native::GwlExStyle) & Native::WsExNoRedirectionBitmap) {
        qCDebug(lcTracking) << "WS_EX_NOREDIRECTIONBITMAP set m_bEmbed false";
        if (!isLaidOver()) {
            m_mode = Mode::LaidOver;
        }
    }
    if (isEmbed()) {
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
    // With the kChromeHint hint or no hint the title alone decides; any other hint has to equal
    // the class name exactly.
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
    // Runs only for kChromeHint browsers and only while no render window is known; callers clear
    // m_renderWindow to search again.
    if (!m_parentWindow || !isChrome() || m_renderWindow) {
        return;
    }
    for (Hwnd child = desktop().getWindow(m_parentWindow, Native::GwChild); child;
         child = desktop().getWindow(child, Native::GwHwndNext)) {
        const QString className =
            QString::fromStdWString(desktop().getClassName(child, Native::MaxRenderClassNameLength));
        // The first child whose class names neither a Qt nor a D3D window is taken as the render
        // window.
        if (!className.contains(kQtWindowClass) && !className.contains(kD3dWindowClass)) {
            m_renderWindow = child;
            return;
        }
    }
}

void WindowControl::findD3dHwnd()
{
    // Only embedded windows are siblings of the compositor child, so only they need it.
    if (!m_parentWindow || !isChrome() || !isEmbed()) {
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
    if (isInPage()) {
        return;
    }
    const Hwnd previous = m_parentWindow;
    // The parent becomes whatever window is in the foreground now, so the result depends on which
    // window is active when this runs.
    m_parentWindow = desktop().getForegroundWindow();
    qCDebug(lcTracking) << "updateParentWnd hParentWnd = " << m_parentWindow;
    const bool changed = m_parentWindow != previous;
    // An orphaned laid-over window is shown and restacked again once a foreground window other
    // than the old parent exists.
    if (changed && m_mode == Mode::LaidOverOrphaned && m_parentWindow) {
        m_mode = Mode::LaidOver;
        show();
        updateZOrder(true);
    }
    // Embedded windows are reparented on any change, and an Orphaned one comes back shown as
    // Embedded.
    if (changed && isEmbed()) {
        makeChildOf(m_parentWindow);
        if (m_mode == Mode::Orphaned) {
            m_mode = Mode::Embedded;
            show();
        }
        findD3dHwnd();
    }
    qCDebug(lcTracking) << "updateParentWnd m_bParentChange = " << changed;
}

void WindowControl::followPage()
{
    // Only windows found by title can follow their page; page-mode and full-screen windows stay
    // where they are.
    if (!m_findsBrowserByTitle || isInPage() || m_mode == Mode::FullScreen) {
        return;
    }
    // A laid-over window over a browser window that is not on screen (closing, minimised) would stand
    // alone on the desktop.
    const bool holdsPage =
        showsPage(m_parentWindow) && (!isLaidOver() || desktop().isWindowVisible(m_parentWindow));
    // Nothing to do while the current browser still shows the page and, for a laid-over window, is
    // visible.
    if (!isOrphaned() && holdsPage) {
        return;
    }
    const Hwnd browser = findPageBrowser();
    // Moves when another browser shows the page, or when the same one shows it again after the
    // plug-in was orphaned.
    if (browser && (browser != m_parentWindow || isOrphaned())) {
        moveToBrowser(browser);
    } else if (!browser && isLaidOver() && !desktop().isWindowVisible(m_parentWindow)) {
        orphanLaidOver();
    }
    // A browser window that still exists keeps the plug-in while no other window shows the page: the
    // page may have changed its title after the service found the window by it.
}

void WindowControl::hideForPage()
{
    hide();
    endOrphaned();
}

bool WindowControl::showsWithNextBrowser()
{
    // A parent window that no longer exists turns Embedded into Orphaned and a laid-over mode into
    // LaidOverOrphaned.
    if (!isOrphaned() && !desktop().isWindow(m_parentWindow)) {
        if (m_mode == Mode::Embedded) {
            m_mode = Mode::Orphaned;
        } else if (isLaidOver()) {
            m_mode = Mode::LaidOverOrphaned;
        }
    }
    return isOrphaned();
}

// Other modes are left untouched, so this can be called in any mode.
void WindowControl::endOrphaned()
{
    if (m_mode == Mode::Orphaned) {
        m_mode = Mode::Embedded;
    } else if (m_mode == Mode::LaidOverOrphaned) {
        m_mode = Mode::LaidOver;
    }
}

bool WindowControl::showsPage(Hwnd hwnd)
{
    return hwnd && desktop().isWindow(hwnd) && matchBrowserWindow(hwnd, m_uuid, m_className);
}

WindowControl::Hwnd WindowControl::findPageBrowser()
{
    Hwnd found = 0;
    desktop().enumWindows([this, &found](Hwnd hwnd) {
        // A window being closed is withdrawn first: it no longer shows anything.
        if (hwnd != m_nativeWindow && desktop().isWindowVisible(hwnd) &&
            matchBrowserWindow(hwnd, m_uuid, m_className)) {
            found = hwnd;
        }
        // Returning false after the first match ends the enumeration.
        return found == 0;
    });
    return found;
}

void WindowControl::orphanLaidOver()
{
    // A hidden window keeps its mode, so only a window that was shown becomes orphaned here.
    if (!isVisible()) {
        return;
    }
    qCInfo(lcWindows).noquote()
        << m_uuid + " browser window gone or off screen, plug-in window hidden until the page shows again";
    m_mode = Mode::LaidOverOrphaned;
    hide();
}

// The page's browser window is another one now: the plug-in goes there, at the page's rectangle, and
// is shown again if it was hidden only for want of a browser window.
void WindowControl::moveToBrowser(Hwnd browser)
{
    qCInfo(lcWindows).noquote() << m_uuid + " plug-in window follows its page to browser window " +
                                       QString::number(browser);
    // Read before endOrphaned clears the orphaned mode.
    const bool reshow = isOrphaned();
    endOrphaned();
    // An embedded window moved to a browser that needs laying over is detached to top level below.
    const bool wasEmbedded = isEmbed();
    m_parentWindow = browser;
    // Render and compositor children belonged to the old browser; clearing them lets the searches
    // below run.
    m_renderWindow = 0;
    m_d3dWindow = 0;
    takeBrowser(browser);
    if (wasEmbedded && !isEmbed()) {
        desktop().setParent(m_nativeWindow, 0);
    }
    findRenderHwnd();
    findD3dHwnd();
    // Reset so the old browser's stored corner is not compared with the new one's.
    m_lastParentPosition = NativePoint{};
    placeWindow(m_pluginRect.x(), m_pluginRect.y(), m_pluginRect.width(), m_pluginRect.height());
    if (reshow) {
        show();
    }
    if (isLaidOver()) {
        updateZOrder(true);
    }
}

void WindowControl::followBrowser()
{
    if (!m_parentWindow || !isVisible()) {
        return;
    }
    if (isLaidOver()) {
        NativeRect rcParent;
        if (!desktop().getWindowRect(m_parentWindow, &rcParent)) {
            orphanLaidOver();
            return;
        }
        // A laid-over window is re-placed only when the browser's top-left corner moved since the
        // last step; embedded windows are re-placed each time.
        if (rcParent.left == m_lastParentPosition.x && rcParent.top == m_lastParentPosition.y) {
            return;
        }
        m_lastParentPosition = NativePoint{rcParent.left, rcParent.top};
    }
    placeWindow(m_pluginRect.x(), m_pluginRect.y(), m_pluginRect.width(), m_pluginRect.height());
    if (isLaidOver()) {
        updateZOrder(true);
    }
}

void WindowControl::trackForeground()
{
    if (!isVisible() || isInPage()) {
        return;
    }
    const Hwnd foreground = desktop().getForegroundWindow();
    Hwnd root = m_parentWindow;
    // Climbs to the top-level ancestor of the browser window, which can be the foreground window
    // when the browser is itself a child.
    for (Hwnd up = desktop().getParent(root); up; up = desktop().getParent(root)) {
        root = up;
    }
    // While the browser, its root or the plug-in is in front, a laid-over window is restacked
    // without forcing, which leaves a topmost one alone.
    if (foreground == m_parentWindow || foreground == m_nativeWindow || foreground == root) {
        if (isLaidOver()) {
            updateZOrder(false);
        }
        return;
    }
    if (!isLaidOver()) {
        return;
    }
    qCDebug(lcTracking) << "m_bEmbed false";
    // False means the plug-in already sits right above the browser: nothing moved, so the
    // foreground is left alone.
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
    if (!isEmbed() || !isVisible()) {
        return;
    }
    NativeRect rcParent;
    if (!desktop().getWindowRect(m_parentWindow, &rcParent)) {
        return;
    }
    // Acts only when observe reports Settled for the browser's new corner; every other step
    // returns.
    if (m_browserMotion.observe(NativePoint{rcParent.left, rcParent.top}) != BrowserMotion::Step::Settled) {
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
        // Embedded coordinates are client-relative, so the render window's offset inside the
        // client area is added, e.g. render corner (100, 170) and client origin (100, 80) shift
        // the target by (0, 90).
        target.translate(rcRender.left - ptClient.x, rcRender.top - ptClient.y);
    }
    // Growing first forces a relayout even when the target equals the current geometry.
    applyGeometry(target.adjusted(0, 0, 1, 1));
    applyGeometry(target);
}

void WindowControl::updateZOrder(bool force)
{
    if (isInPage()) {
        return;
    }
    // Without force, a window that is already topmost is not restacked.
    if (m_mode == Mode::LaidOverTopMost && !force) {
        return;
    }
    // Topmost is cleared first so the window can then go either topmost again or right above the
    // browser.
    desktop().setWindowPos(m_nativeWindow, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
    if (m_needTopMost) {
        desktop().setWindowPos(m_nativeWindow, Native::HwndTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
        if (isLaidOver()) {
            m_mode = Mode::LaidOverTopMost;
        }
        return;
    }
    if (isLaidOver()) {
        setBrowserPrev();
        m_mode = Mode::LaidOver;
    } else {
        // A window that is not laid over is placed just below m_trayWindow in z-order, and it may
        // move or resize there.
        desktop().setWindowPos(m_nativeWindow, m_trayWindow, 0, 0, 0, 0, kKeepPlace);
    }
}

bool WindowControl::setBrowserPrev()
{
    // The window just above the browser; inserting after it puts the plug-in directly over the
    // browser.
    const Hwnd prev = desktop().getWindow(m_parentWindow, Native::GwHwndPrev);
    if (prev == m_nativeWindow) {
        return false;
    }
    qCDebug(lcTracking) << "Set Browser Prev";
    desktop().setWindowPos(m_nativeWindow, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
    desktop().setWindowPos(m_nativeWindow, prev, 0, 0, 0, 0, kKeepPlaceAndFocus);
    m_mode = Mode::LaidOver;
    return true;
}

void WindowControl::browserActivate()
{
    if (isInPage()) {
        return;
    }
    qCDebug(lcTracking).noquote() << m_uuid + " Browser Activate";
    // Clears topmost from the browser window without moving, sizing or activating it.
    desktop().setWindowPos(m_parentWindow, Native::HwndNoTopMost, 0, 0, 0, 0, kKeepPlaceAndFocus);
}
