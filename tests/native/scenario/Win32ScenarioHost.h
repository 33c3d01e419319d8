#pragma once

#include "native/Win32Desktop.h"
#include "tests/native/scenario/ScenarioHost.h"

#include <functional>
#include <thread>

// The scenario on the real window system: the browser windows live in a thread of their own with its
// message loop (Wine draws those, unlike the windows of another process), the plug-in windows in the
// calling thread. Screen pixels are read back through GDI.
class Win32ScenarioHost : public ScenarioHost
{
public:
    Win32ScenarioHost();
    ~Win32ScenarioHost() override;

    const char* name() const override { return "win32"; }
    NativeDesktop& desktop() override { return m_desktop; }
    bool isWine() const override { return m_wine; }
    bool hasShellTaskbar() const override { return !m_wine; }
    Hwnd createBrowser(const std::wstring& title, const std::wstring& className, const NativeRect& rect,
                       Hwnd* page) override;
    void destroyBrowser(Hwnd browser) override;
    Hwnd createOwnWindow(const NativeRect& rect) override;
    void destroyOwnWindow(Hwnd hwnd) override;
    void settle() override;
    bool canReadScreen() const override { return true; }
    bool readScreen(const NativeRect& area, std::vector<std::uint32_t>* pixels) override;

private:
    void runBrowserThread();
    // Runs the task in the browser thread and waits for it, handling this thread's messages meanwhile
    // (the browser thread sends some to the plug-in windows).
    void runInBrowserThread(const std::function<void()>& task);
    void registerClass(const std::wstring& className, std::uint32_t colour);
    void pumpMessages(unsigned milliseconds);

    Win32Desktop m_desktop;
    bool m_wine = false;
    std::thread m_browserThread;
    unsigned long m_browserThreadId = 0;
};
