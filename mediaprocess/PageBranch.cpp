/*
 * Builds the GStreamer branches that feed a web page and turns their samples into packets for it.
 * A video branch hangs off a tee and an audio branch off a pad, and each ends in an appsink whose
 * callbacks hand samples to the PageBranch. Video leaves either as coded access units, as
 * fragmented MP4 for MSE, or as JPEG pictures decoded (and, for a fisheye cell, dewarped) in the
 * branch itself. Each track is announced by a JSON configuration packet before its data, and an
 * End packet closes what was begun; every packet goes out through sendPacket. m_mutex guards the
 * state shared between streaming threads and the setters.
 */
#include "mediaprocess/PageBranch.h"

#include "mediaprocess/CodecString.h"
#include "mediaprocess/FisheyeStage.h"
#include "mediaprocess/GstHandle.h"
#include "mediaprocess/PageDewarp.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <utility>

namespace MediaProcess
{

namespace
{

const std::string kTrack = "track";
const std::string kFormat = "format";
const std::string kCodec = "codec";
const std::string kWidth = "width";
const std::string kHeight = "height";

// A missing factory only logs and returns a null handle. addChain then refuses the whole chain, so
// one missing plugin fails the branch.
ElementHandle make(const char* factory)
{
    ElementHandle element = makeElement(factory);
    if (!element)
        g_warning("GStreamer element missing: %s", factory);
    return element;
}

void setCaps(GstElement* filter, const std::string& caps)
{
    // g_object_set takes its own reference to the caps, so the parsed caps are released here.
    GstCaps* parsed = gst_caps_from_string(caps.c_str());
    g_object_set(filter, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
}

ElementHandle capsFilter(const std::string& caps)
{
    ElementHandle filter = make("capsfilter");
    if (filter)
        setCaps(filter.get(), caps);
    return filter;
}

// The cell's size as a bound for the scaler; any size while the cell has none. A range, not a size:
// the scaler keeps the picture's aspect within it instead of adding bars, which the page would take
// for picture and place its overlay over (it places the picture in the cell itself).
std::string scaledCaps(int width, int height)
{
    if (width <= 0 || height <= 0)
        return "video/x-raw";
    // Example: a 640x360 cell gives
    // video/x-raw,width=[1,640],height=[1,360],pixel-aspect-ratio=1/1.
    return "video/x-raw,width=[1," + std::to_string(width) + "],height=[1," + std::to_string(height) +
           "],pixel-aspect-ratio=1/1";
}

ElementHandle appSink(bool sync, GstAppSinkCallbacks callbacks, gpointer branch)
{
    ElementHandle sink = make("appsink");
    if (!sink)
        return sink;
    // sync lets the clock pace the sink. enable-last-sample off keeps the sink from holding on to
    // a sample.
    g_object_set(sink.get(), "sync", gboolean(sync), "enable-last-sample", FALSE, "qos", FALSE, nullptr);
    // The branch pointer is the callbacks' user data and nothing is given to release it, so the
    // PageBranch must outlive the sink.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, branch, nullptr);
    return sink;
}

// Adds the chain to the pipeline and links it behind upstream, an element or else a pad.
bool addChain(GstElement* pipeline, GstElement* upstream, GstPad* pad,
              const std::vector<ElementHandle>& chain)
{
    // A single null element makes the call return false before anything is added to the pipeline.
    if (std::any_of(chain.begin(), chain.end(), [](const ElementHandle& element) { return !element; }))
        return false;
    bool linked = true;
    GstElement* previous = nullptr;
    for (const ElementHandle& element : chain) {
        gst_bin_add(GST_BIN(pipeline), element.get()); // the bin takes a reference of its own
        // Once a link has failed, later links are no longer tried, but every element is still
        // added and synced.
        if (previous)
            linked = linked && gst_element_link(previous, element.get());
        previous = element.get();
    }
    if (upstream) {
        // Linking from a tee requests a fresh source pad of it. Without an upstream element, the
        // given pad (such as a demuxer's) is linked to the first element's sink pad.
        linked = linked && gst_element_link(upstream, chain.front().get());
    } else {
        const PadHandle first(gst_element_get_static_pad(chain.front().get(), "sink"));
        linked = linked && gst_pad_link(pad, first.get()) == GST_PAD_LINK_OK;
    }
    for (const ElementHandle& element : chain)
        gst_element_sync_state_with_parent(element.get());
    return linked;
}

const GstStructure* structureOf(GstCaps* caps)
{
    // Only the first structure is read. Null or empty caps give null, for which intField returns
    // 0.
    return caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
}

int intField(const GstStructure* structure, const char* name)
{
    gint value = 0;
    return structure && gst_structure_get_int(structure, name, &value) ? value : 0;
}

// The buffer's own presentation time: it runs on through the segment changes of a live stream.
std::int64_t timestampUs(GstSample* sample)
{
    const GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstClockTime time =
        GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer)) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    // PTS comes first and DTS stands in for it; neither gives -1. Example: 1 500 000 000 ns
    // becomes 1 500 000 us.
    return GST_CLOCK_TIME_IS_VALID(time) ? std::int64_t(time / GST_USECOND) : -1;
}

std::int64_t streamTimeMs(GstSample* sample)
{
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    const GstSegment* segment = gst_sample_get_segment(sample);
    // The position within the stream, in milliseconds; -1 without a PTS or a time segment.
    if (!GST_CLOCK_TIME_IS_VALID(pts) || !segment || segment->format != GST_FORMAT_TIME)
        return -1;
    const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
    return GST_CLOCK_TIME_IS_VALID(streamTime) ? std::int64_t(streamTime / GST_MSECOND) : -1;
}

std::int64_t durationUs(GstSample* sample)
{
    const GstClockTime duration = GST_BUFFER_DURATION(gst_sample_get_buffer(sample));
    return GST_CLOCK_TIME_IS_VALID(duration) ? std::int64_t(duration / GST_USECOND) : -1;
}

// The AudioSpecificConfig an AAC stream's caps carry, empty without one.
std::string codecData(const GstStructure* structure)
{
    const GValue* value = gst_structure_get_value(structure, "codec_data");
    if (!value || !GST_VALUE_HOLDS_BUFFER(value))
        return std::string();
    GstBuffer* buffer = gst_value_get_buffer(value);
    std::string bytes(gst_buffer_get_size(buffer), '\0');
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    return bytes;
}

std::string base64(const std::string& bytes)
{
    if (bytes.empty())
        return std::string();
    // g_base64_encode allocates, so the text is copied and the GLib string freed.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

// The sample's bytes, valid while the object lives.
class MappedSample
{
public:
    explicit MappedSample(GstSample* sample)
        : m_buffer(gst_sample_get_buffer(sample))
    {
        // m_mapped records whether mapping succeeded, so the destructor unmaps only what was
        // mapped and bytes() is empty on failure.
        m_mapped = m_buffer && gst_buffer_map(m_buffer, &m_map, GST_MAP_READ);
    }
    ~MappedSample()
    {
        if (m_mapped)
            gst_buffer_unmap(m_buffer, &m_map);
    }
    MappedSample(const MappedSample&) = delete;
    MappedSample& operator=(const MappedSample&) = delete;

    std::string_view bytes() const
    {
        return m_mapped ? std::string_view(reinterpret_cast<const char*>(m_map.data), m_map.size)
                        : std::string_view();
    }
    bool keyFrame() const
    {
        // A buffer without the delta-unit flag counts as a key frame; a missing buffer never does.
        return m_buffer && !GST_BUFFER_FLAG_IS_SET(m_buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    }

private:
    GstBuffer* m_buffer;
    GstMapInfo m_map{};
    bool m_mapped = false;
};

// A video branch's elements, without its appsink, and what the branch needs of them.
struct VideoChain {
    // In stream order, first element to last; addChain links them in this order.
    std::vector<ElementHandle> elements;
    GstElement* infoSource = nullptr; // whose caps tell the picture's size and rate
    ElementHandle scaleFilter;        // the cell's size, for pictures sent as JPEG
    MediaFormat format = MediaFormat::None;
};

// The coded stream the page decodes itself, a queue of kQueueBuffers between it and the tee.
ElementHandle codedQueue()
{
    // Bytes and time are set to 0, which lifts those limits, so only the buffer count bounds the
    // queue.
    ElementHandle queue = make("queue");
    if (queue)
        g_object_set(queue.get(), "max-size-buffers", PageBranch::kQueueBuffers, "max-size-bytes", 0U,
                     "max-size-time", guint64(0), nullptr);
    return queue;
}

ElementHandle fragmentMuxer()
{
    ElementHandle muxer = make("mp4mux");
    // fragment-duration is in milliseconds. streamable keeps the muxer from seeking back in its
    // output.
    if (muxer)
        g_object_set(muxer.get(), "fragment-duration", guint(PageBranch::kFragmentMs), "streamable", TRUE,
                     nullptr);
    return muxer;
}

// Access units as they are, or fragmented MP4 for MSE.
VideoChain codedChain(const std::string& caps, bool mse)
{
    // Any caps other than video/x-h264 are treated as H.265.
    const bool h264 = caps == "video/x-h264";
    VideoChain chain;
    chain.elements.push_back(codedQueue());
    ElementHandle parser = make(h264 ? "h264parse" : "h265parse");
    if (parser)
        g_object_set(parser.get(), "config-interval", -1, nullptr);
    ElementHandle filter =
        capsFilter(caps + ",stream-format=" + (mse ? "avc" : "byte-stream") + ",alignment=au");
    // The filter's source caps carry the size and frame rate the parser found.
    chain.infoSource = filter.get();
    chain.elements.push_back(std::move(parser));
    chain.elements.push_back(std::move(filter));
    chain.format = h264 ? MediaFormat::H264 : MediaFormat::H265;
    if (mse) {
        // The muxer must be the last element here, since linkVideo finds it just before the
        // appsink.
        chain.elements.push_back(fragmentMuxer());
        chain.format = MediaFormat::Fmp4Init;
    }
    return chain;
}

// Decoded pictures as JPEG. They are made only as fast as they can be: a slow encoder drops decoded
// pictures, it never queues up. Coded frames are never dropped, as every later picture up to the next
// key frame needs them. A fisheye cell's pictures are its views, dewarped by the stage.
VideoChain pictureChain(const char* decoder, FisheyeStage* fisheye, bool live)
{
    VideoChain chain;
    chain.elements.push_back(codedQueue());
    ElementHandle decoding = make(decoder);
    // The decoder's source caps give the decoded size and rate.
    chain.infoSource = decoding.get();
    chain.elements.push_back(std::move(decoding));
    ElementHandle pictures = make("queue");
    // A file paced by the clock waits for the encoder instead: dropping would let the decoder race
    // through the file, leaving the page a few pictures of it.
    if (pictures)
        g_object_set(pictures.get(), "max-size-buffers", PageBranch::kPictureQueueBuffers, "max-size-bytes",
                     0U, "max-size-time", guint64(0), "leaky", live ? 2 : 0, nullptr);
    chain.elements.push_back(std::move(pictures));
    chain.elements.push_back(make("videoconvert"));
    if (fisheye) {
        // The views are made from the whole lens picture, at the cell's size.
        ElementHandle lens = capsFilter("video/x-raw,format=BGRx");
        const PadHandle views(lens ? gst_element_get_static_pad(lens.get(), "src") : nullptr);
        // If the stage cannot be attached, the null filter makes addChain reject the chain.
        if (!PageDewarp::attach(views.get(), fisheye))
            lens.reset();
        chain.elements.push_back(std::move(lens));
    } else {
        chain.elements.push_back(make("videoscale"));
        // It starts unbounded; linkVideo applies the cell size under the mutex before linking.
        chain.scaleFilter = capsFilter(scaledCaps(0, 0));
        chain.elements.push_back(ElementHandle(
            chain.scaleFilter ? GST_ELEMENT(gst_object_ref(chain.scaleFilter.get())) : nullptr));
    }
    ElementHandle encoder = make("jpegenc");
    if (encoder)
        g_object_set(encoder.get(), "quality", PageBranch::kJpegQuality, nullptr);
    chain.elements.push_back(std::move(encoder));
    chain.format = MediaFormat::Jpeg;
    return chain;
}

} // namespace

// Static entry points for GStreamer. Each pulled sample is released by its handle when the call
// returns, and the appsink callbacks always report GST_FLOW_OK, so a send never stops the
// pipeline.
struct PageBranch::SinkCallbacks {
    static GstFlowReturn video(GstAppSink* sink, gpointer branch)
    {
        const SampleHandle sample(gst_app_sink_pull_sample(sink));
        if (sample)
            static_cast<PageBranch*>(branch)->onVideoSample(sample.get(), false, false);
        return GST_FLOW_OK;
    }
    // A paused file shows the picture a seek went to, as window mode does.
    static GstFlowReturn videoPreroll(GstAppSink* sink, gpointer branch)
    {
        const SampleHandle sample(gst_app_sink_pull_preroll(sink));
        if (sample)
            static_cast<PageBranch*>(branch)->onVideoSample(sample.get(), false, true);
        return GST_FLOW_OK;
    }
    static GstFlowReturn audio(GstAppSink* sink, gpointer branch)
    {
        const SampleHandle sample(gst_app_sink_pull_sample(sink));
        if (sample)
            static_cast<PageBranch*>(branch)->onAudioSample(sample.get());
        return GST_FLOW_OK;
    }
    static GstPadProbeReturn leadIn(GstPad* pad, GstPadProbeInfo* info, gpointer branch)
    {
        // A dropped buffer has already been sent as decode-only by passLeadIn and must not reach
        // the appsink again.
        return static_cast<PageBranch*>(branch)->passLeadIn(pad, info) ? GST_PAD_PROBE_DROP
                                                                       : GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn aroundMuxer(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* branch = static_cast<PageBranch*>(data);
        const GstPadProbeType type = GST_PAD_PROBE_INFO_TYPE(info);
        // Runs on the appsink's sink pad and sees muxed buffers plus queries and events going
        // upstream into the muxer.
        if (type & GST_PAD_PROBE_TYPE_BUFFER)
            return branch->passMuxedLeadIn(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP
                                                                            : GST_PAD_PROBE_OK;
        if (type & GST_PAD_PROBE_TYPE_QUERY_UPSTREAM)
            return branch->askCodedStream(GST_PAD_PROBE_INFO_QUERY(info)) ? GST_PAD_PROBE_HANDLED
                                                                          : GST_PAD_PROBE_OK;
        return branch->seekCodedStream(GST_PAD_PROBE_INFO_EVENT(info)) ? GST_PAD_PROBE_DROP
                                                                       : GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn muxerInput(GstPad*, GstPadProbeInfo* info, gpointer branch)
    {
        return static_cast<PageBranch*>(branch)->onMuxerInput(info) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
    // The preroll callback is optional; audio has none.
    static GstAppSinkCallbacks of(GstFlowReturn (*newSample)(GstAppSink*, gpointer),
                                  GstFlowReturn (*newPreroll)(GstAppSink*, gpointer) = nullptr)
    {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = newSample;
        callbacks.new_preroll = newPreroll;
        return callbacks;
    }
};

PageBranch::PageBranch(const Settings& settings, Send send, PictureNote note)
    : m_settings(settings)
    , m_send(std::move(send))
    , m_note(std::move(note))
    , m_visible(settings.visible)
    , m_soundOn(settings.sound)
    , m_cellWidth(settings.cellWidth)
    , m_cellHeight(settings.cellHeight)
{
}

// Releases the references the branch took itself: the preroll buffer, muxer, info pad and scale
// filter.
PageBranch::~PageBranch()
{
    if (m_prerolled)
        gst_buffer_unref(m_prerolled);
    if (m_muxer)
        gst_object_unref(m_muxer);
    if (m_infoPad)
        gst_object_unref(m_infoPad);
    if (m_scaleFilter)
        gst_object_unref(m_scaleFilter);
}

bool PageBranch::passesVideo(const std::string& codec) const
{
    // Fragmented MP4 is made for H.264 only.
    if (m_settings.delivery == "mse" && codec != "h264")
        return false;
    return std::find(m_settings.video.begin(), m_settings.video.end(), codec) != m_settings.video.end();
}

bool PageBranch::dewarps() const
{
    return m_settings.fisheye && m_settings.fisheye->dewarps();
}

bool PageBranch::takesAudio(const std::string& codec) const
{
    return std::find(m_settings.audio.begin(), m_settings.audio.end(), codec) != m_settings.audio.end();
}

bool PageBranch::linkVideo(GstElement* pipeline, GstElement* tee, const std::string& caps,
                           const char* decoder)
{
    const bool h264 = caps == "video/x-h264";
    const bool h265 = caps == "video/x-h265";
    // A dewarped cell's views are pictures of their own, whatever the stream's codec.
    const bool dewarped = dewarps();
    // A codec the page accepts is sent coded; anything else needs a decoder to become JPEG
    // pictures.
    const bool passes = !dewarped && ((h264 && passesVideo("h264")) || (h265 && passesVideo("h265")));
    if (!passes && !decoder)
        return false;
    VideoChain video = passes
                           ? codedChain(caps, m_settings.delivery == "mse")
                           : pictureChain(decoder, dewarped ? m_settings.fisheye : nullptr, m_settings.live);
    // Live video goes out as it comes: the page keeps its own time. A file is paced by the clock.
    video.elements.push_back(appSink(
        !m_settings.live, SinkCallbacks::of(&SinkCallbacks::video, &SinkCallbacks::videoPreroll), this));
    // Only coded access units get the lead-in probe. Fragmented MP4 handles its lead-in around the
    // muxer.
    if (video.format == MediaFormat::H264 || video.format == MediaFormat::H265) {
        const PadHandle sinkPad(gst_element_get_static_pad(video.elements.back().get(), "sink"));
        if (sinkPad)
            gst_pad_add_probe(
                sinkPad.get(),
                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                &SinkCallbacks::leadIn, this, nullptr);
    }
    // All set before the branch joins the pipeline: its first picture already has the cell's size.
    m_videoFormat = video.format;
    if (video.infoSource)
        m_infoPad = gst_element_get_static_pad(video.infoSource, "src");
    // The muxer probes need m_infoPad to forward seeks and to watch flushes. Index size()-2 is the
    // muxer because the appsink was pushed last.
    if (video.format == MediaFormat::Fmp4Init && m_infoPad) {
        m_muxer = GST_ELEMENT(gst_object_ref(video.elements.at(video.elements.size() - 2).get()));
        const PadHandle sinkPad(gst_element_get_static_pad(video.elements.back().get(), "sink"));
        gst_pad_add_probe(sinkPad.get(),
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_UPSTREAM |
                                          GST_PAD_PROBE_TYPE_QUERY_UPSTREAM),
                          &SinkCallbacks::aroundMuxer, this, nullptr);
        // This probe sits before the muxer, so flush-stop and segment events can be caught before
        // it sees them.
        gst_pad_add_probe(
            m_infoPad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_FLUSH | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            &SinkCallbacks::muxerInput, this, nullptr);
    }
    {
        // setCellSize may run on another thread, and m_scaleFilter is read under the same lock.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_scaleFilter = video.scaleFilter.release();
        applyCellSize();
    }
    return addChain(pipeline, tee, nullptr, video.elements);
}

bool PageBranch::linkAudio(GstElement* pipeline, GstPad* pad, const std::string& caps, const char* decoder)
{
    std::vector<ElementHandle> chain;
    chain.push_back(make("queue"));
    // AAC passes undecoded; raw stream-format puts the AudioSpecificConfig in the caps as
    // codec_data. Other audio is decoded to interleaved 16-bit little-endian PCM.
    if (caps == "audio/mpeg" && takesAudio("aac")) {
        chain.push_back(make("aacparse"));
        chain.push_back(capsFilter("audio/mpeg,mpegversion=4,stream-format=raw"));
    } else {
        if (!decoder)
            return false;
        chain.push_back(make(decoder));
        chain.push_back(make("audioconvert"));
        chain.push_back(capsFilter("audio/x-raw,format=S16LE,layout=interleaved"));
    }
    chain.push_back(appSink(!m_settings.live, SinkCallbacks::of(&SinkCallbacks::audio), this));
    return addChain(pipeline, nullptr, pad, chain);
}

void PageBranch::setCellSize(int width, int height)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cellWidth = width;
    m_cellHeight = height;
    applyCellSize();
}

void PageBranch::applyCellSize()
{
    if (m_scaleFilter)
        setCaps(m_scaleFilter, scaledCaps(m_cellWidth, m_cellHeight));
}

void PageBranch::setSoundOn(bool on)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_soundOn = on;
    // Turning sound off forgets the announcement, so the next sample after it comes back on sends
    // the configuration again.
    m_audioAnnounced = m_audioAnnounced && on;
}

void PageBranch::setVisible(bool visible)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Hiding sends End if anything was sent and clears both announcements. On showing, video
    // restarts at the next key frame with a fresh configuration.
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (visible)
        return;
    if (m_begun)
        sendJson(MediaKind::End, MediaFormat::None, JsonText());
    m_begun = false;
    m_videoAnnounced = false;
    m_audioAnnounced = false;
}

void PageBranch::end()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_begun)
        sendJson(MediaKind::End, MediaFormat::None, JsonText());
    m_begun = false;
}

void PageBranch::mute()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Stays set once called: sendPacket still marks the branch begun but sends nothing.
    m_muted = true;
}

bool PageBranch::passLeadIn(GstPad* pad, GstPadProbeInfo* info)
{
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) == 0) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            // Playing backwards, the pictures before the start are the ones still to come.
            m_segmentStartNs = segment->format == GST_FORMAT_TIME && segment->rate > 0 &&
                                       GST_CLOCK_TIME_IS_VALID(segment->start)
                                   ? std::int64_t(segment->start)
                                   : -1;
        }
        return false;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // A start of 0 or less means no lead-in. Example: a seek to 10 s that lands on a key frame at
    // 8 s sends the pictures from 8 s up to 10 s decode-only and keeps them from the appsink.
    if (m_segmentStartNs <= 0 || !GST_CLOCK_TIME_IS_VALID(pts) || std::int64_t(pts) >= m_segmentStartNs)
        return false;
    const CapsHandle caps(gst_pad_get_current_caps(pad));
    const SampleHandle sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    onVideoSample(sample.get(), true, false);
    return true;
}

bool PageBranch::passMuxedLeadIn(GstBuffer* buffer)
{
    // m_muxedLeadInNs is -1 except after a muxer renewal. While it is set, every muxed buffer is
    // sent here and dropped, flagged decode-only while it lies before the target.
    const std::int64_t targetNs = m_muxedLeadInNs;
    if (targetNs < 0)
        return false;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const bool beforeTarget = !GST_CLOCK_TIME_IS_VALID(pts) || std::int64_t(pts) < targetNs;
    const SampleHandle sample(gst_sample_new(buffer, nullptr, nullptr, nullptr));
    onVideoSample(sample.get(), beforeTarget, false);
    return true;
}

// The muxer cannot seek: the question whether the stream can, and seeks, go to the coded stream.
bool PageBranch::askCodedStream(GstQuery* query)
{
    // Only the seeking query is taken over. Returning true marks it handled, with the coded side's
    // answer filled in.
    if (GST_QUERY_TYPE(query) != GST_QUERY_SEEKING)
        return false;
    gst_pad_query(m_infoPad, query);
    return true;
}

// Every seek stops at the muxer. Forward ones are sent on upstream of it, while reverse ones are
// dropped unanswered.
bool PageBranch::seekCodedStream(GstEvent* seek)
{
    if (GST_EVENT_TYPE(seek) != GST_EVENT_SEEK)
        return false;
    gdouble rate = 1.0;
    gst_event_parse_seek(seek, &rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Fragments only go forwards in time.
    if (rate > 0)
        gst_pad_send_event(m_infoPad, gst_event_ref(seek));
    return true;
}

bool PageBranch::onMuxerInput(GstPadProbeInfo* info)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    // Only the first segment after a renewal is widened: start and position become 0, so the muxer
    // keeps the way from the key frame. Example: a start of 10 s with rate 1 and base 0 makes the
    // target running time 10 s.
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && m_muxerRenewed) {
        m_muxerRenewed = false;
        const GstSegment* parsed = nullptr;
        gst_event_parse_segment(event, &parsed);
        if (parsed->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(parsed->start))
            return false;
        // The muxer drops what lies before the segment's start: the way from the key frame to the
        // target has to reach it. Its output carries the times it plays at.
        GstSegment segment;
        gst_segment_copy_into(parsed, &segment);
        segment.start = 0;
        segment.position = 0;
        m_muxedLeadInNs = std::int64_t(gst_segment_to_running_time(&segment, GST_FORMAT_TIME, parsed->start));
        GstEvent* widened = gst_event_new_segment(&segment);
        // The same seqnum lets downstream match the replacement to the seek.
        gst_event_set_seqnum(widened, gst_event_get_seqnum(event));
        gst_event_unref(event);
        // The probe's event is swapped for the widened one, after the original's reference is
        // dropped.
        GST_PAD_PROBE_INFO_DATA(info) = widened;
        return false;
    }
    // Returning true drops the flush-stop here, since renewMuxer has already sent it straight to
    // the appsink.
    return GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP && renewMuxer(event);
}

bool PageBranch::renewMuxer(GstEvent* flushStop)
{
    // The coded element, the bin and the appsink are found from the pads around the muxer. If any
    // is missing, nothing changes and the flush-stop passes as usual.
    const ElementHandle coded(gst_pad_get_parent_element(m_infoPad));
    const ElementHandle bin(GST_ELEMENT(gst_element_get_parent(m_muxer)));
    const PadHandle muxed(gst_element_get_static_pad(m_muxer, "src"));
    const PadHandle sinkPad(muxed ? gst_pad_get_peer(muxed.get()) : nullptr);
    const ElementHandle sink(sinkPad ? gst_pad_get_parent_element(sinkPad.get()) : nullptr);
    const ElementHandle muxer = bin && coded && sink ? fragmentMuxer() : ElementHandle();
    if (!muxer)
        return false;
    // m_muxer now holds a reference to the new muxer, while the handle releases the old one on
    // return.
    const ElementHandle old(std::exchange(m_muxer, GST_ELEMENT(gst_object_ref(muxer.get()))));
    gst_element_unlink(coded.get(), old.get());
    gst_element_unlink(old.get(), sink.get());
    // The old muxer is stopped before removal so the bin never drops a running element.
    gst_element_set_state(old.get(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(bin.get()), old.get());
    // The sink had the flush's start through the old muxer.
    gst_pad_send_event(sinkPad.get(), gst_event_ref(flushStop));
    gst_bin_add(GST_BIN(bin.get()), muxer.get());
    if (!gst_element_link(coded.get(), muxer.get()) || !gst_element_link(muxer.get(), sink.get()))
        g_warning("page output could not renew its fragment muxer after a seek");
    gst_element_sync_state_with_parent(muxer.get());
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A fresh splitter and init segment make the new muxer's output announce the track again.
    // m_muxerRenewed lets onMuxerInput widen the next segment.
    m_splitter = Fmp4Splitter();
    m_init.clear();
    m_videoAnnounced = false;
    m_muxerRenewed = true;
    m_muxedLeadInNs = -1;
    return true;
}

void PageBranch::onVideoSample(GstSample* sample, bool decodeOnly, bool preroll)
{
    // A picture sent as the preroll comes again when playing starts: the page gets it once.
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // Buffers are compared by pointer. Decode-only lead-in samples leave the held preroll buffer
    // alone, so the repeat after them is still caught.
    const bool again = !preroll && m_prerolled && m_prerolled == buffer;
    if (m_prerolled && (preroll || !decodeOnly))
        gst_buffer_unref(std::exchange(m_prerolled, nullptr));
    if (preroll && buffer)
        m_prerolled = gst_buffer_ref(buffer);
    if (again)
        return;
    {
        const MappedSample mapped(sample);
        if (m_videoFormat == MediaFormat::Fmp4Init)
            sendFragments(sample, mapped.bytes(), decodeOnly);
        else
            sendVideo(sample, mapped.bytes(), m_videoFormat == MediaFormat::Jpeg || mapped.keyFrame(),
                      decodeOnly);
    }
    // Lead-in pictures do not update the note of size and stream time.
    if (!decodeOnly)
        noteSize(sample);
}

void PageBranch::sendVideo(GstSample* sample, std::string_view data, bool keyFrame, bool decodeOnly)
{
    // Parameter sets the parser put out on their own: the key frames carry them in band already.
    if (m_videoFormat != MediaFormat::Jpeg &&
        !CodecString::containsPicture(data, m_videoFormat == MediaFormat::H265))
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_visible || data.empty())
        return;
    // Each key frame rebuilds the configuration; a new codec or size announces the track again.
    // Frames before the first announcement are dropped.
    if (keyFrame) {
        std::string codec;
        const JsonText config = videoConfig(sample, data, &codec);
        if (!m_videoAnnounced || config != m_videoConfig) {
            // Without a codec string the page cannot set up its decoder: wait for parameter sets.
            if (codec.empty())
                return;
            announceVideo(config, codec);
        }
    }
    if (!m_videoAnnounced)
        return;
    const std::int64_t duration = durationUs(sample);
    // The sample's timestamp and duration go through m_videoClock before sending.
    sendPacket(MediaKind::Video, m_videoFormat, keyFrame, m_videoClock.next(timestampUs(sample), duration),
               duration, data, decodeOnly);
}

JsonText PageBranch::videoConfig(GstSample* sample, std::string_view data, std::string* codec) const
{
    int width = 0;
    int height = 0;
    // A JPEG's size comes from its own caps, so it is the scaled size. A coded stream's size comes
    // from the info pad.
    if (m_videoFormat == MediaFormat::Jpeg) {
        const GstStructure* structure = structureOf(gst_sample_get_caps(sample));
        *codec = "jpeg";
        width = intField(structure, "width");
        height = intField(structure, "height");
    } else {
        *codec = m_videoFormat == MediaFormat::H264 ? CodecString::h264(data) : CodecString::h265(data);
        // A key frame without its parameter sets keeps the codec they named.
        if (codec->empty())
            *codec = m_videoCodec;
        const PictureInfo info = pictureInfo();
        width = info.width;
        height = info.height;
    }
    JsonText config;
    config.setText(kTrack, "video")
        .setNumber(kFormat, int(m_videoFormat))
        .setText(kCodec, *codec)
        .setNumber(kWidth, width)
        .setNumber(kHeight, height);
    return config;
}

void PageBranch::sendFragments(GstSample* sample, std::string_view data, bool decodeOnly)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Fmp4Splitter::Segment> segments;
    if (!m_splitter.push(data, &segments)) {
        g_warning("page output made fragmented MP4 it cannot read");
        return;
    }
    for (const Fmp4Splitter::Segment& segment : segments) {
        // An init segment is kept and its codec read, and the announcement is reset, so the next
        // key-frame fragment announces the track again.
        if (segment.init) {
            m_init = segment.data;
            m_initCodec = CodecString::fromAvcC(m_init);
            m_videoAnnounced = false;
            continue;
        }
        // The fragment with the seek's target is done: the rest is paced again.
        if (!decodeOnly)
            m_muxedLeadInNs = -1;
        // Before the announcement, fragments are skipped until one starts with a key frame and an
        // init segment is at hand.
        if (!m_visible || (!m_videoAnnounced && (!segment.keyFrame || m_init.empty())))
            continue;
        if (!m_videoAnnounced) {
            const PictureInfo info = pictureInfo();
            // A codec text c gives video/mp4; codecs="c".
            const std::string codec = "video/mp4; codecs=\"" + m_initCodec + "\"";
            JsonText config;
            config.setText(kTrack, "video")
                .setNumber(kFormat, int(MediaFormat::Fmp4Init))
                .setText(kCodec, codec)
                .setNumber(kWidth, info.width)
                .setNumber(kHeight, info.height);
            announceVideo(config, codec);
            // The init segment follows its configuration at once and has no timestamp.
            sendPacket(MediaKind::Video, MediaFormat::Fmp4Init, true, -1, -1, m_init);
        }
        // A fragment carries the timestamp of the sample it came in and no duration.
        sendPacket(MediaKind::Video, MediaFormat::Fmp4Media, segment.keyFrame, timestampUs(sample), -1,
                   segment.data, decodeOnly);
    }
}

void PageBranch::announceVideo(const JsonText& config, const std::string& codec)
{
    m_videoConfig = config;
    m_videoCodec = codec;
    m_videoAnnounced = true;
    sendJson(MediaKind::Config, m_videoFormat, config);
}

void PageBranch::onAudioSample(GstSample* sample)
{
    const GstStructure* structure = structureOf(gst_sample_get_caps(sample));
    // An audio/mpeg structure means AAC; anything else is taken as PCM.
    const bool aac = structure && gst_structure_has_name(structure, "audio/mpeg");
    const MediaFormat format = aac ? MediaFormat::Aac : MediaFormat::Pcm;
    JsonText config;
    config.setText(kTrack, "audio")
        .setNumber(kFormat, int(format))
        .setNumber("sampleRate", intField(structure, "rate"))
        .setNumber("channels", intField(structure, "channels"));
    if (aac) {
        const std::string description = codecData(structure);
        // The object type is the first five bits of the AudioSpecificConfig.
        const int objectType = description.empty() ? 2 : (std::uint8_t(description[0]) >> 3);
        config.setText(kCodec, "mp4a.40." + std::to_string(objectType));
        config.setText("description", base64(description));
    } else {
        config.setText(kCodec, "pcm-s16");
    }
    const MappedSample mapped(sample);
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The configuration is built before locking, but nothing is sent while hidden, with sound off
    // or with an empty sample.
    if (!m_visible || !m_soundOn || mapped.bytes().empty())
        return;
    // A change of rate, channels or codec data announces the audio again.
    if (!m_audioAnnounced || config != m_audioConfig) {
        m_audioConfig = config;
        m_audioAnnounced = true;
        sendJson(MediaKind::Config, format, config);
    }
    const std::int64_t duration = durationUs(sample);
    sendPacket(MediaKind::Audio, format, true, m_audioClock.next(timestampUs(sample), duration), duration,
               mapped.bytes());
}

void PageBranch::sendPacket(MediaKind kind, MediaFormat format, bool keyFrame, std::int64_t timestampUs,
                            std::int64_t durationUs, std::string_view data, bool decodeOnly)
{
    // m_begun is set even when muted or without a sender, so later calls still treat the branch as
    // begun.
    m_begun = true;
    if (m_muted || !m_send)
        return;
    MediaIpc::MediaPacketHeader header;
    header.kind = std::uint8_t(kind);
    header.format = std::uint8_t(format);
    header.keyFrame = keyFrame;
    header.timestampUs = timestampUs;
    header.durationUs = durationUs;
    header.decodeOnly = decodeOnly;
    m_send(header, data.data(), data.size());
}

void PageBranch::sendJson(MediaKind kind, MediaFormat format, const JsonText& body)
{
    // END has no body; a configuration names its track's format in the header too.
    sendPacket(kind, format, true, -1, -1, body.isEmpty() ? std::string() : body.text());
}

PageBranch::PictureInfo PageBranch::pictureInfo() const
{
    PictureInfo info;
    // Without the pad or its caps, width, height and frame rate keep the PictureInfo defaults.
    if (!m_infoPad)
        return info;
    const CapsHandle caps(gst_pad_get_current_caps(m_infoPad));
    const GstStructure* structure = structureOf(caps.get());
    info.width = intField(structure, "width");
    info.height = intField(structure, "height");
    gint numerator = 0;
    gint denominator = 0;
    // A zero denominator is skipped. Example: 30000/1001 gives about 29.97.
    if (structure && gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) &&
        denominator > 0)
        info.frameRate = double(numerator) / denominator;
    return info;
}

void PageBranch::noteSize(GstSample* sample)
{
    // Nothing is noted without a callback or an info pad.
    if (!m_note || !m_infoPad)
        return;
    const PictureInfo info = pictureInfo();
    m_note(info.width, info.height, info.frameRate, streamTimeMs(sample));
}

} // namespace MediaProcess
