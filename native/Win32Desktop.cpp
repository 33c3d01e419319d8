/*
 * Implements the desktop interface on the real USER32/GDI32 handles, turning the integer handles
 * into HWND/HRGN and back. Most methods forward one call. A few keep extra state: setParent
 * switches WS_CHILD/WS_POPUP around SetParent and puts the old style back on failure, and
 * setWindowRgn records in m_windowRegions which window holds each region. combineRgn,
 * deleteObject, getWindowRgn and setWindowRgn all consult that record through isCallerRegion.
 * setOwnWindowDestroyHandler subclasses the window with ownWindowProc and passes this object as
 * reference data; WM_DESTROY reaches handleOwnWindowDestroy, and WM_NCDESTROY drops the handler
 * and the subclass.
 */
#include "native/Win32Desktop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>

#include <vector>

namespace
{

// Identifies our subclass among others on the same window.
constexpr UINT_PTR OwnWindowSubclassId = 0x4c53;

HWND toHwnd(std::uintptr_t handle)
{
    return reinterpret_cast<HWND>(handle);
}

HRGN toHrgn(std::uintptr_t handle)
{
    return reinterpret_cast<HRGN>(handle);
}

std::uintptr_t toHandle(const void* handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

NativeRect fromRect(const RECT& rect)
{
    return NativeRect{rect.left, rect.top, rect.right, rect.bottom};
}

// GetWindowTextW / GetClassNameW into a buffer of maxCount characters.
template <typename Call>
std::wstring readText(int maxCount, Call call)
{
    // A count of zero or less returns an empty string without calling Windows, so no zero-sized
    // buffer is handed out.
    if (maxCount <= 0)
        return std::wstring();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(maxCount), L'\0');
    // The call returns the characters copied without the terminator, or 0 on failure or empty
    // text; a title "Tab" read with maxCount 2 comes back as "T" with length 1.
    const int length = call(buffer.data(), maxCount);
    return std::wstring(buffer.data(), static_cast<std::size_t>(length > 0 ? length : 0));
}

BOOL CALLBACK enumWindowsProc(HWND hwnd, LPARAM context)
{
    // The context is the address of the callback enumWindows holds, valid only while EnumWindows
    // runs; a false result stops the enumeration.
    const auto* callback = reinterpret_cast<const std::function<bool(std::uintptr_t)>*>(context);
    return (*callback)(toHandle(hwnd)) ? TRUE : FALSE;
}

LRESULT CALLBACK ownWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR desktop)
{
    auto* owner = reinterpret_cast<Win32Desktop*>(desktop);
    // Only a destroy the handler undid ends here with 0; any other WM_DESTROY goes on to the next
    // procedure.
    if (message == WM_DESTROY && owner->handleOwnWindowDestroy(toHandle(hwnd)))
        return 0;
    // WM_NCDESTROY is the window's last message, so the handler and subclass go; the message is
    // still passed on below.
    if (message == WM_NCDESTROY)
        owner->releaseOwnWindow(toHandle(hwnd));
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

} // namespace

Win32Desktop::~Win32Desktop()
{
    // unsubclass erases the entry whether or not the window still exists, so the loop always ends.
    while (!m_destroyHandlers.empty())
        unsubclass(m_destroyHandlers.begin()->first);
}

// --- Lookup and enumeration ---

Win32Desktop::Hwnd Win32Desktop::findWindow(const wchar_t* className, const wchar_t* windowName)
{
    return toHandle(FindWindowW(className, windowName));
}

void Win32Desktop::enumWindows(const std::function<bool(Hwnd)>& callback)
{
    EnumWindows(enumWindowsProc, reinterpret_cast<LPARAM>(&callback));
}

std::wstring Win32Desktop::getWindowText(Hwnd hwnd, int maxCount)
{
    return readText(maxCount,
                    [hwnd](wchar_t* buffer, int size) { return GetWindowTextW(toHwnd(hwnd), buffer, size); });
}

std::wstring Win32Desktop::getClassName(Hwnd hwnd, int maxCount)
{
    return readText(maxCount,
                    [hwnd](wchar_t* buffer, int size) { return GetClassNameW(toHwnd(hwnd), buffer, size); });
}

Win32Desktop::Hwnd Win32Desktop::getWindow(Hwnd hwnd, unsigned relation)
{
    return toHandle(GetWindow(toHwnd(hwnd), relation));
}

Win32Desktop::Hwnd Win32Desktop::getParent(Hwnd hwnd)
{
    return toHandle(GetParent(toHwnd(hwnd)));
}

bool Win32Desktop::isWindow(Hwnd hwnd)
{
    // Zero is rejected before IsWindow is asked.
    return hwnd && IsWindow(toHwnd(hwnd));
}

bool Win32Desktop::isWindowVisible(Hwnd hwnd)
{
    return IsWindowVisible(toHwnd(hwnd));
}

// --- Foreground and input ---

Win32Desktop::Hwnd Win32Desktop::getForegroundWindow()
{
    return toHandle(GetForegroundWindow());
}

bool Win32Desktop::setForegroundWindow(Hwnd hwnd)
{
    return SetForegroundWindow(toHwnd(hwnd));
}

std::uint32_t Win32Desktop::getWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId)
{
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(toHwnd(hwnd), &process);
    // The process is reported as 0 whenever no thread was found, so the caller never sees a stale
    // value.
    if (processId)
        *processId = thread ? process : 0;
    return thread;
}

std::uint32_t Win32Desktop::getCurrentThreadId()
{
    return GetCurrentThreadId();
}

bool Win32Desktop::attachThreadInput(std::uint32_t idAttach, std::uint32_t idAttachTo, bool attach)
{
    return AttachThreadInput(idAttach, idAttachTo, attach ? TRUE : FALSE);
}

// --- Styles ---

std::uint32_t Win32Desktop::getWindowLong(Hwnd hwnd, int index)
{
    return static_cast<std::uint32_t>(GetWindowLongPtrW(toHwnd(hwnd), index));
}

std::uint32_t Win32Desktop::setWindowLong(Hwnd hwnd, int index, std::uint32_t value)
{
    return static_cast<std::uint32_t>(SetWindowLongPtrW(toHwnd(hwnd), index, static_cast<LONG_PTR>(value)));
}

// --- Hierarchy and placement ---

Win32Desktop::Hwnd Win32Desktop::setParent(Hwnd child, Hwnd newParent)
{
    // Checked before any style change, so a call with a bad handle leaves the child's style as it
    // was.
    if (!isWindow(child) || (newParent && !isWindow(newParent)))
        return 0;
    const std::uint32_t style = getWindowLong(child, Native::GwlStyle);
    // SetParent leaves WS_CHILD and WS_POPUP to its caller: a child before it is attached, a popup after
    // it is detached.
    if (newParent)
        setWindowLong(child, Native::GwlStyle, (style & ~Native::WsPopup) | Native::WsChild);
    // SetParent can return NULL on success, so the last error is cleared first; only a NULL with
    // an error set counts as failure.
    SetLastError(ERROR_SUCCESS);
    HWND previous = SetParent(toHwnd(child), toHwnd(newParent));
    if (!previous && GetLastError() != ERROR_SUCCESS) {
        // Failure undoes the WS_CHILD switch made before the call.
        setWindowLong(child, Native::GwlStyle, style);
        return 0;
    }
    if (!newParent)
        setWindowLong(child, Native::GwlStyle, (style & ~Native::WsChild) | Native::WsPopup);
    // A top-level window's previous parent is the desktop window, reported as 0.
    return previous == GetDesktopWindow() ? 0 : toHandle(previous);
}

bool Win32Desktop::setWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, unsigned flags)
{
    return SetWindowPos(toHwnd(hwnd), toHwnd(insertAfter), x, y, cx, cy, flags);
}

bool Win32Desktop::showWindow(Hwnd hwnd, int command)
{
    return ShowWindow(toHwnd(hwnd), command);
}

bool Win32Desktop::getWindowRect(Hwnd hwnd, NativeRect* rect)
{
    RECT native{};
    // A null output pointer fails without calling Windows.
    if (!rect || !GetWindowRect(toHwnd(hwnd), &native))
        return false;
    *rect = fromRect(native);
    return true;
}

bool Win32Desktop::getClientRect(Hwnd hwnd, NativeRect* rect)
{
    RECT native{};
    if (!rect || !GetClientRect(toHwnd(hwnd), &native))
        return false;
    *rect = fromRect(native);
    return true;
}

bool Win32Desktop::clientToScreen(Hwnd hwnd, NativePoint* point)
{
    // The point is read only when it is not null; the null case fails on the next line.
    POINT native{point ? point->x : 0, point ? point->y : 0};
    if (!point || !ClientToScreen(toHwnd(hwnd), &native))
        return false;
    *point = NativePoint{native.x, native.y};
    return true;
}

// --- Monitors ---

Win32Desktop::Hmonitor Win32Desktop::monitorFromWindow(Hwnd hwnd, unsigned flags)
{
    return toHandle(MonitorFromWindow(toHwnd(hwnd), flags));
}

bool Win32Desktop::getMonitorInfo(Hmonitor monitor, NativeMonitorInfo* info)
{
    MONITORINFO native{};
    // GetMonitorInfoW needs cbSize set to tell which structure it fills.
    native.cbSize = sizeof(native);
    if (!info || !GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &native))
        return false;
    info->rcMonitor = fromRect(native.rcMonitor);
    info->rcWork = fromRect(native.rcWork);
    info->flags = native.dwFlags;
    return true;
}

// --- Regions ---

Win32Desktop::Hrgn Win32Desktop::createRectRgn(int left, int top, int right, int bottom)
{
    return toHandle(CreateRectRgn(left, top, right, bottom));
}

Win32Desktop::Hrgn Win32Desktop::createRoundRectRgn(int left, int top, int right, int bottom,
                                                    int ellipseWidth, int ellipseHeight)
{
    return toHandle(CreateRoundRectRgn(left, top, right, bottom, ellipseWidth, ellipseHeight));
}

int Win32Desktop::combineRgn(Hrgn destination, Hrgn source1, Hrgn source2, int mode)
{
    // Zero handles are skipped; any region held by a living window fails the whole call with
    // RgnError before CombineRgn touches anything.
    for (Hrgn region : {destination, source1, source2}) {
        if (region && !isCallerRegion(region))
            return Native::RgnError;
    }
    return CombineRgn(toHrgn(destination), toHrgn(source1), toHrgn(source2), mode);
}

bool Win32Desktop::deleteObject(Hrgn region)
{
    return region && isCallerRegion(region) && DeleteObject(toHrgn(region));
}

int Win32Desktop::getWindowRgn(Hwnd hwnd, Hrgn region)
{
    if (!isCallerRegion(region))
        return Native::RgnError;
    return GetWindowRgn(toHwnd(hwnd), toHrgn(region));
}

int Win32Desktop::setWindowRgn(Hwnd hwnd, Hrgn region, bool redraw)
{
    if (region && !isCallerRegion(region))
        return 0;
    // A zero region is passed through too, taking the window's region away.
    const int result = SetWindowRgn(toHwnd(hwnd), toHrgn(region), redraw ? TRUE : FALSE);
    if (!result)
        return 0;
    // The window freed its previous region.
    for (auto it = m_windowRegions.begin(); it != m_windowRegions.end();) {
        it = it->second == hwnd ? m_windowRegions.erase(it) : std::next(it);
    }
    if (region)
        m_windowRegions[region] = hwnd;
    return result;
}

bool Win32Desktop::isCallerRegion(Hrgn region)
{
    const auto it = m_windowRegions.find(region);
    // Regions never handed to a window belong to the caller.
    if (it == m_windowRegions.end())
        return true;
    // A destroyed window took its region with it; the handle may since have been given out again.
    if (IsWindow(toHwnd(it->second)))
        return false;
    m_windowRegions.erase(it);
    return true;
}

// --- The application's own windows ---

Win32Desktop::Hwnd Win32Desktop::adoptOwnWindow(std::uintptr_t platformId, const NativeWindowSpec&)
{
    // The platform id is the HWND itself; the spec is not needed since the window already exists.
    return isWindow(platformId) ? platformId : 0;
}

// Nothing to sync: the other methods read a real window's geometry and visibility from the system.
void Win32Desktop::syncOwnWindowGeometry(Hwnd, int, int, int, int) {}

void Win32Desktop::syncOwnWindowVisible(Hwnd, bool) {}

void Win32Desktop::setOwnWindowDestroyHandler(Hwnd hwnd, std::function<void(Hwnd)> handler)
{
    if (!isWindow(hwnd))
        return;
    // An empty handler removes the subclass together with the stored entry.
    if (!handler) {
        unsubclass(hwnd);
        return;
    }
    // The subclass is installed only with the first handler; later calls just replace the
    // function. If SetWindowSubclass fails, no handler is stored.
    if (!m_destroyHandlers.count(hwnd) && !SetWindowSubclass(toHwnd(hwnd), ownWindowProc, OwnWindowSubclassId,
                                                             reinterpret_cast<DWORD_PTR>(this)))
        return;
    m_destroyHandlers[hwnd] = std::move(handler);
}

void Win32Desktop::releaseOwnWindow(Hwnd hwnd)
{
    unsubclass(hwnd);
}

bool Win32Desktop::handleOwnWindowDestroy(Hwnd hwnd)
{
    const auto it = m_destroyHandlers.find(hwnd);
    // Only a window that has a handler, a parent and WS_CHILD is handled here, that is, one going
    // down with an ancestor; a top-level destroy goes on to the toolkit.
    if (it == m_destroyHandlers.end() || !GetParent(toHwnd(hwnd)) ||
        !(getWindowLong(hwnd, Native::GwlStyle) & Native::WsChild))
        return false;
    // Copied because the handler may clear or release its own entry, which would destroy the
    // stored function while it runs.
    const std::function<void(Hwnd)> handler = it->second;
    handler(hwnd);
    // Still a child: the window goes down with its ancestor, and the toolkit must see that.
    return isWindow(hwnd) && !GetParent(toHwnd(hwnd));
}

void Win32Desktop::unsubclass(Hwnd hwnd)
{
    // RemoveWindowSubclass runs only when an entry existed and the window is still alive.
    if (m_destroyHandlers.erase(hwnd) && isWindow(hwnd))
        RemoveWindowSubclass(toHwnd(hwnd), ownWindowProc, OwnWindowSubclassId);
}
