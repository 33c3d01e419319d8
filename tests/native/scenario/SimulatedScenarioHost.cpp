/*
 * Builds the scenario's windows on a SimulatedDesktop. The constructor sets up one monitor whose
 * work area stops above a topmost taskbar window. A browser is a framed top-level window with one
 * page child that fills its client area. Plug-in windows are adopted by the desktop under
 * increasing platform ids.
 */
#include "tests/native/scenario/SimulatedScenarioHost.h"

namespace
{

constexpr int kTaskbarHeight = 40;
const NativeRect kScreen{0, 0, 1280, 1024};
// Title bar and frame of a browser window.
const NativeRect kBrowserInsets{8, 31, 8, 8};

} // namespace

SimulatedScenarioHost::SimulatedScenarioHost()
{
    // The work area is (0,0)-(1280,984): the 40-pixel taskbar is cut off the bottom of the screen.
    const NativeRect work{kScreen.left, kScreen.top, kScreen.right, kScreen.bottom - kTaskbarHeight};
    m_desktop.addMonitor(kScreen, work, true);
    // The taskbar fills the strip from 984 to 1024 below the work area, is topmost, and has no
    // title and no insets.
    m_desktop.createTopLevel(L"", L"Shell_TrayWnd",
                             NativeRect{kScreen.left, work.bottom, kScreen.right, kScreen.bottom},
                             NativeRect{}, Native::WsExTopMost);
}

ScenarioHost::Hwnd SimulatedScenarioHost::createBrowser(const std::wstring& title,
                                                        const std::wstring& className, const NativeRect& rect,
                                                        Hwnd* page)
{
    // With kBrowserInsets, a browser at (0,0)-(800,600) gets a 784 by 561 client area, and the
    // page child is made that size.
    const Hwnd browser = m_desktop.createTopLevel(title, className, rect, kBrowserInsets);
    NativeRect client;
    m_desktop.getClientRect(browser, &client);
    const Hwnd child = m_desktop.createChild(browser, L"Chrome_RenderWidgetHostHWND", client);
    if (page)
        *page = child;
    return browser;
}

void SimulatedScenarioHost::destroyBrowser(Hwnd browser)
{
    m_desktop.destroyWindow(browser);
}

ScenarioHost::Hwnd SimulatedScenarioHost::createOwnWindow(const NativeRect& rect)
{
    NativeWindowSpec spec;
    spec.title = L"plug-in";
    spec.className = L"ScenarioPlugin";
    spec.style = Native::WsPopup | Native::WsClipChildren;
    spec.rect = rect;
    // Ids start at 1 and grow by one per plug-in window, so no two adopted windows share one.
    return m_desktop.adoptOwnWindow(m_nextPlatformId++, spec);
}

void SimulatedScenarioHost::destroyOwnWindow(Hwnd hwnd)
{
    m_desktop.releaseOwnWindow(hwnd);
}
