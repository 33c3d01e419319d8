#pragma once

#include "native/NativeDesktop.h"
#include "native/NativeRegion.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// An in-process desktop: top-level windows in z-order with the topmost band, parent and child windows,
// titles, classes, styles, visibility, the foreground window, rectangles, monitors, regions and thread
// input attachment. Tests build the desktop they need (browser windows, their children, taskbars,
// monitors), hand it to the window registry and read the resulting state back.
//
// Model rules (Win32's, simplified where noted):
// - Every list of siblings (the top-level windows, the children of a window) is in z-order, top first,
//   with the WS_EX_TOPMOST windows ahead of the others. New windows go to the top of their band.
// - Insert-after: HwndTopMost makes the window topmost and puts it first; HwndNoTopMost takes the
//   topmost style away and puts it first among the others (no effect on a window that is not topmost);
//   HwndTop puts it first in its band; HwndBottom puts it last and takes the topmost style away; a
//   sibling puts it directly below that sibling, joining the sibling's band where that is in between.
//   An insert-after window that is not a sibling fails the whole setWindowPos call.
// - Window positions are kept in the parent's client coordinates (screen for top-level windows);
//   setParent keeps the numbers, so the window moves with its new parent's client area.
// - The foreground window changes only through setForegroundWindow and activate(): positioning and
//   showing never activate. A foreground window that is hidden or destroyed leaves no foreground (0).
//   Setting the foreground brings the window (its top-level ancestor) to the top of its band.
// - The application's own windows (adoptOwnWindow) belong to ownProcessId()/ownThreadId(), the thread
//   getCurrentThreadId() reports. Other windows get a process and thread of their own unless given.
// - A region owned by a window can no longer be used or deleted by the caller (calls with it fail).
// Only the GUI thread uses it; there is no locking.
class SimulatedDesktop : public NativeDesktop
{
public:
    struct SetWindowPosCall {
        Hwnd hwnd;
        Hwnd insertAfter;
        int x;
        int y;
        int cx;
        int cy;
        unsigned flags;
        bool result;
    };

    SimulatedDesktop();
    ~SimulatedDesktop() override;

    // --- Building a desktop ---
    // A window with the given spec; WS_VISIBLE in spec.style makes it visible.
    Hwnd createWindow(const NativeWindowSpec& spec);
    // A visible overlapped top-level window (a browser window), client area inset by clientInsets.
    Hwnd createTopLevel(const std::wstring& title, const std::wstring& className, const NativeRect& rect,
                        const NativeRect& clientInsets = NativeRect{}, std::uint32_t exStyle = 0);
    // A visible child window at rect in the parent's client coordinates, top of its siblings.
    Hwnd createChild(Hwnd parent, const std::wstring& className, const NativeRect& rect);
    // Destroys the window and its children; own windows below it see their destroy handler first
    // (a handler may destroy windows itself, this one included).
    void destroyWindow(Hwnd hwnd);
    Hmonitor addMonitor(const NativeRect& rcMonitor, const NativeRect& rcWork, bool primary);
    // The user clicks the window: its top-level window goes to the top of its band and gets the foreground.
    void activate(Hwnd hwnd);
    // The user or another program moves the window (parent's client coordinates); not logged.
    void moveWindow(Hwnd hwnd, const NativeRect& rect);
    // The window's owner changes its title (a browser showing another tab); not logged.
    void setTitle(Hwnd hwnd, const std::wstring& title);

    // --- Reading the state back ---
    std::vector<Hwnd> topLevelWindows() const;
    std::vector<Hwnd> childWindows(Hwnd parent) const;
    // The parent in the window tree (0 for a top-level window), whatever the styles say.
    Hwnd parentOf(Hwnd hwnd) const;
    bool isTopMost(Hwnd hwnd) const;
    // The position numbers as last set (parent's client coordinates).
    NativeRect localRect(Hwnd hwnd) const;
    bool hasWindowRegion(Hwnd hwnd) const;
    std::vector<NativeRect> windowRegionRects(Hwnd hwnd) const;
    // Window coordinates; without a region, the whole window rectangle counts as visible.
    bool windowRegionContains(Hwnd hwnd, int x, int y) const;
    std::vector<NativeRect> regionRects(Hrgn region) const;
    bool regionContains(Hrgn region, int x, int y) const;
    // Regions created and not yet freed, those owned by windows included.
    std::size_t liveRegionCount() const;
    bool isThreadInputAttached(std::uint32_t first, std::uint32_t second) const;
    Hwnd ownWindowFor(std::uintptr_t platformId) const;
    std::uint32_t ownProcessId() const;
    std::uint32_t ownThreadId() const;

    // Calls that change the desktop, in order, one line each, e.g.
    // "SetWindowPos(12, HWND_NOTOPMOST, 0, 0, 0, 0, 0x13) = 1", "SetParent(12, 5) = 0", "ShowWindow(3, 0) =
    // 1".
    const std::vector<std::string>& callLog() const;
    const std::vector<SetWindowPosCall>& setWindowPosCalls() const;
    void clearCallLog();

    // --- NativeDesktop ---
    Hwnd findWindow(const wchar_t* className, const wchar_t* windowName) override;
    void enumWindows(const std::function<bool(Hwnd)>& callback) override;
    std::wstring getWindowText(Hwnd hwnd, int maxCount) override;
    std::wstring getClassName(Hwnd hwnd, int maxCount) override;
    Hwnd getWindow(Hwnd hwnd, unsigned relation) override;
    Hwnd getParent(Hwnd hwnd) override;
    bool isWindow(Hwnd hwnd) override;
    bool isWindowVisible(Hwnd hwnd) override;
    Hwnd getForegroundWindow() override;
    bool setForegroundWindow(Hwnd hwnd) override;
    std::uint32_t getWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId) override;
    std::uint32_t getCurrentThreadId() override;
    bool attachThreadInput(std::uint32_t idAttach, std::uint32_t idAttachTo, bool attach) override;
    std::uint32_t getWindowLong(Hwnd hwnd, int index) override;
    std::uint32_t setWindowLong(Hwnd hwnd, int index, std::uint32_t value) override;
    Hwnd setParent(Hwnd child, Hwnd newParent) override;
    bool setWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, unsigned flags) override;
    bool showWindow(Hwnd hwnd, int command) override;
    bool getWindowRect(Hwnd hwnd, NativeRect* rect) override;
    bool getClientRect(Hwnd hwnd, NativeRect* rect) override;
    bool clientToScreen(Hwnd hwnd, NativePoint* point) override;
    Hmonitor monitorFromWindow(Hwnd hwnd, unsigned flags) override;
    bool getMonitorInfo(Hmonitor monitor, NativeMonitorInfo* info) override;
    Hrgn createRectRgn(int left, int top, int right, int bottom) override;
    Hrgn createRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth,
                            int ellipseHeight) override;
    int combineRgn(Hrgn destination, Hrgn source1, Hrgn source2, int mode) override;
    bool deleteObject(Hrgn region) override;
    int getWindowRgn(Hwnd hwnd, Hrgn region) override;
    int setWindowRgn(Hwnd hwnd, Hrgn region, bool redraw) override;
    Hwnd adoptOwnWindow(std::uintptr_t platformId, const NativeWindowSpec& spec) override;
    void syncOwnWindowGeometry(Hwnd hwnd, int x, int y, int width, int height) override;
    void syncOwnWindowVisible(Hwnd hwnd, bool visible) override;
    void setOwnWindowDestroyHandler(Hwnd hwnd, std::function<void(Hwnd)> handler) override;
    void releaseOwnWindow(Hwnd hwnd) override;

private:
    struct Window {
        std::wstring title;
        std::wstring className;
        std::uint32_t style = 0;
        std::uint32_t exStyle = 0;
        NativeRect rect;
        NativeRect clientInsets;
        Hwnd parent = 0;
        Hwnd owner = 0;
        std::uint32_t processId = 0;
        std::uint32_t threadId = 0;
        std::vector<Hwnd> children;
        Hrgn region = 0;
        bool own = false;
        std::uintptr_t platformId = 0;
        std::function<void(Hwnd)> destroyHandler;
        bool destroying = false;
    };
    struct Region {
        NativeRegion shape;
        Hwnd owner = 0;
    };
    struct Monitor {
        Hmonitor handle;
        NativeMonitorInfo info;
    };

    Window* find(Hwnd hwnd);
    const Window* find(Hwnd hwnd) const;
    Region* callerRegion(Hrgn region);
    std::vector<Hwnd>& siblingsOf(Hwnd hwnd);
    Hwnd rootOf(Hwnd hwnd) const;
    bool isInSubtree(Hwnd candidate, Hwnd root) const;
    void collectSubtree(Hwnd hwnd, std::vector<Hwnd>* out) const;
    NativeRect screenRect(Hwnd hwnd) const;
    NativePoint clientOrigin(Hwnd hwnd) const;
    // The monitor flagged primary, else the first one added; the list must not be empty.
    Hmonitor primaryMonitor() const;
    void placeInZOrder(Hwnd hwnd, Hwnd insertAfter);
    void setVisible(Hwnd hwnd, bool visible);
    // The window a spec describes: texts, styles, rectangle and an existing parent.
    Window describedBy(const NativeWindowSpec& spec);
    Hwnd insertWindow(Window window);
    void removeWindow(Hwnd hwnd);
    Hrgn addRegion(NativeRegion shape);
    void log(std::string line);

    std::map<Hwnd, Window> m_windows;
    std::vector<Hwnd> m_topLevel;
    std::map<Hrgn, Region> m_regions;
    std::vector<Monitor> m_monitors;
    std::set<std::pair<std::uint32_t, std::uint32_t>> m_attachedInputs;
    Hwnd m_foreground = 0;
    Hwnd m_nextWindow;
    Hrgn m_nextRegion;
    Hmonitor m_nextMonitor;
    std::uint32_t m_nextThreadId;
    std::vector<std::string> m_callLog;
    std::vector<SetWindowPosCall> m_setWindowPosCalls;
};
