#include "video/KeyFrameGate.h"

#include <utility>

KeyFrameGate::Verdict KeyFrameGate::admit(const MediaFrame::Header& header, bool overBound)
{
    switch (header.kind) {
    case VC_MEDIA_VIDEO:
        return admitMedia(header, Video, overBound);
    case VC_MEDIA_AUDIO:
        return admitMedia(header, Audio, overBound);
    case VC_MEDIA_END:
        // The cell's tracks are over; a new one starts with its config and a key frame.
        resetCell(header.cell);
        return Verdict::Pass;
    case VC_MEDIA_CONFIG:
    case VC_MEDIA_LAYOUT:
    case VC_MEDIA_OVERLAY:
        break;
    }
    return Verdict::Pass;
}

bool KeyFrameGate::admit(MediaFrame::Frame& frame, bool overBound)
{
    const Verdict verdict = admit(frame.header, overBound);
    if (verdict == Verdict::PassAfterGap)
        MediaFrame::setDiscontinuity(frame);
    return verdict != Verdict::Drop;
}

KeyFrameGate::Verdict KeyFrameGate::admitMedia(const MediaFrame::Header& header, Track track, bool overBound)
{
    TrackState& current = state(header.cell, track);
    // Only video has frames a decoder cannot start at; a decode-only frame is one of them too.
    const bool waitsForKey = track == Video && current.dropped && !header.keyFrame();
    if (overBound || waitsForKey) {
        current.dropped = true;
        return Verdict::Drop;
    }
    return std::exchange(current.dropped, false) ? Verdict::PassAfterGap : Verdict::Pass;
}

void KeyFrameGate::resetCell(int cell)
{
    state(cell, Video) = TrackState();
    state(cell, Audio) = TrackState();
}
