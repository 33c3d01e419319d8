#pragma once

#include "video/MediaFrame.h"

#include <array>
#include <cstddef>

// The drop rule of page media, per cell and track, for whoever bounds the frames on their way. A
// video frame over the bound is dropped and its cell's video then waits for the next key frame,
// which goes with the discontinuity flag; audio over the bound is dropped frame by frame and the
// next audio frame that goes carries the flag. Configurations, ends, layouts and overlays are never
// dropped; an end starts its cell afresh. Not thread-safe: its owner locks.
class KeyFrameGate
{
public:
    enum class Verdict {
        Drop,
        Pass,
        // Pass with the discontinuity flag: frames of its track were dropped before it.
        PassAfterGap
    };

    // overBound: the frame does not fit under the caller's bound now.
    Verdict admit(const MediaFrame::Header& header, bool overBound);
    // Admits the frame and, when it passes after a gap, sets its discontinuity flag. False: dropped.
    bool admit(MediaFrame::Frame& frame, bool overBound);

private:
    enum Track { Video = 0, Audio = 1, TrackCount = 2 };
    struct TrackState {
        // Frames were dropped since the last one that went; video waits for a key frame.
        bool dropped = false;
    };

    Verdict admitMedia(const MediaFrame::Header& header, Track track, bool overBound);
    void resetCell(int cell);
    TrackState& state(int cell, Track track) { return m_tracks[std::size_t(cell) * TrackCount + track]; }

    // Every cell a header can name.
    std::array<TrackState, std::size_t(MediaFrame::kLayoutCell + 1) * TrackCount> m_tracks{};
};
