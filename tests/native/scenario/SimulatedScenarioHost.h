/*
 * Implements ScenarioHost over a SimulatedDesktop owned by the host. Windows are made and
 * destroyed directly on the model, settle has nothing to wait for, and readScreen always fails, so
 * checks that need pixels cannot run on this backend.
 */
#pragma once

#include "native/SimulatedDesktop.h"
#include "tests/native/scenario/ScenarioHost.h"

// The scenario on the in-process model: one 1280 by 1024 monitor with a taskbar at its bottom.
class SimulatedScenarioHost : public ScenarioHost
{
public:
    SimulatedScenarioHost();

    const char* name() const override { return "simulated"; }
    NativeDesktop& desktop() override { return m_desktop; }
    bool isWine() const override { return false; }
    bool hasShellTaskbar() const override { return true; }
    Hwnd createBrowser(const std::wstring& title, const std::wstring& className, const NativeRect& rect,
                       Hwnd* page) override;
    void destroyBrowser(Hwnd browser) override;
    Hwnd createOwnWindow(const NativeRect& rect) override;
    void destroyOwnWindow(Hwnd hwnd) override;
    void settle() override {}
    bool canReadScreen() const override { return false; }
    bool readScreen(const NativeRect&, std::vector<std::uint32_t>*) override { return false; }

private:
    SimulatedDesktop m_desktop;
    // The platform id handed to the next adoptOwnWindow call, incremented for each plug-in window.
    std::uintptr_t m_nextPlatformId = 1;
};
