/*
 * Keeps the coded pictures of the current group, from its key frame on, together with the caps
 * they were coded under, so that a snapshot can decode them later. put() restarts the group at
 * each key frame and stops adding once the byte bound is reached. setCaps() with different caps,
 * and clear(), drop the group. group() returns a copy that holds its own references, and m_mutex
 * guards every member.
 */
#include "mediaprocess/KeptGop.h"

namespace MediaProcess
{

void KeptGop::setCaps(GstCaps* caps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Setting equal caps again keeps the group, so only a real change of caps discards pictures.
    if (m_caps && gst_caps_is_equal(m_caps.get(), caps))
        return;
    // Pictures of other caps cannot be decoded with the new ones.
    m_caps.reset(gst_caps_ref(caps));
    m_buffers.clear();
    m_bytes = 0;
    m_full = false;
}

void KeptGop::put(GstBuffer* buffer)
{
    const std::size_t size = gst_buffer_get_size(buffer);
    const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (key) {
        m_buffers.clear();
        m_bytes = 0;
        m_full = false;
    } else if (m_buffers.empty() || m_full) {
        return;
    }
    // With 15 MiB kept, a 2 MiB delta is refused and sets m_full. A key frame over 16 MiB on its
    // own leaves the group empty and full.
    if (m_bytes + size > kMaxKeptGopBytes) {
        m_full = true;
        return;
    }
    m_buffers.emplace_back(gst_buffer_ref(buffer));
    m_bytes += size;
}

void KeptGop::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffers.clear();
    m_bytes = 0;
    m_full = false;
}

KeptGop::Group KeptGop::group() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Group group;
    if (m_caps)
        group.caps.reset(gst_caps_ref(m_caps.get()));
    group.buffers.reserve(m_buffers.size());
    for (const GstHandle<GstBuffer>& buffer : m_buffers)
        group.buffers.emplace_back(gst_buffer_ref(buffer.get()));
    return group;
}

std::size_t KeptGop::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

} // namespace MediaProcess
