#pragma once

#include "native/NativeDesktop.h"
#include "tests/native/scenario/ScenarioChecks.h"

#include <string>
#include <vector>

class ScenarioHost;

// The life of a plug-in window on a desktop backend, written once against NativeDesktop: a browser
// window found by its title, the plug-in embedded in it and laid over it, z-order, regions with holes
// and round corners, visibility, monitors, foreground, taskbar and the browser going away.
class DesktopScenario
{
public:
    explicit DesktopScenario(ScenarioHost& host);

    // Runs every step; the counts are in checks().
    void run();
    const ScenarioChecks& checks() const { return m_checks; }

private:
    using Hwnd = Native::Hwnd;
    using Hrgn = Native::Hrgn;

    void findBrowser();
    void embed();
    void orderChildren();
    void cutRegions();
    void compareRoundRects();
    void checkScreen();
    void toggleVisibility();
    void layOver();
    void changeStyles();
    void readMonitors();
    void takeForeground();
    void lookUpTaskbar();
    void loseBrowser();

    bool regionHasPixel(Hrgn region, int x, int y);
    struct RoundRectComparison {
        int differingPixels = 0;
        // Rows that are empty or full width in either and not the same in both.
        int fullRowsDiffer = 0;
        // The largest distance between the row ends of the two, over the rows of the arcs.
        int arcDeviation = 0;
    };
    // The backend's round-rect region against NativeRegion's model, over the rectangle and a margin of one.
    RoundRectComparison compareRoundRect(int left, int top, int right, int bottom, int width, int height);
    std::vector<Hwnd> topLevelOrder();
    int orderIndex(Hwnd hwnd);
    void placeEmbedded();
    void keepPicture(const NativeRect& area, const std::vector<std::uint32_t>& pixels);

    ScenarioHost& m_host;
    NativeDesktop& m_desktop;
    ScenarioChecks m_checks;
    std::wstring m_title;
    Hwnd m_browser = 0;
    Hwnd m_page = 0;
    Hwnd m_otherBrowser = 0;
    Hwnd m_own = 0;
};
