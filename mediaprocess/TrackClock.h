#pragma once

#include <algorithm>
#include <cstdint>

namespace MediaProcess
{

// The times a track's packets go out with: one the stream left without (-1) follows the one before.
class TrackClock
{
public:
    std::int64_t next(std::int64_t timestampUs, std::int64_t durationUs)
    {
        // A packet after one without a duration still moves on, so no two packets share a time.
        if (timestampUs < 0 && m_lastUs >= 0)
            timestampUs = m_lastUs + std::max<std::int64_t>(m_lastDurationUs, 1);
        m_lastUs = timestampUs;
        m_lastDurationUs = durationUs;
        return timestampUs;
    }

private:
    std::int64_t m_lastUs = -1;
    std::int64_t m_lastDurationUs = -1;
};

} // namespace MediaProcess
