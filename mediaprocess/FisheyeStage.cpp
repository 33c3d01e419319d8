/*
 * Turns BGRx video samples into dewarped samples, using settings and an output size that another
 * thread may change at any time. The setters store under m_mutex. outputCaps() and apply() copy
 * what they need under the same lock and then work unlocked, and both size through
 * outputSizeLocked(), so the caps and the buffers agree. apply() maps the incoming picture for
 * reading and a fresh buffer for writing, and hands both planes to m_dewarper. It wraps the result
 * in a new sample that keeps the source's timing, and each failure path releases what it holds and
 * returns an empty handle.
 */
#include "mediaprocess/FisheyeStage.h"

#include <gst/video/video.h>

namespace MediaProcess
{

void FisheyeStage::setSettings(const FisheyeSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
}

FisheyeSettings FisheyeStage::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

bool FisheyeStage::dewarps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.dewarps();
}

void FisheyeStage::setOutputSize(int width, int height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputWidth = width;
    m_outputHeight = height;
}

// Each axis falls back on its own: a stored 640x0 with a 1920x1080 picture gives 640x1080, and the
// default 0x0 gives 1920x1080.
void FisheyeStage::outputSizeLocked(int width, int height, int* outputWidth, int* outputHeight) const
{
    // Without a size of the cell's own, the views take the stream's.
    *outputWidth = m_outputWidth > 0 ? m_outputWidth : width;
    *outputHeight = m_outputHeight > 0 ? m_outputHeight : height;
}

// Sizes the caps the same way apply() sizes its buffers, but does not look at dewarps(), so it
// gives caps for any BGRx input.
CapsHandle FisheyeStage::outputCaps(GstCaps* input) const
{
    GstVideoInfo info;
    if (!input || !gst_video_info_from_caps(&info, input) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx)
        return CapsHandle();
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        outputSizeLocked(info.width, info.height, &width, &height);
    }
    GstVideoInfo outputInfo;
    gst_video_info_set_format(&outputInfo, GST_VIDEO_FORMAT_BGRx, guint(width), guint(height));
    return CapsHandle(gst_video_info_to_caps(&outputInfo));
}

SampleHandle FisheyeStage::apply(GstSample* sample)
{
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx)
        return SampleHandle();
    FisheyeSettings settings;
    int width = 0;
    int height = 0;
    {
        // The remap runs unlocked: a table rebuilt for a new view must not hold up the main loop.
        std::lock_guard<std::mutex> lock(m_mutex);
        settings = m_settings;
        outputSizeLocked(info.width, info.height, &width, &height);
    }
    // A cell that is not dewarped gets the empty handle, and its sample goes on unchanged.
    if (!settings.dewarps())
        return SampleHandle();
    GstVideoInfo outputInfo;
    gst_video_info_set_format(&outputInfo, GST_VIDEO_FORMAT_BGRx, guint(width), guint(height));
    // outputInfo.size covers every row at the stride gst_video_info_set_format chose for this
    // width and height, so the write mapping below fits it.
    GstBuffer* output = gst_buffer_new_allocate(nullptr, outputInfo.size, nullptr);
    GstVideoFrame in;
    GstVideoFrame out;
    if (!gst_video_frame_map(&in, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        gst_buffer_unref(output);
        return SampleHandle();
    }
    if (!gst_video_frame_map(&out, &outputInfo, output, GST_MAP_WRITE)) {
        gst_video_frame_unmap(&in);
        gst_buffer_unref(output);
        return SampleHandle();
    }
    // Plane 0 and its stride are passed for each side, because BGRx is packed into one plane and
    // its rows may be padded past width times four bytes.
    const bool done =
        m_dewarper.dewarp(settings, static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0)),
                          info.width, info.height, GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0),
                          static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)), width, height,
                          GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0));
    gst_video_frame_unmap(&out);
    gst_video_frame_unmap(&in);
    if (!done) {
        gst_buffer_unref(output);
        return SampleHandle();
    }
    // The new buffer takes the source's timestamp and duration, and the sample takes its segment,
    // so downstream timing is unchanged.
    GstBuffer* source = gst_sample_get_buffer(sample);
    GST_BUFFER_PTS(output) = GST_BUFFER_PTS(source);
    GST_BUFFER_DURATION(output) = GST_BUFFER_DURATION(source);
    const CapsHandle outputCaps(gst_video_info_to_caps(&outputInfo));
    // gst_sample_new takes its own references to the buffer and the caps, so this function's
    // buffer reference is dropped next and the caps go with their handle.
    SampleHandle dewarped(gst_sample_new(output, outputCaps.get(), gst_sample_get_segment(sample), nullptr));
    gst_buffer_unref(output);
    return dewarped;
}

} // namespace MediaProcess
