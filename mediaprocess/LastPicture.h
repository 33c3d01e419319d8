#pragma once

#include "mediaprocess/GstHandle.h"

#include <mutex>

namespace MediaProcess
{

// The last decoded picture at its native size, for snapshots: kept by a probe after the decoder.
// Threads: put() and setCaps() on the streaming thread, sample() on any; m_mutex guards all.
class LastPicture
{
public:
    void setCaps(GstCaps* caps);
    void put(GstBuffer* buffer);
    // The picture with its caps, empty before the first.
    SampleHandle sample() const;
    // Native size of the decoded pictures, 0 before their caps.
    void size(int* width, int* height) const;

private:
    mutable std::mutex m_mutex;
    CapsHandle m_caps;
    GstHandle<GstBuffer> m_buffer;
    int m_width = 0;
    int m_height = 0;
};

} // namespace MediaProcess
