#pragma once

// The native window system as the plug-in windows see it: one operation per USER32/GDI32 call they make,
// with the Win32 meaning of every argument and result, free of Qt. Backends: SimulatedDesktop (tests,
// headless runs), Win32Desktop (Windows, plain Win32 without Qt) and X11Desktop (X11 sessions, in the
// native_x11 target, which maps each call onto Xlib and the window manager's hints).
//
// Handles are plain integers, 0 meaning "none". Region handles follow GDI: the caller creates them,
// combines into an existing destination, and releases them with deleteObject, except a region handed
// to setWindowRgn, which belongs to the window from then on (the window frees its previous region).
//
// The plug-in window's own native window (the top-level QWidget) must be known to the backend:
//   Hwnd own = desktop->adoptOwnWindow(widget->winId(), spec);   // once, after the widget has a winId
//   widget->setGeometry(x, y, w, h); desktop->syncOwnWindowGeometry(own, x, y, w, h);
//   widget->show();                  desktop->syncOwnWindowVisible(own, true);
//   desktop->setOwnWindowDestroyHandler(own, handler);             // the browser's WM_DESTROY reaching us
//   desktop->releaseOwnWindow(own);                               // when the widget goes away
// Geometry handed to syncOwnWindowGeometry is what the widget was given: screen coordinates while the
// window is top-level, the parent's client coordinates once setParent made it a child. A real backend
// returns the platform id as the handle and treats the sync calls as no-ops (the toolkit already moved
// the window); the simulated one keeps its model in step. Every other change (setParent, setWindowPos,
// showWindow, regions) goes through the regular operations, exactly as it would through Win32.

#include <cstdint>
#include <functional>
#include <string>

namespace Native
{

using Hwnd = std::uintptr_t;
using Hrgn = std::uintptr_t;
using Hmonitor = std::uintptr_t;

// Values of the Win32 macros of the same names (spelled differently so that <windows.h> macros do not
// collide with them).

// SetWindowPos insert-after values.
constexpr Hwnd HwndTop = 0;
constexpr Hwnd HwndBottom = 1;
constexpr Hwnd HwndTopMost = static_cast<Hwnd>(-1);
constexpr Hwnd HwndNoTopMost = static_cast<Hwnd>(-2);

// SetWindowPos flags.
constexpr unsigned SwpNoSize = 0x0001;
constexpr unsigned SwpNoMove = 0x0002;
constexpr unsigned SwpNoZOrder = 0x0004;
constexpr unsigned SwpNoActivate = 0x0010;
constexpr unsigned SwpShowWindow = 0x0040;
constexpr unsigned SwpHideWindow = 0x0080;

// ShowWindow commands.
constexpr int SwHide = 0;
constexpr int SwShowMinimized = 2;
constexpr int SwShowMaximized = 3;
constexpr int SwShow = 5;
constexpr int SwMinimize = 6;
constexpr int SwShowMinNoActive = 7;
constexpr int SwShowNa = 8;

// GetWindow relations.
constexpr unsigned GwHwndFirst = 0;
constexpr unsigned GwHwndLast = 1;
constexpr unsigned GwHwndNext = 2;
constexpr unsigned GwHwndPrev = 3;
constexpr unsigned GwOwner = 4;
constexpr unsigned GwChild = 5;

// GetWindowLong / SetWindowLong indices.
constexpr int GwlStyle = -16;
constexpr int GwlExStyle = -20;

// Window styles.
constexpr std::uint32_t WsPopup = 0x80000000U;
constexpr std::uint32_t WsChild = 0x40000000U;
constexpr std::uint32_t WsMinimize = 0x20000000U;
constexpr std::uint32_t WsVisible = 0x10000000U;
constexpr std::uint32_t WsDisabled = 0x08000000U;
constexpr std::uint32_t WsClipSiblings = 0x04000000U;
constexpr std::uint32_t WsClipChildren = 0x02000000U;
constexpr std::uint32_t WsMaximize = 0x01000000U;
constexpr std::uint32_t WsCaption = 0x00C00000U;
constexpr std::uint32_t WsThickFrame = 0x00040000U;
constexpr std::uint32_t WsOverlappedWindow = 0x00CF0000U;

// Extended window styles.
constexpr std::uint32_t WsExTopMost = 0x00000008U;
constexpr std::uint32_t WsExTransparent = 0x00000020U;
constexpr std::uint32_t WsExToolWindow = 0x00000080U;
constexpr std::uint32_t WsExAppWindow = 0x00040000U;
constexpr std::uint32_t WsExLayered = 0x00080000U;
constexpr std::uint32_t WsExNoRedirectionBitmap = 0x00200000U;
constexpr std::uint32_t WsExNoActivate = 0x08000000U;

// MonitorFromWindow flags and MONITORINFO flags.
constexpr unsigned MonitorDefaultToNull = 0;
constexpr unsigned MonitorDefaultToPrimary = 1;
constexpr unsigned MonitorDefaultToNearest = 2;
constexpr unsigned MonitorInfoFPrimary = 1;

// CombineRgn modes.
constexpr int RgnAnd = 1;
constexpr int RgnOr = 2;
constexpr int RgnXor = 3;
constexpr int RgnDiff = 4;
constexpr int RgnCopy = 5;

// Region kinds returned by CombineRgn and GetWindowRgn.
constexpr int RgnError = 0;
constexpr int NullRegion = 1;
constexpr int SimpleRegion = 2;
constexpr int ComplexRegion = 3;

// Buffer lengths used for window texts and class names (characters, terminator included).
constexpr int MaxWindowTextLength = 260;
constexpr int MaxRenderClassNameLength = 100;

} // namespace Native

// RECT: right and bottom are exclusive.
struct NativeRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const NativeRect& other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
    bool operator!=(const NativeRect& other) const { return !(*this == other); }
};

struct NativePoint {
    int x = 0;
    int y = 0;

    bool operator==(const NativePoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const NativePoint& other) const { return !(*this == other); }
};

// MONITORINFO.
struct NativeMonitorInfo {
    NativeRect rcMonitor;
    NativeRect rcWork;
    unsigned flags = 0; // Native::MonitorInfoFPrimary for the primary monitor
};

// A window to create. Own windows (adoptOwnWindow) use title, className, style, exStyle and rect;
// the simulated desktop's test windows use the rest too.
struct NativeWindowSpec {
    std::wstring title;
    std::wstring className;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    // Screen coordinates for a top-level window, the parent's client coordinates for a child.
    NativeRect rect;
    // Non-client border per side (title bar, frame); the client area is rect minus these.
    NativeRect clientInsets;
    Native::Hwnd parent = 0;
    Native::Hwnd owner = 0;
    // 0: a process and thread of its own (children share their parent's).
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
};

class NativeDesktop
{
public:
    using Hwnd = Native::Hwnd;
    using Hrgn = Native::Hrgn;
    using Hmonitor = Native::Hmonitor;

    NativeDesktop() = default;
    NativeDesktop(const NativeDesktop&) = delete;
    NativeDesktop& operator=(const NativeDesktop&) = delete;
    virtual ~NativeDesktop();

    // --- Lookup and enumeration ---
    // FindWindowW: first top-level window in z-order whose class (case-insensitive) and title (exact)
    // match; a null argument matches anything.
    virtual Hwnd findWindow(const wchar_t* className, const wchar_t* windowName) = 0;
    // EnumWindows: top-level windows in z-order, topmost first; the callback returns false to stop.
    virtual void enumWindows(const std::function<bool(Hwnd)>& callback) = 0;
    // GetWindowTextW / GetClassNameW with a buffer of maxCount characters: at most maxCount - 1 come back.
    virtual std::wstring getWindowText(Hwnd hwnd, int maxCount) = 0;
    virtual std::wstring getClassName(Hwnd hwnd, int maxCount) = 0;
    // GetWindow with a Native::Gw* relation.
    virtual Hwnd getWindow(Hwnd hwnd, unsigned relation) = 0;
    // GetParent: the parent of a child window, otherwise the owner (0 for an unowned top-level window).
    virtual Hwnd getParent(Hwnd hwnd) = 0;
    virtual bool isWindow(Hwnd hwnd) = 0;
    // IsWindowVisible: the window and all its ancestors have WS_VISIBLE.
    virtual bool isWindowVisible(Hwnd hwnd) = 0;

    // --- Foreground and input ---
    virtual Hwnd getForegroundWindow() = 0;
    virtual bool setForegroundWindow(Hwnd hwnd) = 0;
    // GetWindowThreadProcessId: the thread id; the process id into *processId when not null. 0 if invalid.
    virtual std::uint32_t getWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId) = 0;
    // GetCurrentThreadId of the calling (GUI) thread.
    virtual std::uint32_t getCurrentThreadId() = 0;
    virtual bool attachThreadInput(std::uint32_t idAttach, std::uint32_t idAttachTo, bool attach) = 0;

    // --- Styles (Native::GwlStyle / Native::GwlExStyle); 0 for an invalid window ---
    virtual std::uint32_t getWindowLong(Hwnd hwnd, int index) = 0;
    // Returns the previous value. WS_EX_TOPMOST cannot be changed this way (use setWindowPos).
    virtual std::uint32_t setWindowLong(Hwnd hwnd, int index, std::uint32_t value) = 0;

    // --- Hierarchy and placement ---
    // SetParent: 0 as the new parent makes the window top-level. Returns the previous parent (0 when the
    // window was top-level, or on failure).
    // The window keeps its position numbers, which are read in the new parent's client coordinates.
    // Its styles follow, as a Win32 caller of SetParent sets them: WS_CHILD under a parent, WS_POPUP without.
    virtual Hwnd setParent(Hwnd child, Hwnd newParent) = 0;
    // SetWindowPos: x, y in the parent's client coordinates (screen for top-level); insertAfter is a
    // sibling or one of Native::HwndTop / HwndBottom / HwndTopMost / HwndNoTopMost.
    virtual bool setWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, unsigned flags) = 0;
    // ShowWindow with a Native::Sw* command; returns whether the window was visible before.
    virtual bool showWindow(Hwnd hwnd, int command) = 0;
    // GetWindowRect: screen coordinates.
    virtual bool getWindowRect(Hwnd hwnd, NativeRect* rect) = 0;
    // GetClientRect: (0, 0, client width, client height).
    virtual bool getClientRect(Hwnd hwnd, NativeRect* rect) = 0;
    virtual bool clientToScreen(Hwnd hwnd, NativePoint* point) = 0;

    // --- Monitors ---
    virtual Hmonitor monitorFromWindow(Hwnd hwnd, unsigned flags) = 0;
    virtual bool getMonitorInfo(Hmonitor monitor, NativeMonitorInfo* info) = 0;

    // --- Regions (window coordinates: origin at the window's top-left) ---
    virtual Hrgn createRectRgn(int left, int top, int right, int bottom) = 0;
    // CreateRoundRectRgn: corner ellipses ellipseWidth wide and ellipseHeight high.
    virtual Hrgn createRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth,
                                    int ellipseHeight) = 0;
    // CombineRgn into an existing destination (which may be one of the sources); Native::Rgn* mode.
    // Returns Native::NullRegion / SimpleRegion / ComplexRegion, or Native::RgnError.
    virtual int combineRgn(Hrgn destination, Hrgn source1, Hrgn source2, int mode) = 0;
    // DeleteObject for a region; false for an unknown region or one that belongs to a window.
    virtual bool deleteObject(Hrgn region) = 0;
    // GetWindowRgn: copies the window's region into an existing region. Native::RgnError when the
    // window has no region.
    virtual int getWindowRgn(Hwnd hwnd, Hrgn region) = 0;
    // SetWindowRgn: the window takes the region (0 removes it) and frees its previous one. Non-zero on
    // success; on failure the caller still owns the region.
    virtual int setWindowRgn(Hwnd hwnd, Hrgn region, bool redraw) = 0;

    // --- The application's own windows (see the top of this file) ---
    virtual Hwnd adoptOwnWindow(std::uintptr_t platformId, const NativeWindowSpec& spec) = 0;
    virtual void syncOwnWindowGeometry(Hwnd hwnd, int x, int y, int width, int height) = 0;
    virtual void syncOwnWindowVisible(Hwnd hwnd, bool visible) = 0;
    // Called when an ancestor of the own window is being destroyed, before the own window goes with it
    // (WM_DESTROY). A handler that makes the window top-level (setParent(hwnd, 0)) keeps it alive.
    // Backends that deliver WM_DESTROY to the widget's nativeEvent ignore this.
    virtual void setOwnWindowDestroyHandler(Hwnd hwnd, std::function<void(Hwnd)> handler) = 0;
    virtual void releaseOwnWindow(Hwnd hwnd) = 0;
};
