/*
 * During a drag, sends at most one overlay description per timer interval, holding back the latest
 * change and sending it when the interval ends.
 */
#include "videolib/OverlayThrottle.h"

#include <utility>

namespace OpenVideo
{

OverlayThrottle::OverlayThrottle(Send send, int intervalMs)
    : m_send(std::move(send))
{
    m_interval.setSingleShot(true);
    m_interval.setInterval(intervalMs);
    QObject::connect(&m_interval, &QTimer::timeout, [this] { intervalOver(); });
}

void OverlayThrottle::sendPaced()
{
    if (m_interval.isActive()) {
        m_held = true;
        return;
    }
    m_send();
    m_interval.start();
}

void OverlayThrottle::sendNow()
{
    m_held = false;
    m_interval.stop();
    m_send();
}

// Restarting the timer after a held send keeps the pacing going; with nothing held the timer stays
// idle, so the next change goes at once.
void OverlayThrottle::intervalOver()
{
    if (!m_held)
        return;
    m_held = false;
    m_send();
    m_interval.start();
}

} // namespace OpenVideo
