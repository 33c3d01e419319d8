#pragma once

#include "mediaprocess/GstHandle.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace MediaProcess
{

// The coded pictures since the last key frame, with their caps: what a page-mode cell, which decodes
// nothing itself, decodes on demand for a snapshot.
//
// Threads: setCaps(), put() and clear() on the streaming thread of the parsed video; group() on any.
// m_mutex guards all.
class KeptGop
{
public:
    // A group that grows past this keeps its first pictures only: a snapshot then shows the last of
    // those rather than none.
    static constexpr std::size_t kMaxKeptGopBytes = std::size_t(16) * 1024 * 1024;

    struct Group {
        CapsHandle caps;
        std::vector<GstHandle<GstBuffer>> buffers;
        bool empty() const { return !caps || buffers.empty(); }
    };

    void setCaps(GstCaps* caps);
    // A key frame starts a new group; a delta frame before the first key frame is of no use.
    void put(GstBuffer* buffer);
    // After a flush the next pictures may not follow the kept ones.
    void clear();
    // A copy holding references of its own.
    Group group() const;
    std::size_t bytes() const;

private:
    mutable std::mutex m_mutex;
    CapsHandle m_caps;
    std::vector<GstHandle<GstBuffer>> m_buffers;
    std::size_t m_bytes = 0;
    bool m_full = false;
};

} // namespace MediaProcess
