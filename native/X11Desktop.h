#pragma once

#include "native/NativeDesktop.h"
#include "native/NativeRegion.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;

class X11EventPump;

// The native desktop of an X11 (or XWayland) session, on a connection of its own to the X server.
//
// Mapping of the Win32 model:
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
// fails. Only the GUI thread uses it.
class X11Desktop : public NativeDesktop
{
public:
    // A connection to the display named by displayName, or by DISPLAY when null; null when there is none.
    // With a Qt event loop running, X events are handled from it; otherwise call processEvents.
    static std::unique_ptr<X11Desktop> open(const char* displayName = nullptr);
    ~X11Desktop() override;

    _XDisplay* display() const { return m_display; }
    int connectionNumber() const;
    // Handles the X events that have arrived (withdrawn and destroyed hosts of own windows).
    void processEvents();
    // Handles the events already read from the connection, without reading more.
    void processQueuedEvents();
    // Number of X errors recorded on this connection since it was opened.
    unsigned long errorCount() const { return m_errorCount; }
    bool hasWindowManager();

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
    struct WindowState {
        bool exists = false;
        bool mapped = false;
        bool viewable = false;
        bool inputOnly = false;
        bool overrideRedirect = false;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int border = 0;
    };
    struct Monitor {
        NativeRect rect;
        bool primary = false;
    };
    class ErrorTrap;

    explicit X11Desktop(_XDisplay* display);

    unsigned long rootWindow() const;
    unsigned long atom(const char* name);
    std::vector<unsigned long> windowListProperty(unsigned long window, const char* name);
    std::vector<unsigned long> atomListProperty(unsigned long window, const char* name);
    // A format-32 list property of the given type; empty when missing, of another type or on an X error.
    std::vector<unsigned long> listProperty(unsigned long window, const char* name, unsigned long type);
    bool cardinalProperty(unsigned long window, const char* name, long* value);
    bool stringProperty(unsigned long window, const char* name, const char* type, std::string* value);
    WindowState windowState(Hwnd hwnd);
    std::vector<Hwnd> topLevelWindows();
    std::vector<Hwnd> childWindows(Hwnd parent);
    std::vector<Hwnd> siblingsOf(Hwnd hwnd);
    unsigned long treeParent(Hwnd hwnd);
    bool isTopLevel(Hwnd hwnd);
    bool isManaged(Hwnd hwnd);
    bool isIconic(Hwnd hwnd);
    bool hasNetState(Hwnd hwnd, const char* state);
    void changeNetState(Hwnd hwnd, bool add, const char* state);
    void sendRootMessage(Hwnd hwnd, const char* type, long l0, long l1, long l2, long l3 = 0);
    bool wmSupports(const char* name);
    Hwnd topLevelAncestor(Hwnd hwnd);
    bool restack(Hwnd hwnd, Hwnd insertAfter);
    // Asks the window manager to raise (Above) or lower (Below) a window it manages.
    void requestRestack(Hwnd hwnd, int mode);
    bool resize(Hwnd hwnd, int width, int height);
    void applyShape(Hwnd hwnd);
    bool show(Hwnd hwnd, bool visible);
    // Withdraws a managed window and waits (bounded) until the window manager has let go of it.
    void withdrawFromWindowManager(Hwnd hwnd);
    void waitUntilManaged(Hwnd hwnd);
    std::vector<Monitor> monitors();
    NativeRect workArea();
    void handleEvent(const _XEvent& event);
    void hostWithdrawn(unsigned long host);
    void ownWindowDestroyed(Hwnd hwnd);
    bool isAncestor(unsigned long ancestor, Hwnd hwnd);

    _XDisplay* m_display;
    std::map<std::string, unsigned long> m_atoms;
    std::map<Hwnd, OwnWindow> m_ownWindows;
    std::map<Hrgn, NativeRegion> m_regions;
    std::map<Hwnd, NativeRegion> m_windowRegions;
    // Windows kept at one pixel with an empty shape because they were sized 0 by 0.
    std::set<Hwnd> m_zeroSized;
    Hrgn m_nextRegion = 1;
    unsigned long m_errorCount = 0;
    unsigned long m_lastErrorSerial = 0;
    bool m_hasShape = false;
    bool m_hasRandr = false;
    std::unique_ptr<X11EventPump> m_pump;
};
