#pragma once

#include <QTimer>

#include <functional>

namespace OpenVideo
{

// Paces one cell's overlay descriptions while the mouse drags a shape: each move changes the
// description, and with pictures in it one can weigh megabytes, so a drag sends at most one per
// interval; the last one held back always follows. Lives on the main thread with its grid.
class OverlayThrottle
{
public:
    // About a frame of video: the shape still follows the hand smoothly.
    static constexpr int kMinOverlayIntervalMs = 40;

    using Send = std::function<void()>;

    explicit OverlayThrottle(Send send, int intervalMs = kMinOverlayIntervalMs);
    OverlayThrottle(const OverlayThrottle&) = delete;
    OverlayThrottle& operator=(const OverlayThrottle&) = delete;

    // During a drag: sends now when none went in the last interval, else once the interval is over.
    void sendPaced();
    // Outside a drag: sends now, and the next drag's first change goes at once too; one held back
    // is no longer needed.
    void sendNow();

private:
    void intervalOver();

    Send m_send;
    QTimer m_interval;
    bool m_held = false;
};

} // namespace OpenVideo
