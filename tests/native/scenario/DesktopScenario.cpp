/*
 * Drives one NativeDesktop backend through the life of a plug-in window and records each result in
 * m_checks, one beginStep per step. run() calls the steps in a fixed order, and they share state:
 * findBrowser creates m_browser, m_page and m_otherBrowser, embed creates m_own, each later step
 * starts from the layout the previous one left, and loseBrowser destroys all of them. Helpers turn
 * desktop calls into checkable facts: regionHasPixel tests region membership with a one-pixel
 * probe, compareRoundRect scans the backend's round rectangle against the NativeRegion model row
 * by row, orderIndex gives a window's place in top-level enumeration, and checkScreen reads pixels
 * back, with keepPicture saving them as a BMP.
 */
#include "tests/native/scenario/DesktopScenario.h"

#include "native/NativeRegion.h"
#include "tests/native/scenario/ScenarioHost.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace
{

// Marker placed in the browser title; findBrowser picks out the window whose text contains it.
const wchar_t kUuid[] = L"{6c1f0b4e-2f1a-4c55-9d61-0a5e7d3c2b10}";
const wchar_t kBrowserClass[] = L"Chrome_WidgetWin_1";
// Screen rectangles as left, top, right, bottom; the two browsers do not overlap, since 740 < 760.
const NativeRect kBrowserRect{100, 80, 740, 560};
const NativeRect kOtherBrowserRect{760, 80, 1240, 400};
// The plug-in inside the page, in the browser's client coordinates.
const NativeRect kPluginRect{20, 30, 340, 270};
// Holes in the plug-in, in its window coordinates.
const NativeRect kRectHole{40, 40, 120, 100};
// Lies inside the 320 x 240 plug-in, beside kRectHole; its centre is (220, 90), which cutRegions
// and checkScreen expect to fall in the hole.
const NativeRect kRoundHole{160, 40, 280, 140};
// Used as both the width and the height of the corner ellipse.
constexpr int kRoundHoleEllipse = 30;
// The arcs of GDI's round rectangles may end this many pixels away from the model's in a row; the
// documentation fixes the figure's outline, not how the arcs are rasterised.
constexpr int kArcTolerance = 1;
// Colour channels may differ this much on screen (colour depth, dithering).
constexpr int kColourTolerance = 8;

// Compares the three low bytes one by one and ignores the top byte; for example, low bytes 0x00
// against 0x0a differ by 10 > 8, so the colours count as different.
bool closeColours(std::uint32_t a, std::uint32_t b)
{
    for (int shift : {0, 8, 16}) {
        const int difference = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (std::abs(difference) > kColourTolerance)
            return false;
    }
    return true;
}

// Edges may coincide: a rectangle contains itself.
bool contains(const NativeRect& outer, const NativeRect& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

} // namespace

DesktopScenario::DesktopScenario(ScenarioHost& host)
    : m_host(host)
    , m_desktop(host.desktop())
{
}

// The order matters: each step relies on the windows and z-order the previous one leaves, and
// loseBrowser must come last because it destroys every window. checkScreen runs from cutRegions,
// not from here.
void DesktopScenario::run()
{
    findBrowser();
    embed();
    orderChildren();
    cutRegions();
    compareRoundRects();
    toggleVisibility();
    layOver();
    changeStyles();
    readMonitors();
    takeForeground();
    lookUpTaskbar();
    loseBrowser();
}

// Creates both browsers (the other one first and without a page) and checks lookup by title, class
// and parentage, and that the browser runs on a thread other than this one.
void DesktopScenario::findBrowser()
{
    m_checks.beginStep("browser window found by its title");
    // Outside the basic plane too: the title must come back unit for unit.
    m_title = std::wstring(L"Seite \u00e4\u00df \U0001F600 ") + kUuid + L" - Browser";
    // Created before the titled browser, so enumeration has a second browser-class window to skip.
    m_otherBrowser =
        m_host.createBrowser(L"Another page - Browser", kBrowserClass, kOtherBrowserRect, nullptr);
    m_browser = m_host.createBrowser(m_title, kBrowserClass, kBrowserRect, &m_page);
    SCENARIO_CHECK(m_checks, m_browser != 0 && m_page != 0 && m_otherBrowser != 0);

    // Holds the last enumerated window whose text contains kUuid; the callback returns true, so
    // enumeration covers every top-level window.
    Hwnd found = 0;
    bool sawOther = false;
    m_desktop.enumWindows([&](Hwnd hwnd) {
        sawOther = sawOther || hwnd == m_otherBrowser;
        if (m_desktop.getWindowText(hwnd, Native::MaxWindowTextLength).find(kUuid) != std::wstring::npos)
            found = hwnd;
        return true;
    });
    SCENARIO_CHECK(m_checks, found == m_browser);
    SCENARIO_CHECK(m_checks, sawOther);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowText(m_browser, Native::MaxWindowTextLength) == m_title);
    // The length counts the terminator: a limit of 6 yields the 5 units of "Seite", and 0 yields
    // nothing at 92.
    SCENARIO_CHECK(m_checks, m_desktop.getWindowText(m_browser, 6) == m_title.substr(0, 5));
    SCENARIO_CHECK(m_checks, m_desktop.getWindowText(m_browser, 0).empty());
    SCENARIO_CHECK(m_checks,
                   m_desktop.getClassName(m_browser, Native::MaxRenderClassNameLength) == kBrowserClass);
    SCENARIO_CHECK(m_checks, m_desktop.findWindow(nullptr, m_title.c_str()) == m_browser);
    // The class name is given in other letter case and must still match.
    SCENARIO_CHECK(m_checks, m_desktop.findWindow(L"chrome_widgetwin_1", m_title.c_str()) == m_browser);
    SCENARIO_CHECK(m_checks, m_desktop.findWindow(nullptr, L"No such page - Browser") == 0);
    SCENARIO_CHECK(m_checks, m_desktop.isWindow(m_browser) && m_desktop.isWindowVisible(m_browser));
    SCENARIO_CHECK(m_checks, m_desktop.getParent(m_page) == m_browser);
    SCENARIO_CHECK(m_checks, m_desktop.getParent(m_browser) == 0);
    // The page is the browser's only and first child at this point; embed puts m_own above it.
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_browser, Native::GwChild) == m_page);

    std::uint32_t process = 0;
    const std::uint32_t thread = m_desktop.getWindowThreadProcessId(m_browser, &process);
    SCENARIO_CHECK(m_checks, thread != 0 && process != 0);
    // The browser belongs to another thread; its page at 107 shares the browser's thread.
    SCENARIO_CHECK(m_checks, thread != m_desktop.getCurrentThreadId());
    SCENARIO_CHECK(m_checks, m_desktop.getWindowThreadProcessId(m_page, nullptr) == thread);
}

// Turns a top-level window of this thread into a child of the browser, placed at kPluginRect
// inside the browser's client area.
void DesktopScenario::embed()
{
    m_checks.beginStep("plug-in embedded in the browser window");
    // Sized like the plug-in, 320 x 240, at the origin until placeEmbedded moves it.
    m_own = m_host.createOwnWindow(NativeRect{0, 0, kPluginRect.width(), kPluginRect.height()});
    SCENARIO_CHECK(m_checks, m_own != 0);
    SCENARIO_CHECK(m_checks,
                   m_desktop.getWindowThreadProcessId(m_own, nullptr) == m_desktop.getCurrentThreadId());
    SCENARIO_CHECK(m_checks, m_desktop.getParent(m_own) == 0);

    // setParent returns the previous parent, 0 here; the check after it expects the backend to
    // have swapped the popup style for the child style.
    SCENARIO_CHECK(m_checks, m_desktop.setParent(m_own, m_browser) == 0);
    SCENARIO_CHECK(m_checks, m_desktop.getParent(m_own) == m_browser);
    const std::uint32_t style = m_desktop.getWindowLong(m_own, Native::GwlStyle);
    SCENARIO_CHECK(m_checks, (style & Native::WsChild) && !(style & Native::WsPopup));
    placeEmbedded();

    // With the browser's client origin at screen (X, Y), the window rect must be (X + 20, Y + 30,
    // X + 340, Y + 270).
    NativePoint origin{kPluginRect.left, kPluginRect.top};
    SCENARIO_CHECK(m_checks, m_desktop.clientToScreen(m_browser, &origin));
    NativeRect rect;
    SCENARIO_CHECK(m_checks, m_desktop.getWindowRect(m_own, &rect));
    SCENARIO_CHECK(m_checks, (rect == NativeRect{origin.x, origin.y, origin.x + kPluginRect.width(),
                                                 origin.y + kPluginRect.height()}));
    SCENARIO_CHECK(m_checks, m_desktop.getClientRect(m_own, &rect));
    SCENARIO_CHECK(m_checks, (rect == NativeRect{0, 0, kPluginRect.width(), kPluginRect.height()}));
    SCENARIO_CHECK(m_checks, m_desktop.isWindowVisible(m_own));
    // A null handle makes both rectangle queries fail, and reparenting it returns 0 at 135.
    SCENARIO_CHECK(m_checks, !m_desktop.getWindowRect(0, &rect) && !m_desktop.getClientRect(0, &rect));
    SCENARIO_CHECK(m_checks, m_desktop.setParent(0, m_browser) == 0);
}

// Moves m_own below the page, back to the top, to the bottom and to the top again, and reads the
// sibling links after each move.
void DesktopScenario::orderChildren()
{
    m_checks.beginStep("z-order among the browser's children");
    // Only the z-order changes; position, size and activation stay as they are.
    const unsigned keep = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_browser, Native::GwChild) == m_own);
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_own, Native::GwHwndNext) == m_page);

    // Inserting after m_page places m_own directly below it, which makes m_own the last child;
    // from m_own, GwHwndLast at 149 returns m_own itself.
    SCENARIO_CHECK(m_checks, m_desktop.setWindowPos(m_own, m_page, 0, 0, 0, 0, keep));
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_browser, Native::GwChild) == m_page);
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_page, Native::GwHwndNext) == m_own);
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_own, Native::GwHwndPrev) == m_page);
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_own, Native::GwHwndLast) == m_own);

    SCENARIO_CHECK(m_checks, m_desktop.setWindowPos(m_own, Native::HwndTop, 0, 0, 0, 0, keep));
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_browser, Native::GwChild) == m_own);
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_page, Native::GwHwndFirst) == m_own);
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_page, Native::GwHwndNext) == 0);

    // The last pair leaves m_own on top again, as embed left it.
    SCENARIO_CHECK(m_checks, m_desktop.setWindowPos(m_own, Native::HwndBottom, 0, 0, 0, 0, keep));
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_browser, Native::GwChild) == m_page);
    SCENARIO_CHECK(m_checks, m_desktop.setWindowPos(m_own, Native::HwndTop, 0, 0, 0, 0, keep));
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_browser, Native::GwChild) == m_own);
}

// Cuts both holes out of a full plug-in region, hands it to m_own, and probes the window's region
// pixel by pixel, then on screen.
void DesktopScenario::cutRegions()
{
    m_checks.beginStep("regions with holes");
    const Hrgn shape = m_desktop.createRectRgn(0, 0, kPluginRect.width(), kPluginRect.height());
    const Hrgn hole =
        m_desktop.createRectRgn(kRectHole.left, kRectHole.top, kRectHole.right, kRectHole.bottom);
    const Hrgn round = m_desktop.createRoundRectRgn(kRoundHole.left, kRoundHole.top, kRoundHole.right,
                                                    kRoundHole.bottom, kRoundHoleEllipse, kRoundHoleEllipse);
    SCENARIO_CHECK(m_checks, shape && hole && round);
    // Each cut must leave a region of more than one rectangle.
    SCENARIO_CHECK(m_checks,
                   m_desktop.combineRgn(shape, shape, hole, Native::RgnDiff) == Native::ComplexRegion);
    SCENARIO_CHECK(m_checks,
                   m_desktop.combineRgn(shape, shape, round, Native::RgnDiff) == Native::ComplexRegion);
    // m_own has no region yet, so reading it fails.
    SCENARIO_CHECK(m_checks, m_desktop.getWindowRgn(m_own, hole) == Native::RgnError);
    SCENARIO_CHECK(m_checks, m_desktop.setWindowRgn(m_own, shape, true) != 0);

    // The window owns the region now.
    SCENARIO_CHECK(m_checks, !m_desktop.deleteObject(shape));
    // shape belongs to the window, so it fails as a source as well as for deletion.
    SCENARIO_CHECK(m_checks, m_desktop.combineRgn(hole, shape, 0, Native::RgnCopy) == Native::RgnError);

    // An empty region used only as the destination that getWindowRgn copies into.
    const Hrgn copy = m_desktop.createRectRgn(0, 0, 0, 0);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowRgn(m_own, copy) == Native::ComplexRegion);
    SCENARIO_CHECK(m_checks, regionHasPixel(copy, 10, 10));
    // Holes exclude their right and bottom edges: (40, 40) and (119, 99) are cut out, while (120,
    // 100) at 187 is back inside the plug-in.
    SCENARIO_CHECK(m_checks, !regionHasPixel(copy, kRectHole.left, kRectHole.top));
    SCENARIO_CHECK(m_checks, !regionHasPixel(copy, kRectHole.right - 1, kRectHole.bottom - 1));
    SCENARIO_CHECK(m_checks, regionHasPixel(copy, kRectHole.right, kRectHole.bottom));
    // Centre of the round hole.
    SCENARIO_CHECK(m_checks, !regionHasPixel(copy, 220, 90));
    // The round hole's corners stay part of the plug-in.
    SCENARIO_CHECK(m_checks, regionHasPixel(copy, kRoundHole.left, kRoundHole.top));
    SCENARIO_CHECK(m_checks, regionHasPixel(copy, kRoundHole.right - 1, kRoundHole.bottom - 1));
    // x = 320 is one past the plug-in's width, outside the region.
    SCENARIO_CHECK(m_checks, !regionHasPixel(copy, kPluginRect.width(), 10));

    checkScreen();

    // A new region frees the previous one; removing the region leaves none.
    const Hrgn replacement = m_desktop.createRectRgn(0, 0, kPluginRect.width(), kPluginRect.height());
    // replacement is owned by the window from here on, so it is never deleted in this step.
    SCENARIO_CHECK(m_checks, m_desktop.setWindowRgn(m_own, replacement, true) != 0);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowRgn(m_own, copy) == Native::SimpleRegion);
    SCENARIO_CHECK(m_checks, m_desktop.setWindowRgn(m_own, 0, true) != 0);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowRgn(m_own, copy) == Native::RgnError);
    SCENARIO_CHECK(m_checks, !m_desktop.deleteObject(shape));

    // The regions that never went to the window are deleted here; a second delete of the same
    // handle and a delete of 0 must fail.
    SCENARIO_CHECK(m_checks, m_desktop.deleteObject(copy));
    SCENARIO_CHECK(m_checks, m_desktop.deleteObject(hole));
    SCENARIO_CHECK(m_checks, m_desktop.deleteObject(round));
    SCENARIO_CHECK(m_checks, !m_desktop.deleteObject(round));
    SCENARIO_CHECK(m_checks, !m_desktop.deleteObject(0));
}

// Compares ten round rectangles with the model, including an ellipse larger than its rectangle, a
// 1 x 1 ellipse, a zero ellipse width, swapped corners and odd sizes.
void DesktopScenario::compareRoundRects()
{
    m_checks.beginStep("round rectangles against the region model");
    struct Shape {
        int left, top, right, bottom, width, height;
    };
    const Shape shapes[] = {
        {0, 0, 100, 60, 20, 20},
        {10, 10, 110, 60, 16, 16},
        {0, 0, 101, 61, 21, 13},
        {kRoundHole.left, kRoundHole.top, kRoundHole.right, kRoundHole.bottom, kRoundHoleEllipse,
         kRoundHoleEllipse},
        {0, 0, 40, 20, 400, 400},
        {0, 0, 50, 50, 1, 1},
        {5, 5, 45, 30, 0, 10},
        {30, 20, 0, 0, 12, 12},
        {0, 0, 7, 7, 6, 6},
        {0, 0, 200, 100, 50, 30},
    };
    for (const Shape& s : shapes) {
        const RoundRectComparison result =
            compareRoundRect(s.left, s.top, s.right, s.bottom, s.width, s.height);
        const std::string call = "CreateRoundRectRgn(" + std::to_string(s.left) + ", " +
                                 std::to_string(s.top) + ", " + std::to_string(s.right) + ", " +
                                 std::to_string(s.bottom) + ", " + std::to_string(s.width) + ", " +
                                 std::to_string(s.height) + ")";
        // Empty and full-width rows must agree exactly; only arc rows may differ, by at most
        // kArcTolerance at either end.
        SCENARIO_CHECK(m_checks, result.fullRowsDiffer == 0);
        SCENARIO_CHECK(m_checks, result.arcDeviation <= kArcTolerance);
        // Arc differences within the tolerance are recorded as notes and do not fail the step.
        if (result.differingPixels > 0) {
            m_checks.note(call + ": " + std::to_string(result.differingPixels) +
                          " arc pixels differ from the model, at most " +
                          std::to_string(result.arcDeviation) + " per row end");
        }
    }
}

// Reads the browser's client area from its origin to 20 pixels past the plug-in and samples points
// in the plug-in, in both holes, at the round hole's corner and beside the plug-in.
void DesktopScenario::checkScreen()
{
    // Backends that cannot read the screen keep only the state checks made in cutRegions.
    if (!m_host.canReadScreen()) {
        m_checks.note("this backend draws nothing: regions checked as state only");
        return;
    }
    // Called before reading so the pixels read reflect the current window state.
    m_host.settle();
    NativePoint origin{0, 0};
    m_desktop.clientToScreen(m_browser, &origin);
    // The area is 360 x 290: kPluginRect's right and bottom (340, 270) plus 20 each.
    const NativeRect area{origin.x, origin.y, origin.x + kPluginRect.right + 20,
                          origin.y + kPluginRect.bottom + 20};
    std::vector<std::uint32_t> pixels;
    if (!SCENARIO_CHECK(m_checks, m_host.readScreen(area, &pixels)))
        return;
    // Maps plug-in coordinates to the row-major buffer; pixel(10, 10) is at area (30, 40), index
    // 40 * 360 + 30 = 14430, and pixel(-10, -10) lands on the page at (10, 20).
    const auto pixel = [&](int pluginX, int pluginY) {
        const int x = kPluginRect.left + pluginX;
        const int y = kPluginRect.top + pluginY;
        return pixels[static_cast<std::size_t>(y * area.width() + x)];
    };
    // Each check runs before && ok, so every sample is checked even after a failure.
    bool ok = SCENARIO_CHECK(m_checks, closeColours(pixel(10, 10), ScenarioHost::PluginColour));
    ok = SCENARIO_CHECK(m_checks, closeColours(pixel(kPluginRect.width() - 2, kPluginRect.height() - 2),
                                               ScenarioHost::PluginColour)) &&
         ok;
    ok = SCENARIO_CHECK(m_checks, closeColours(pixel(80, 70), ScenarioHost::PageColour)) && ok;
    ok = SCENARIO_CHECK(m_checks, closeColours(pixel(220, 90), ScenarioHost::PageColour)) && ok;
    ok = SCENARIO_CHECK(m_checks,
                        closeColours(pixel(kRoundHole.left, kRoundHole.top), ScenarioHost::PluginColour)) &&
         ok;
    ok = SCENARIO_CHECK(m_checks, closeColours(pixel(-10, -10), ScenarioHost::PageColour)) && ok;
    // A failed sample, or SCENARIO_ARTIFACTS being set, saves the area as a picture.
    if (!ok || std::getenv("SCENARIO_ARTIFACTS"))
        keepPicture(area, pixels);
}

// Hides and shows m_own and the browser, checking the WsVisible style bit against the effective
// visibility.
void DesktopScenario::toggleVisibility()
{
    m_checks.beginStep("visibility");
    // showWindow returns whether the window was visible before, so hiding a shown window gives
    // true and showing a hidden one at 286 gives false.
    SCENARIO_CHECK(m_checks, m_desktop.showWindow(m_own, Native::SwHide));
    SCENARIO_CHECK(m_checks, !m_desktop.isWindowVisible(m_own));
    SCENARIO_CHECK(m_checks, !(m_desktop.getWindowLong(m_own, Native::GwlStyle) & Native::WsVisible));
    SCENARIO_CHECK(m_checks, !m_desktop.showWindow(m_own, Native::SwShowNa));
    SCENARIO_CHECK(m_checks, m_desktop.isWindowVisible(m_own));

    // A hidden browser hides its children without changing their own style.
    SCENARIO_CHECK(m_checks, m_desktop.showWindow(m_browser, Native::SwHide));
    SCENARIO_CHECK(m_checks, !m_desktop.isWindowVisible(m_own));
    // The child keeps its WsVisible bit while the hidden browser makes it invisible.
    SCENARIO_CHECK(m_checks, m_desktop.getWindowLong(m_own, Native::GwlStyle) & Native::WsVisible);
    SCENARIO_CHECK(m_checks, !m_desktop.showWindow(m_browser, Native::SwShowNa));
    SCENARIO_CHECK(m_checks, m_desktop.isWindowVisible(m_own));
    SCENARIO_CHECK(m_checks, !m_desktop.showWindow(0, Native::SwShow));
}

// Detaches m_own into a top-level popup at the same screen rectangle and checks its place in
// top-level z-order against the browser.
void DesktopScenario::layOver()
{
    m_checks.beginStep("plug-in laid over the browser window");
    // Reparenting to 0 returns the browser and must swap the child style for the popup style.
    SCENARIO_CHECK(m_checks, m_desktop.setParent(m_own, 0) == m_browser);
    SCENARIO_CHECK(m_checks, m_desktop.getParent(m_own) == 0);
    const std::uint32_t style = m_desktop.getWindowLong(m_own, Native::GwlStyle);
    SCENARIO_CHECK(m_checks, (style & Native::WsPopup) && !(style & Native::WsChild));

    NativePoint origin{kPluginRect.left, kPluginRect.top};
    m_desktop.clientToScreen(m_browser, &origin);
    const NativeRect over{origin.x, origin.y, origin.x + kPluginRect.width(),
                          origin.y + kPluginRect.height()};
    SCENARIO_CHECK(m_checks,
                   m_desktop.setWindowPos(m_own, Native::HwndTopMost, over.left, over.top, over.width(),
                                          over.height(), Native::SwpNoActivate | Native::SwpShowWindow));
    NativeRect rect;
    SCENARIO_CHECK(m_checks, m_desktop.getWindowRect(m_own, &rect) && rect == over);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowLong(m_own, Native::GwlExStyle) & Native::WsExTopMost);
    // A lower index means earlier in enumeration; the checks expect that to be higher in z-order,
    // so topmost puts m_own ahead of the browser.
    SCENARIO_CHECK(m_checks, orderIndex(m_own) >= 0 && orderIndex(m_own) < orderIndex(m_browser));

    const unsigned keep = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    // Clearing topmost and inserting after the browser must put m_own right after it both in
    // enumeration (index + 1) and in GwHwndNext.
    SCENARIO_CHECK(m_checks, m_desktop.setWindowPos(m_own, Native::HwndNoTopMost, 0, 0, 0, 0, keep));
    SCENARIO_CHECK(m_checks, !(m_desktop.getWindowLong(m_own, Native::GwlExStyle) & Native::WsExTopMost));
    SCENARIO_CHECK(m_checks, m_desktop.setWindowPos(m_own, m_browser, 0, 0, 0, 0, keep));
    SCENARIO_CHECK(m_checks, orderIndex(m_own) == orderIndex(m_browser) + 1);
    SCENARIO_CHECK(m_checks, m_desktop.getWindow(m_browser, Native::GwHwndNext) == m_own);
    // Raising m_own again leaves it above the browser with its rectangle unchanged.
    SCENARIO_CHECK(m_checks, m_desktop.setWindowPos(m_own, Native::HwndTop, 0, 0, 0, 0, keep));
    SCENARIO_CHECK(m_checks, orderIndex(m_own) < orderIndex(m_browser));
    SCENARIO_CHECK(m_checks, m_desktop.getWindowRect(m_own, &rect) && rect == over);
}

// Sets and restores extended style bits on m_own through setWindowLong, which returns the previous
// value.
void DesktopScenario::changeStyles()
{
    m_checks.beginStep("styles");
    const std::uint32_t exStyle = m_desktop.getWindowLong(m_own, Native::GwlExStyle);
    SCENARIO_CHECK(m_checks, m_desktop.setWindowLong(m_own, Native::GwlExStyle,
                                                     exStyle | Native::WsExToolWindow) == exStyle);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowLong(m_own, Native::GwlExStyle) & Native::WsExToolWindow);
    // Built from the saved exStyle, so this write replaces the tool-window bit set at 333 with the
    // other bit.
    m_desktop.setWindowLong(m_own, Native::GwlExStyle, exStyle | Native::WsExNoRedirectionBitmap);
    SCENARIO_CHECK(m_checks,
                   m_desktop.getWindowLong(m_own, Native::GwlExStyle) & Native::WsExNoRedirectionBitmap);
    if (m_host.isWine())
        m_checks.note("WS_EX_NOREDIRECTIONBITMAP has no effect under Wine: checked as state only");
    // Restores the exact value read at the start; reading a null window yields 0 at 343.
    m_desktop.setWindowLong(m_own, Native::GwlExStyle, exStyle);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowLong(m_own, Native::GwlExStyle) == exStyle);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowLong(0, Native::GwlStyle) == 0);
}

// Checks the monitor of the browser, the failing cases, and what each defaulting flag gives for a
// window moved far off-screen.
void DesktopScenario::readMonitors()
{
    m_checks.beginStep("monitors");
    // The checks expect this to be the primary monitor, holding both the whole browser rectangle
    // and its work area.
    const Native::Hmonitor monitor = m_desktop.monitorFromWindow(m_browser, Native::MonitorDefaultToNearest);
    NativeMonitorInfo info;
    SCENARIO_CHECK(m_checks, monitor != 0 && m_desktop.getMonitorInfo(monitor, &info));
    SCENARIO_CHECK(m_checks, contains(info.rcMonitor, kBrowserRect));
    SCENARIO_CHECK(m_checks, contains(info.rcMonitor, info.rcWork) && info.rcWork.width() > 0);
    SCENARIO_CHECK(m_checks, info.flags & Native::MonitorInfoFPrimary);
    SCENARIO_CHECK(m_checks, !m_desktop.getMonitorInfo(0, &info));
    // No window touches no monitor; what the defaulting flags give for it differs between systems.
    SCENARIO_CHECK(m_checks, m_desktop.monitorFromWindow(0, Native::MonitorDefaultToNull) == 0);

    // Far off every monitor.
    NativeRect saved;
    m_desktop.getWindowRect(m_own, &saved);
    const unsigned keep = Native::SwpNoSize | Native::SwpNoZOrder | Native::SwpNoActivate;
    // SwpNoZOrder makes the insert-after handle 0 irrelevant; only the position moves, to (-20000,
    // -20000).
    m_desktop.setWindowPos(m_own, 0, -20000, -20000, 0, 0, keep);
    SCENARIO_CHECK(m_checks, m_desktop.monitorFromWindow(m_own, Native::MonitorDefaultToNull) == 0);
    // The checks expect both the primary and the nearest default to give the browser's monitor;
    // the saved position is restored afterwards.
    SCENARIO_CHECK(m_checks, m_desktop.monitorFromWindow(m_own, Native::MonitorDefaultToPrimary) == monitor);
    SCENARIO_CHECK(m_checks, m_desktop.monitorFromWindow(m_own, Native::MonitorDefaultToNearest) == monitor);
    m_desktop.setWindowPos(m_own, 0, saved.left, saved.top, 0, 0, keep);
}

// Makes the browser the foreground window, then switches to the other browser while this thread's
// input is attached to the browser's thread.
void DesktopScenario::takeForeground()
{
    m_checks.beginStep("foreground and thread input");
    SCENARIO_CHECK(m_checks, m_desktop.setForegroundWindow(m_browser));
    SCENARIO_CHECK(m_checks, m_desktop.getForegroundWindow() == m_browser);
    const std::uint32_t browserThread = m_desktop.getWindowThreadProcessId(m_browser, nullptr);
    const std::uint32_t ownThread = m_desktop.getCurrentThreadId();
    // The two threads differ, as findBrowser checked; the attachment is undone at 380 after the
    // switch.
    SCENARIO_CHECK(m_checks, m_desktop.attachThreadInput(ownThread, browserThread, true));
    SCENARIO_CHECK(m_checks, m_desktop.setForegroundWindow(m_otherBrowser));
    SCENARIO_CHECK(m_checks, m_desktop.getForegroundWindow() == m_otherBrowser);
    SCENARIO_CHECK(m_checks, m_desktop.attachThreadInput(ownThread, browserThread, false));
    SCENARIO_CHECK(m_checks, !m_desktop.setForegroundWindow(0));
    if (m_host.isWine())
        m_checks.note("no foreground lock under Wine: attaching thread input checked by its result only");
}

// Looks up the window of class Shell_TrayWnd; it is required only when the host reports a shell
// taskbar and is inspected only when found.
void DesktopScenario::lookUpTaskbar()
{
    m_checks.beginStep("taskbar");
    const Hwnd tray = m_desktop.findWindow(L"Shell_TrayWnd", nullptr);
    if (m_host.hasShellTaskbar())
        SCENARIO_CHECK(m_checks, tray != 0);
    if (tray) {
        SCENARIO_CHECK(m_checks,
                       m_desktop.getClassName(tray, Native::MaxRenderClassNameLength) == L"Shell_TrayWnd");
        SCENARIO_CHECK(m_checks, m_desktop.getParent(tray) == 0);
    }
    if (m_host.isWine()) {
        m_checks.note(std::string("Wine's desktop has ") + (tray ? "a" : "no") + " Shell_TrayWnd" +
                      (tray && !m_desktop.isWindowVisible(tray) ? ", hidden" : "") +
                      ": checked as state only");
    }
}

// Re-embeds m_own with a destroy handler that detaches and hides it, then destroys both browsers
// and checks which windows survive.
void DesktopScenario::loseBrowser()
{
    m_checks.beginStep("browser window going away");
    // layOver left m_own top-level, so the previous parent is 0.
    SCENARIO_CHECK(m_checks, m_desktop.setParent(m_own, m_browser) == 0);
    placeEmbedded();
    int detached = 0;
    // The handler reparents m_own to the desktop and hides it; detached counts its runs and lives
    // on this stack frame.
    m_desktop.setOwnWindowDestroyHandler(m_own, [this, &detached](Hwnd hwnd) {
        ++detached;
        m_desktop.setParent(hwnd, 0);
        m_desktop.showWindow(hwnd, Native::SwHide);
    });
    // Without detaching, a plug-in goes down with its browser.
    const Hwnd doomed = m_host.createOwnWindow(NativeRect{0, 0, 100, 100});
    int doomedCalls = 0;
    // doomed stays a child of m_otherBrowser and its handler only counts, so it is expected to go
    // down with that browser at 432.
    m_desktop.setParent(doomed, m_otherBrowser);
    m_desktop.setOwnWindowDestroyHandler(doomed, [&doomedCalls](Hwnd) { ++doomedCalls; });

    // Destroying the browser must take its page along, run m_own's handler exactly once and leave
    // m_own as a hidden top-level popup.
    m_host.destroyBrowser(m_browser);
    SCENARIO_CHECK(m_checks, !m_desktop.isWindow(m_browser));
    SCENARIO_CHECK(m_checks, !m_desktop.isWindow(m_page));
    SCENARIO_CHECK(m_checks, detached == 1);
    SCENARIO_CHECK(m_checks, m_desktop.isWindow(m_own));
    SCENARIO_CHECK(m_checks, m_desktop.getParent(m_own) == 0);
    SCENARIO_CHECK(m_checks, !m_desktop.isWindowVisible(m_own));
    SCENARIO_CHECK(m_checks, m_desktop.getWindowLong(m_own, Native::GwlStyle) & Native::WsPopup);
    SCENARIO_CHECK(m_checks, m_desktop.findWindow(nullptr, m_title.c_str()) == 0);
    SCENARIO_CHECK(m_checks, m_desktop.getWindowText(m_browser, Native::MaxWindowTextLength).empty());

    m_host.destroyBrowser(m_otherBrowser);
    SCENARIO_CHECK(m_checks, doomedCalls == 1);
    SCENARIO_CHECK(m_checks, !m_desktop.isWindow(doomed));

    // The handler is cleared before m_own is destroyed, so the detach-and-hide path is not part of
    // this last destruction.
    m_desktop.setOwnWindowDestroyHandler(m_own, nullptr);
    m_host.destroyOwnWindow(m_own);
    SCENARIO_CHECK(m_checks, !m_desktop.isWindow(m_own));
}

// Intersects a 1 x 1 region at (x, y) with region; any non-empty result means the pixel is inside.
bool DesktopScenario::regionHasPixel(Hrgn region, int x, int y)
{
    const Hrgn probe = m_desktop.createRectRgn(x, y, x + 1, y + 1);
    const int kind = m_desktop.combineRgn(probe, probe, region, Native::RgnAnd);
    m_desktop.deleteObject(probe);
    // An error result counts as not inside.
    return kind != Native::NullRegion && kind != Native::RgnError;
}

// Both shapes are scanned over the rectangle plus one row and one column before it, and up to and
// including the right and bottom coordinates.
DesktopScenario::RoundRectComparison DesktopScenario::compareRoundRect(int left, int top, int right,
                                                                       int bottom, int width, int height)
{
    const NativeRegion model = NativeRegion::roundRect(left, top, right, bottom, width, height);
    const NativeRect bounds = model.bounds();
    const Hrgn region = m_desktop.createRoundRectRgn(left, top, right, bottom, width, height);
    RoundRectComparison result;
    // min and max let swapped corners, such as (30, 20, 0, 0), scan the same area.
    for (int y = std::min(top, bottom) - 1; y <= std::max(top, bottom); ++y) {
        int modelFirst = 0, modelEnd = 0, gdiFirst = 0, gdiEnd = 0;
        for (int x = std::min(left, right) - 1; x <= std::max(left, right); ++x) {
            const bool inModel = model.contains(x, y);
            const bool inGdi = regionHasPixel(region, x, y);
            result.differingPixels += inModel != inGdi ? 1 : 0;
            // first == end holds only while the row has no inside pixel yet (both start at 0);
            // afterwards end is one past the last inside pixel, so gaps inside a row are ignored.
            if (inModel && modelFirst == modelEnd)
                modelFirst = x;
            modelEnd = inModel ? x + 1 : modelEnd;
            if (inGdi && gdiFirst == gdiEnd)
                gdiFirst = x;
            gdiEnd = inGdi ? x + 1 : gdiEnd;
        }
        // A row is full when the model spans its own bounds from left to right.
        const bool fullRow = modelFirst == bounds.left && modelEnd == bounds.right;
        const bool sameRow = modelFirst == gdiFirst && modelEnd == gdiEnd;
        // Full rows and rows empty in either shape must match exactly; any mismatch counts once in
        // fullRowsDiffer.
        if (fullRow || modelFirst == modelEnd || gdiFirst == gdiEnd) {
            result.fullRowsDiffer += sameRow ? 0 : 1;
            continue;
        }
        // For arc rows, the larger end distance is kept: a model row 5..95 against a backend row
        // 6..95 gives 1.
        result.arcDeviation =
            std::max({result.arcDeviation, std::abs(modelFirst - gdiFirst), std::abs(modelEnd - gdiEnd)});
    }
    m_desktop.deleteObject(region);
    return result;
}

// Top-level windows in enumeration order, collected in full because the callback always returns
// true.
std::vector<Native::Hwnd> DesktopScenario::topLevelOrder()
{
    std::vector<Hwnd> order;
    m_desktop.enumWindows([&order](Hwnd hwnd) {
        order.push_back(hwnd);
        return true;
    });
    return order;
}

// Returns -1 when hwnd is not enumerated; each call enumerates anew, so two indices come from
// separate snapshots.
int DesktopScenario::orderIndex(Hwnd hwnd)
{
    const std::vector<Hwnd> order = topLevelOrder();
    const auto it = std::find(order.begin(), order.end(), hwnd);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

// Puts m_own at kPluginRect in its parent's client coordinates, above its siblings, shown and
// without activation; used after each reparenting into the browser.
void DesktopScenario::placeEmbedded()
{
    SCENARIO_CHECK(m_checks, m_desktop.setWindowPos(m_own, Native::HwndTop, kPluginRect.left, kPluginRect.top,
                                                    kPluginRect.width(), kPluginRect.height(),
                                                    Native::SwpShowWindow | Native::SwpNoActivate));
}

// Writes the area as an uncompressed 24-bit BMP into SCENARIO_ARTIFACTS, or the current folder,
// named after the host.
void DesktopScenario::keepPicture(const NativeRect& area, const std::vector<std::uint32_t>& pixels)
{
    const char* folder = std::getenv("SCENARIO_ARTIFACTS");
    const std::string path =
        std::string(folder ? folder : ".") + "/desktop-scenario-" + m_host.name() + ".bmp";
    const int width = area.width();
    const int height = area.height();
    // Rows are padded to a multiple of 4 bytes: width 360 gives 1080 bytes, width 361 gives 1083
    // rounded up to 1084.
    const int rowBytes = (width * 3 + 3) & ~3;
    const std::uint32_t imageBytes = static_cast<std::uint32_t>(rowBytes * height);
    // A 14-byte file header and a 40-byte info header; fields not written, such as compression and
    // resolution, stay zero.
    std::string header(54, '\0');
    const auto put = [&header](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // Offsets 2 and 10 hold the file size and the pixel-data offset, 14 the info-header size, 18
    // and 22 width and height, 26 one plane, 28 24 bits per pixel and 34 the image size, all
    // little-endian.
    header[0] = 'B';
    header[1] = 'M';
    put(2, 54 + imageBytes, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, imageBytes, 4);
    std::ofstream out(path, std::ios::binary);
    out << header;
    std::string row(static_cast<std::size_t>(rowBytes), '\0');
    // A positive height stores rows bottom-up, so the last buffer row is written first.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t colour = pixels[static_cast<std::size_t>(y * width + x)];
            // The lowest byte goes first, into the slot BMP reads as blue, then bits 8 and 16.
            row[static_cast<std::size_t>(x * 3)] = static_cast<char>(colour & 0xff);
            row[static_cast<std::size_t>(x * 3 + 1)] = static_cast<char>((colour >> 8) & 0xff);
            row[static_cast<std::size_t>(x * 3 + 2)] = static_cast<char>((colour >> 16) & 0xff);
        }
        out << row;
    }
    m_checks.note("screen picture kept in " + path);
}
