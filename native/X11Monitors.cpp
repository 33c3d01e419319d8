/*
 * Builds a monitor list from RandR monitors, or from the whole screen when RandR is missing or
 * reports nothing, and makes sure one monitor is primary. The list is fetched afresh on each call.
 * fromRect maps a rectangle to a 1-based index into it, by largest overlap and then by the flags'
 * fallback. info clips the chosen monitor to the current desktop's _NET_WORKAREA.
 */
#include "native/X11Monitors.h"

#include "native/X11Connection.h"
#include "native/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <limits>

namespace
{

NativeRect intersected(const NativeRect& a, const NativeRect& b)
{
    NativeRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    // Disjoint or merely touching rectangles give an empty rect whose area is 0; e.g. {0,0,10,10}
    // and {10,0,20,10} give right == left == 10.
    if (r.right <= r.left || r.bottom <= r.top) {
        return NativeRect{};
    }
    return r;
}

long long area(const NativeRect& r)
{
    return static_cast<long long>(r.width()) * r.height();
}

long long distanceSquared(const NativeRect& a, const NativeRect& b)
{
    // Gap along each axis, 0 where the ranges overlap; e.g. a = {0,0,10,10}, b = {13,14,20,20}
    // gives dx = 3, dy = 4, so 9 + 16 = 25.
    const long long dx = std::max({0, b.left - a.right, a.left - b.right});
    const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
    return dx * dx + dy * dy;
}

} // namespace

X11Monitors::X11Monitors(X11Connection& connection)
    : m_connection(connection)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    Display* display = connection.display();
    // Monitor listing needs RandR 1.5 or later; any failed query leaves m_hasRandr false, and
    // monitors() falls back to the screen size.
    m_hasRandr = XRRQueryExtension(display, &eventBase, &errorBase) &&
                 XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

std::vector<X11Monitors::Monitor> X11Monitors::monitors()
{
    Display* display = m_connection.display();
    std::vector<Monitor> result;
    if (m_hasRandr) {
        int count = 0;
        // True asks only for active monitors.
        XRRMonitorInfo* infos = XRRGetMonitors(display, m_connection.root(), True, &count);
        for (int i = 0; i < count; ++i) {
            result.push_back(Monitor{
                NativeRect{infos[i].x, infos[i].y, infos[i].x + infos[i].width, infos[i].y + infos[i].height},
                infos[i].primary != 0});
        }
        if (infos) {
            XRRFreeMonitors(infos);
        }
    }
    if (result.empty()) {
        const int screen = m_connection.screen();
        result.push_back(
            Monitor{NativeRect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, true});
    }
    // RandR may mark no monitor primary; the first then stands in, so fromRect can always compute
    // a primary handle.
    if (std::none_of(result.begin(), result.end(), [](const Monitor& m) { return m.primary; })) {
        result.front().primary = true;
    }
    return result;
}

NativeRect X11Monitors::workArea()
{
    const X11Atoms& atoms = m_connection.atoms();
    X11ErrorTrap trap(m_connection);
    const long desktop =
        m_connection.properties().cardinal(m_connection.root(), atoms.netCurrentDesktop).value_or(0);
    const std::vector<unsigned long> values =
        m_connection.properties().cardinalList(m_connection.root(), atoms.netWorkarea);
    // An X error in either read, a negative desktop, or fewer than four values for that desktop
    // gives an empty rect; e.g. desktop 2 needs at least 12 values.
    if (!trap.ok() || desktop < 0 || values.size() < static_cast<std::size_t>(desktop) * 4 + 4) {
        return NativeRect{};
    }
    const auto value = [&](int index) {
        return static_cast<int>(static_cast<long>(values[desktop * 4 + index]));
    };
    return NativeRect{value(0), value(1), value(0) + value(2), value(1) + value(3)};
}

X11Monitors::Hmonitor X11Monitors::fromRect(const NativeRect* rect, unsigned flags)
{
    const std::vector<Monitor> all = monitors();
    const auto primary = std::find_if(all.begin(), all.end(), [](const Monitor& m) { return m.primary; });
    // Index of the primary plus one; monitors() has made sure one is primary.
    const Hmonitor primaryHandle = static_cast<Hmonitor>(primary - all.begin()) + 1;
    if (!rect) {
        return flags == Native::MonitorDefaultToNull ? 0 : primaryHandle;
    }
    // best starts past the end to mean no overlap yet; only a strictly larger overlap wins, so on
    // a tie the earlier monitor stays.
    std::size_t best = all.size();
    long long bestArea = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const long long overlap = area(intersected(*rect, all[i].rect));
        if (overlap > bestArea) {
            bestArea = overlap;
            best = i;
        }
    }
    if (best < all.size()) {
        return best + 1;
    }
    if (flags == Native::MonitorDefaultToNull) {
        return 0;
    }
    if (flags == Native::MonitorDefaultToPrimary) {
        return primaryHandle;
    }
    // No overlap and neither the null nor the primary flag: take the monitor with the smallest
    // gap, and the first one on a tie.
    long long nearest = std::numeric_limits<long long>::max();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const long long distance = distanceSquared(*rect, all[i].rect);
        if (distance < nearest) {
            nearest = distance;
            best = i;
        }
    }
    return best + 1;
}

bool X11Monitors::info(Hmonitor monitor, NativeMonitorInfo* info)
{
    const std::vector<Monitor> all = monitors();
    if (monitor == 0 || monitor > all.size()) {
        return false;
    }
    const Monitor& chosen = all[monitor - 1];
    info->rcMonitor = chosen.rect;
    const NativeRect work = intersected(chosen.rect, workArea());
    // Without a usable work area (an empty rect, or one outside this monitor) the whole monitor
    // counts as work area.
    info->rcWork = area(work) > 0 ? work : chosen.rect;
    info->flags = chosen.primary ? Native::MonitorInfoFPrimary : 0;
    return true;
}
