/*
 * Holds the most recent decoded picture and its caps, and pairs them into a sample on request.
 * Every access takes m_mutex, so the streaming thread can replace them while another thread reads.
 */
#include "mediaprocess/LastPicture.h"

namespace MediaProcess
{

void LastPicture::setCaps(GstCaps* caps)
{
    int width = 0;
    int height = 0;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    // A caps structure without a width or height field leaves that size at 0, which size() then
    // reports.
    gst_structure_get_int(structure, "width", &width);
    gst_structure_get_int(structure, "height", &height);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_caps.reset(gst_caps_ref(caps));
    m_width = width;
    m_height = height;
}

void LastPicture::put(GstBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffer.reset(gst_buffer_ref(buffer));
}

SampleHandle LastPicture::sample() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_buffer || !m_caps)
        return SampleHandle();
    return SampleHandle(gst_sample_new(m_buffer.get(), m_caps.get(), nullptr, nullptr));
}

void LastPicture::size(int* width, int* height) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *width = m_width;
    *height = m_height;
}

} // namespace MediaProcess
