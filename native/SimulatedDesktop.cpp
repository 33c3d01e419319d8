/*
 * Keeps an in-memory desktop of windows, monitors and regions and answers Win32-shaped window,
 * monitor and region calls against it, recording several of them in a call log. Windows live in
 * m_windows by handle; each sibling list, m_topLevel or a parent's children, holds the z-order
 * with the top window first and WS_EX_TOPMOST windows in a block at its front, and placeInZOrder
 * moves windows within it. Window rectangles are stored relative to the parent's client area and
 * turned into screen coordinates through screenRect and clientOrigin. A region handed to
 * setWindowRgn belongs to that window from then on and is refused as a caller handle. Adopted own
 * windows carry a platformId, this process's ids and an optional handler run when an ancestor is
 * destroyed.
 */
#include "native/SimulatedDesktop.h"

#include <algorithm>
#include <cwctype>
#include <limits>
#include <sstream>

namespace
{

// Handle ranges apart, so that a window handle passed as a region (or the reverse) is refused.
constexpr std::uintptr_t FirstWindowHandle = 0x10010;
constexpr std::uintptr_t FirstRegionHandle = 0x40000;
constexpr std::uintptr_t FirstMonitorHandle = 0x70000;
// Process and thread ids of own windows; getCurrentThreadId reports the same thread id.
constexpr std::uint32_t OwnProcessId = 100;
constexpr std::uint32_t OwnThreadId = 101;
// Foreign process and thread ids both come from one counter starting here, above the own ids, so
// none of them repeat.
constexpr std::uint32_t FirstForeignId = 1000;

// Mimics a buffer of maxCount characters that holds a terminator: at most maxCount - 1 characters
// are kept, so "Hello" with 3 gives "He", and 0 or less gives nothing.
std::wstring truncated(const std::wstring& text, int maxCount)
{
    if (maxCount <= 0)
        return std::wstring();
    return text.substr(0, static_cast<std::size_t>(maxCount - 1));
}

// Compares character by character after towlower, which follows the current C locale; different
// lengths never match.
bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// Names the four special positions in log lines; any other value is printed as a decimal handle.
std::string insertAfterText(std::uintptr_t insertAfter)
{
    if (insertAfter == Native::HwndTop)
        return "HWND_TOP";
    if (insertAfter == Native::HwndBottom)
        return "HWND_BOTTOM";
    if (insertAfter == Native::HwndTopMost)
        return "HWND_TOPMOST";
    if (insertAfter == Native::HwndNoTopMost)
        return "HWND_NOTOPMOST";
    return std::to_string(insertAfter);
}

// Formats styles and flags for log lines, for instance 255 as 0xff.
std::string hex(unsigned value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// These positions are not windows, so setWindowPos does not look them up as siblings.
bool isSpecialInsertAfter(std::uintptr_t insertAfter)
{
    return insertAfter == Native::HwndTop || insertAfter == Native::HwndBottom ||
           insertAfter == Native::HwndTopMost || insertAfter == Native::HwndNoTopMost;
}

// Squared gap between two rectangles, 0 when they touch or overlap.
long long distanceSquared(const NativeRect& a, const NativeRect& b)
{
    // For a = {0,0,10,10} and b = {15,20,20,30}, dx is 5 and dy is 10, giving 125; comparing
    // squares orders monitors as true distances would.
    const long long dx = std::max({0, b.left - a.right, a.left - b.right});
    const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
    return dx * dx + dy * dy;
}

// Zero when the rectangles only touch or lie apart, since w or h is then 0 or less.
long long overlapArea(const NativeRect& a, const NativeRect& b)
{
    const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

// Window handles start at FirstWindowHandle and step by two; region and monitor handles step by
// one from their own starts.
SimulatedDesktop::SimulatedDesktop()
    : m_nextWindow(FirstWindowHandle)
    , m_nextRegion(FirstRegionHandle)
    , m_nextMonitor(FirstMonitorHandle)
    , m_nextThreadId(FirstForeignId)
{
}

SimulatedDesktop::~SimulatedDesktop() = default;

// --- Building a desktop ---

SimulatedDesktop::Window SimulatedDesktop::describedBy(const NativeWindowSpec& spec)
{
    // Fields shared by created and adopted windows; a parent that does not exist is dropped, so
    // the window becomes top-level.
    Window window;
    window.title = spec.title;
    window.className = spec.className;
    window.style = spec.style;
    window.exStyle = spec.exStyle;
    window.rect = spec.rect;
    window.parent = find(spec.parent) ? spec.parent : 0;
    return window;
}

SimulatedDesktop::Hwnd SimulatedDesktop::createWindow(const NativeWindowSpec& spec)
{
    Window window = describedBy(spec);
    window.clientInsets = spec.clientInsets;
    // An owner that does not exist is dropped, as describedBy drops a missing parent.
    window.owner = find(spec.owner) ? spec.owner : 0;
    window.processId = spec.processId;
    window.threadId = spec.threadId;
    // A child given no process takes its parent's process and thread.
    if (window.parent && !window.processId) {
        window.processId = find(window.parent)->processId;
        window.threadId = find(window.parent)->threadId;
    }
    // Still no process: a new foreign process and thread, so the first such window gets process
    // 1000 and thread 1001.
    if (!window.processId) {
        window.processId = m_nextThreadId++;
        window.threadId = m_nextThreadId++;
    } else if (!window.threadId) {
        // A process given without a thread gets a new thread id from the same counter.
        window.threadId = m_nextThreadId++;
    }
    return insertWindow(std::move(window));
}

SimulatedDesktop::Hwnd SimulatedDesktop::createTopLevel(const std::wstring& title,
                                                        const std::wstring& className, const NativeRect& rect,
                                                        const NativeRect& clientInsets, std::uint32_t exStyle)
{
    NativeWindowSpec spec;
    spec.title = title;
    spec.className = className;
    // A visible overlapped top-level window that clips its children.
    spec.style = Native::WsOverlappedWindow | Native::WsVisible | Native::WsClipChildren;
    spec.exStyle = exStyle;
    spec.rect = rect;
    spec.clientInsets = clientInsets;
    return createWindow(spec);
}

SimulatedDesktop::Hwnd SimulatedDesktop::createChild(Hwnd parent, const std::wstring& className,
                                                     const NativeRect& rect)
{
    // An unknown parent gives 0 instead of the top-level window that createWindow would otherwise
    // make.
    if (!find(parent))
        return 0;
    NativeWindowSpec spec;
    spec.className = className;
    spec.style = Native::WsChild | Native::WsVisible;
    spec.rect = rect;
    spec.parent = parent;
    return createWindow(spec);
}

void SimulatedDesktop::destroyWindow(Hwnd hwnd)
{
    Window* target = find(hwnd);
    // The destroying flag stops a handler that destroys this window again from starting a second
    // pass.
    if (!target || target->destroying)
        return;
    target->destroying = true;
    std::vector<Hwnd> doomed;
    // Pre-order: the window, then each child's subtree in z-order.
    collectSubtree(hwnd, &doomed);
    for (Hwnd candidate : doomed) {
        Window* window = find(candidate);
        // Only own windows below the target run handlers, so the target's handler is not called
        // here; the handler is copied first so it stays alive if the call replaces it or removes
        // its window.
        if (candidate != hwnd && window && window->own && window->destroyHandler) {
            const std::function<void(Hwnd)> handler = window->destroyHandler;
            handler(candidate);
        }
    }
    // Handlers may have taken their windows out of the tree, or destroyed windows themselves.
    if (!find(hwnd))
        return;
    // The subtree is gathered afresh so that only windows still below hwnd are removed.
    doomed.clear();
    collectSubtree(hwnd, &doomed);
    // Only the subtree's root is unlinked from a sibling list; the descendants' child lists go
    // with their parents' entries.
    siblingsOf(hwnd).erase(std::remove(siblingsOf(hwnd).begin(), siblingsOf(hwnd).end(), hwnd),
                           siblingsOf(hwnd).end());
    for (Hwnd candidate : doomed)
        removeWindow(candidate);
}

SimulatedDesktop::Hmonitor SimulatedDesktop::addMonitor(const NativeRect& rcMonitor, const NativeRect& rcWork,
                                                        bool primary)
{
    Monitor monitor{m_nextMonitor++,
                    NativeMonitorInfo{rcMonitor, rcWork, primary ? Native::MonitorInfoFPrimary : 0}};
    // A new primary takes the flag from every earlier monitor, so only the newest primary keeps
    // it.
    if (primary) {
        for (Monitor& other : m_monitors)
            other.info.flags &= ~Native::MonitorInfoFPrimary;
    }
    m_monitors.push_back(monitor);
    return monitor.handle;
}

void SimulatedDesktop::activate(Hwnd hwnd)
{
    // A child activates its top-level ancestor; unlike setForegroundWindow, nothing is logged.
    const Hwnd root = rootOf(hwnd);
    if (!root)
        return;
    // NOLINTNEXTLINE(readability-suspicious-call-argument): HwndTop is a place, not a window
    placeInZOrder(root, Native::HwndTop);
    m_foreground = root;
}

void SimulatedDesktop::moveWindow(Hwnd hwnd, const NativeRect& rect)
{
    // The rectangle is in the parent's client coordinates, or screen coordinates for a top-level
    // window; nothing is logged.
    if (Window* window = find(hwnd))
        window->rect = rect;
}

void SimulatedDesktop::setTitle(Hwnd hwnd, const std::wstring& title)
{
    if (Window* window = find(hwnd))
        window->title = title;
}

// --- Reading the state back ---

std::vector<SimulatedDesktop::Hwnd> SimulatedDesktop::topLevelWindows() const
{
    // A copy, top window first.
    return m_topLevel;
}

std::vector<SimulatedDesktop::Hwnd> SimulatedDesktop::childWindows(Hwnd parent) const
{
    const Window* window = find(parent);
    // The child z-order, top first; empty for an unknown window.
    return window ? window->children : std::vector<Hwnd>();
}

SimulatedDesktop::Hwnd SimulatedDesktop::parentOf(Hwnd hwnd) const
{
    const Window* window = find(hwnd);
    return window ? window->parent : 0;
}

bool SimulatedDesktop::isTopMost(Hwnd hwnd) const
{
    const Window* window = find(hwnd);
    return window && (window->exStyle & Native::WsExTopMost);
}

NativeRect SimulatedDesktop::localRect(Hwnd hwnd) const
{
    const Window* window = find(hwnd);
    return window ? window->rect : NativeRect{};
}

bool SimulatedDesktop::hasWindowRegion(Hwnd hwnd) const
{
    const Window* window = find(hwnd);
    return window && window->region;
}

std::vector<NativeRect> SimulatedDesktop::windowRegionRects(Hwnd hwnd) const
{
    const Window* window = find(hwnd);
    return window && window->region ? regionRects(window->region) : std::vector<NativeRect>();
}

bool SimulatedDesktop::windowRegionContains(Hwnd hwnd, int x, int y) const
{
    const Window* window = find(hwnd);
    if (!window)
        return false;
    // Region coordinates count from the window's top-left corner, so without a region the test is
    // against the window's own size: a 200 by 100 window contains (199, 99) but not (200, 0).
    if (window->region)
        return regionContains(window->region, x, y);
    return x >= 0 && y >= 0 && x < window->rect.width() && y < window->rect.height();
}

std::vector<NativeRect> SimulatedDesktop::regionRects(Hrgn region) const
{
    const auto it = m_regions.find(region);
    // Unknown or deleted handles give no rectangles.
    return it == m_regions.end() ? std::vector<NativeRect>() : it->second.shape.rects();
}

bool SimulatedDesktop::regionContains(Hrgn region, int x, int y) const
{
    const auto it = m_regions.find(region);
    return it != m_regions.end() && it->second.shape.contains(x, y);
}

std::size_t SimulatedDesktop::liveRegionCount() const
{
    // Counts regions owned by windows as well as those held by callers.
    return m_regions.size();
}

bool SimulatedDesktop::isThreadInputAttached(std::uint32_t first, std::uint32_t second) const
{
    // Pairs are stored in the order they were attached, so both orders are checked.
    return m_attachedInputs.count({first, second}) || m_attachedInputs.count({second, first});
}

SimulatedDesktop::Hwnd SimulatedDesktop::ownWindowFor(std::uintptr_t platformId) const
{
    // Linear scan over all windows; 0 when no own window has this platformId.
    for (const auto& entry : m_windows) {
        if (entry.second.own && entry.second.platformId == platformId)
            return entry.first;
    }
    return 0;
}

std::uint32_t SimulatedDesktop::ownProcessId() const
{
    return OwnProcessId;
}

std::uint32_t SimulatedDesktop::ownThreadId() const
{
    return OwnThreadId;
}

const std::vector<std::string>& SimulatedDesktop::callLog() const
{
    return m_callLog;
}

const std::vector<SimulatedDesktop::SetWindowPosCall>& SimulatedDesktop::setWindowPosCalls() const
{
    return m_setWindowPosCalls;
}

void SimulatedDesktop::clearCallLog()
{
    m_callLog.clear();
    // Both records are cleared together.
    m_setWindowPosCalls.clear();
}

// --- Lookup and enumeration ---

SimulatedDesktop::Hwnd SimulatedDesktop::findWindow(const wchar_t* className, const wchar_t* windowName)
{
    // Only top-level windows are searched, in z-order, and the first match wins; a null class or
    // title matches any window, the class ignores case and the title must match exactly.
    for (Hwnd hwnd : m_topLevel) {
        const Window& window = *find(hwnd);
        if (className && !equalsIgnoringCase(window.className, className))
            continue;
        if (windowName && window.title != windowName)
            continue;
        return hwnd;
    }
    return 0;
}

void SimulatedDesktop::enumWindows(const std::function<bool(Hwnd)>& callback)
{
    // A snapshot: the callback may change the desktop.
    const std::vector<Hwnd> windows = m_topLevel;
    for (Hwnd hwnd : windows) {
        // A window destroyed by an earlier callback is skipped; a false return ends the
        // enumeration.
        if (find(hwnd) && !callback(hwnd))
            return;
    }
}

std::wstring SimulatedDesktop::getWindowText(Hwnd hwnd, int maxCount)
{
    const Window* window = find(hwnd);
    return window ? truncated(window->title, maxCount) : std::wstring();
}

std::wstring SimulatedDesktop::getClassName(Hwnd hwnd, int maxCount)
{
    const Window* window = find(hwnd);
    return window ? truncated(window->className, maxCount) : std::wstring();
}

SimulatedDesktop::Hwnd SimulatedDesktop::getWindow(Hwnd hwnd, unsigned relation)
{
    const Window* window = find(hwnd);
    if (!window)
        return 0;
    // An owner that has since been destroyed reads as 0.
    if (relation == Native::GwOwner)
        return find(window->owner) ? window->owner : 0;
    // The first child is the top of the child z-order.
    if (relation == Native::GwChild)
        return window->children.empty() ? 0 : window->children.front();

    // Front is top, so for siblings [A, B, C] Next of B is C, Prev of B is A, and Next of C is 0.
    const std::vector<Hwnd>& siblings = siblingsOf(hwnd);
    const auto it = std::find(siblings.begin(), siblings.end(), hwnd);
    switch (relation) {
    case Native::GwHwndFirst:
        return siblings.front();
    case Native::GwHwndLast:
        return siblings.back();
    case Native::GwHwndNext:
        return it + 1 == siblings.end() ? 0 : *(it + 1);
    case Native::GwHwndPrev:
        return it == siblings.begin() ? 0 : *(it - 1);
    default:
        return 0;
    }
}

SimulatedDesktop::Hwnd SimulatedDesktop::getParent(Hwnd hwnd)
{
    const Window* window = find(hwnd);
    if (!window)
        return 0;
    // A child reports its parent; a top-level window reports its owner while that still exists.
    if (window->parent)
        return window->parent;
    return find(window->owner) ? window->owner : 0;
}

bool SimulatedDesktop::isWindow(Hwnd hwnd)
{
    return find(hwnd) != nullptr;
}

bool SimulatedDesktop::isWindowVisible(Hwnd hwnd)
{
    // Visible only if the window and every ancestor up to its top-level window carry WsVisible.
    for (const Window* window = find(hwnd); window; window = find(window->parent)) {
        if (!(window->style & Native::WsVisible))
            return false;
        if (!window->parent)
            return true;
    }
    // Reached when a parent handle no longer resolves, so a window cut off from its top-level
    // ancestor counts as hidden, as does an unknown handle.
    return false;
}

// --- Foreground and input ---

SimulatedDesktop::Hwnd SimulatedDesktop::getForegroundWindow()
{
    return m_foreground;
}

bool SimulatedDesktop::setForegroundWindow(Hwnd hwnd)
{
    // The top-level ancestor is raised and made foreground; an unknown handle changes nothing but
    // is still logged and returns false.
    const Hwnd root = rootOf(hwnd);
    if (root) {
        // NOLINTNEXTLINE(readability-suspicious-call-argument): HwndTop is a place, not a window
        placeInZOrder(root, Native::HwndTop);
        m_foreground = root;
    }
    log("SetForegroundWindow(" + std::to_string(hwnd) + ") = " + std::to_string(root != 0));
    return root != 0;
}

std::uint32_t SimulatedDesktop::getWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId)
{
    const Window* window = find(hwnd);
    // processId may be null; an unknown window reports 0 for both ids.
    if (processId)
        *processId = window ? window->processId : 0;
    return window ? window->threadId : 0;
}

std::uint32_t SimulatedDesktop::getCurrentThreadId()
{
    return OwnThreadId;
}

bool SimulatedDesktop::attachThreadInput(std::uint32_t idAttach, std::uint32_t idAttachTo, bool attach)
{
    // Zero ids and attaching a thread to itself fail.
    bool ok = idAttach && idAttachTo && idAttach != idAttachTo;
    if (ok && attach)
        m_attachedInputs.insert({idAttach, idAttachTo});
    else if (ok)
        ok = m_attachedInputs.erase({idAttach, idAttachTo}) > 0;
    log("AttachThreadInput(" + std::to_string(idAttach) + ", " + std::to_string(idAttachTo) + ", " +
        std::to_string(attach) + ") = " + std::to_string(ok));
    return ok;
}

// --- Styles ---

std::uint32_t SimulatedDesktop::getWindowLong(Hwnd hwnd, int index)
{
    const Window* window = find(hwnd);
    if (!window)
        return 0;
    // Only the style and extended style are modelled; other indexes and unknown windows read 0.
    if (index == Native::GwlStyle)
        return window->style;
    if (index == Native::GwlExStyle)
        return window->exStyle;
    return 0;
}

std::uint32_t SimulatedDesktop::setWindowLong(Hwnd hwnd, int index, std::uint32_t value)
{
    Window* window = find(hwnd);
    std::uint32_t previous = 0;
    if (window && index == Native::GwlStyle) {
        previous = window->style;
        const bool wasVisible = window->style & Native::WsVisible;
        window->style = value;
        // Hiding through the style goes through setVisible, so the foreground is cleared too;
        // showing just sets the bit.
        if (wasVisible && !(value & Native::WsVisible))
            setVisible(hwnd, false);
    } else if (window && index == Native::GwlExStyle) {
        previous = window->exStyle;
        // The topmost bit keeps its previous value; it changes only through placeInZOrder.
        window->exStyle = (value & ~Native::WsExTopMost) | (previous & Native::WsExTopMost);
    }
    // Logged even when nothing changed, with 0 as the previous value.
    log("SetWindowLong(" + std::to_string(hwnd) + ", " + std::to_string(index) + ", " + hex(value) +
        ") = " + hex(previous));
    return previous;
}

// --- Hierarchy and placement ---

SimulatedDesktop::Hwnd SimulatedDesktop::setParent(Hwnd child, Hwnd newParent)
{
    Window* window = find(child);
    // A newParent of 0 makes the window top-level; the child itself or a window inside its subtree
    // is refused, as it would make a cycle.
    const bool ok = window && (!newParent || (find(newParent) && !isInSubtree(newParent, child)));
    Hwnd previous = 0;
    if (ok) {
        previous = window->parent;
        // Unlinked before the parent changes, because siblingsOf picks the list from the current
        // parent.
        std::vector<Hwnd>& oldSiblings = siblingsOf(child);
        oldSiblings.erase(std::remove(oldSiblings.begin(), oldSiblings.end(), child), oldSiblings.end());
        // rect is kept as it is, so it now counts from the new parent's client origin and the
        // window's screen position moves.
        window->parent = newParent;
        // What a caller of SetParent does with the styles: a child inside a parent, a popup without one.
        window->style = newParent ? (window->style & ~Native::WsPopup) | Native::WsChild
                                  : (window->style & ~Native::WsChild) | Native::WsPopup;
        // Enters the new list at the front, and placeInZOrder then moves it below any topmost
        // siblings.
        siblingsOf(child).insert(siblingsOf(child).begin(), child);
        // NOLINTNEXTLINE(readability-suspicious-call-argument): HwndTop is a place, not a window
        placeInZOrder(child, Native::HwndTop);
        // A window that becomes a child does not stay foreground.
        if (newParent && m_foreground == child)
            m_foreground = 0;
    }
    log("SetParent(" + std::to_string(child) + ", " + std::to_string(newParent) +
        ") = " + std::to_string(previous));
    // The previous parent, which is 0 both on failure and for a window that was top-level.
    return previous;
}

bool SimulatedDesktop::setWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, unsigned flags)
{
    Window* window = find(hwnd);
    // Passing the window as its own insertAfter leaves the z-order alone, as SwpNoZOrder does.
    const bool changesZOrder = !(flags & Native::SwpNoZOrder) && insertAfter != hwnd;
    bool ok = window != nullptr;
    // A window handle for insertAfter must exist and share the window's parent.
    if (ok && changesZOrder && !isSpecialInsertAfter(insertAfter))
        ok = find(insertAfter) && find(insertAfter)->parent == window->parent;
    if (ok) {
        if (changesZOrder)
            placeInZOrder(hwnd, insertAfter);
        if (!(flags & Native::SwpNoMove)) {
            // Moving keeps the current size.
            window->rect = NativeRect{x, y, x + window->rect.width(), y + window->rect.height()};
        }
        if (!(flags & Native::SwpNoSize)) {
            // Size is applied after any move, from the new left and top, with negative sizes as 0:
            // from {10,10,110,60}, x 20, y 30, cx -5, cy 40 and no flags give {20,30,20,70}.
            window->rect.right = window->rect.left + std::max(cx, 0);
            window->rect.bottom = window->rect.top + std::max(cy, 0);
        }
        // With both flags set, showing wins.
        if (flags & Native::SwpShowWindow)
            setVisible(hwnd, true);
        else if (flags & Native::SwpHideWindow)
            setVisible(hwnd, false);
    }
    // Every call is recorded, refused ones included, with its result.
    m_setWindowPosCalls.push_back(SetWindowPosCall{hwnd, insertAfter, x, y, cx, cy, flags, ok});
    log("SetWindowPos(" + std::to_string(hwnd) + ", " + insertAfterText(insertAfter) + ", " +
        std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(cx) + ", " + std::to_string(cy) +
        ", " + hex(flags) + ") = " + std::to_string(ok));
    return ok;
}

bool SimulatedDesktop::showWindow(Hwnd hwnd, int command)
{
    const Window* window = find(hwnd);
    const bool wasVisible = window && (window->style & Native::WsVisible);
    // Every command but SwHide shows the window; the previous visibility is returned.
    if (window)
        setVisible(hwnd, command != Native::SwHide);
    log("ShowWindow(" + std::to_string(hwnd) + ", " + std::to_string(command) +
        ") = " + std::to_string(wasVisible));
    return wasVisible;
}

bool SimulatedDesktop::getWindowRect(Hwnd hwnd, NativeRect* rect)
{
    // Reports screen coordinates, built through the chain of parents' client origins.
    if (!find(hwnd) || !rect)
        return false;
    *rect = screenRect(hwnd);
    return true;
}

bool SimulatedDesktop::getClientRect(Hwnd hwnd, NativeRect* rect)
{
    const Window* window = find(hwnd);
    if (!window || !rect)
        return false;
    // The client origin is 0,0 and the size loses the insets, stopping at 0: a 200 by 100 window
    // with insets {8,30,8,8} gives {0,0,184,62}.
    const NativeRect& insets = window->clientInsets;
    *rect = NativeRect{0, 0, std::max(0, window->rect.width() - insets.left - insets.right),
                       std::max(0, window->rect.height() - insets.top - insets.bottom)};
    return true;
}

bool SimulatedDesktop::clientToScreen(Hwnd hwnd, NativePoint* point)
{
    if (!find(hwnd) || !point)
        return false;
    // The client origin is the screen position plus the left and top insets.
    const NativePoint origin = clientOrigin(hwnd);
    point->x += origin.x;
    point->y += origin.y;
    return true;
}

// --- Monitors ---

SimulatedDesktop::Hmonitor SimulatedDesktop::monitorFromWindow(Hwnd hwnd, unsigned flags)
{
    // With no monitors every lookup gives 0, so primaryMonitor, which needs one, is not reached.
    if (m_monitors.empty())
        return 0;
    // A window that does not exist touches no monitor; the flags decide as for one off screen, and
    // nearest then means primary, as there is no place to measure from.
    if (!find(hwnd))
        return flags == Native::MonitorDefaultToNull ? 0 : primaryMonitor();
    const NativeRect rect = screenRect(hwnd);
    const Monitor* best = nullptr;
    long long bestArea = 0;
    // The largest overlap wins; on a tie the earlier monitor stays, as the test is strict.
    for (const Monitor& monitor : m_monitors) {
        const long long area = overlapArea(rect, monitor.info.rcMonitor);
        if (area > bestArea) {
            best = &monitor;
            bestArea = area;
        }
    }
    if (best)
        return best->handle;
    // Off every monitor the flags choose primary, the nearest by gap, or 0; any other flag gives
    // 0.
    if (flags == Native::MonitorDefaultToPrimary)
        return primaryMonitor();
    if (flags != Native::MonitorDefaultToNearest)
        return 0;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const Monitor& monitor : m_monitors) {
        const long long distance = distanceSquared(rect, monitor.info.rcMonitor);
        if (distance < bestDistance) {
            best = &monitor;
            bestDistance = distance;
        }
    }
    // best is set by now, as the list is not empty and any distance is below the starting maximum.
    return best->handle;
}

SimulatedDesktop::Hmonitor SimulatedDesktop::primaryMonitor() const
{
    for (const Monitor& monitor : m_monitors) {
        if (monitor.info.flags & Native::MonitorInfoFPrimary)
            return monitor.handle;
    }
    // With no primary flagged, the first monitor added; callers check that the list is not empty.
    return m_monitors.front().handle;
}

bool SimulatedDesktop::getMonitorInfo(Hmonitor monitor, NativeMonitorInfo* info)
{
    for (const Monitor& candidate : m_monitors) {
        // A null info fails even for a known handle.
        if (candidate.handle == monitor && info) {
            *info = candidate.info;
            return true;
        }
    }
    return false;
}

// --- Regions ---

SimulatedDesktop::Hrgn SimulatedDesktop::createRectRgn(int left, int top, int right, int bottom)
{
    // An empty shape still gets a handle.
    return addRegion(NativeRegion::rect(left, top, right, bottom));
}

SimulatedDesktop::Hrgn SimulatedDesktop::createRoundRectRgn(int left, int top, int right, int bottom,
                                                            int ellipseWidth, int ellipseHeight)
{
    return addRegion(NativeRegion::roundRect(left, top, right, bottom, ellipseWidth, ellipseHeight));
}

int SimulatedDesktop::combineRgn(Hrgn destination, Hrgn source1, Hrgn source2, int mode)
{
    // callerRegion refuses a region that a window owns through setWindowRgn.
    Region* target = callerRegion(destination);
    const Region* first = callerRegion(source1);
    // RgnCopy ignores source2, so any handle may be passed for it.
    const Region* second = mode == Native::RgnCopy ? first : callerRegion(source2);
    // Modes outside RgnAnd..RgnCopy fail.
    if (!target || !first || !second || mode < Native::RgnAnd || mode > Native::RgnCopy)
        return Native::RgnError;
    // combine builds its result before the assignment, so destination may also be one of the
    // sources.
    target->shape = NativeRegion::combine(first->shape, second->shape, mode);
    // The kind of the new shape: NullRegion, SimpleRegion or ComplexRegion.
    return target->shape.kind();
}

bool SimulatedDesktop::deleteObject(Hrgn region)
{
    // Unknown handles and regions owned by a window are refused.
    if (!callerRegion(region))
        return false;
    m_regions.erase(region);
    return true;
}

int SimulatedDesktop::getWindowRgn(Hwnd hwnd, Hrgn region)
{
    const Window* window = find(hwnd);
    Region* target = callerRegion(region);
    // Fails when the window has no region; the window's shape is copied into the caller's region,
    // not handed out.
    if (!window || !window->region || !target)
        return Native::RgnError;
    // at() finds the entry, since a window's region is erased only with the window or when
    // replaced.
    target->shape = m_regions.at(window->region).shape;
    return target->shape.kind();
}

int SimulatedDesktop::setWindowRgn(Hwnd hwnd, Hrgn region, bool redraw)
{
    Window* window = find(hwnd);
    // A region of 0 removes the window's region.
    const bool ok = window && (!region || callerRegion(region));
    if (ok) {
        // The replaced region belonged to the window and is deleted with it.
        if (window->region)
            m_regions.erase(window->region);
        window->region = region;
        // From here the window owns the region and callerRegion refuses the caller's handle;
        // redraw only shows in the log.
        if (region)
            m_regions.at(region).owner = hwnd;
    }
    log("SetWindowRgn(" + std::to_string(hwnd) + ", " + std::to_string(region) + ", " +
        std::to_string(redraw) + ") = " + std::to_string(ok));
    return ok ? 1 : 0;
}

// --- Own windows ---

SimulatedDesktop::Hwnd SimulatedDesktop::adoptOwnWindow(std::uintptr_t platformId,
                                                        const NativeWindowSpec& spec)
{
    // Registers a window of this process under platformId; no client insets or owner are taken
    // from spec.
    Window window = describedBy(spec);
    window.processId = OwnProcessId;
    window.threadId = OwnThreadId;
    window.own = true;
    window.platformId = platformId;
    return insertWindow(std::move(window));
}

void SimulatedDesktop::syncOwnWindowGeometry(Hwnd hwnd, int x, int y, int width, int height)
{
    Window* window = find(hwnd);
    // Only own windows; negative sizes become 0, and nothing is logged.
    if (window && window->own)
        window->rect = NativeRect{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

void SimulatedDesktop::syncOwnWindowVisible(Hwnd hwnd, bool visible)
{
    const Window* window = find(hwnd);
    // Hiding goes through setVisible, so it can clear the foreground.
    if (window && window->own)
        setVisible(hwnd, visible);
}

void SimulatedDesktop::setOwnWindowDestroyHandler(Hwnd hwnd, std::function<void(Hwnd)> handler)
{
    Window* window = find(hwnd);
    // The handler runs when an ancestor of this window is destroyed, not when the window itself
    // is.
    if (window && window->own)
        window->destroyHandler = std::move(handler);
}

void SimulatedDesktop::releaseOwnWindow(Hwnd hwnd)
{
    const Window* window = find(hwnd);
    // Destroys the window and its subtree; its own handler is not called, only those of own
    // windows below it.
    if (window && window->own)
        destroyWindow(hwnd);
}

// --- Model ---

SimulatedDesktop::Window* SimulatedDesktop::find(Hwnd hwnd)
{
    const auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : &it->second;
}

const SimulatedDesktop::Window* SimulatedDesktop::find(Hwnd hwnd) const
{
    const auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : &it->second;
}

SimulatedDesktop::Region* SimulatedDesktop::callerRegion(Hrgn region)
{
    const auto it = m_regions.find(region);
    // Only regions that exist and that no window owns are handed to callers.
    return it == m_regions.end() || it->second.owner ? nullptr : &it->second;
}

std::vector<SimulatedDesktop::Hwnd>& SimulatedDesktop::siblingsOf(Hwnd hwnd)
{
    const Window* window = find(hwnd);
    // A window's parent must exist; an unknown window maps to m_topLevel.
    return window && window->parent ? find(window->parent)->children : m_topLevel;
}

SimulatedDesktop::Hwnd SimulatedDesktop::rootOf(Hwnd hwnd) const
{
    const Window* window = find(hwnd);
    if (!window)
        return 0;
    // Climbs to the top-level ancestor; 0 for an unknown window.
    while (window->parent) {
        hwnd = window->parent;
        window = find(hwnd);
    }
    return hwnd;
}

bool SimulatedDesktop::isInSubtree(Hwnd candidate, Hwnd root) const
{
    // True when root is candidate or one of its ancestors; parentOf ends the walk with 0.
    for (Hwnd hwnd = candidate; hwnd; hwnd = parentOf(hwnd)) {
        if (hwnd == root)
            return true;
    }
    return false;
}

void SimulatedDesktop::collectSubtree(Hwnd hwnd, std::vector<Hwnd>* out) const
{
    // hwnd and every descendant must exist.
    out->push_back(hwnd);
    for (Hwnd child : find(hwnd)->children)
        collectSubtree(child, out);
}

NativeRect SimulatedDesktop::screenRect(Hwnd hwnd) const
{
    const Window* window = find(hwnd);
    NativeRect rect = window->rect;
    // Recurses through clientOrigin: a top-level window at {100,50,500,350} with insets {8,30,8,8}
    // has its client origin at (108,80), so a child at {10,10,60,40} lies at {118,90,168,120} on
    // screen.
    if (window->parent) {
        const NativePoint origin = clientOrigin(window->parent);
        rect = NativeRect{rect.left + origin.x, rect.top + origin.y, rect.right + origin.x,
                          rect.bottom + origin.y};
    }
    return rect;
}

NativePoint SimulatedDesktop::clientOrigin(Hwnd hwnd) const
{
    const NativeRect rect = screenRect(hwnd);
    const NativeRect& insets = find(hwnd)->clientInsets;
    return NativePoint{rect.left + insets.left, rect.top + insets.top};
}

void SimulatedDesktop::placeInZOrder(Hwnd hwnd, Hwnd insertAfter)
{
    Window& window = *find(hwnd);
    std::vector<Hwnd>& siblings = siblingsOf(hwnd);
    // Every sibling handle must exist.
    const auto topMost = [this](Hwnd other) { return (find(other)->exStyle & Native::WsExTopMost) != 0; };

    // NoTopMost moves only a topmost window, clearing its flag and sending it to the top of the
    // others; any other window stays where it is.
    if (insertAfter == Native::HwndNoTopMost) {
        if (!(window.exStyle & Native::WsExTopMost))
            return;
        window.exStyle &= ~Native::WsExTopMost;
        insertAfter = Native::HwndTop;
    }
    // Removed first, so each branch below inserts it once.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());

    if (insertAfter == Native::HwndTopMost) {
        // TopMost goes to the very front and sets the flag.
        window.exStyle |= Native::WsExTopMost;
        siblings.insert(siblings.begin(), hwnd);
    } else if (insertAfter == Native::HwndBottom) {
        // Bottom goes to the very back and drops the flag.
        window.exStyle &= ~Native::WsExTopMost;
        siblings.push_back(hwnd);
    } else if (insertAfter == Native::HwndTop) {
        // A topmost window goes to the front; another goes just after the last topmost sibling,
        // which needs the topmost windows together at the front.
        auto position = siblings.begin();
        if (!(window.exStyle & Native::WsExTopMost))
            position = std::find_if_not(siblings.begin(), siblings.end(), topMost);
        siblings.insert(position, hwnd);
    } else {
        // Following a non-topmost window drops the flag, landing between two topmost windows sets
        // it, and landing after the last topmost keeps it: with [T1, T2, N1], placing N2 after T1
        // gives [T1, N2, T2, N1] and N2 becomes topmost.
        const auto position =
            siblings.insert(std::find(siblings.begin(), siblings.end(), insertAfter) + 1, hwnd);
        const auto next = position + 1;
        if (!topMost(insertAfter))
            window.exStyle &= ~Native::WsExTopMost;
        else if (next != siblings.end() && topMost(*next))
            window.exStyle |= Native::WsExTopMost;
    }
}

void SimulatedDesktop::setVisible(Hwnd hwnd, bool visible)
{
    Window& window = *find(hwnd);
    if (visible) {
        window.style |= Native::WsVisible;
        return;
    }
    window.style &= ~Native::WsVisible;
    // Hiding clears the foreground when the foreground window lies in the hidden subtree; showing
    // leaves it.
    if (m_foreground && isInSubtree(m_foreground, hwnd))
        m_foreground = 0;
}

SimulatedDesktop::Hwnd SimulatedDesktop::insertWindow(Window window)
{
    const Hwnd hwnd = m_nextWindow;
    m_nextWindow += 2;
    // Read before the move empties window.
    const bool topMost = window.exStyle & Native::WsExTopMost;
    m_windows.emplace(hwnd, std::move(window));
    // Listed first, then placeInZOrder puts it at the top of its block, the topmost one if its
    // style asks for it.
    siblingsOf(hwnd).push_back(hwnd);
    placeInZOrder(hwnd, topMost ? Native::HwndTopMost : Native::HwndTop);
    return hwnd;
}

void SimulatedDesktop::removeWindow(Hwnd hwnd)
{
    // Does not unlink hwnd from its sibling list; destroyWindow does that for the subtree root
    // before calling this.
    Window* window = find(hwnd);
    if (!window)
        return;
    if (window->region)
        m_regions.erase(window->region);
    if (m_foreground == hwnd)
        m_foreground = 0;
    m_windows.erase(hwnd);
}

SimulatedDesktop::Hrgn SimulatedDesktop::addRegion(NativeRegion shape)
{
    // Handles are never reused; owner 0 means a caller holds the region.
    const Hrgn handle = m_nextRegion++;
    m_regions.emplace(handle, Region{std::move(shape), 0});
    return handle;
}

void SimulatedDesktop::log(std::string line)
{
    m_callLog.push_back(std::move(line));
}
