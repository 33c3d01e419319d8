#include "mediaprocess/PageDewarp.h"

#include "mediaprocess/FisheyeStage.h"

namespace MediaProcess
{

bool PageDewarp::attach(GstPad* pad, FisheyeStage* stage)
{
    if (!pad || !stage)
        return false;
    auto* dewarp = new PageDewarp(stage); // owned by the probe, freed with it
    const gulong id = gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad* probed, GstPadProbeInfo* info, gpointer data) {
            return static_cast<PageDewarp*>(data)->onData(probed, info);
        },
        dewarp, [](gpointer data) { delete static_cast<PageDewarp*>(data); });
    return id != 0;
}

PageDewarp::PageDewarp(FisheyeStage* stage)
    : m_stage(stage)
{
}

GstPadProbeReturn PageDewarp::onData(GstPad* pad, GstPadProbeInfo* info)
{
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        return onBuffer(pad, info);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS)
        return onCaps(info);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn PageDewarp::onCaps(GstPadProbeInfo* info)
{
    GstCaps* caps = nullptr;
    gst_event_parse_caps(GST_PAD_PROBE_INFO_EVENT(info), &caps);
    m_input = CapsHandle(gst_caps_ref(caps));
    m_sent = m_stage->outputCaps(caps);
    if (!m_sent)
        return GST_PAD_PROBE_OK;
    // Downstream hears the views' size, never the lens picture's.
    gst_event_unref(GST_PAD_PROBE_INFO_EVENT(info));
    GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(m_sent.get());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn PageDewarp::onBuffer(GstPad* pad, GstPadProbeInfo* info)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const SampleHandle sample(gst_sample_new(buffer, m_input.get(), nullptr, nullptr));
    const SampleHandle dewarped = m_stage->apply(sample.get());
    // A picture the views cannot be made of would reach the encoder with the wrong size.
    if (!dewarped)
        return GST_PAD_PROBE_DROP;
    GstCaps* caps = gst_sample_get_caps(dewarped.get());
    if (!m_sent || !gst_caps_is_equal(caps, m_sent.get())) {
        // The cell's size changed: the peer takes the new size before the picture.
        m_sent = CapsHandle(gst_caps_ref(caps));
        const PadHandle peer(gst_pad_get_peer(pad));
        if (!peer || !gst_pad_send_event(peer.get(), gst_event_new_caps(caps)))
            return GST_PAD_PROBE_DROP;
    }
    gst_buffer_unref(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = gst_buffer_ref(gst_sample_get_buffer(dewarped.get()));
    return GST_PAD_PROBE_OK;
}

} // namespace MediaProcess
