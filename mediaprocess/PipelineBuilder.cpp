/*
 * Builds a cell's pipeline and links each of its streams as their pads appear. `build` adds only
 * the source: a file descriptor source, rtspsrc, or souphttpsrc behind parsebin. Pad-added
 * callbacks on streaming threads then route each pad by its caps. RTP pads first get a depayload
 * and parse chain. Video goes to the window chain ending in an appsink, or to the page branch.
 * Sound goes to a tee with an optional sound branch, metadata to `MetadataTrack`, and anything
 * else to a fakesink. Probes and signals keep their own `shared_ptr` to `RunShared` or the
 * builder, and `m_mutex` guards the elements the main loop's setters and `applyViewLocked` reach.
 */
#include "mediaprocess/PipelineBuilder.h"

#include "mediaprocess/CellEngine.h"
#include "mediaprocess/DescriptorSource.h"
#include "mediaprocess/GstHandle.h"
#include "mediaprocess/MetadataTrack.h"
#include "mediaprocess/PageBranch.h"
#include "mediaprocess/RunShared.h"
#include "mediaprocess/ShmPicturePool.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace MediaProcess
{

namespace
{

// A callback's data: a reference of its own to an object the pipeline's callbacks share.
template <typename T>
gpointer holdShared(const std::shared_ptr<T>& object)
{
    // The heap copy adds one owner, so the object lives as long as the signal, probe or appsink
    // holding it; `dropShared` of the same T must be passed as the matching destroy notify.
    return new std::shared_ptr<T>(object);
}

template <typename T>
void dropShared(gpointer data)
{
    // Deleting the copy releases only the reference `holdShared` took.
    delete static_cast<std::shared_ptr<T>*>(data);
}

template <typename T>
T& sharedOf(gpointer data)
{
    // No null check: data must come from `holdShared` of the same T.
    return **static_cast<std::shared_ptr<T>*>(data);
}

// Gives the first structure's name, such as "video/x-h264". Current caps are preferred; before
// negotiation the pad is asked what it could carry. The result is empty when neither gives caps.
std::string capsName(GstPad* pad)
{
    CapsHandle caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_is_empty(caps.get()))
        return std::string();
    return gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
}

std::string rtpEncoding(GstPad* pad)
{
    CapsHandle caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_is_empty(caps.get()))
        return std::string();
    // The RTP caps' encoding name, such as "H264"; a missing field gives an empty string, never
    // null.
    const gchar* encoding = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "encoding-name");
    return encoding ? encoding : "";
}

ElementHandle make(const char* factory)
{
    // The warning names the factory so a missing plugin shows in the log; callers still check the
    // handle.
    ElementHandle element = makeElement(factory);
    if (!element)
        g_warning("GStreamer element missing: %s", factory);
    return element;
}

ElementHandle capsFilter(const char* description)
{
    ElementHandle filter = make("capsfilter");
    if (filter) {
        CapsHandle caps(gst_caps_from_string(description));
        g_object_set(filter.get(), "caps", caps.get(), nullptr);
    }
    return filter;
}

// Adds the chain to the pipeline, links it and the pad to its first element, and starts it.
bool addAndLink(GstElement* pipeline, GstPad* pad, const std::vector<GstElement*>& chain)
{
    // A null element (a missing factory) fails the whole chain before any element enters the
    // pipeline.
    if (chain.empty() ||
        std::any_of(chain.begin(), chain.end(), [](GstElement* element) { return !element; }))
        return false;
    bool linked = true;
    GstElement* previous = nullptr;
    for (GstElement* element : chain) {
        gst_bin_add(GST_BIN(pipeline), element);
        if (previous)
            linked = linked && gst_element_link(previous, element);
        previous = element;
    }
    const PadHandle first(gst_element_get_static_pad(chain.front(), "sink"));
    linked = linked && gst_pad_link(pad, first.get()) == GST_PAD_LINK_OK;
    // Elements added to a running pipeline must be brought to its state by hand; this happens even
    // when linking failed.
    for (GstElement* element : chain)
        gst_element_sync_state_with_parent(element);
    return linked;
}

std::vector<GstElement*> pointers(std::initializer_list<const ElementHandle*> handles)
{
    // Keeps the handles' order; a null handle gives a null entry, which `addAndLink` refuses.
    std::vector<GstElement*> elements;
    for (const ElementHandle* handle : handles)
        elements.push_back(handle->get());
    return elements;
}

void onRtpPadAdded(GstElement*, GstPad* pad, gpointer builder)
{
    sharedOf<PipelineBuilder>(builder).onRtpPad(pad);
}

void onParsedPadAdded(GstElement*, GstPad* pad, gpointer builder)
{
    sharedOf<PipelineBuilder>(builder).onParsedPad(pad);
}

void noteFirstFrame(RunShared& run)
{
    // The exchange lets only the first picture, on whichever appsink thread, tell the engine.
    if (!run.firstFrameSeen.exchange(true))
        run.toEngine([](CellEngine& engine) { engine.onFirstFrame(); });
}

void handleSample(RunShared& run, GstSample* sample, bool preroll)
{
    // While the picture is held and one has been shown, samples are skipped. The exception is when
    // `watchFlush` armed `stepOne`; the exchange consumes it, so one picture passes per flush.
    // Before the first frame nothing is skipped.
    if (run.holdPicture && !run.stepOne.exchange(false) && run.firstFrameSeen)
        return;
    // An empty result (not dewarping, or no views) draws the sample as it came.
    const SampleHandle dewarped = run.fisheye.apply(sample);
    run.painter.draw(dewarped ? dewarped.get() : sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    if (segment && GST_CLOCK_TIME_IS_VALID(pts)) {
        // Stream time survives seeks: a PTS of 2.5 s in a segment with start 0 and time 0 gives
        // 2500 ms.
        const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
        if (GST_CLOCK_TIME_IS_VALID(streamTime))
            run.streamTimeMs = std::int64_t(streamTime / GST_MSECOND);
    }
    // A preroll picture is drawn but counts as no frame and does not refresh `lastFrameMs`.
    if (!preroll) {
        ++run.frames;
        run.lastFrameMs = RunShared::nowMs();
    }
    noteFirstFrame(run);
    // Armed by `watchFlush`: the first picture after a flush tells the engine it was shown, once.
    if (run.reportShown.exchange(false))
        run.toEngine([](CellEngine& engine) { engine.onPictureShown(); });
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer run)
{
    const SampleHandle sample(gst_app_sink_pull_sample(sink));
    if (sample)
        handleSample(sharedOf<RunShared>(run), sample.get(), false);
    // OK even when no sample could be pulled, so the flow goes on.
    return GST_FLOW_OK;
}

GstFlowReturn onNewPreroll(GstAppSink* sink, gpointer run)
{
    const SampleHandle sample(gst_app_sink_pull_preroll(sink));
    if (sample)
        handleSample(sharedOf<RunShared>(run), sample.get(), true);
    return GST_FLOW_OK;
}

GstPadProbeReturn watchFlush(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    RunShared& run = sharedOf<RunShared>(data);
    // Only a flush-stop acts, and only if `showAfterFlush` was armed; the exchange consumes it, so
    // one flush gives one step and one report.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP &&
        run.showAfterFlush.exchange(false)) {
        run.stepOne = true;
        run.reportShown = true;
    }
    return GST_PAD_PROBE_OK;
}

// The converter writes pictures for the window straight into memory the X server reads.
GstPadProbeReturn offerPool(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    // Only allocation queries, and only where no pool was proposed yet; other queries pass
    // untouched.
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION || gst_query_get_n_allocation_pools(query) > 0)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo video;
    if (!caps || !gst_video_info_from_caps(&video, caps))
        return GST_PAD_PROBE_OK;
    GstBufferPool* pool = sharedOf<RunShared>(data).painter.makePool(caps);
    if (pool) {
        // Each buffer holds one picture of the caps' size, at least `kMinBuffers`, with no upper
        // bound; the query keeps its own reference, so ours is dropped.
        gst_query_add_allocation_pool(query, pool, guint(video.size), ShmPicturePool::kMinBuffers, 0);
        gst_object_unref(pool);
    }
    return GST_PAD_PROBE_OK;
}

// Before the tee: counts what arrives, and refuses a picture size over the bound before a decoder
// allocates a frame of it.
GstPadProbeReturn watchParsedData(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    RunShared& run = sharedOf<RunShared>(data);
    // Once the bound was passed, every buffer and event is dropped here for good.
    if (run.tooLarge)
        return GST_PAD_PROBE_DROP;
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        run.bytes += std::int64_t(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
        ++run.framesReceived;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    int width = 0;
    int height = 0;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    // Caps without a width and height pass, as nothing can be checked.
    if (!gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height))
        return GST_PAD_PROBE_OK;
    // The 64-bit product cannot overflow: 4096x2160 gives 8,847,360 pixels, so with `maxPixels`
    // 8,294,400 the stream is refused.
    if (std::int64_t(width) * height <= run.maxPixels)
        return GST_PAD_PROBE_OK;
    // Only the first oversize caps reports the loss. The caps event itself is dropped, so the
    // decoder never negotiates that size.
    if (!run.tooLarge.exchange(true)) {
        const std::string message = "pictures of " + std::to_string(width) + "x" + std::to_string(height) +
                                    " are over the bound of " + std::to_string(run.maxPixels) + " pixels";
        run.toEngine([message](CellEngine& engine) { engine.lose("tooLarge", message, true); });
    }
    return GST_PAD_PROBE_DROP;
}

// After the decoder: the last picture at its native size, for snapshots and the zoom's crop.
GstPadProbeReturn keepDecoded(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    // Buffers become the last picture and caps go to `onDecodedCaps`; everything passes on.
    auto& builder = sharedOf<PipelineBuilder>(data);
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        builder.onDecodedBuffer(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        builder.onDecodedCaps(caps);
    }
    return GST_PAD_PROBE_OK;
}

// Before a page branch: the coded pictures since the last key frame, for snapshots.
GstPadProbeReturn keepCoded(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    KeptGop& kept = sharedOf<RunShared>(data).keptGop;
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        kept.put(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        kept.setCaps(caps);
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        // A flush empties the kept group, so a snapshot after a seek never mixes pictures from
        // before it.
        kept.clear();
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

PipelineBuilder::PipelineBuilder(const PlaySettings& settings, std::shared_ptr<RunShared> shared,
                                 std::unique_ptr<PageBranch> page, std::unique_ptr<PageBranch> sound)
    : m_settings(settings)
    , m_shared(std::move(shared))
    , m_page(std::move(page))
    , m_sound(std::move(sound))
    , m_view(settings.view)
{
    // The views get the starting view's size before any picture arrives.
    m_shared->fisheye.setOutputSize(m_view.width, m_view.height);
}

PipelineBuilder::~PipelineBuilder() = default;

// True means only the source (and parsebin) are in place; streams link later on streaming threads
// through `m_pipeline`, which is stored first.
bool PipelineBuilder::build(GstElement* pipeline, int fileFd, std::string* error)
{
    m_pipeline = pipeline;
    m_shared->overlay.setView(m_settings.view);
    m_shared->painter.setWindow(m_settings.view.window);
    GstElement* source = makeSource(fileFd);
    if (!source) {
        *error = "no GStreamer source for this address";
        return false;
    }
    gst_bin_add(GST_BIN(pipeline), source);
    if (m_settings.isRtsp()) {
        // rtspsrc makes one pad per RTP stream. The handler's own builder reference is dropped
        // with its closure, so the builder outlives every pad-added call.
        g_signal_connect_data(
            source, "pad-added", G_CALLBACK(onRtpPadAdded), holdShared(shared_from_this()),
            [](gpointer data, GClosure*) { dropShared<PipelineBuilder>(data); }, GConnectFlags(0));
        return true;
    }
    ElementHandle parser = make("parsebin");
    if (!parser) {
        *error = "no GStreamer parsebin";
        return false;
    }
    g_signal_connect_data(
        parser.get(), "pad-added", G_CALLBACK(onParsedPadAdded), holdShared(shared_from_this()),
        [](gpointer data, GClosure*) { dropShared<PipelineBuilder>(data); }, GConnectFlags(0));
    gst_bin_add(GST_BIN(pipeline), parser.get());
    // The source feeds parsebin, whose pads appear once it knows the stream's contents.
    if (!gst_element_link(source, parser.get())) {
        *error = "cannot link the stream's parser";
        return false;
    }
    return true;
}

GstElement* PipelineBuilder::makeSource(int fileFd)
{
    // A file comes from the given descriptor; otherwise rtspsrc for RTSP and souphttpsrc for
    // anything else. Null when the factory is missing.
    if (m_settings.file) {
        return DescriptorSource::create(fileFd);
    }
    const bool rtsp = m_settings.isRtsp();
    GstElement* source = gst_element_factory_make(rtsp ? "rtspsrc" : "souphttpsrc", nullptr);
    if (!source)
        return nullptr;
    g_object_set(source, "location", m_settings.url.c_str(), nullptr);
    // Credentials are set only with a user name; the password goes with it even when empty.
    if (!m_settings.user.empty())
        g_object_set(source, "user-id", m_settings.user.c_str(), "user-pw", m_settings.password.c_str(),
                     nullptr);
    if (!rtsp) {
        // A file on a server seeks by byte ranges, which a live source never asks for.
        g_object_set(source, "is-live", m_settings.live ? TRUE : FALSE, nullptr);
        return source;
    }
    // rtspsrc's tcp-timeout is in microseconds, so `connectMs` 5000 becomes 5,000,000.
    g_object_set(source, "latency", guint(m_settings.latencyMs), "tcp-timeout",
                 guint64(m_settings.connectMs) * 1000, nullptr);
    // Any other transport leaves rtspsrc's own choice of protocols.
    if (m_settings.transport == PlaySettings::Transport::Tcp)
        gst_util_set_object_arg(G_OBJECT(source), "protocols", "tcp");
    else if (m_settings.transport == PlaySettings::Transport::Udp)
        gst_util_set_object_arg(G_OBJECT(source), "protocols", "udp");
    return source;
}

void PipelineBuilder::onRtpPad(GstPad* pad)
{
    // Metadata pads take their own path; an unknown encoding is discarded with a message rather
    // than failing the cell.
    if (MetadataTrack::carriesMetadata(pad))
        return linkMetadata(pad);
    const Codec* codec = CodecTable::byRtpEncoding(rtpEncoding(pad));
    if (!codec) {
        g_message("cell %u leaves out an RTP stream it cannot depayload", unsigned(m_shared->cell));
        return discard(pad);
    }
    ElementHandle depayloader = make(codec->depayloader);
    // The chain keeps pointers to the handles, which hold their references until this function
    // ends.
    std::vector<const ElementHandle*> chain{&depayloader};
    // Whole pictures from the depayloader too: given single units, the parser cuts a picture in two
    // where a sender repeats its parameter sets between the slices of a key frame.
    ElementHandle depayloaded = codec->parserOutput ? capsFilter(codec->parserOutput) : ElementHandle();
    ElementHandle parser = codec->parser ? make(codec->parser) : ElementHandle();
    // Parameter sets often come only once, at the start: with them before every key frame, a
    // recording or page started later still begins with a picture that decodes.
    if (parser && g_object_class_find_property(G_OBJECT_GET_CLASS(parser.get()), "config-interval"))
        g_object_set(parser.get(), "config-interval", -1, nullptr);
    ElementHandle parsed = codec->parserOutput ? capsFilter(codec->parserOutput) : ElementHandle();
    // Entries the codec does not name are left out, so the chain holds only the depayloader and
    // what follows it.
    for (const ElementHandle* element : {&depayloaded, &parser, &parsed}) {
        if (*element)
            chain.push_back(element);
    }
    std::vector<GstElement*> elements(chain.size());
    std::transform(chain.begin(), chain.end(), elements.begin(),
                   [](const ElementHandle* element) { return element->get(); });
    if (!addAndLink(m_pipeline, pad, elements))
        return postUnsupported(codec->rtpEncoding);
    const PadHandle output(gst_element_get_static_pad(elements.back(), "src"));
    // The chain's output then goes the way of a parsebin pad.
    onParsedPad(output.get());
}

void PipelineBuilder::onParsedPad(GstPad* pad)
{
    const std::string caps = capsName(pad);
    const Codec* codec = CodecTable::byCaps(caps);
    // Routing by caps name: known video, then known sound, then the unsupported cases.
    if (codec && codec->video)
        return linkVideo(pad, *codec);
    if (codec)
        return linkAudio(pad, *codec);
    // A playlist left as it is: the demuxer for it is missing. Waiting would never bring a picture.
    if (caps.rfind("video/", 0) == 0 || caps == "application/dash+xml" || caps == "application/x-hls" ||
        caps == "application/vnd.ms-sstr+xml")
        return postUnsupported(caps);
    discard(pad);
}

void PipelineBuilder::linkVideo(GstPad* pad, const Codec& codec)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first video stream wins; later ones go to a fakesink.
        if (m_codec)
            return discard(pad);
        // Named before any picture: the State before the first picture's event names it.
        m_codec = &codec;
    }
    // The probe sits on the parsed pad before any tee, so window and page paths are both counted
    // and bounded.
    watchParsed(pad);
    if (m_page)
        linkPageVideo(pad, codec);
    else
        linkWindowVideo(pad, codec);
}

void PipelineBuilder::watchParsed(GstPad* pad)
{
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      watchParsedData, holdShared(m_shared), dropShared<RunShared>);
}

void PipelineBuilder::linkWindowVideo(GstPad* pad, const Codec& codec)
{
    // The window chain runs tee, queue, decoder, videocrop, videoscale, videoconvert, capsfilter,
    // appsink.
    if (!codec.decoder)
        return postUnsupported(codec.caps);
    ElementHandle tee = make("tee");
    ElementHandle queue = make("queue");
    ElementHandle decoder = make(codec.decoder);
    ElementHandle crop = make("videocrop");
    ElementHandle scale = make("videoscale");
    ElementHandle convert = make("videoconvert");
    ElementHandle filter = make("capsfilter");
    ElementHandle sink = make("appsink");
    if (queue)
        g_object_set(queue.get(), "max-size-buffers", kVideoQueueBuffers, "max-size-bytes", 0U,
                     "max-size-time", guint64(0), nullptr);
    // Frame threads add frames of delay to a live stream.
    if (decoder && m_settings.live &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(decoder.get()), "thread-type"))
        gst_util_set_object_arg(G_OBJECT(decoder.get()), "thread-type", "slice");
    // A window resized while pictures are on their way: those still made at the old size pass
    // instead of failing the stream as not negotiated.
    if (filter)
        gst_util_set_object_arg(G_OBJECT(filter.get()), "caps-change-mode", "delayed");
    if (sink) {
        // The appsink keeps one picture and drops the older, so a slow painter gets the newest
        // picture.
        g_object_set(sink.get(), "max-buffers", 1U, "drop", TRUE, "sync", TRUE, "qos", FALSE,
                     "enable-last-sample", FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = onNewSample;
        callbacks.new_preroll = onNewPreroll;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, holdShared(m_shared),
                                   dropShared<RunShared>);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Published under the lock before linking, so `setView` from the main loop can reach them;
        // the view is applied now only if all three exist.
        m_crop = crop.get();
        m_scale = scale.get();
        m_filter = filter.get();
        if (filter && scale && crop)
            applyViewLocked();
    }
    if (!addAndLink(m_pipeline, pad,
                    pointers({&tee, &queue, &decoder, &crop, &scale, &convert, &filter, &sink}))) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared so later setters stop calling `applyViewLocked` on a chain that failed.
        m_crop = m_scale = m_filter = nullptr;
        return postUnsupported(codec.caps);
    }
    const PadHandle sinkPad(gst_element_get_static_pad(sink.get(), "sink"));
    // Flush-stops arm the step and report after a seek while the picture is held.
    gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_FLUSH, watchFlush, holdShared(m_shared),
                      dropShared<RunShared>);
    // Allocation queries toward the appsink get the painter's pool.
    gst_pad_add_probe(sinkPad.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
                      offerPool, holdShared(m_shared), dropShared<RunShared>);
    const PadHandle decoded(gst_element_get_static_pad(decoder.get(), "src"));
    // The decoder's output feeds snapshots and the zoom's crop size.
    gst_pad_add_probe(decoded.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      keepDecoded, holdShared(shared_from_this()), dropShared<PipelineBuilder>);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set only once linked, so `videoTee` stays null until recordings can branch off.
    m_tee = tee.get();
}

void PipelineBuilder::linkPageVideo(GstPad* pad, const Codec& codec)
{
    ElementHandle tee = make("tee");
    // The page branch links behind the tee and decides itself whether to decode.
    if (!addAndLink(m_pipeline, pad, pointers({&tee})) ||
        !m_page->linkVideo(m_pipeline, tee.get(), codec.caps, codec.decoder))
        return postUnsupported(codec.caps);
    // Snapshots: the decoded picture where the branch decodes, else the coded group since the last
    // key frame as the page gets it (its key frames carry their parameter sets).
    const auto types = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                       GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    // No probe when the branch gave no pad.
    if (GstPad* video = m_page->videoPad()) {
        // A decoding branch keeps the last decoded picture; a coded one keeps the group in
        // `keptGop`. Flush events are in `types` so `keepCoded` sees flush-stops.
        if (m_page->decodesVideo())
            gst_pad_add_probe(video, types, keepDecoded, holdShared(shared_from_this()),
                              dropShared<PipelineBuilder>);
        else
            gst_pad_add_probe(video, types, keepCoded, holdShared(m_shared), dropShared<RunShared>);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tee = tee.get();
}

void PipelineBuilder::linkAudio(GstPad* pad, const Codec& codec)
{
    {
        // One sound stream per cell: a second would interleave its samples with the first's.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_audioLinked)
            return discard(pad);
        m_audioLinked = true;
    }
    // Recordings branch off the tee; a cell without a sound branch still records its sound.
    ElementHandle tee = make("tee");
    if (!tee)
        return discard(pad);
    // The tee may run with no linked output, as a cell without a sound branch still feeds
    // recordings from it.
    g_object_set(tee.get(), "allow-not-linked", TRUE, nullptr);
    if (!addAndLink(m_pipeline, pad, pointers({&tee})))
        return;
    PageBranch* branch = soundBranch();
    const PadHandle teePad(gst_element_request_pad_simple(tee.get(), "src_%u"));
    // The request pad is taken even without a branch, where it stays unlinked; a failed branch
    // gives it back.
    if (branch && !branch->linkAudio(m_pipeline, teePad.get(), codec.caps, codec.decoder))
        gst_element_release_request_pad(tee.get(), teePad.get());
    std::lock_guard<std::mutex> lock(m_mutex);
    // `audioTee` returns these only after the tee is linked.
    m_audioTee = tee.get();
    m_audioCodec = &codec;
}

void PipelineBuilder::linkMetadata(GstPad* pad)
{
    {
        // One analytics track per cell: two would interleave their objects.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_metadataLinked)
            return discard(pad);
        m_metadataLinked = true;
    }
    // The track learns whether the page gets the output; if it cannot link, the pad still gets a
    // fakesink.
    if (!MetadataTrack::link(m_pipeline, pad, std::make_shared<MetadataTrack>(m_shared, m_page != nullptr)))
        discard(pad);
}

void PipelineBuilder::discard(GstPad* pad)
{
    ElementHandle sink = make("fakesink");
    // The fakesink neither waits on the clock nor takes part in state changes.
    if (sink)
        g_object_set(sink.get(), "sync", FALSE, "async", FALSE, nullptr);
    addAndLink(m_pipeline, pad, pointers({&sink}));
}

void PipelineBuilder::postUnsupported(const std::string& what)
{
    // The caps or encoding name is posted as a codec-not-found stream error on the pipeline's bus.
    GError* error =
        g_error_new(GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND, "no decoder for %s", what.c_str());
    gst_element_post_message(m_pipeline, gst_message_new_error(GST_OBJECT(m_pipeline), error, nullptr));
    g_error_free(error);
}

GstElement* PipelineBuilder::videoTee(const Codec** codec) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The codec pointer is optional; both values are read under one lock, so they match.
    if (codec)
        *codec = m_codec;
    return m_tee;
}

GstElement* PipelineBuilder::audioTee(const Codec** codec) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (codec)
        *codec = m_audioCodec;
    return m_audioTee;
}

// The main loop's new view reaches overlay, painter and views first, then the elements under the
// lock if the window chain exists.
void PipelineBuilder::setView(const ViewSettings& view)
{
    m_shared->overlay.setView(view);
    m_shared->painter.setWindow(view.window);
    m_shared->fisheye.setOutputSize(view.width, view.height);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_view = view;
    if (m_filter)
        applyViewLocked();
}

void PipelineBuilder::setFisheye(const FisheyeSettings& settings)
{
    // Read before the new settings, to compare whether dewarping turns on or off.
    const bool dewarped = m_shared->fisheye.dewarps();
    m_shared->fisheye.setSettings(settings);
    // Only turning dewarping on or off changes what the converter makes; a moving view changes nothing.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_filter && dewarped != settings.dewarps())
        applyViewLocked();
}

void PipelineBuilder::onDecodedCaps(GstCaps* caps)
{
    // Runs on the decoder's streaming thread with each new caps.
    m_shared->lastPicture.setCaps(caps);
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, caps)) {
        m_shared->width = info.width;
        m_shared->height = info.height;
        // Overlays are placed on the picture as shown, its pixels' aspect applied.
        const double pixelAspect = info.par_n > 0 && info.par_d > 0 ? double(info.par_n) / info.par_d : 1.0;
        m_shared->overlay.setPictureSize(info.width * pixelAspect, info.height);
        // A zero denominator means no known rate, and the rate is left as it was.
        if (info.fps_d > 0)
            m_shared->setFrameRate(double(info.fps_n) / info.fps_d);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The crop depends on the picture's size, now known through `lastPicture`.
    if (m_filter)
        applyViewLocked();
}

void PipelineBuilder::onDecodedBuffer(GstBuffer* buffer)
{
    m_shared->lastPicture.put(buffer);
}

// The caller holds `m_mutex`, and `m_filter`, `m_scale` and `m_crop` are set.
void PipelineBuilder::applyViewLocked()
{
    // Pictures for a window in BGRx at its size; without one, as the decoder made them: nothing is
    // drawn, and snapshots take the decoder's own picture.
    std::string description = m_view.window ? "video/x-raw,format=BGRx" : "video/x-raw";
    // A fisheye cell's views are made from the whole picture at its own size.
    const bool dewarps = m_shared->fisheye.dewarps();
    if (m_view.window && m_view.width > 0 && m_view.height > 0 && !dewarps) {
        description += ",width=" + std::to_string(m_view.width) + ",height=" + std::to_string(m_view.height);
        if (!m_view.fill)
            description += ",pixel-aspect-ratio=1/1";
    }
    const CapsHandle caps(gst_caps_from_string(description.c_str()));
    g_object_set(m_filter, "caps", caps.get(), nullptr);
    // Unless filling, borders keep the picture's aspect inside the window's size.
    g_object_set(m_scale, "add-borders", gboolean(!m_view.fill), nullptr);
    int width = 0;
    int height = 0;
    m_shared->lastPicture.size(&width, &height);
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    // For 1920x1080 with zoom x 0.25, y 0.25, width 0.5 and height 0.5, the crop is left 480, top
    // 270, right 480, bottom 270. The `max` calls keep at least one pixel and no negative crop.
    if (m_view.zoom.on && width > 0 && height > 0 && !dewarps) {
        left = int(std::lround(m_view.zoom.x * width));
        top = int(std::lround(m_view.zoom.y * height));
        right = std::max(0, width - left - std::max(1, int(std::lround(m_view.zoom.width * width))));
        bottom = std::max(0, height - top - std::max(1, int(std::lround(m_view.zoom.height * height))));
    }
    // Zeros when zoom is off, the size is unknown or the cell dewarps, which undoes an earlier
    // zoom.
    g_object_set(m_crop, "left", left, "right", right, "top", top, "bottom", bottom, nullptr);
}

} // namespace MediaProcess
