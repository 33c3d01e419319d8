#pragma once

#include "native/NativeDesktop.h"

#include <optional>

// Tells a browser window being dragged from one that has come to rest. The periodic check hands it
// the browser window's top-left; it names the one check on which a move has settled, so that an
// embedded plug-in window is placed once after the move and not on every step of it.
class BrowserMotion
{
public:
    // Unchanged checks counted before a moved browser counts as settled (the sixth settles).
    static constexpr int kSettleTicks = 5;

    enum class Step { AtRest, Moving, Settled };

    Step observe(const NativePoint& topLeft);
    bool isMoving() const { return m_stillTicks.has_value(); }

private:
    // Starts at the origin: the first check sees a browser anywhere else as having moved.
    NativePoint m_lastTopLeft;
    // Unchanged checks since the last move; none while the browser is at rest.
    std::optional<int> m_stillTicks;
};
