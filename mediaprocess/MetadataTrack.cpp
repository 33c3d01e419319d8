/*
 * Connects a GStreamer RTP pad that carries analytics metadata to an appsink. Each packet the sink
 * receives goes through the track's MetadataAssembler, and each whole document through
 * MetadataParser. The objects read are given to the run's overlay with their presentation time. In
 * page mode, while the overlay has analytics on, they are also sent as an Analytics message. The
 * appsink owns a heap-allocated shared_ptr to the track, so the track lives at least as long as
 * the sink's callbacks.
 */
#include "mediaprocess/MetadataTrack.h"

#include "mediaprocess/GstHandle.h"
#include "mediaprocess/JsonText.h"
#include "mediaprocess/MetadataParser.h"
#include "mediaprocess/RunShared.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace MediaProcess
{

namespace
{

constexpr const char* kEncoding = "VND.ONVIF.METADATA";

GstFlowReturn onSample(GstAppSink* sink, gpointer track)
{
    // Pulling the sample hands its reference to SampleHandle. The callback returns GST_FLOW_OK
    // even when nothing was pulled or parsed, so bad metadata never stops the stream.
    const SampleHandle sample(gst_app_sink_pull_sample(sink));
    if (sample)
        (*static_cast<std::shared_ptr<MetadataTrack>*>(track))->onPacket(gst_sample_get_buffer(sample.get()));
    return GST_FLOW_OK;
}

void dropTrack(gpointer track)
{
    // Called by GStreamer as the destroy notify of the callbacks' user data. It releases the
    // sink's share of the track.
    delete static_cast<std::shared_ptr<MetadataTrack>*>(track);
}

std::string number(double value)
{
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // g_ascii_formatd always writes a '.' decimal point with four decimals, whatever the locale:
    // 0.25 gives "0.2500".
    return g_ascii_formatd(text, sizeof text, "%.4f", value);
}

} // namespace

MetadataTrack::MetadataTrack(std::shared_ptr<RunShared> run, bool page)
    : m_run(std::move(run))
    , m_page(page)
    , m_assembler(MetadataParser::kMaxMetadataBytes)
{
}

bool MetadataTrack::carriesMetadata(GstPad* pad)
{
    // Caps may not be negotiated yet, so the pad's possible caps are queried when there are no
    // current caps. Only the first structure is looked at, and both fields are compared without
    // regard to case.
    CapsHandle caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_is_empty(caps.get()))
        return false;
    const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
    const gchar* media = gst_structure_get_string(structure, "media");
    const gchar* encoding = gst_structure_get_string(structure, "encoding-name");
    return media && encoding && g_ascii_strcasecmp(media, "application") == 0 &&
           g_ascii_strcasecmp(encoding, kEncoding) == 0;
}

bool MetadataTrack::link(GstElement* pipeline, GstPad* pad, const std::shared_ptr<MetadataTrack>& track)
{
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink)
        return false;
    // Kept by time, not shown in time: nothing here waits for the clock.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    // The new shared_ptr is owned by the sink from here and deleted through dropTrack.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<MetadataTrack>(track),
                               dropTrack);
    // The bin takes the sink's floating reference. The sink stays in the bin even if the link
    // below fails.
    gst_bin_add(GST_BIN(pipeline), sink);
    const PadHandle input(gst_element_get_static_pad(sink, "sink"));
    const bool linked = gst_pad_link(pad, input.get()) == GST_PAD_LINK_OK;
    // The pipeline may already be playing, so the sink is brought to its parent's state.
    gst_element_sync_state_with_parent(sink);
    return linked;
}

void MetadataTrack::onPacket(GstBuffer* buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    std::string document;
    const bool whole = m_assembler.push(map.data, map.size, &document);
    // The payload has been copied into the assembler's string, so the buffer can be unmapped
    // before parsing.
    gst_buffer_unmap(buffer, &map);
    std::vector<AnalyticsObject> objects;
    if (!whole || !MetadataParser::parse(document, &objects))
        return;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // -1 stands for a buffer without a presentation time. It passes unchanged into timestampUs,
    // while valid times are turned from nanoseconds into microseconds.
    const std::int64_t timeNs = GST_CLOCK_TIME_IS_VALID(pts) ? std::int64_t(pts) : -1;
    if (m_page && m_run->overlay.analyticsOn()) {
        MediaIpc::Fields fields;
        fields.set("timestampUs", timeNs < 0 ? timeNs : timeNs / 1000).set("objects", objectsJson(objects));
        m_run->send(MediaIpc::Message{
            MediaIpc::MessageType::Analytics, m_run->cell, m_run->run, fields.encode(), {}});
    }
    // The overlay gets the objects even when no message was sent.
    m_run->overlay.addAnalytics(timeNs, std::move(objects));
}

std::string MetadataTrack::objectsJson(const std::vector<AnalyticsObject>& objects)
{
    std::string json = "[";
    for (const AnalyticsObject& object : objects) {
        // Anything beyond the opening "[" means an object was already written and needs a comma.
        // Output looks like [{"id":"3","label":"Human","x":0.2500,...}].
        if (json.size() > 1)
            json += ',';
        json += "{\"id\":" + JsonText::quoted(object.id) + ",\"label\":" + JsonText::quoted(object.label) +
                ",\"x\":" + number(object.x) + ",\"y\":" + number(object.y) +
                ",\"width\":" + number(object.width) + ",\"height\":" + number(object.height) + "}";
    }
    return json + "]";
}

} // namespace MediaProcess
