#pragma once

#include "native/NativeDesktop.h"

#include <vector>

class X11Connection;

// The monitors (RandR 1.5, else the whole screen as one) and the window manager's work area. Handles
// are 1-based positions in the monitor list as the server reports it at the time of the call.
class X11Monitors
{
public:
    using Hmonitor = Native::Hmonitor;

    explicit X11Monitors(X11Connection& connection);

    // The monitor a window with this rectangle is on, as MonitorFromWindow answers (rect null: no window).
    Hmonitor fromRect(const NativeRect* rect, unsigned flags);
    bool info(Hmonitor monitor, NativeMonitorInfo* info);

private:
    struct Monitor {
        NativeRect rect;
        bool primary = false;
    };

    std::vector<Monitor> monitors();
    NativeRect workArea();

    X11Connection& m_connection;
    bool m_hasRandr = false;
};
