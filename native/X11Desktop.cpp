/*
 * Implements the Win32-style desktop calls over an X connection by handing them to the window
 * tree, window manager, stacking, shapes and monitor helpers, all built over one connection. Reads
 * first check X11WindowTree state and return 0, false or an empty string when the window does not
 * exist. Changes run inside an X11ErrorTrap, and its ok() decides the result. Own windows adopted
 * from the toolkit are kept in a map with their spec and destroy handler. Root unmaps and destroys
 * of those windows reach handleEvent, through processEvents or the Qt event pump, and run the
 * handlers.
 */
#include "native/X11Desktop.h"

// Qt first: the X11 headers define macros (None, Bool, Status) that Qt's headers use as names.
#include "native/X11EventPump.h"

#include <QCoreApplication>
#include <QString>

#include "native/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <cwctype>

namespace
{

// Treats maxCount as the size of a buffer that must also hold a terminator. With maxCount 5,
// "abcdef" and "abcde" both become "abcd", while "abc" comes back whole; zero or less leaves room
// for nothing.
std::wstring truncated(std::wstring text, int maxCount)
{
    if (maxCount <= 0) {
        return std::wstring();
    }
    if (text.size() >= static_cast<std::size_t>(maxCount)) {
        text.resize(static_cast<std::size_t>(maxCount - 1));
    }
    return text;
}

// Compares one wide character at a time through towlower, so only single-character case mappings
// of the current C locale fold; strings of different lengths never match.
bool equalsIgnoringCase(const std::wstring& first, const std::wstring& second)
{
    return first.size() == second.size() &&
           std::equal(first.begin(), first.end(), second.begin(), [](wchar_t a, wchar_t b) {
               return std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b));
           });
}

// Windows classes that exist only on Windows: the taskbars and their start button.
bool isWindowsShellClass(const wchar_t* className)
{
    // A null class name means any class in findWindow, so it must not count as a shell class.
    if (!className) {
        return false;
    }
    const std::wstring name(className);
    // Asking for any of these names makes findWindow return 0 at once, without asking the server.
    return equalsIgnoringCase(name, L"Shell_TrayWnd") ||
           equalsIgnoringCase(name, L"Shell_SecondaryTrayWnd") || equalsIgnoringCase(name, L"Button");
}

} // namespace

std::unique_ptr<X11Desktop> X11Desktop::open(const char* displayName)
{
    // The desktop exists only with an open connection; when X11Connection::open gives null, so
    // does this.
    std::unique_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(connection)));
}

// The helpers take references to the members built before them, so the header must keep
// m_connection first and this order of declaration.
X11Desktop::X11Desktop(std::unique_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
    , m_tree(*m_connection)
    , m_windowManager(*m_connection, m_tree)
    , m_stacking(*m_connection, m_tree, m_windowManager)
    , m_shapes(*m_connection)
    , m_monitors(*m_connection)
{
    // Withdrawals and unmaps of top-level windows arrive as events on the root.
    XSelectInput(display(), m_connection->root(), SubstructureNotifyMask);
    // Flushes so that the root's event selection reaches the server before any later call can
    // cause the events it asks for.
    XFlush(display());
    // Without a Qt application there is no loop to pump from; events then wait until processEvents
    // is called.
    if (QCoreApplication::instance()) {
        m_pump = std::make_unique<X11EventPump>(this);
        // The connection calls this when a reply has pulled events into Xlib's queue, where the
        // socket no longer wakes the pump.
        m_connection->setQueuedEventsHandler([this] { m_pump->scheduleDrain(); });
        // The same filter object is given each destroyed own window in ownWindowDestroyed.
        QCoreApplication::instance()->installNativeEventFilter(&m_goneWindows);
    }
}

X11Desktop::~X11Desktop()
{
    // Cleared before the pump goes: the lambda calls m_pump, which would be null during the rest
    // of teardown.
    m_connection->setQueuedEventsHandler(nullptr);
    m_pump.reset();
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(&m_goneWindows);
    }
}

int X11Desktop::connectionNumber() const
{
    // The socket descriptor of the X connection, for callers that poll it themselves.
    return ConnectionNumber(display());
}

bool X11Desktop::hasWindowManager()
{
    return m_windowManager.isRunning();
}

void X11Desktop::setWindowManagerWait(std::chrono::milliseconds wait)
{
    m_windowManager.setHandOverWait(wait);
}

// --- Lookup and enumeration ---

X11Desktop::Hwnd X11Desktop::findWindow(const wchar_t* className, const wchar_t* windowName)
{
    if (isWindowsShellClass(className)) {
        return 0;
    }
    // Windows come topmost first, so when several match, the topmost one is returned.
    for (Hwnd hwnd : m_stacking.topLevelWindows()) {
        // INT_MAX lets the whole name through truncated. Class names compare without case, titles
        // exactly.
        if (className && !equalsIgnoringCase(getClassName(hwnd, INT_MAX), className)) {
            continue;
        }
        if (windowName && getWindowText(hwnd, INT_MAX) != windowName) {
            continue;
        }
        return hwnd;
    }
    return 0;
}

void X11Desktop::enumWindows(const std::function<bool(Hwnd)>& callback)
{
    for (Hwnd hwnd : m_stacking.topLevelWindows()) {
        // Stops at the first false from the callback; later windows are not visited.
        if (!callback(hwnd)) {
            return;
        }
    }
}

std::wstring X11Desktop::getWindowText(Hwnd hwnd, int maxCount)
{
    if (!hwnd) {
        return std::wstring();
    }
    // A window that vanished before the read raises an X error. The trap catches it, and the text
    // is then empty rather than partial.
    X11ErrorTrap trap(*m_connection);
    const QString title = m_connection->properties().title(hwnd);
    return trap.ok() ? truncated(title.toStdWString(), maxCount) : std::wstring();
}

std::wstring X11Desktop::getClassName(Hwnd hwnd, int maxCount)
{
    // Own windows answer from their spec without a server round trip, even once destroyed, for as
    // long as they stay adopted.
    const auto own = m_ownWindows.find(hwnd);
    if (own != m_ownWindows.end()) {
        return truncated(own->second.spec.className, maxCount);
    }
    if (!hwnd) {
        return std::wstring();
    }
    X11ErrorTrap trap(*m_connection);
    const QString className = m_connection->properties().className(hwnd);
    return trap.ok() ? truncated(className.toStdWString(), maxCount) : std::wstring();
}

X11Desktop::Hwnd X11Desktop::getWindow(Hwnd hwnd, unsigned relation)
{
    // A window that does not exist has no relations, whatever is asked.
    if (!m_tree.state(hwnd).exists) {
        return 0;
    }
    if (relation == Native::GwChild) {
        // GwChild gives the first entry of the tree's list of children, or 0 for a window without
        // any.
        const std::vector<unsigned long> children = m_tree.children(hwnd);
        return children.empty() ? 0 : children.front();
    }
    if (relation == Native::GwOwner) {
        // Only a top-level window has an owner, and it is whatever getParent finds for it: its
        // transient-for window.
        return m_stacking.isTopLevel(hwnd) ? getParent(hwnd) : 0;
    }
    // The other relations walk the sibling list from X11Stacking. For siblings [A, B, C], Next of
    // B is C, Prev of A is 0, and First and Last are A and C.
    const std::vector<unsigned long> siblings = m_stacking.siblingsOf(hwnd);
    if (siblings.empty()) {
        return 0;
    }
    if (relation == Native::GwHwndFirst) {
        return siblings.front();
    }
    if (relation == Native::GwHwndLast) {
        return siblings.back();
    }
    const auto it = std::find(siblings.begin(), siblings.end(), hwnd);
    // A window missing from the sibling list gets 0 for Next and Prev.
    if (it == siblings.end()) {
        return 0;
    }
    if (relation == Native::GwHwndNext) {
        return it + 1 == siblings.end() ? 0 : *(it + 1);
    }
    if (relation == Native::GwHwndPrev) {
        return it == siblings.begin() ? 0 : *(it - 1);
    }
    // Any other relation value gives 0.
    return 0;
}

X11Desktop::Hwnd X11Desktop::getParent(Hwnd hwnd)
{
    if (!m_tree.state(hwnd).exists) {
        return 0;
    }
    // A child's parent is its X parent. A top-level window's X parent is the root or a frame, and
    // neither is ever reported.
    if (!m_stacking.isTopLevel(hwnd)) {
        return m_tree.parent(hwnd);
    }
    // A top-level window reports its transient-for window instead, unless that is unset, the root,
    // or gone.
    const unsigned long owner = m_tree.transientFor(hwnd);
    if (!owner || owner == m_connection->root()) {
        return 0;
    }
    return m_tree.state(owner).exists ? owner : 0;
}

bool X11Desktop::isWindow(Hwnd hwnd)
{
    return m_tree.state(hwnd).exists;
}

bool X11Desktop::isWindowVisible(Hwnd hwnd)
{
    return m_tree.state(hwnd).viewable;
}

// --- Foreground and input ---

X11Desktop::Hwnd X11Desktop::getForegroundWindow()
{
    // With a window manager running, its active window wins over the X input focus.
    if (m_windowManager.isRunning()) {
        return m_windowManager.activeWindow();
    }
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display(), &focus, &revertTo);
    // None, PointerRoot and the root mean no window has the focus. Otherwise the focus may sit in
    // a child, so its top-level ancestor is returned.
    if (focus == None || focus == PointerRoot || focus == m_connection->root()) {
        return 0;
    }
    return m_stacking.topLevelAncestor(focus);
}

bool X11Desktop::setForegroundWindow(Hwnd hwnd)
{
    const X11WindowTree::State state = m_tree.state(hwnd);
    if (!state.exists) {
        return false;
    }
    // Raising and activation act on the top-level window even when a child is given.
    const Hwnd topLevel = m_stacking.topLevelAncestor(hwnd);
    if (m_windowManager.isRunning()) {
        X11ErrorTrap trap(*m_connection);
        m_windowManager.requestActivation(topLevel);
        // The result tells only whether the activation request raised an X error, not whether the
        // window became active.
        return trap.ok();
    }
    // Without a window manager, focus can only go to a viewable window; X rejects focus on one
    // that is not viewable.
    if (!state.viewable) {
        return false;
    }
    X11ErrorTrap trap(*m_connection);
    XRaiseWindow(display(), topLevel);
    // Focus goes to hwnd itself and the raise to its top-level window. RevertToParent hands focus
    // to the parent should hwnd become unviewable.
    XSetInputFocus(display(), hwnd, RevertToParent, CurrentTime);
    return trap.ok();
}

// X11 has no thread of a window: the process id comes from _NET_WM_PID, the thread is not there.
std::uint32_t X11Desktop::getWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId)
{
    // A null out-pointer gets nothing. The return value, the thread id, is 0 in every case.
    if (!processId) {
        return 0;
    }
    *processId = 0;
    if (m_tree.state(hwnd).exists) {
        X11ErrorTrap trap(*m_connection);
        // The pid is read from the top-level ancestor, so a child reports its top-level window's
        // process. A missing property or an X error leaves 0.
        const std::optional<long> pid = m_connection->properties().cardinal(m_stacking.topLevelAncestor(hwnd),
                                                                            m_connection->atoms().netWmPid);
        if (trap.ok() && pid) {
            *processId = static_cast<std::uint32_t>(*pid);
        }
    }
    return 0;
}

std::uint32_t X11Desktop::getCurrentThreadId()
{
    // There are no thread ids here: always 0.
    return 0;
}

bool X11Desktop::attachThreadInput(std::uint32_t, std::uint32_t, bool)
{
    // Attaching input always fails.
    return false;
}

// --- Styles ---

std::uint32_t X11Desktop::getWindowLong(Hwnd hwnd, int index)
{
    const X11WindowTree::State state = m_tree.state(hwnd);
    if (!state.exists) {
        return 0;
    }
    const X11Atoms& atoms = m_connection->atoms();
    const auto own = m_ownWindows.find(hwnd);
    const bool topLevel = m_stacking.isTopLevel(hwnd);
    if (index == Native::GwlStyle) {
        // Own windows start from their spec, other windows from 0. The bits that mirror the live
        // window are then cleared and set from the server's state, so the spec cannot contradict
        // it. A mapped top-level own window whose spec holds WsPopup and WsMaximize, but which is
        // not maximized, reads WsVisible and WsPopup.
        std::uint32_t style = own != m_ownWindows.end() ? own->second.spec.style : 0;
        style &= ~(Native::WsVisible | Native::WsChild | Native::WsPopup | Native::WsMinimize |
                   Native::WsMaximize);
        // Iconic matters only to a window that is not mapped, or to a top-level one.
        const bool iconic = (!state.mapped || topLevel) && m_windowManager.isIconic(hwnd);
        // Visible means mapped or iconic, so a minimized window still reads as visible.
        if (state.mapped || iconic) {
            style |= Native::WsVisible;
        }
        // WsChild follows from not being top-level. WsPopup can come only from an own window's
        // spec.
        if (!topLevel) {
            style |= Native::WsChild;
        } else if (own != m_ownWindows.end()) {
            style |= own->second.spec.style & Native::WsPopup;
        }
        if (topLevel && iconic) {
            style |= Native::WsMinimize;
        }
        // Maximized needs both the vertical and the horizontal state.
        if (topLevel && m_windowManager.hasState(hwnd, atoms.netWmStateMaximizedVert) &&
            m_windowManager.hasState(hwnd, atoms.netWmStateMaximizedHorz)) {
            style |= Native::WsMaximize;
        }
        return style;
    }
    if (index == Native::GwlExStyle) {
        std::uint32_t exStyle = own != m_ownWindows.end() ? own->second.spec.exStyle : 0;
        // Topmost likewise comes only from the above state of a top-level window, never from the
        // spec.
        exStyle &= ~Native::WsExTopMost;
        if (topLevel && m_windowManager.hasState(hwnd, atoms.netWmStateAbove)) {
            exStyle |= Native::WsExTopMost;
        }
        return exStyle;
    }
    return 0;
}

// Styles are not X11 attributes: nothing changes.
std::uint32_t X11Desktop::setWindowLong(Hwnd hwnd, int index, std::uint32_t)
{
    // Returns the current value, which SetWindowLong's callers take as the previous one, since
    // nothing changed.
    return getWindowLong(hwnd, index);
}

// --- Hierarchy and placement ---

X11Desktop::Hwnd X11Desktop::setParent(Hwnd child, Hwnd newParent)
{
    const unsigned long root = m_connection->root();
    const X11WindowTree::State state = m_tree.state(child);
    // The root cannot be moved. A newParent of 0 means the root; any other one must exist.
    if (!state.exists || child == root || (newParent && !m_tree.state(newParent).exists)) {
        return 0;
    }
    const bool topLevel = m_stacking.isTopLevel(child);
    // A top-level window reports 0 as its previous parent, whatever frame or root holds it.
    const Hwnd previous = topLevel ? 0 : m_tree.parent(child);
    // The window keeps its position numbers: screen coordinates of a top-level window, client
    // coordinates of a child.
    int x = state.x;
    int y = state.y;
    // For a framed window, state.x and y are relative to the frame, so the root position from
    // getWindowRect is used instead.
    if (topLevel) {
        NativeRect rect;
        if (getWindowRect(child, &rect)) {
            x = rect.left;
            y = rect.top;
        }
    }
    // A window manager that lets go of a window it manages moves it back to the root: it must have let
    // go before the window can go elsewhere.
    const bool framed = topLevel && m_tree.parent(child) != root;
    // A window that was mapped before being withdrawn is mapped again inside its new parent.
    const bool remap = newParent && framed && state.mapped;
    if (newParent && framed) {
        m_windowManager.withdraw(child);
    }
    X11ErrorTrap trap(*m_connection);
    // With newParent 0, the window goes to the root at its old position.
    XReparentWindow(display(), child, newParent ? newParent : root, x, y);
    if (remap) {
        XMapWindow(display(), child);
    }
    if (!trap.ok()) {
        return 0;
    }
    // A mapped window moved to the root becomes the window manager's to take; the call returns
    // once it has done so.
    if (!newParent && state.mapped) {
        waitUntilManaged(child);
    }
    return previous;
}

void X11Desktop::waitUntilManaged(Hwnd hwnd)
{
    const X11WindowTree::State state = m_tree.state(hwnd);
    // Override-redirect windows, children and desktops without a window manager are never taken by
    // one, so there is nothing to wait for.
    if (!state.exists || state.overrideRedirect || !m_stacking.isTopLevel(hwnd) ||
        !m_windowManager.isRunning()) {
        return;
    }
    m_windowManager.waitUntilManaged(hwnd);
}

bool X11Desktop::show(Hwnd hwnd, bool visible)
{
    if (visible) {
        XMapWindow(display(), hwnd);
        waitUntilManaged(hwnd);
    } else if (m_windowManager.manages(hwnd)) {
        XWithdrawWindow(display(), hwnd, m_connection->screen());
    } else {
        XUnmapWindow(display(), hwnd);
    }
    // Always true: an X error surfaces through the caller's trap instead.
    return true;
}

bool X11Desktop::setWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, unsigned flags)
{
    if (!m_tree.state(hwnd).exists) {
        return false;
    }
    X11ErrorTrap trap(*m_connection);
    bool ok = true;
    // Inside one trap the steps run as move, size, restack, then show or hide. SwpShowWindow wins
    // when both show and hide are set.
    if (!(flags & Native::SwpNoMove)) {
        XMoveWindow(display(), hwnd, x, y);
    }
    if (!(flags & Native::SwpNoSize)) {
        // Sizing goes through X11Shapes, which keeps a 0 by 0 request at one pixel with an empty
        // shape.
        m_shapes.resize(hwnd, cx, cy);
    }
    if (!(flags & Native::SwpNoZOrder)) {
        // Restacking reports its own result, and the call fails when either that or the trap
        // fails.
        ok = m_stacking.restack(hwnd, insertAfter) && ok;
    }
    if (flags & Native::SwpShowWindow) {
        show(hwnd, true);
    } else if (flags & Native::SwpHideWindow) {
        show(hwnd, false);
    }
    return trap.ok() && ok;
}

bool X11Desktop::showWindow(Hwnd hwnd, int command)
{
    const X11WindowTree::State state = m_tree.state(hwnd);
    if (!state.exists) {
        return false;
    }
    // The result is whether the window was visible before, counting an iconic window, not whether
    // the command worked.
    const bool wasVisible = state.mapped || m_windowManager.isIconic(hwnd);
    const X11Atoms& atoms = m_connection->atoms();
    X11ErrorTrap trap(*m_connection);
    switch (command) {
    case Native::SwHide:
        show(hwnd, false);
        break;
    case Native::SwShowMinimized:
    case Native::SwMinimize:
    case Native::SwShowMinNoActive:
        // Without a window manager there is nothing to iconify into, so minimizing hides.
        if (m_windowManager.isRunning()) {
            m_windowManager.iconify(hwnd);
        } else {
            show(hwnd, false);
        }
        break;
    case Native::SwShowMaximized:
        show(hwnd, true);
        // Maximizing maps first, then asks for both state atoms; getWindowLong reads maximized
        // only when both are set.
        m_windowManager.changeState(hwnd, true, atoms.netWmStateMaximizedVert);
        m_windowManager.changeState(hwnd, true, atoms.netWmStateMaximizedHorz);
        break;
    // Every other command, restore included, only maps.
    default:
        show(hwnd, true);
        break;
    }
    // Done once the server has carried it out, as the caller expects of ShowWindow.
    trap.ok();
    return wasVisible;
}

bool X11Desktop::getWindowRect(Hwnd hwnd, NativeRect* rect)
{
    const X11WindowTree::State state = m_tree.state(hwnd);
    if (!state.exists) {
        return false;
    }
    int rootX = 0;
    int rootY = 0;
    // The root position of the window's inside, within its border.
    if (!m_tree.toRoot(hwnd, 0, 0, &rootX, &rootY)) {
        return false;
    }
    const bool zeroSized = m_shapes.isZeroSized(hwnd);
    // The border surrounds the inside, so the rect starts one border earlier and is two borders
    // wider. A 100 by 50 window with border 2, inside at root 10,20, gives (8, 18, 112, 72).
    const int width = zeroSized ? 0 : state.width + 2 * state.border;
    const int height = zeroSized ? 0 : state.height + 2 * state.border;
    *rect = NativeRect{rootX - state.border, rootY - state.border, rootX - state.border + width,
                       rootY - state.border + height};
    return true;
}

bool X11Desktop::getClientRect(Hwnd hwnd, NativeRect* rect)
{
    const X11WindowTree::State state = m_tree.state(hwnd);
    if (!state.exists) {
        return false;
    }
    const bool zeroSized = m_shapes.isZeroSized(hwnd);
    *rect = NativeRect{0, 0, zeroSized ? 0 : state.width, zeroSized ? 0 : state.height};
    return true;
}

bool X11Desktop::clientToScreen(Hwnd hwnd, NativePoint* point)
{
    if (!hwnd) {
        return false;
    }
    int rootX = 0;
    int rootY = 0;
    // Converts in place. The point stays unchanged when the conversion fails.
    if (!m_tree.toRoot(hwnd, point->x, point->y, &rootX, &rootY)) {
        return false;
    }
    *point = NativePoint{rootX, rootY};
    return true;
}

// --- Monitors ---

X11Desktop::Hmonitor X11Desktop::monitorFromWindow(Hwnd hwnd, unsigned flags)
{
    NativeRect rect;
    // A window without a rect hands fromRect a null rect together with the flags.
    return m_monitors.fromRect(getWindowRect(hwnd, &rect) ? &rect : nullptr, flags);
}

bool X11Desktop::getMonitorInfo(Hmonitor monitor, NativeMonitorInfo* info)
{
    return m_monitors.info(monitor, info);
}

// --- Regions ---

X11Desktop::Hrgn X11Desktop::createRectRgn(int left, int top, int right, int bottom)
{
    // Region handles live in X11Shapes, not on the server.
    return m_shapes.createRect(left, top, right, bottom);
}

X11Desktop::Hrgn X11Desktop::createRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth,
                                                int ellipseHeight)
{
    return m_shapes.createRoundRect(left, top, right, bottom, ellipseWidth, ellipseHeight);
}

int X11Desktop::combineRgn(Hrgn destination, Hrgn source1, Hrgn source2, int mode)
{
    return m_shapes.combine(destination, source1, source2, mode);
}

bool X11Desktop::deleteObject(Hrgn region)
{
    return m_shapes.remove(region);
}

int X11Desktop::getWindowRgn(Hwnd hwnd, Hrgn region)
{
    // Both the handle and the window are checked before X11Shapes copies the window's shape into
    // the region.
    if (!m_shapes.hasRegion(region) || !m_tree.state(hwnd).exists) {
        return Native::RgnError;
    }
    return m_shapes.copyWindowRegion(hwnd, region);
}

int X11Desktop::setWindowRgn(Hwnd hwnd, Hrgn region, bool)
{
    // A null region passes the check and is handed on. The redraw flag is ignored, and the result
    // is 1 or 0.
    if (!m_tree.state(hwnd).exists || (region && !m_shapes.hasRegion(region))) {
        return 0;
    }
    return m_shapes.setWindowRegion(hwnd, region) ? 1 : 0;
}

// --- Own windows ---

X11Desktop::Hwnd X11Desktop::adoptOwnWindow(std::uintptr_t platformId, const NativeWindowSpec& spec)
{
    // The platform id is the X window id itself, and it becomes the Hwnd.
    if (!platformId || !m_tree.state(platformId).exists) {
        return 0;
    }
    // Adopting again replaces the spec and drops any destroy handler set before.
    m_ownWindows[platformId] = OwnWindow{spec, {}, false};
    X11ErrorTrap trap(*m_connection);
    // Our own connection hears of the window's destruction.
    XSelectInput(display(), platformId, StructureNotifyMask);
    // ok() is called for its wait: the selection is in effect before adoption returns.
    trap.ok();
    return platformId;
}

void X11Desktop::syncOwnWindowGeometry(Hwnd hwnd, int, int, int width, int height)
{
    // The toolkit has sized the window; a real size ends the one-pixel stand-in of a 0 by 0 window.
    if (width > 0 && height > 0) {
        m_shapes.sizedByToolkit(hwnd);
    }
}

// Visibility is read from the server each time, so there is nothing to keep in step.
void X11Desktop::syncOwnWindowVisible(Hwnd, bool) {}

void X11Desktop::setOwnWindowDestroyHandler(Hwnd hwnd, std::function<void(Hwnd)> handler)
{
    const auto own = m_ownWindows.find(hwnd);
    // A handler for a window that is not adopted is dropped.
    if (own != m_ownWindows.end()) {
        own->second.destroyHandler = std::move(handler);
    }
}

void X11Desktop::releaseOwnWindow(Hwnd hwnd)
{
    const auto own = m_ownWindows.find(hwnd);
    if (own == m_ownWindows.end()) {
        return;
    }
    // Read before erase, which invalidates the iterator.
    const bool destroyed = own->second.destroyed;
    m_ownWindows.erase(own);
    m_shapes.forget(hwnd);
    // A destroyed window has no event mask left to clear, and selecting on it would only raise an
    // X error.
    if (!destroyed) {
        X11ErrorTrap trap(*m_connection);
        XSelectInput(display(), hwnd, NoEventMask);
        trap.ok();
    }
}

// --- Events ---

void X11Desktop::processEvents()
{
    // XPending flushes and reads what the socket holds. processQueuedEvents below looks only at
    // Xlib's queue.
    while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        handleEvent(event);
    }
}

void X11Desktop::processQueuedEvents()
{
    while (XEventsQueued(display(), QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        handleEvent(event);
    }
}

void X11Desktop::handleEvent(const _XEvent& event)
{
    // An unmap whose event window is the root was seen through the root's SubstructureNotify
    // selection.
    if (event.type == UnmapNotify && event.xunmap.event == m_connection->root()) {
        // A client withdraws its window with a synthetic unmap sent to the root; without a window
        // manager every unmap of a top-level window is a withdrawal.
        if (event.xunmap.send_event || !m_windowManager.isRunning()) {
            hostWithdrawn(event.xunmap.window);
        }
    } else if (event.type == DestroyNotify && m_ownWindows.count(event.xdestroywindow.window)) {
        ownWindowDestroyed(event.xdestroywindow.window);
    }
}

// The window is on its way out (a browser hides its window before destroying it): own windows inside it
// get their destroy handler while they can still be saved.
void X11Desktop::hostWithdrawn(unsigned long host)
{
    // Candidates are collected first, because a handler may release own windows and change
    // m_ownWindows while it is being walked.
    std::vector<Hwnd> inside;
    for (const auto& [hwnd, own] : m_ownWindows) {
        if (!own.destroyed && own.destroyHandler && m_tree.isAncestor(host, hwnd)) {
            inside.push_back(hwnd);
        }
    }
    for (Hwnd hwnd : inside) {
        // Looked up again, since an earlier handler may have released this window.
        const auto own = m_ownWindows.find(hwnd);
        if (own != m_ownWindows.end() && own->second.destroyHandler) {
            // Copied before the call, so the handler stays alive if the call replaces or erases
            // its entry.
            const auto handler = own->second.destroyHandler;
            handler(hwnd);
        }
    }
}

void X11Desktop::ownWindowDestroyed(Hwnd hwnd)
{
    const auto own = m_ownWindows.find(hwnd);
    // A second destroy report for the same window is ignored, so the handler runs at most once
    // from here.
    if (own == m_ownWindows.end() || own->second.destroyed) {
        return;
    }
    // Marked, not erased: the entry stays until releaseOwnWindow, so getClassName still answers
    // and release skips the event mask.
    own->second.destroyed = true;
    // The filter installed in the constructor keeps the id of the destroyed window.
    m_goneWindows.remember(hwnd);
    m_shapes.forget(hwnd);
    if (own->second.destroyHandler) {
        // Copied for the same reason as in hostWithdrawn: the handler may release the window and
        // erase this entry.
        const auto handler = own->second.destroyHandler;
        handler(hwnd);
    }
}
