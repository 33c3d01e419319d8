/*
 * Drives the scenario with real Win32 windows. The constructor registers the page and plug-in
 * classes, starts a browser thread and blocks until that thread reports its id. Browser windows
 * are then created and destroyed inside that thread: a task message is posted to it, and the
 * caller waits on an event while still dispatching its own messages. Plug-in windows are created
 * in the calling thread and adopted by the Win32Desktop. settle pumps messages for a fixed time,
 * after which readScreen copies the screen through a 32-bit DIB section.
 */
#include "tests/native/scenario/Win32ScenarioHost.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace
{

// The browser thread answers a request within this time, or the scenario stops.
constexpr DWORD kBrowserThreadTimeoutMs = 10000;
// Time given to painting before the screen is read.
constexpr unsigned kSettleMs = 400;
constexpr UINT kRunTaskMessage = WM_APP + 1;
const wchar_t kPageClass[] = L"ScenarioPage";
const wchar_t kPluginClass[] = L"ScenarioPlugin";
constexpr std::uint32_t kBrowserFrameColour = 0x00c000;

// COLORREF stores red in its low byte, the reverse of 0xRRGGBB; for example, PluginColour 0xff0000
// becomes RGB(255, 0, 0).
COLORREF toColorRef(std::uint32_t rgb)
{
    return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

ScenarioHost::Hwnd toHandle(HWND hwnd)
{
    return reinterpret_cast<ScenarioHost::Hwnd>(hwnd);
}

// Wine is detected by the wine_get_version export of ntdll; under Windows that lookup returns
// null.
bool runsUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

Win32ScenarioHost::Win32ScenarioHost()
    : m_wine(runsUnderWine())
{
    registerClass(kPageClass, PageColour);
    registerClass(kPluginClass, PluginColour);
    // The promise hands back the new thread's id. get() blocks until the thread has created its
    // message queue, so no PostThreadMessageW can run before the queue exists.
    std::promise<unsigned long> started;
    std::future<unsigned long> threadId = started.get_future();
    m_browserThread = std::thread([this, &started] {
        MSG msg;
        // Creates the thread's message queue before anybody posts to it.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        started.set_value(GetCurrentThreadId());
        runBrowserThread();
    });
    m_browserThreadId = threadId.get();
}

Win32ScenarioHost::~Win32ScenarioHost()
{
    // WM_QUIT makes GetMessageW return 0, which ends runBrowserThread so that join can return.
    PostThreadMessageW(m_browserThreadId, WM_QUIT, 0, 0);
    m_browserThread.join();
}

ScenarioHost::Hwnd Win32ScenarioHost::createBrowser(const std::wstring& title, const std::wstring& className,
                                                    const NativeRect& rect, Hwnd* page)
{
    // Window classes belong to the process, so registering here is enough for the browser thread.
    // A second browser with the same class name fails to register again and reuses the first
    // registration.
    registerClass(className, kBrowserFrameColour);
    HWND browser = nullptr;
    HWND child = nullptr;
    // The window is created in the browser thread, so that thread owns it and handles its
    // messages. Capturing by reference holds because runInBrowserThread returns only after the
    // task has run.
    runInBrowserThread([&] {
        browser = CreateWindowExW(0, className.c_str(), title.c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, rect.left, rect.top,
                                  rect.width(), rect.height(), nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);
        // The page child is sized from the frame's client area, so it covers exactly what lies
        // inside the borders.
        RECT client{};
        GetClientRect(browser, &client);
        child =
            CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, client.right,
                            client.bottom, browser, nullptr, GetModuleHandleW(nullptr), nullptr);
        // Paints the new frame and its child before the task returns.
        UpdateWindow(browser);
    });
    if (page)
        *page = toHandle(child);
    return toHandle(browser);
}

void Win32ScenarioHost::destroyBrowser(Hwnd browser)
{
    // DestroyWindow cannot destroy a window that another thread created, so the call runs as a
    // task in the browser thread.
    runInBrowserThread([browser] { DestroyWindow(reinterpret_cast<HWND>(browser)); });
}

ScenarioHost::Hwnd Win32ScenarioHost::createOwnWindow(const NativeRect& rect)
{
    HWND hwnd =
        CreateWindowExW(0, kPluginClass, L"plug-in", WS_POPUP | WS_CLIPCHILDREN, rect.left, rect.top,
                        rect.width(), rect.height(), nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    NativeWindowSpec spec;
    spec.title = L"plug-in";
    spec.className = kPluginClass;
    spec.style = WS_POPUP | WS_CLIPCHILDREN;
    spec.rect = rect;
    // The real handle is passed as the platform id the desktop knows the window by.
    return m_desktop.adoptOwnWindow(toHandle(hwnd), spec);
}

void Win32ScenarioHost::destroyOwnWindow(Hwnd hwnd)
{
    // The desktop lets go of the window before the real window is destroyed.
    m_desktop.releaseOwnWindow(hwnd);
    DestroyWindow(reinterpret_cast<HWND>(hwnd));
}

void Win32ScenarioHost::settle()
{
    // Dispatches this thread's messages for kSettleMs. GdiFlush then pushes out batched GDI work
    // before any screen read.
    pumpMessages(kSettleMs);
    GdiFlush();
}

bool Win32ScenarioHost::readScreen(const NativeRect& area, std::vector<std::uint32_t>* pixels)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = area.width();
    info.bmiHeader.biHeight = -area.height(); // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    // CreateDIBSection exposes the pixels through bits. If it fails, the copy is skipped and false
    // is returned.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap && bits;
    if (ok) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        // The screen area at (left, top) is copied into the bitmap. GdiFlush makes sure the copy
        // has reached bits before it is read.
        ok = BitBlt(memory, 0, 0, area.width(), area.height(), screen, area.left, area.top, SRCCOPY);
        GdiFlush();
        const auto* data = static_cast<const std::uint32_t*>(bits);
        // The width and height are widened to size_t before they are multiplied; a 100 by 50 area
        // gives 5000 values.
        pixels->assign(data, data + static_cast<std::size_t>(area.width()) *
                                        static_cast<std::size_t>(area.height()));
        // The fourth byte is not part of the colour. Clearing it leaves plain 0xRRGGBB for
        // comparison with PageColour and PluginColour.
        for (std::uint32_t& pixel : *pixels)
            pixel &= 0xffffff;
        // The old bitmap goes back into the memory DC before DeleteObject, because a bitmap still
        // selected into a DC cannot be deleted.
        SelectObject(memory, previous);
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

void Win32ScenarioHost::runBrowserThread()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A thread message carrying kRunTaskMessage has the task's address in lParam and the done
        // event in wParam. Setting the event after the task releases the waiting caller.
        if (!msg.hwnd && msg.message == kRunTaskMessage) {
            (*reinterpret_cast<const std::function<void()>*>(msg.lParam))();
            SetEvent(reinterpret_cast<HANDLE>(msg.wParam));
            continue;
        }
        // Any other message goes to the procedure of the browser or page window it is for.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void Win32ScenarioHost::runInBrowserThread(const std::function<void()>& task)
{
    // The event is manual-reset and starts unset. The task is passed by address, and that address
    // stays valid because this function returns only after the event fires, or the process ends
    // first.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PostThreadMessageW(m_browserThreadId, kRunTaskMessage, reinterpret_cast<WPARAM>(done),
                       reinterpret_cast<LPARAM>(&task));
    // One deadline covers the whole wait, however many times message pumping wakes it early.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrowserThreadTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // std::_Exit skips destructors, so the host never posts WM_QUIT or joins a browser thread
        // that is not answering.
        if (left.count() <= 0) {
            std::printf("desktop_scenario: the browser thread did not answer within %lu ms\n",
                        kBrowserThreadTimeoutMs);
            std::fflush(stdout);
            std::_Exit(3);
        }
        // Each round waits only for the time left; for example, after 2500 ms of pumping the next
        // wait gets 7500 ms. Any result other than the event, such as new input, leads to a pump
        // and another round.
        const DWORD woke =
            MsgWaitForMultipleObjects(1, &done, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0)
            break;
        // Handles messages the browser thread sends to this thread's plug-in windows, which would
        // otherwise stall the task.
        pumpMessages(0);
    }
    CloseHandle(done);
}

void Win32ScenarioHost::registerClass(const std::wstring& className, std::uint32_t colour)
{
    // Every class uses DefWindowProcW, so a window shows only its background brush, in the class
    // colour.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = CreateSolidBrush(toColorRef(colour));
    windowClass.lpszClassName = className.c_str();
    // Registering a name that is already taken fails. The new brush is then deleted, and the first
    // registration's brush stays in use.
    if (!RegisterClassExW(&windowClass))
        DeleteObject(windowClass.hbrBackground);
}

// Dispatches every queued message at least once. With a non-zero time it waits up to 10 ms for
// more and repeats until the time is up; with 0 it returns after a single pass.
void Win32ScenarioHost::pumpMessages(unsigned milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (milliseconds)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (std::chrono::steady_clock::now() < end);
}
