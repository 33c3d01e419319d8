#pragma once

#include "mediaprocess/GstHandle.h"

namespace MediaProcess
{

class FisheyeStage;

// A fisheye cell's views for the page: BGRx pictures leaving a pad are replaced by the stage's
// views at the cell's size, and the caps downstream follow that size. The stage outlives the pad's
// pipeline. Everything here runs on the pad's streaming thread.
class PageDewarp
{
public:
    // False when the pad takes no probe.
    static bool attach(GstPad* pad, FisheyeStage* stage);

private:
    explicit PageDewarp(FisheyeStage* stage);
    GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info);
    GstPadProbeReturn onCaps(GstPadProbeInfo* info);
    GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info);

    FisheyeStage* const m_stage;
    CapsHandle m_input;
    // What the pad's peer was told last.
    CapsHandle m_sent;
};

} // namespace MediaProcess
