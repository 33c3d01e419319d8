#pragma once

#include "mediaprocess/FisheyeDewarper.h"
#include "mediaprocess/GstHandle.h"

#include <mutex>

namespace MediaProcess
{

// A fisheye cell's dewarping between the converter and the window: BGRx pictures at the stream's size
// in, the cell's views at the cell's size out.
// Threads: setSettings() and setOutputSize() on the main loop, apply() on the video's streaming
// thread; m_mutex guards every member but m_dewarper, which only apply() uses.
class FisheyeStage
{
public:
    void setSettings(const FisheyeSettings& settings);
    FisheyeSettings settings() const;
    bool dewarps() const;
    void setOutputSize(int width, int height);
    // The dewarped picture of a BGRx sample; null when the cell is not dewarped or the sample is
    // something else (it is then shown as it is).
    SampleHandle apply(GstSample* sample);
    // The caps apply() gives a BGRx picture of these caps; null for other caps.
    CapsHandle outputCaps(GstCaps* input) const;

private:
    // The views' size for a picture of width x height, with m_mutex held.
    void outputSizeLocked(int width, int height, int* outputWidth, int* outputHeight) const;

    mutable std::mutex m_mutex;
    FisheyeSettings m_settings;
    int m_outputWidth = 0;
    int m_outputHeight = 0;
    FisheyeDewarper m_dewarper;
};

} // namespace MediaProcess
