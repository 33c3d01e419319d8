/*
 * Tracks successive top-left positions: a change restarts an unchanged-check count, and the check
 * after kSettleTicks unchanged ones reports Settled once, then AtRest until the next move.
 */
#include "windows/BrowserMotion.h"

BrowserMotion::Step BrowserMotion::observe(const NativePoint& topLeft)
{
    if (topLeft != m_lastTopLeft) {
        m_lastTopLeft = topLeft;
        m_stillTicks = 0;
        return Step::Moving;
    }
    if (!m_stillTicks) {
        return Step::AtRest;
    }
    if (*m_stillTicks != kSettleTicks) {
        ++*m_stillTicks;
        return Step::Moving;
    }
    m_stillTicks.reset();
    return Step::Settled;
}
