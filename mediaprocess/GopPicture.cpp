/*
 * Decodes a stored group of coded buffers in a throwaway pipeline and keeps only the final
 * picture. decode() builds appsrc, an optional parser, the decoder and appsink, and queues every
 * buffer plus end-of-stream in the source before starting. It then blocks on the bus until
 * end-of-stream or an error, for at most kDecodeTimeoutMs, and pulls whatever the sink holds.
 * Every outcome either returns a sample or leaves a message in *error, and the pipeline is set to
 * NULL before its handle goes.
 */
#include "mediaprocess/GopPicture.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <vector>

namespace MediaProcess
{

namespace
{

bool linkAll(GstElement* pipeline, const std::vector<ElementHandle>& chain)
{
    // A missing factory fails before anything is added, so the pipeline stays empty; once all
    // elements exist, each one is added even after a link fails.
    if (std::any_of(chain.begin(), chain.end(), [](const ElementHandle& element) { return !element; }))
        return false;
    GstElement* previous = nullptr;
    bool linked = true;
    for (const ElementHandle& element : chain) {
        gst_bin_add(GST_BIN(pipeline), element.get());
        if (previous)
            linked = linked && gst_element_link(previous, element.get());
        previous = element.get();
    }
    return linked;
}

std::string errorText(GstMessage* message)
{
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error ? error->message : "the pictures could not be decoded";
    g_clear_error(&error);
    return text;
}

} // namespace

SampleHandle GopPicture::decode(const KeptGop::Group& group, const Codec& codec, std::string* error)
{
    if (group.empty() || !codec.decoder) {
        *error = "no picture yet";
        return SampleHandle();
    }
    const ElementHandle pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    std::vector<ElementHandle> chain;
    chain.push_back(makeElement("appsrc"));
    if (codec.recordParser)
        chain.push_back(makeElement(codec.recordParser));
    chain.push_back(makeElement(codec.decoder));
    chain.push_back(makeElement("appsink"));
    GstElement* source = chain.front().get();
    GstElement* sink = chain.back().get();
    if (!linkAll(pipeline.get(), chain)) {
        *error = "cannot build the decoder of the kept pictures";
        return SampleHandle();
    }
    // max-bytes 0 leaves the appsrc queue unbounded, so the whole group fits in it before the
    // pipeline runs.
    g_object_set(source, "caps", group.caps.get(), "format", GST_FORMAT_TIME, "max-bytes", guint64(0),
                 nullptr);
    // Only the newest decoded picture is kept while the rest of the group decodes; the end is told
    // without waiting for it to be taken.
    g_object_set(sink, "sync", FALSE, "max-buffers", 1U, "drop", TRUE, "enable-last-sample", FALSE,
                 "wait-on-eos", FALSE, nullptr);
    for (const GstHandle<GstBuffer>& buffer : group.buffers)
        gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_ref(buffer.get()));
    gst_app_src_end_of_stream(GST_APP_SRC(source));

    SampleHandle picture;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "cannot start the decoder of the kept pictures";
    } else {
        const GstHandle<GstBus> bus(gst_element_get_bus(pipeline.get()));
        GstMessage* done = gst_bus_timed_pop_filtered(bus.get(), GstClockTime(kDecodeTimeoutMs) * GST_MSECOND,
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!done)
            *error = "the kept pictures were not decoded in time";
        else if (GST_MESSAGE_TYPE(done) == GST_MESSAGE_ERROR)
            *error = errorText(done);
        else
            picture.reset(gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0));
        if (done)
            gst_message_unref(done);
        if (!picture && error->empty())
            *error = "the kept pictures held no picture";
    }
    // Reached on every path after the chain is built, so the pipeline is stopped before its handle
    // drops it.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return picture;
}

} // namespace MediaProcess
