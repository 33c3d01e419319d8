// Stands in for a browser under Wine.
//   browser_standin window TITLE SECONDS  a browser window titled TITLE with a page child filling its client
//                                         area, for SECONDS at most (or until it is closed)
//   browser_standin probe TITLE           one line per child window of that browser window, read through
//                                         the Win32 API: "child <class> <own|foreign> <visible 0|1> <x> <y>
//                                         <width> <height> <region kind>", client coordinates; status 1 when
//                                         there is no such browser window
//   browser_standin pixel TITLE X Y       the screen's colour (RRGGBB) at X, Y of that window's client area
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{

// The two classes get different background brushes, so pixel tells the frame (prints 00a000) from
// the page child (prints 0000ff).
const wchar_t kBrowserClass[] = L"Chrome_WidgetWin_1";
const wchar_t kPageClass[] = L"Chrome_RenderWidgetHostHWND";
// The only timer set; its expiry ends the window's life.
constexpr UINT_PTR kLifetimeTimer = 1;

// Shared by both classes. Only the parentless browser window posts WM_QUIT on destruction, so the
// page child's own WM_DESTROY does not end the message loop.
LRESULT CALLBACK browserProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == kLifetimeTimer)
        DestroyWindow(hwnd);
    if (message == WM_DESTROY && !GetParent(hwnd))
        PostQuitMessage(0);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void registerClass(const wchar_t* name, COLORREF colour)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = browserProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    // DefWindowProcW fills the background with this brush on WM_ERASEBKGND, which is what pixel
    // reads back.
    windowClass.hbrBackground = CreateSolidBrush(colour);
    windowClass.lpszClassName = name;
    RegisterClassW(&windowClass);
}

int showWindow(const wchar_t* title, unsigned seconds)
{
    registerClass(kBrowserClass, RGB(0, 160, 0));
    registerClass(kPageClass, RGB(0, 0, 255));
    // WS_CLIPCHILDREN keeps the frame's painting out of the page child's area.
    HWND browser =
        CreateWindowExW(0, kBrowserClass, title, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 100, 80,
                        800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    RECT client{};
    GetClientRect(browser, &client);
    // The client rect's origin is 0,0, so right and bottom are its width and height, and the child
    // fills the client area exactly.
    CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, client.right,
                    client.bottom, browser, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(browser);
    // SECONDS is converted to milliseconds.
    SetTimer(browser, kLifetimeTimer, seconds * 1000, nullptr);
    // Flushed so a process reading the pipe sees the handle before the message loop blocks.
    std::printf("browser window %p\n", static_cast<void*>(browser));
    std::fflush(stdout);
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error; the > 0 test ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

const char* regionKind(HWND hwnd)
{
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn returns ERROR when no region was set on the window, which the default branch
    // reports as "none".
    const int kind = GetWindowRgn(hwnd, region);
    DeleteObject(region);
    switch (kind) {
    case NULLREGION:
        return "empty";
    case SIMPLEREGION:
        return "simple";
    case COMPLEXREGION:
        return "complex";
    default:
        return "none";
    }
}

struct Search {
    const wchar_t* title;
    HWND found = nullptr;
};

BOOL CALLBACK findByTitle(HWND hwnd, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    // Titles are cut to 259 characters plus the terminator.
    wchar_t text[260] = {};
    GetWindowTextW(hwnd, text, 260);
    // Substring match: the first window in EnumWindows order whose title contains TITLE wins, and
    // returning FALSE stops the enumeration.
    if (std::wcsstr(text, search->title)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

int probe(const wchar_t* title)
{
    Search search{title};
    EnumWindows(findByTitle, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return 1;
    DWORD browserProcess = 0;
    GetWindowThreadProcessId(search.found, &browserProcess);
    // Walks only the direct children, via GW_CHILD and then GW_HWNDNEXT.
    for (HWND child = GetWindow(search.found, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[100] = {};
        GetClassNameW(child, name, 100);
        DWORD process = 0;
        GetWindowThreadProcessId(child, &process);
        RECT rect{};
        GetWindowRect(child, &rect);
        // The RECT is treated as two POINTs and mapped from screen to the browser's client
        // coordinates.
        MapWindowPoints(nullptr, search.found, reinterpret_cast<POINT*>(&rect), 2);
        // A child is "own" when it belongs to the same process as the browser window.
        std::printf("child %ls %s %d %ld %ld %ld %ld %s\n", name,
                    process == browserProcess ? "own" : "foreign", IsWindowVisible(child) ? 1 : 0, rect.left,
                    rect.top, rect.right - rect.left, rect.bottom - rect.top, regionKind(child));
    }
    return 0;
}

int readPixel(const wchar_t* title, int x, int y)
{
    Search search{title};
    EnumWindows(findByTitle, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return 1;
    POINT point{x, y};
    // X and Y are client coordinates; GetPixel needs screen coordinates.
    ClientToScreen(search.found, &point);
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, point.x, point.y);
    ReleaseDC(nullptr, screen);
    std::printf("pixel %02x%02x%02x\n", GetRValue(colour), GetGValue(colour), GetBValue(colour));
    // The line is printed even when GetPixel fails, but the status is then 1.
    return colour == CLR_INVALID ? 1 : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Dispatch is on argument count and mode name; a SECONDS that is not a number parses as 0.
    if (argc == 4 && std::wcscmp(argv[1], L"window") == 0)
        return showWindow(argv[2], static_cast<unsigned>(std::wcstoul(argv[3], nullptr, 10)));
    if (argc == 3 && std::wcscmp(argv[1], L"probe") == 0)
        return probe(argv[2]);
    if (argc == 5 && std::wcscmp(argv[1], L"pixel") == 0)
        return readPixel(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 10)),
                         static_cast<int>(std::wcstol(argv[4], nullptr, 10)));
    // Any other command line prints usage and exits with status 2.
    std::fprintf(stderr, "usage: browser_standin window TITLE SECONDS | probe TITLE | pixel TITLE X Y\n");
    return 2;
}
