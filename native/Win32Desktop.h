#pragma once

#include "native/NativeDesktop.h"

#include <map>

// The native desktop of Windows: every operation is the USER32/GDI32 call of the same name on the real
// handles. Built only for Windows, without Qt.
//
// Beyond the plain calls:
// - setParent switches WS_CHILD and WS_POPUP as Windows expects of a caller of SetParent, and reports the
//   desktop window as the previous parent of a top-level window as 0.
// - A region handed to a window through setWindowRgn belongs to the window: deleteObject, combineRgn and
//   another setWindowRgn refuse it from then on, as the simulated desktop does, instead of leaving a
//   dangling handle to the system.
// - Own windows are subclassed while they have a destroy handler: a WM_DESTROY that reaches an own window
//   while it is a child (an ancestor is being destroyed) goes to the handler, and when the handler made the
//   window top-level again the message stops there, so the toolkit never sees the destruction of a window
//   that survives.
// Only the GUI thread uses it.
class Win32Desktop : public NativeDesktop
{
public:
    Win32Desktop() = default;
    ~Win32Desktop() override;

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

    // Called from the subclass procedure of an own window on WM_DESTROY; true when the message was handled.
    bool handleOwnWindowDestroy(Hwnd hwnd);

private:
    // Whether the region is one the caller may still use (not handed to a living window).
    bool isCallerRegion(Hrgn region);
    void unsubclass(Hwnd hwnd);

    std::map<Hwnd, std::function<void(Hwnd)>> m_destroyHandlers;
    // Regions handed to windows, by region.
    std::map<Hrgn, Hwnd> m_windowRegions;
};
