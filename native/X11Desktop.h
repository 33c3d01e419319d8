#pragma once

#include "native/NativeDesktop.h"
#include "native/X11Connection.h"
#include "native/X11GoneWindowFilter.h"
#include "native/X11Monitors.h"
#include "native/X11Shapes.h"
#include "native/X11Stacking.h"
#include "native/X11WindowManager.h"
#include "native/X11WindowTree.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

struct _XDisplay;
union _XEvent;

class X11EventPump;

// The native desktop of an X11 (or XWayland) session, on a connection of its own to the X server.
//
// Maps the Win32 model onto the parts of the backend: X11WindowTree (the server's tree), X11WindowManager
// (EWMH handshakes), X11Stacking (top-level windows and sibling order), X11Shapes (regions) and
// X11Monitors, all on one X11Connection. The mapping:
// - Top-level windows are the clients of the window manager (_NET_CLIENT_LIST_STACKING, reversed so that
//   the topmost comes first), or the mapped input-output children of the root when no window manager
//   runs. A window below a window manager's frame counts as top-level: its parent is 0, not the frame.
// - Window rectangles are the X window's own, in root coordinates; the client area is the whole window
//   (decorations belong to the window manager's frame, which is not the browser's window).
// - Topmost is _NET_WM_STATE_ABOVE; managed windows are restacked through _NET_RESTACK_WINDOW requests.
// - Regions are kept here as NativeRegion and handed to windows as their bounding shape.
// - A window sized 0 by 0 cannot exist in X11: it keeps one pixel and an empty shape until it gets a
//   real size again.
// - Thread input, the Windows taskbars and the styles without an X11 twin are "not there": the lookups
//   find nothing, attaching fails and setWindowLong changes nothing.
//
// A window that hosts one of our own windows and is withdrawn by its client (which is what a browser does
// before it destroys its window) is treated as being destroyed: the own window's destroy handler runs,
// and if it detaches the window, the window survives the browser. An own window destroyed with its host
// anyway is reported to its handler as well; calls on it fail from then on.
//
// X errors of vanished windows never end the process: they are recorded, and the call that caused them
// fails. A call that changes something returns once the server has carried it out; reads cost their
// replies and nothing more. Only the GUI thread uses it.
class X11Desktop : public NativeDesktop
{
public:
    // A connection to the display named by displayName, or by DISPLAY when null; null when there is none.
    // With a Qt event loop running, X events are handled from it; otherwise call processEvents.
    static std::unique_ptr<X11Desktop> open(const char* displayName = nullptr);
    ~X11Desktop() override;

    _XDisplay* display() const { return m_connection->display(); }
    int connectionNumber() const;
    // Handles the X events that have arrived (withdrawn and destroyed hosts of own windows).
    void processEvents();
    // Handles the events already read from the connection, without reading more.
    void processQueuedEvents();
    // Number of X errors recorded on this connection since it was opened.
    unsigned long errorCount() const { return m_connection->errorCount(); }
    bool hasWindowManager();
    // How long to wait for the window manager to take or let go of a window
    // (X11WindowManager::kHandOverWait).
    void setWindowManagerWait(std::chrono::milliseconds wait);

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
    struct OwnWindow {
        NativeWindowSpec spec;
        std::function<void(Hwnd)> destroyHandler;
        bool destroyed = false;
    };

    explicit X11Desktop(std::unique_ptr<X11Connection> connection);

    bool show(Hwnd hwnd, bool visible);
    // After mapping a top-level window: waits until the window manager has it.
    void waitUntilManaged(Hwnd hwnd);
    void handleEvent(const _XEvent& event);
    void hostWithdrawn(unsigned long host);
    void ownWindowDestroyed(Hwnd hwnd);

    std::unique_ptr<X11Connection> m_connection;
    X11WindowTree m_tree;
    X11WindowManager m_windowManager;
    X11Stacking m_stacking;
    X11Shapes m_shapes;
    X11Monitors m_monitors;
    std::map<Hwnd, OwnWindow> m_ownWindows;
    X11GoneWindowFilter m_goneWindows;
    std::unique_ptr<X11EventPump> m_pump;
};
