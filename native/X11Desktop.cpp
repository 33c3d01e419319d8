#include "native/X11Desktop.h"

// Qt first: the X11 headers define macros (None, Bool, Status) that Qt's headers use as names.
#include "native/X11EventPump.h"

#include <QCoreApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cwctype>
#include <limits>
#include <optional>
#include <thread>

namespace
{

// _NET_WM_STATE actions and _NET_*_WINDOW source indication (a pager: obeyed without focus-stealing rules).
constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourcePager = 2;
// ICCCM WM_STATE values.
constexpr long kIconicState = 3;
// Longest property read, in 32-bit units.
constexpr long kMaxPropertyLength = 1L << 20;
// How long a window manager may take to take a window we map, or to let go of one we withdraw.
constexpr std::chrono::milliseconds kWindowManagerWait(1000);
constexpr std::chrono::milliseconds kWindowManagerPoll(5);

// Xlib's error handler is process-wide; it routes each error to the desktop of its connection.
std::vector<X11Desktop*>& openDesktops()
{
    static std::vector<X11Desktop*> desktops;
    return desktops;
}
XErrorHandler g_previousHandler = nullptr;

std::wstring fromLatin1(const std::string& text)
{
    std::wstring result;
    for (unsigned char c : text) {
        result.push_back(static_cast<wchar_t>(c));
    }
    return result;
}

// Malformed sequences become U+FFFD.
std::wstring fromUtf8(const std::string& text)
{
    std::wstring result;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            result.push_back(L'\xFFFD');
            ++i;
            continue;
        }
        result.push_back(static_cast<wchar_t>(code));
        i += static_cast<std::size_t>(length);
    }
    return result;
}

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
    if (!className) {
        return false;
    }
    const std::wstring name(className);
    return equalsIgnoringCase(name, L"Shell_TrayWnd") ||
           equalsIgnoringCase(name, L"Shell_SecondaryTrayWnd") || equalsIgnoringCase(name, L"Button");
}

NativeRect intersected(const NativeRect& a, const NativeRect& b)
{
    NativeRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) {
        return NativeRect{};
    }
    return r;
}

long long area(const NativeRect& r)
{
    return static_cast<long long>(r.width()) * r.height();
}

long long distanceSquared(const NativeRect& a, const NativeRect& b)
{
    const long long dx = std::max({0, b.left - a.right, a.left - b.right});
    const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
    return dx * dx + dy * dy;
}

short clampShort(int value)
{
    return static_cast<short>(std::clamp(value, SHRT_MIN, SHRT_MAX));
}

unsigned short clampUnsignedShort(int value)
{
    return static_cast<unsigned short>(std::clamp(value, 0, USHRT_MAX));
}

} // namespace

// Catches the X errors of the requests made while it lives.
class X11Desktop::ErrorTrap
{
public:
    explicit ErrorTrap(X11Desktop& desktop)
        : m_desktop(desktop)
        , m_firstSerial(NextRequest(desktop.m_display))
    {
    }

    // Waits until the server has handled every request so far; true when none of this trap's failed.
    bool ok()
    {
        XSync(m_desktop.m_display, False);
        if (m_desktop.m_pump && XEventsQueued(m_desktop.m_display, QueuedAlready) > 0) {
            m_desktop.m_pump->scheduleDrain();
        }
        return m_desktop.m_errorCount == 0 || m_desktop.m_lastErrorSerial < m_firstSerial;
    }

    static int onError(Display* display, XErrorEvent* error)
    {
        for (X11Desktop* desktop : openDesktops()) {
            if (desktop->m_display == display) {
                ++desktop->m_errorCount;
                desktop->m_lastErrorSerial = std::max(desktop->m_lastErrorSerial, error->serial);
                return 0;
            }
        }
        return g_previousHandler ? g_previousHandler(display, error) : 0;
    }

private:
    X11Desktop& m_desktop;
    unsigned long m_firstSerial;
};

std::unique_ptr<X11Desktop> X11Desktop::open(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        return nullptr;
    }
    return std::unique_ptr<X11Desktop>(new X11Desktop(display));
}

X11Desktop::X11Desktop(_XDisplay* display)
    : m_display(display)
{
    // Installed once: errors of other connections go on to the handler that was there before.
    static const bool handlerInstalled = [] {
        g_previousHandler = XSetErrorHandler(&ErrorTrap::onError);
        return true;
    }();
    (void)handlerInstalled;
    openDesktops().push_back(this);

    int eventBase = 0;
    int errorBase = 0;
    m_hasShape = XShapeQueryExtension(m_display, &eventBase, &errorBase);
    int major = 0;
    int minor = 0;
    m_hasRandr = XRRQueryExtension(m_display, &eventBase, &errorBase) &&
                 XRRQueryVersion(m_display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));

    // Withdrawals and unmaps of top-level windows arrive as events on the root.
    XSelectInput(m_display, rootWindow(), SubstructureNotifyMask);
    XFlush(m_display);
    if (QCoreApplication::instance()) {
        m_pump = std::make_unique<X11EventPump>(this);
    }
}

X11Desktop::~X11Desktop()
{
    m_pump.reset();
    auto& desktops = openDesktops();
    desktops.erase(std::remove(desktops.begin(), desktops.end(), this), desktops.end());
    XCloseDisplay(m_display);
}

int X11Desktop::connectionNumber() const
{
    return ConnectionNumber(m_display);
}

unsigned long X11Desktop::rootWindow() const
{
    return DefaultRootWindow(m_display);
}

unsigned long X11Desktop::atom(const char* name)
{
    auto it = m_atoms.find(name);
    if (it != m_atoms.end()) {
        return it->second;
    }
    const Atom value = XInternAtom(m_display, name, False);
    m_atoms.emplace(name, value);
    return value;
}

// --- Properties ---

std::vector<unsigned long> X11Desktop::windowListProperty(unsigned long window, const char* name)
{
    return listProperty(window, name, XA_WINDOW);
}

std::vector<unsigned long> X11Desktop::atomListProperty(unsigned long window, const char* name)
{
    return listProperty(window, name, XA_ATOM);
}

std::vector<unsigned long> X11Desktop::listProperty(unsigned long window, const char* name,
                                                    unsigned long type)
{
    std::vector<unsigned long> result;
    ErrorTrap trap(*this);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, window, atom(name), 0, kMaxPropertyLength, False, type, &actualType,
                           &format, &count, &remaining, &data) == Success &&
        format == 32 && actualType == type) {
        // Format 32 items arrive as longs.
        const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
        result.assign(items, items + count);
    }
    if (data) {
        XFree(data);
    }
    return trap.ok() ? result : std::vector<unsigned long>();
}

bool X11Desktop::cardinalProperty(unsigned long window, const char* name, long* value)
{
    ErrorTrap trap(*this);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(m_display, window, atom(name), 0, 1, False, AnyPropertyType, &actualType, &format,
                           &count, &remaining, &data) == Success &&
        format == 32 && count >= 1) {
        *value = *reinterpret_cast<const long*>(data);
        found = true;
    }
    if (data) {
        XFree(data);
    }
    return trap.ok() && found;
}

bool X11Desktop::stringProperty(unsigned long window, const char* name, const char* type, std::string* value)
{
    ErrorTrap trap(*this);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(m_display, window, atom(name), 0, kMaxPropertyLength, False, atom(type),
                           &actualType, &format, &count, &remaining, &data) == Success &&
        format == 8 && actualType == atom(type)) {
        value->assign(reinterpret_cast<const char*>(data), count);
        found = true;
    }
    if (data) {
        XFree(data);
    }
    return trap.ok() && found;
}

// --- Window tree ---

X11Desktop::WindowState X11Desktop::windowState(Hwnd hwnd)
{
    WindowState state;
    if (!hwnd) {
        return state;
    }
    ErrorTrap trap(*this);
    XWindowAttributes attributes;
    const Status status = XGetWindowAttributes(m_display, hwnd, &attributes);
    if (!trap.ok() || !status) {
        return state;
    }
    state.exists = true;
    state.mapped = attributes.map_state != IsUnmapped;
    state.viewable = attributes.map_state == IsViewable;
    state.inputOnly = attributes.c_class == InputOnly;
    state.overrideRedirect = attributes.override_redirect;
    state.x = attributes.x;
    state.y = attributes.y;
    state.width = attributes.width;
    state.height = attributes.height;
    state.border = attributes.border_width;
    return state;
}

bool X11Desktop::hasWindowManager()
{
    const std::vector<unsigned long> check = windowListProperty(rootWindow(), "_NET_SUPPORTING_WM_CHECK");
    if (check.empty() || !check.front()) {
        return false;
    }
    const std::vector<unsigned long> self = windowListProperty(check.front(), "_NET_SUPPORTING_WM_CHECK");
    return !self.empty() && self.front() == check.front();
}

bool X11Desktop::wmSupports(const char* name)
{
    const std::vector<unsigned long> supported = atomListProperty(rootWindow(), "_NET_SUPPORTED");
    return std::find(supported.begin(), supported.end(), atom(name)) != supported.end();
}

std::vector<X11Desktop::Hwnd> X11Desktop::topLevelWindows()
{
    std::vector<Hwnd> result;
    if (hasWindowManager()) {
        const std::vector<unsigned long> stacking =
            windowListProperty(rootWindow(), "_NET_CLIENT_LIST_STACKING");
        result.assign(stacking.rbegin(), stacking.rend());
        return result;
    }
    for (Hwnd child : childWindows(rootWindow())) {
        if (windowState(child).mapped) {
            result.push_back(child);
        }
    }
    return result;
}

// Children of a window, topmost first, without input-only windows.
std::vector<X11Desktop::Hwnd> X11Desktop::childWindows(Hwnd parent)
{
    std::vector<Hwnd> result;
    ErrorTrap trap(*this);
    Window root = 0;
    Window parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status status = XQueryTree(m_display, parent, &root, &parentOfParent, &children, &count);
    const bool ok = trap.ok() && status;
    if (ok) {
        for (unsigned int i = count; i > 0; --i) {
            const WindowState state = windowState(children[i - 1]);
            if (state.exists && !state.inputOnly) {
                result.push_back(children[i - 1]);
            }
        }
    }
    if (children) {
        XFree(children);
    }
    return result;
}

unsigned long X11Desktop::treeParent(Hwnd hwnd)
{
    ErrorTrap trap(*this);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status status = XQueryTree(m_display, hwnd, &root, &parent, &children, &count);
    if (children) {
        XFree(children);
    }
    return trap.ok() && status ? parent : 0;
}

bool X11Desktop::isManaged(Hwnd hwnd)
{
    if (!hasWindowManager()) {
        return false;
    }
    const std::vector<unsigned long> clients = windowListProperty(rootWindow(), "_NET_CLIENT_LIST");
    return std::find(clients.begin(), clients.end(), hwnd) != clients.end();
}

bool X11Desktop::isTopLevel(Hwnd hwnd)
{
    const unsigned long parent = treeParent(hwnd);
    if (parent == rootWindow()) {
        return true;
    }
    if (!parent || !hasWindowManager()) {
        return false;
    }
    const std::vector<unsigned long> clients = windowListProperty(rootWindow(), "_NET_CLIENT_LIST");
    const auto isClient = [&](unsigned long window) {
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    };
    // A client, or a window the window manager has framed and not yet listed.
    return isClient(hwnd) || (!isClient(parent) && treeParent(parent) == rootWindow());
}

X11Desktop::Hwnd X11Desktop::topLevelAncestor(Hwnd hwnd)
{
    Hwnd current = hwnd;
    while (current && !isTopLevel(current)) {
        const unsigned long parent = treeParent(current);
        if (!parent || parent == rootWindow()) {
            break;
        }
        current = parent;
    }
    return current;
}

bool X11Desktop::isAncestor(unsigned long ancestor, Hwnd hwnd)
{
    for (unsigned long up = treeParent(hwnd); up; up = treeParent(up)) {
        if (up == ancestor) {
            return true;
        }
        if (up == rootWindow()) {
            return false;
        }
    }
    return false;
}

std::vector<X11Desktop::Hwnd> X11Desktop::siblingsOf(Hwnd hwnd)
{
    return isTopLevel(hwnd) ? topLevelWindows() : childWindows(treeParent(hwnd));
}

bool X11Desktop::isIconic(Hwnd hwnd)
{
    long state = 0;
    return cardinalProperty(hwnd, "WM_STATE", &state) && state == kIconicState;
}

bool X11Desktop::hasNetState(Hwnd hwnd, const char* state)
{
    const std::vector<unsigned long> states = atomListProperty(hwnd, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
}

void X11Desktop::sendRootMessage(Hwnd hwnd, const char* type, long l0, long l1, long l2, long l3)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = hwnd;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    XSendEvent(m_display, rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// A managed window asks the window manager; one it does not manage (yet) carries the state in its
// property, which the window manager reads when it takes the window.
void X11Desktop::changeNetState(Hwnd hwnd, bool add, const char* state)
{
    const bool managed = isManaged(hwnd);
    if (!managed) {
        std::vector<unsigned long> states = atomListProperty(hwnd, "_NET_WM_STATE");
        states.erase(std::remove(states.begin(), states.end(), atom(state)), states.end());
        if (add) {
            states.push_back(atom(state));
        }
        XChangeProperty(m_display, hwnd, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()),
                        static_cast<int>(states.size()));
    }
    if (hasWindowManager()) {
        sendRootMessage(hwnd, "_NET_WM_STATE", add ? kNetWmStateAdd : kNetWmStateRemove,
                        static_cast<long>(atom(state)), 0, kSourcePager);
    }
}

// --- Lookup and enumeration ---

X11Desktop::Hwnd X11Desktop::findWindow(const wchar_t* className, const wchar_t* windowName)
{
    if (isWindowsShellClass(className)) {
        return 0;
    }
    for (Hwnd hwnd : topLevelWindows()) {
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
    for (Hwnd hwnd : topLevelWindows()) {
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
    std::string utf8;
    if (stringProperty(hwnd, "_NET_WM_NAME", "UTF8_STRING", &utf8)) {
        return truncated(fromUtf8(utf8), maxCount);
    }
    std::wstring title;
    ErrorTrap trap(*this);
    XTextProperty property{};
    if (XGetWMName(m_display, hwnd, &property) && property.value) {
        const std::string bytes(reinterpret_cast<const char*>(property.value), property.nitems);
        title = property.encoding == atom("UTF8_STRING") ? fromUtf8(bytes) : fromLatin1(bytes);
        XFree(property.value);
    }
    return trap.ok() ? truncated(title, maxCount) : std::wstring();
}

std::wstring X11Desktop::getClassName(Hwnd hwnd, int maxCount)
{
    auto own = m_ownWindows.find(hwnd);
    if (own != m_ownWindows.end()) {
        return truncated(own->second.spec.className, maxCount);
    }
    if (!hwnd) {
        return std::wstring();
    }
    std::wstring className;
    ErrorTrap trap(*this);
    XClassHint hint{};
    if (XGetClassHint(m_display, hwnd, &hint)) {
        if (hint.res_class) {
            className = fromLatin1(hint.res_class);
            XFree(hint.res_class);
        }
        if (hint.res_name) {
            XFree(hint.res_name);
        }
    }
    return trap.ok() ? truncated(className, maxCount) : std::wstring();
}

X11Desktop::Hwnd X11Desktop::getWindow(Hwnd hwnd, unsigned relation)
{
    if (!windowState(hwnd).exists) {
        return 0;
    }
    if (relation == Native::GwChild) {
        const std::vector<Hwnd> children = childWindows(hwnd);
        return children.empty() ? 0 : children.front();
    }
    if (relation == Native::GwOwner) {
        return isTopLevel(hwnd) ? getParent(hwnd) : 0;
    }
    const std::vector<Hwnd> siblings = siblingsOf(hwnd);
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
    if (it == siblings.end()) {
        return 0;
    }
    if (relation == Native::GwHwndNext) {
        return it + 1 == siblings.end() ? 0 : *(it + 1);
    }
    if (relation == Native::GwHwndPrev) {
        return it == siblings.begin() ? 0 : *(it - 1);
    }
    return 0;
}

X11Desktop::Hwnd X11Desktop::getParent(Hwnd hwnd)
{
    if (!windowState(hwnd).exists) {
        return 0;
    }
    if (!isTopLevel(hwnd)) {
        return treeParent(hwnd);
    }
    ErrorTrap trap(*this);
    Window owner = 0;
    const Status status = XGetTransientForHint(m_display, hwnd, &owner);
    if (!trap.ok() || !status || owner == rootWindow()) {
        return 0;
    }
    return windowState(owner).exists ? owner : 0;
}

bool X11Desktop::isWindow(Hwnd hwnd)
{
    return windowState(hwnd).exists;
}

bool X11Desktop::isWindowVisible(Hwnd hwnd)
{
    return windowState(hwnd).viewable;
}

// --- Foreground and input ---

X11Desktop::Hwnd X11Desktop::getForegroundWindow()
{
    if (hasWindowManager()) {
        const std::vector<unsigned long> active = windowListProperty(rootWindow(), "_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active.front();
    }
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(m_display, &focus, &revertTo);
    if (focus == None || focus == PointerRoot || focus == rootWindow()) {
        return 0;
    }
    return topLevelAncestor(focus);
}

bool X11Desktop::setForegroundWindow(Hwnd hwnd)
{
    const WindowState state = windowState(hwnd);
    if (!state.exists) {
        return false;
    }
    const Hwnd topLevel = topLevelAncestor(hwnd);
    if (hasWindowManager()) {
        ErrorTrap trap(*this);
        sendRootMessage(topLevel, "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime,
                        static_cast<long>(getForegroundWindow()));
        return trap.ok();
    }
    if (!state.viewable) {
        return false;
    }
    ErrorTrap trap(*this);
    XRaiseWindow(m_display, topLevel);
    XSetInputFocus(m_display, hwnd, RevertToParent, CurrentTime);
    return trap.ok();
}

// X11 has no thread of a window: the process id comes from _NET_WM_PID, the thread is not there.
std::uint32_t X11Desktop::getWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId)
{
    if (processId) {
        long pid = 0;
        *processId = windowState(hwnd).exists && cardinalProperty(topLevelAncestor(hwnd), "_NET_WM_PID", &pid)
                         ? static_cast<std::uint32_t>(pid)
                         : 0;
    }
    return 0;
}

std::uint32_t X11Desktop::getCurrentThreadId()
{
    return 0;
}

bool X11Desktop::attachThreadInput(std::uint32_t, std::uint32_t, bool)
{
    return false;
}

// --- Styles ---

std::uint32_t X11Desktop::getWindowLong(Hwnd hwnd, int index)
{
    const WindowState state = windowState(hwnd);
    if (!state.exists) {
        return 0;
    }
    const auto own = m_ownWindows.find(hwnd);
    const bool topLevel = isTopLevel(hwnd);
    if (index == Native::GwlStyle) {
        std::uint32_t style = own != m_ownWindows.end() ? own->second.spec.style : 0;
        style &= ~(Native::WsVisible | Native::WsChild | Native::WsPopup | Native::WsMinimize |
                   Native::WsMaximize);
        if (state.mapped || isIconic(hwnd)) {
            style |= Native::WsVisible;
        }
        if (!topLevel) {
            style |= Native::WsChild;
        } else if (own != m_ownWindows.end()) {
            style |= own->second.spec.style & Native::WsPopup;
        }
        if (topLevel && isIconic(hwnd)) {
            style |= Native::WsMinimize;
        }
        if (topLevel && hasNetState(hwnd, "_NET_WM_STATE_MAXIMIZED_VERT") &&
            hasNetState(hwnd, "_NET_WM_STATE_MAXIMIZED_HORZ")) {
            style |= Native::WsMaximize;
        }
        return style;
    }
    if (index == Native::GwlExStyle) {
        std::uint32_t exStyle = own != m_ownWindows.end() ? own->second.spec.exStyle : 0;
        exStyle &= ~Native::WsExTopMost;
        if (topLevel && hasNetState(hwnd, "_NET_WM_STATE_ABOVE")) {
            exStyle |= Native::WsExTopMost;
        }
        return exStyle;
    }
    return 0;
}

// Styles are not X11 attributes: nothing changes.
std::uint32_t X11Desktop::setWindowLong(Hwnd hwnd, int index, std::uint32_t)
{
    return getWindowLong(hwnd, index);
}

// --- Hierarchy and placement ---

X11Desktop::Hwnd X11Desktop::setParent(Hwnd child, Hwnd newParent)
{
    const WindowState state = windowState(child);
    if (!state.exists || child == rootWindow() || (newParent && !windowState(newParent).exists)) {
        return 0;
    }
    const bool topLevel = isTopLevel(child);
    const Hwnd previous = topLevel ? 0 : treeParent(child);
    // The window keeps its position numbers: screen coordinates of a top-level window, client
    // coordinates of a child.
    int x = state.x;
    int y = state.y;
    if (topLevel) {
        NativeRect rect;
        if (getWindowRect(child, &rect)) {
            x = rect.left;
            y = rect.top;
        }
    }
    // A window manager that lets go of a window it manages moves it back to the root: it must have let
    // go before the window can go elsewhere.
    const bool framed = topLevel && treeParent(child) != rootWindow();
    const bool remap = newParent && framed && state.mapped;
    if (newParent && framed) {
        withdrawFromWindowManager(child);
    }
    ErrorTrap trap(*this);
    XReparentWindow(m_display, child, newParent ? newParent : rootWindow(), x, y);
    if (remap) {
        XMapWindow(m_display, child);
    }
    if (!trap.ok()) {
        return 0;
    }
    if (!newParent && state.mapped) {
        waitUntilManaged(child);
    }
    return previous;
}

// A top-level window we map goes to the window manager first; waiting for it keeps a following request
// (re-parenting it elsewhere, above all) from being undone when the window manager takes the window late.
void X11Desktop::waitUntilManaged(Hwnd hwnd)
{
    const WindowState state = windowState(hwnd);
    if (!state.exists || state.overrideRedirect || !isTopLevel(hwnd) || !hasWindowManager()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kWindowManagerWait;
    while (std::chrono::steady_clock::now() < deadline && !isManaged(hwnd)) {
        std::this_thread::sleep_for(kWindowManagerPoll);
    }
}

void X11Desktop::withdrawFromWindowManager(Hwnd hwnd)
{
    XWithdrawWindow(m_display, hwnd, DefaultScreen(m_display));
    const auto deadline = std::chrono::steady_clock::now() + kWindowManagerWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!isManaged(hwnd) && treeParent(hwnd) == rootWindow()) {
            return;
        }
        std::this_thread::sleep_for(kWindowManagerPoll);
    }
}

bool X11Desktop::resize(Hwnd hwnd, int width, int height)
{
    if (width <= 0 || height <= 0) {
        // Keep one pixel, show none of it.
        m_zeroSized.insert(hwnd);
        XResizeWindow(m_display, hwnd, 1, 1);
        applyShape(hwnd);
        return true;
    }
    XResizeWindow(m_display, hwnd, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (m_zeroSized.erase(hwnd)) {
        applyShape(hwnd);
    }
    return true;
}

bool X11Desktop::restack(Hwnd hwnd, Hwnd insertAfter)
{
    const bool topLevel = isTopLevel(hwnd);
    Window sibling = None;
    int mode = Above;
    if (insertAfter == Native::HwndTopMost) {
        if (topLevel) {
            changeNetState(hwnd, true, "_NET_WM_STATE_ABOVE");
        }
    } else if (insertAfter == Native::HwndNoTopMost) {
        if (!topLevel || !hasNetState(hwnd, "_NET_WM_STATE_ABOVE")) {
            return true;
        }
        changeNetState(hwnd, false, "_NET_WM_STATE_ABOVE");
    } else if (insertAfter == Native::HwndBottom) {
        if (topLevel && hasNetState(hwnd, "_NET_WM_STATE_ABOVE")) {
            changeNetState(hwnd, false, "_NET_WM_STATE_ABOVE");
        }
        mode = Below;
    } else if (insertAfter != Native::HwndTop) {
        const std::vector<Hwnd> siblings = siblingsOf(hwnd);
        if (insertAfter == hwnd ||
            std::find(siblings.begin(), siblings.end(), insertAfter) == siblings.end()) {
            return false;
        }
        // Directly below the given window.
        sibling = insertAfter;
        mode = Below;
    }
    if (topLevel && isManaged(hwnd)) {
        if (sibling == None) {
            requestRestack(hwnd, mode);
            return true;
        }
        // Window managers may ignore the sibling of a restack request (openbox does): raise the window,
        // then the sibling and everything above it, which leaves the window directly below the sibling
        // and the others in their order.
        const std::vector<Hwnd> order = topLevelWindows();
        const auto position = std::find(order.begin(), order.end(), sibling);
        if (position == order.end()) {
            return false;
        }
        requestRestack(hwnd, Above);
        for (auto it = std::make_reverse_iterator(position + 1); it != order.rend(); ++it) {
            if (*it != hwnd) {
                requestRestack(*it, Above);
            }
        }
        return true;
    }
    XWindowChanges changes{};
    changes.sibling = sibling;
    changes.stack_mode = mode;
    XConfigureWindow(m_display, hwnd, CWStackMode | (sibling != None ? CWSibling : 0), &changes);
    return true;
}

void X11Desktop::requestRestack(Hwnd hwnd, int mode)
{
    if (wmSupports("_NET_RESTACK_WINDOW")) {
        sendRootMessage(hwnd, "_NET_RESTACK_WINDOW", kSourcePager, None, mode);
        return;
    }
    XWindowChanges changes{};
    changes.stack_mode = mode;
    XReconfigureWMWindow(m_display, hwnd, DefaultScreen(m_display), CWStackMode, &changes);
}

bool X11Desktop::show(Hwnd hwnd, bool visible)
{
    if (visible) {
        XMapWindow(m_display, hwnd);
        waitUntilManaged(hwnd);
    } else if (isManaged(hwnd)) {
        XWithdrawWindow(m_display, hwnd, DefaultScreen(m_display));
    } else {
        XUnmapWindow(m_display, hwnd);
    }
    return true;
}

bool X11Desktop::setWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, unsigned flags)
{
    if (!windowState(hwnd).exists) {
        return false;
    }
    ErrorTrap trap(*this);
    bool ok = true;
    if (!(flags & Native::SwpNoMove)) {
        XMoveWindow(m_display, hwnd, x, y);
    }
    if (!(flags & Native::SwpNoSize)) {
        ok = resize(hwnd, cx, cy) && ok;
    }
    if (!(flags & Native::SwpNoZOrder)) {
        ok = restack(hwnd, insertAfter) && ok;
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
    const WindowState state = windowState(hwnd);
    if (!state.exists) {
        return false;
    }
    const bool wasVisible = state.mapped || isIconic(hwnd);
    ErrorTrap trap(*this);
    switch (command) {
    case Native::SwHide:
        show(hwnd, false);
        break;
    case Native::SwShowMinimized:
    case Native::SwMinimize:
    case Native::SwShowMinNoActive:
        if (hasWindowManager()) {
            XIconifyWindow(m_display, hwnd, DefaultScreen(m_display));
        } else {
            show(hwnd, false);
        }
        break;
    case Native::SwShowMaximized:
        show(hwnd, true);
        changeNetState(hwnd, true, "_NET_WM_STATE_MAXIMIZED_VERT");
        changeNetState(hwnd, true, "_NET_WM_STATE_MAXIMIZED_HORZ");
        break;
    default:
        show(hwnd, true);
        break;
    }
    trap.ok();
    return wasVisible;
}

bool X11Desktop::getWindowRect(Hwnd hwnd, NativeRect* rect)
{
    const WindowState state = windowState(hwnd);
    if (!state.exists) {
        return false;
    }
    ErrorTrap trap(*this);
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, hwnd, rootWindow(), 0, 0, &rootX, &rootY, &child);
    if (!trap.ok()) {
        return false;
    }
    const bool zeroSized = m_zeroSized.count(hwnd) != 0;
    const int width = zeroSized ? 0 : state.width + 2 * state.border;
    const int height = zeroSized ? 0 : state.height + 2 * state.border;
    *rect = NativeRect{rootX - state.border, rootY - state.border, rootX - state.border + width,
                       rootY - state.border + height};
    return true;
}

bool X11Desktop::getClientRect(Hwnd hwnd, NativeRect* rect)
{
    const WindowState state = windowState(hwnd);
    if (!state.exists) {
        return false;
    }
    const bool zeroSized = m_zeroSized.count(hwnd) != 0;
    *rect = NativeRect{0, 0, zeroSized ? 0 : state.width, zeroSized ? 0 : state.height};
    return true;
}

bool X11Desktop::clientToScreen(Hwnd hwnd, NativePoint* point)
{
    if (!hwnd) {
        return false;
    }
    ErrorTrap trap(*this);
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    const Bool sameScreen =
        XTranslateCoordinates(m_display, hwnd, rootWindow(), point->x, point->y, &rootX, &rootY, &child);
    if (!trap.ok() || !sameScreen) {
        return false;
    }
    *point = NativePoint{rootX, rootY};
    return true;
}

// --- Monitors ---

std::vector<X11Desktop::Monitor> X11Desktop::monitors()
{
    std::vector<Monitor> result;
    if (m_hasRandr) {
        int count = 0;
        XRRMonitorInfo* infos = XRRGetMonitors(m_display, rootWindow(), True, &count);
        for (int i = 0; i < count; ++i) {
            result.push_back(Monitor{
                NativeRect{infos[i].x, infos[i].y, infos[i].x + infos[i].width, infos[i].y + infos[i].height},
                infos[i].primary != 0});
        }
        if (infos) {
            XRRFreeMonitors(infos);
        }
    }
    if (result.empty()) {
        const int screen = DefaultScreen(m_display);
        result.push_back(Monitor{
            NativeRect{0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)}, true});
    }
    if (std::none_of(result.begin(), result.end(), [](const Monitor& m) { return m.primary; })) {
        result.front().primary = true;
    }
    return result;
}

NativeRect X11Desktop::workArea()
{
    ErrorTrap trap(*this);
    long desktop = 0;
    cardinalProperty(rootWindow(), "_NET_CURRENT_DESKTOP", &desktop);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    NativeRect result;
    if (XGetWindowProperty(m_display, rootWindow(), atom("_NET_WORKAREA"), 0, kMaxPropertyLength, False,
                           XA_CARDINAL, &actualType, &format, &count, &remaining, &data) == Success &&
        format == 32 && desktop >= 0 && count >= static_cast<unsigned long>(desktop) * 4 + 4) {
        const long* values = reinterpret_cast<const long*>(data) + desktop * 4;
        result = NativeRect{static_cast<int>(values[0]), static_cast<int>(values[1]),
                            static_cast<int>(values[0] + values[2]), static_cast<int>(values[1] + values[3])};
    }
    if (data) {
        XFree(data);
    }
    return trap.ok() ? result : NativeRect{};
}

X11Desktop::Hmonitor X11Desktop::monitorFromWindow(Hwnd hwnd, unsigned flags)
{
    const std::vector<Monitor> all = monitors();
    const auto primary = std::find_if(all.begin(), all.end(), [](const Monitor& m) { return m.primary; });
    const Hmonitor primaryHandle = static_cast<Hmonitor>(primary - all.begin()) + 1;
    NativeRect rect;
    if (!getWindowRect(hwnd, &rect)) {
        return flags == Native::MonitorDefaultToNull ? 0 : primaryHandle;
    }
    std::size_t best = all.size();
    long long bestArea = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const long long overlap = area(intersected(rect, all[i].rect));
        if (overlap > bestArea) {
            bestArea = overlap;
            best = i;
        }
    }
    if (best < all.size()) {
        return best + 1;
    }
    if (flags == Native::MonitorDefaultToNull) {
        return 0;
    }
    if (flags == Native::MonitorDefaultToPrimary) {
        return primaryHandle;
    }
    long long nearest = std::numeric_limits<long long>::max();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const long long distance = distanceSquared(rect, all[i].rect);
        if (distance < nearest) {
            nearest = distance;
            best = i;
        }
    }
    return best + 1;
}

bool X11Desktop::getMonitorInfo(Hmonitor monitor, NativeMonitorInfo* info)
{
    const std::vector<Monitor> all = monitors();
    if (monitor == 0 || monitor > all.size()) {
        return false;
    }
    const Monitor& chosen = all[monitor - 1];
    info->rcMonitor = chosen.rect;
    const NativeRect work = intersected(chosen.rect, workArea());
    info->rcWork = area(work) > 0 ? work : chosen.rect;
    info->flags = chosen.primary ? Native::MonitorInfoFPrimary : 0;
    return true;
}

// --- Regions ---

X11Desktop::Hrgn X11Desktop::createRectRgn(int left, int top, int right, int bottom)
{
    const Hrgn handle = m_nextRegion++;
    m_regions.emplace(handle, NativeRegion::rect(left, top, right, bottom));
    return handle;
}

X11Desktop::Hrgn X11Desktop::createRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth,
                                                int ellipseHeight)
{
    const Hrgn handle = m_nextRegion++;
    m_regions.emplace(handle, NativeRegion::roundRect(left, top, right, bottom, ellipseWidth, ellipseHeight));
    return handle;
}

int X11Desktop::combineRgn(Hrgn destination, Hrgn source1, Hrgn source2, int mode)
{
    const auto dest = m_regions.find(destination);
    const auto first = m_regions.find(source1);
    const auto second = m_regions.find(source2);
    if (dest == m_regions.end() || first == m_regions.end() || mode < Native::RgnAnd ||
        mode > Native::RgnCopy) {
        return Native::RgnError;
    }
    if (mode != Native::RgnCopy && second == m_regions.end()) {
        return Native::RgnError;
    }
    const NativeRegion& other = mode == Native::RgnCopy ? first->second : second->second;
    dest->second = NativeRegion::combine(first->second, other, mode);
    return dest->second.kind();
}

bool X11Desktop::deleteObject(Hrgn region)
{
    return m_regions.erase(region) != 0;
}

int X11Desktop::getWindowRgn(Hwnd hwnd, Hrgn region)
{
    const auto target = m_regions.find(region);
    const auto shape = m_windowRegions.find(hwnd);
    if (target == m_regions.end() || shape == m_windowRegions.end() || !windowState(hwnd).exists) {
        return Native::RgnError;
    }
    target->second = shape->second;
    return target->second.kind();
}

int X11Desktop::setWindowRgn(Hwnd hwnd, Hrgn region, bool)
{
    if (!windowState(hwnd).exists || (region && !m_regions.count(region))) {
        return 0;
    }
    const auto previous = m_windowRegions.find(hwnd);
    std::optional<NativeRegion> kept;
    if (previous != m_windowRegions.end()) {
        kept = previous->second;
        m_windowRegions.erase(previous);
    }
    if (region) {
        m_windowRegions[hwnd] = m_regions[region];
    }
    ErrorTrap trap(*this);
    applyShape(hwnd);
    if (!trap.ok()) {
        // The caller keeps the region; the window keeps what it had.
        m_windowRegions.erase(hwnd);
        if (kept) {
            m_windowRegions[hwnd] = *kept;
        }
        return 0;
    }
    m_regions.erase(region);
    return 1;
}

void X11Desktop::applyShape(Hwnd hwnd)
{
    if (!m_hasShape) {
        return;
    }
    if (m_zeroSized.count(hwnd)) {
        XShapeCombineRectangles(m_display, hwnd, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        return;
    }
    const auto shape = m_windowRegions.find(hwnd);
    if (shape == m_windowRegions.end()) {
        XShapeCombineMask(m_display, hwnd, ShapeBounding, 0, 0, None, ShapeSet);
        return;
    }
    std::vector<XRectangle> rectangles;
    for (const NativeRect& rect : shape->second.rects()) {
        rectangles.push_back(XRectangle{clampShort(rect.left), clampShort(rect.top),
                                        clampUnsignedShort(rect.width()), clampUnsignedShort(rect.height())});
    }
    XShapeCombineRectangles(m_display, hwnd, ShapeBounding, 0, 0, rectangles.data(),
                            static_cast<int>(rectangles.size()), ShapeSet, YXBanded);
}

// --- Own windows ---

X11Desktop::Hwnd X11Desktop::adoptOwnWindow(std::uintptr_t platformId, const NativeWindowSpec& spec)
{
    if (!platformId || !windowState(platformId).exists) {
        return 0;
    }
    m_ownWindows[platformId] = OwnWindow{spec, {}, false};
    ErrorTrap trap(*this);
    // Our own connection hears of the window's destruction.
    XSelectInput(m_display, platformId, StructureNotifyMask);
    trap.ok();
    return platformId;
}

void X11Desktop::syncOwnWindowGeometry(Hwnd hwnd, int, int, int width, int height)
{
    // The toolkit has sized the window; a real size ends the one-pixel stand-in of a 0 by 0 window.
    if (width > 0 && height > 0 && m_zeroSized.erase(hwnd)) {
        ErrorTrap trap(*this);
        applyShape(hwnd);
        trap.ok();
    }
}

void X11Desktop::syncOwnWindowVisible(Hwnd, bool) {}

void X11Desktop::setOwnWindowDestroyHandler(Hwnd hwnd, std::function<void(Hwnd)> handler)
{
    auto own = m_ownWindows.find(hwnd);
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
    const bool destroyed = own->second.destroyed;
    m_ownWindows.erase(own);
    m_windowRegions.erase(hwnd);
    m_zeroSized.erase(hwnd);
    if (!destroyed) {
        ErrorTrap trap(*this);
        XSelectInput(m_display, hwnd, NoEventMask);
        trap.ok();
    }
}

// --- Events ---

void X11Desktop::processEvents()
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        handleEvent(event);
    }
}

void X11Desktop::processQueuedEvents()
{
    while (XEventsQueued(m_display, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        handleEvent(event);
    }
}

void X11Desktop::handleEvent(const _XEvent& event)
{
    if (event.type == UnmapNotify && event.xunmap.event == rootWindow()) {
        // A client withdraws its window with a synthetic unmap sent to the root; without a window
        // manager every unmap of a top-level window is a withdrawal.
        if (event.xunmap.send_event || !hasWindowManager()) {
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
    std::vector<Hwnd> inside;
    for (const auto& [hwnd, own] : m_ownWindows) {
        if (!own.destroyed && own.destroyHandler && isAncestor(host, hwnd)) {
            inside.push_back(hwnd);
        }
    }
    for (Hwnd hwnd : inside) {
        const auto own = m_ownWindows.find(hwnd);
        if (own != m_ownWindows.end() && own->second.destroyHandler) {
            const auto handler = own->second.destroyHandler;
            handler(hwnd);
        }
    }
}

void X11Desktop::ownWindowDestroyed(Hwnd hwnd)
{
    const auto own = m_ownWindows.find(hwnd);
    if (own == m_ownWindows.end() || own->second.destroyed) {
        return;
    }
    own->second.destroyed = true;
    m_windowRegions.erase(hwnd);
    m_zeroSized.erase(hwnd);
    if (own->second.destroyHandler) {
        const auto handler = own->second.destroyHandler;
        handler(hwnd);
    }
}
