#pragma once

#include "native/NativeDesktop.h"

#include <cstdint>
#include <string>
#include <vector>

// What the desktop scenario needs beyond the NativeDesktop interface: building the windows of a browser
// and of the service on a backend, and looking at the screen where the backend draws.
class ScenarioHost
{
public:
    using Hwnd = Native::Hwnd;

    // Colours the windows paint with (0xRRGGBB).
    static constexpr std::uint32_t PageColour = 0x0000ff;
    static constexpr std::uint32_t PluginColour = 0xff0000;

    virtual ~ScenarioHost() = default;

    virtual const char* name() const = 0;
    virtual NativeDesktop& desktop() = 0;
    // Running under Wine, whose window system differs from Windows in known ways.
    virtual bool isWine() const = 0;
    // A taskbar of class Shell_TrayWnd exists.
    virtual bool hasShellTaskbar() const = 0;

    // A visible overlapped browser window in a thread of its own, with one page child (painted in
    // PageColour) filling its client area; the child goes to *page when not null.
    virtual Hwnd createBrowser(const std::wstring& title, const std::wstring& className,
                               const NativeRect& rect, Hwnd* page) = 0;
    // Destroys it from its own thread, as the browser would.
    virtual void destroyBrowser(Hwnd browser) = 0;
    // A hidden WS_POPUP window of the calling thread painted in PluginColour, adopted by the desktop.
    virtual Hwnd createOwnWindow(const NativeRect& rect) = 0;
    virtual void destroyOwnWindow(Hwnd hwnd) = 0;
    // Lets the windows handle what is pending (painting included).
    virtual void settle() = 0;

    virtual bool canReadScreen() const = 0;
    // The screen's pixels in area (0xRRGGBB, rows top to bottom).
    virtual bool readScreen(const NativeRect& area, std::vector<std::uint32_t>* pixels) = 0;
};
