/*
 * Plays one cell's stream through a GStreamer pipeline that is built anew on each start, from a
 * source chosen by request kind (file, HTTP or RTSP). RTSP pads go through a depayloader chain and
 * other sources through a parsebin; each resulting pad is sorted into video, audio or a discarding
 * fakesink. Video passes a tee, so a recorder can tap it, and then either a decoder and appsink
 * that turn samples into QImages for the cell's frame slot, or a PageStream that reports its
 * pictures back through notePicture. Streaming-thread callbacks share size, codec, tee and volume
 * with the main thread under m_mutex and atomics. Bus errors and ends reach lose on the main
 * thread, which tears the pipeline down and, for live streams the reconnect policy still allows,
 * schedules retry.
 */
#include "videolib/StreamPlayer.h"

#include "videolib/EventSink.h"
#include "videolib/FrameSlot.h"
#include "videolib/PageStream.h"
#include "videolib/VideoLibLog.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QMutexLocker>

namespace OpenVideo
{

namespace
{

// Silence is checked ten times a second; the allowed gap itself comes from the reconnect policy.
constexpr int kSilenceTickMs = 100;
// How long pause waits for a pending state change to finish.
constexpr int kStateChangeTimeoutMs = 2000;
// The decoder's input queue is bounded by buffer count only (its byte and time limits are set to 0
// below), so it holds at most three encoded buffers.
constexpr guint kVideoQueueBuffers = 3;
// Lets a rate that lands a hair outside kMinRate or kMaxRate after floating-point multiplication
// still pass the bounds check.
constexpr double kRateTolerance = 1e-6;

// A decoded picture handed to Qt without a copy: the picture keeps the sample mapped.
struct MappedFrame {
    // A reference owned by the frame, dropped in releaseFrame once the frame is unmapped.
    GstSample* sample;
    GstVideoFrame frame;
};

// The QImage cleanup function, run when the image data is freed; it unmaps before dropping the
// sample because the mapping points into the sample's buffer.
void releaseFrame(void* data)
{
    auto* mapped = static_cast<MappedFrame*>(data);
    gst_video_frame_unmap(&mapped->frame);
    gst_sample_unref(mapped->sample);
    delete mapped;
}

// The media type of the pad's first caps structure, e.g. "video/x-h264"; when nothing has been
// negotiated yet, the caps a query offers are used instead.
QString capsName(GstPad* pad)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    QString name = QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
    gst_caps_unref(caps);
    return name;
}

// Unknown types pass through unchanged, so playInfo shows the raw caps name.
QString codecLabel(const QString& caps)
{
    if (caps == QLatin1String("video/x-h264"))
        return QStringLiteral("H.264");
    if (caps == QLatin1String("video/x-h265"))
        return QStringLiteral("H.265");
    if (caps == QLatin1String("image/jpeg"))
        return QStringLiteral("MJPEG");
    return caps;
}

// Null means no decoder is known, and the callers then post an unsupported-codec error.
const char* videoDecoder(const QString& caps)
{
    if (caps == QLatin1String("video/x-h264"))
        return "avdec_h264";
    if (caps == QLatin1String("video/x-h265"))
        return "avdec_h265";
    if (caps == QLatin1String("image/jpeg"))
        return "jpegdec";
    return nullptr;
}

// audio/mpeg is decoded as AAC only.
const char* audioDecoder(const QString& caps)
{
    if (caps == QLatin1String("audio/mpeg"))
        return "avdec_aac";
    if (caps == QLatin1String("audio/x-alaw"))
        return "alawdec";
    if (caps == QLatin1String("audio/x-mulaw"))
        return "mulawdec";
    return nullptr;
}

// The depayloader and parser of an RTP stream, and what the parser must put out: whole pictures, as
// decoders of sliced pictures need them.
struct RtpChain {
    const char* encoding;
    const char* depayloader;
    const char* parser;
    const char* output;
};

// JPEG and the PCM encodings need no parser; only H.264 and H.265 get the whole-picture caps
// filters.
const RtpChain kRtpChains[] = {
    {"H264", "rtph264depay", "h264parse", "video/x-h264,alignment=au"},
    {"H265", "rtph265depay", "h265parse", "video/x-h265,alignment=au"},
    {"JPEG", "rtpjpegdepay", nullptr, nullptr},
    {"MPEG4-GENERIC", "rtpmp4gdepay", "aacparse", nullptr},
    {"MP4A-LATM", "rtpmp4adepay", "aacparse", nullptr},
    {"PCMA", "rtppcmadepay", nullptr, nullptr},
    {"PCMU", "rtppcmudepay", nullptr, nullptr},
};

// Matches the pad's encoding-name case-insensitively by upper-casing it; a pad whose name matches
// no entry gives null.
const RtpChain* rtpChain(GstPad* pad)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const gchar* encoding = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
    const QByteArray name = QByteArray(encoding ? encoding : "").toUpper();
    gst_caps_unref(caps);
    for (const RtpChain& chain : kRtpChains) {
        if (name == chain.encoding)
            return &chain;
    }
    return nullptr;
}

// GLib signal trampolines that hand the pad to the player given as user data at connect time.
void onRtpPadAdded(GstElement*, GstPad* pad, gpointer player)
{
    static_cast<StreamPlayer*>(player)->onRtpPad(pad);
}

void onParsedPadAdded(GstElement*, GstPad* pad, gpointer player)
{
    static_cast<StreamPlayer*>(player)->onParsedPad(pad);
}

// appsink callbacks; the pulled sample's reference passes to onSample, which drops it on every
// path. OK is returned even without a sample, so the stream keeps flowing.
GstFlowReturn onNewSample(GstAppSink* sink, gpointer player)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample)
        static_cast<StreamPlayer*>(player)->onSample(sample, false);
    return GST_FLOW_OK;
}

GstFlowReturn onNewPreroll(GstAppSink* sink, gpointer player)
{
    GstSample* sample = gst_app_sink_pull_preroll(sink);
    if (sample)
        static_cast<StreamPlayer*>(player)->onSample(sample, true);
    return GST_FLOW_OK;
}

// A buffer probe on the encoded video pad; onVideoBuffer receives each buffer's size for the bit
// rate in playInfo.
GstPadProbeReturn countBytes(GstPad*, GstPadProbeInfo* info, gpointer player)
{
    static_cast<StreamPlayer*>(player)->onVideoBuffer(
        qint64(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info))));
    return GST_PAD_PROBE_OK;
}

// Returning TRUE keeps the bus watch installed until teardown removes it.
gboolean onBus(GstBus*, GstMessage* message, gpointer player)
{
    static_cast<StreamPlayer*>(player)->onBusMessage(message);
    return TRUE;
}

// Logs and returns null when the factory is missing; addAndLink then refuses the whole chain.
GstElement* make(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        qCWarning(lcVideoLib) << "GStreamer element missing:" << factory;
    return element;
}

// Adds the chain to the pipeline, links its elements in order, links pad to the first element's
// sink pad, then brings them all to the pipeline's state. If any element is null, every element
// that was made is unreffed and nothing is added.
bool addAndLink(GstElement* pipeline, GstPad* pad, std::initializer_list<GstElement*> chain)
{
    for (GstElement* element : chain) {
        if (!element) {
            for (GstElement* made : chain) {
                if (made)
                    gst_object_unref(made);
            }
            return false;
        }
    }
    GstElement* previous = nullptr;
    bool linked = true;
    for (GstElement* element : chain) {
        gst_bin_add(GST_BIN(pipeline), element);
        if (previous)
            linked = linked && gst_element_link(previous, element);
        previous = element;
    }
    GstPad* first = gst_element_get_static_pad(*chain.begin(), "sink");
    linked = linked && gst_pad_link(pad, first) == GST_PAD_LINK_OK;
    gst_object_unref(first);
    // Pads can appear while the pipeline is already playing; without this the new elements would
    // stay in the NULL state.
    for (GstElement* element : chain)
        gst_element_sync_state_with_parent(element);
    return linked;
}

} // namespace

StreamPlayer::StreamPlayer(const PlayRequest& request, const Target& target, const ReconnectPolicy& policy,
                           std::function<bool()> audioOutput, QObject* parent)
    : QObject(parent)
    , m_request(request)
    , m_target(target)
    , m_widget(target.widget)
    , m_policy(policy)
    , m_audioOutput(std::move(audioOutput))
{
    m_clock.start();
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &StreamPlayer::retry);
    m_silenceTimer.setInterval(kSilenceTickMs);
    connect(&m_silenceTimer, &QTimer::timeout, this, &StreamPlayer::checkSilence);
}

StreamPlayer::~StreamPlayer()
{
    // teardown does not touch the frame slot; clearing it leaves the slot holding no picture from
    // this player.
    teardown();
    m_target.frames->clear();
}

bool StreamPlayer::start(QString* error)
{
    qCInfo(lcVideoLib).noquote() << "cell" << m_target.cell << "plays" << m_request.displayUrl();
    if (!buildPipeline(error))
        return false;
    // A failed state change tears down the just-built pipeline, so the next start builds from
    // nothing.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        teardown();
        *error = QStringLiteral("the stream could not be started");
        return false;
    }
    m_state = State::Connecting;
    // The silence check counts from here until the first frame.
    m_startedMs = m_clock.elapsed();
    // Only live requests are watched for silence.
    if (m_request.isLive())
        m_silenceTimer.start();
    return true;
}

bool StreamPlayer::buildPipeline(QString* error)
{
    m_firstFrameSeen = false;
    // With page output on, each build makes a fresh PageStream carrying the cell size, visibility
    // and sound setting kept from before; its picture callback feeds notePicture in place of
    // onSample.
    if (m_pageSettings.enabled()) {
        m_page = std::make_unique<PageStream>(
            PageStream::Target{m_target.media, m_target.widget, m_target.cell}, m_pageSettings,
            m_request.isLive(), [this](const QSize& size, double frameRate, qint64 streamTimeMs) {
                notePicture(size, frameRate, streamTimeMs);
            });
        m_page->setCellSize(m_cellSize);
        m_page->setVisible(m_pageVisible);
        // m_soundOn is guarded by m_mutex, as in setSoundOn and linkAudio.
        QMutexLocker lock(&m_mutex);
        m_page->setSoundOn(m_soundOn);
    }
    m_pipeline = gst_pipeline_new(nullptr);
    GstElement* source = makeSource();
    if (!source) {
        teardown();
        *error = QStringLiteral("no GStreamer source for %1").arg(m_request.url().scheme());
        return false;
    }
    gst_bin_add(GST_BIN(m_pipeline), source);
    // rtspsrc creates its pads only as the session's streams become known, so they are handled in
    // onRtpPad; the other sources have a static src pad that is linked at once.
    if (m_request.isRtsp()) {
        g_signal_connect(source, "pad-added", G_CALLBACK(onRtpPadAdded), this);
    } else {
        GstPad* pad = gst_element_get_static_pad(source, "src");
        onSourcePad(pad);
        gst_object_unref(pad);
    }
    GstBus* bus = gst_element_get_bus(m_pipeline);
    // The watch delivers bus messages to onBusMessage from the main loop; its id is kept so
    // teardown can remove it.
    m_busWatch = gst_bus_add_watch(bus, onBus, this);
    gst_object_unref(bus);
    return true;
}

GstElement* StreamPlayer::makeSource()
{
    const QByteArray location = m_request.url().toString(QUrl::FullyEncoded).toUtf8();
    if (m_request.isFile()) {
        GstElement* source = make("filesrc");
        if (source)
            g_object_set(source, "location", m_request.url().toLocalFile().toLocal8Bit().constData(),
                         nullptr);
        return source;
    }
    if (!m_request.isRtsp()) {
        GstElement* source = make("souphttpsrc");
        if (source) {
            // Every request that is neither a file nor RTSP goes to souphttpsrc, marked live.
            g_object_set(source, "location", location.constData(), "is-live", TRUE, nullptr);
            if (!m_request.user().isEmpty()) {
                g_object_set(source, "user-id", m_request.user().toUtf8().constData(), "user-pw",
                             m_request.password().toUtf8().constData(), nullptr);
            }
        }
        return source;
    }
    GstElement* source = make("rtspsrc");
    if (!source)
        return nullptr;
    // latency sets the RTSP jitter buffer in ms; tcp-timeout is in microseconds, hence the factor
    // of 1000.
    g_object_set(source, "location", location.constData(), "latency", guint(m_request.jitterBufferMs()),
                 "tcp-timeout", guint64(kConnectTimeoutMs) * 1000, nullptr);
    if (!m_request.user().isEmpty()) {
        g_object_set(source, "user-id", m_request.user().toUtf8().constData(), "user-pw",
                     m_request.password().toUtf8().constData(), nullptr);
    }
    // Any other transport keeps rtspsrc's default choice of protocols.
    if (m_request.transport() == PlayRequest::Transport::Tcp)
        gst_util_set_object_arg(G_OBJECT(source), "protocols", "tcp");
    else if (m_request.transport() == PlayRequest::Transport::Udp)
        gst_util_set_object_arg(G_OBJECT(source), "protocols", "udp");
    return source;
}

void StreamPlayer::onRtpPad(GstPad* pad)
{
    const RtpChain* chain = rtpChain(pad);
    if (!chain) {
        // Unknown encodings go into a fakesink, so the session's other streams keep flowing.
        qCInfo(lcVideoLib) << "cell" << m_target.cell << "leaves out an RTP stream it cannot depayload";
        return discard(pad);
    }
    GstElement* depayloader = make(chain->depayloader);
    GstElement* parser = chain->parser ? make(chain->parser) : nullptr;
    GstElement* filter = chain->output ? make("capsfilter") : nullptr;
    // Whole pictures from the depayloader too: given single units, the parser cuts a picture in two
    // where a sender repeats its parameter sets between the slices of a key frame.
    GstElement* depayloaded = chain->output ? make("capsfilter") : nullptr;
    if (filter && depayloaded) {
        GstCaps* caps = gst_caps_from_string(chain->output);
        g_object_set(filter, "caps", caps, nullptr);
        g_object_set(depayloaded, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    // The chain's output: the filter for H.264 and H.265, the parser for AAC, the depayloader
    // alone for JPEG and PCM.
    GstElement* last = filter ? filter : (parser ? parser : depayloader);
    // Video order is depayloader, whole-picture filter, parser, whole-picture filter; a missing
    // element makes addAndLink fail, which is reported as an unsupported encoding.
    const bool linked = filter ? addAndLink(m_pipeline, pad, {depayloader, depayloaded, parser, filter})
                               : (parser ? addAndLink(m_pipeline, pad, {depayloader, parser})
                                         : addAndLink(m_pipeline, pad, {depayloader}));
    if (!linked)
        return postUnsupported(QString::fromLatin1(chain->encoding));
    GstPad* output = gst_element_get_static_pad(last, "src");
    // The chain's output is then sorted as a parsebin pad would be.
    onParsedPad(output);
    gst_object_unref(output);
}

void StreamPlayer::onSourcePad(GstPad* pad)
{
    // parsebin finds the stream's format and adds one pad per elementary stream, each sorted by
    // onParsedPad.
    GstElement* parser = make("parsebin");
    if (!parser)
        return postUnsupported(QStringLiteral("parsebin"));
    g_signal_connect(parser, "pad-added", G_CALLBACK(onParsedPadAdded), this);
    if (!addAndLink(m_pipeline, pad, {parser}))
        qCWarning(lcVideoLib) << "cannot link the stream's parser";
}

void StreamPlayer::onParsedPad(GstPad* pad)
{
    const QString caps = capsName(pad);
    // JPEG images count as video, so MJPEG streams show; any type that is neither video nor audio
    // is discarded.
    if (caps.startsWith(QLatin1String("video/")) || caps == QLatin1String("image/jpeg"))
        linkVideo(pad, caps);
    else if (caps.startsWith(QLatin1String("audio/")))
        linkAudio(pad, caps);
    else
        discard(pad);
}

void StreamPlayer::linkVideo(GstPad* pad, const QString& codec)
{
    {
        // Only the first video stream is shown and later ones are discarded; m_videoTee is also
        // read by startRecording under this mutex.
        QMutexLocker lock(&m_mutex);
        if (m_videoTee)
            return discard(pad);
    }
    if (m_page)
        return linkPageVideo(pad, codec);
    const char* decoderName = videoDecoder(codec);
    if (!decoderName)
        return postUnsupported(codec);
    GstElement* tee = make("tee");
    GstElement* queue = make("queue");
    GstElement* decoder = make(decoderName);
    GstElement* convert = make("videoconvert");
    GstElement* sink = make("appsink");
    if (queue)
        g_object_set(queue, "max-size-buffers", kVideoQueueBuffers, "max-size-bytes", 0U, "max-size-time",
                     guint64(0), nullptr);
    // Only live requests set this, and only on decoders that have the property.
    if (decoder && m_request.isLive() &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "thread-type"))
        gst_util_set_object_arg(G_OBJECT(decoder), "thread-type",
                                "slice"); // frame threads add frames of delay
    if (sink) {
        GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
        // appsink keeps one buffer and drops older ones, syncs to the clock so pictures show at
        // their time, and keeps no last sample holding an extra reference.
        g_object_set(sink, "caps", caps, "max-buffers", 1U, "drop", TRUE, "sync", TRUE, "qos", FALSE,
                     "enable-last-sample", FALSE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = onNewSample;
        callbacks.new_preroll = onNewPreroll;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    }
    // Chain order: tee, queue, decoder, conversion to BGRx, appsink. A failure posts an error,
    // which onError turns into a final unsupportedCodec.
    if (!addAndLink(m_pipeline, pad, {tee, queue, decoder, convert, sink}))
        return postUnsupported(codec);
    // The probe sits on the encoded pad, so the counted bytes are the compressed stream's.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countBytes, this, nullptr);
    QMutexLocker lock(&m_mutex);
    m_videoTee = tee;
    m_codec = codec;
}

void StreamPlayer::linkPageVideo(GstPad* pad, const QString& codec)
{
    // In page mode the tee stays here for recording, and PageStream builds its decoding branch
    // from it.
    GstElement* tee = make("tee");
    if (!addAndLink(m_pipeline, pad, {tee}) ||
        !m_page->linkVideo(m_pipeline, tee, codec, videoDecoder(codec)))
        return postUnsupported(codec);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countBytes, this, nullptr);
    QMutexLocker lock(&m_mutex);
    m_videoTee = tee;
    m_codec = codec;
}

void StreamPlayer::linkAudio(GstPad* pad, const QString& codec)
{
    const char* decoderName = audioDecoder(codec);
    bool soundOn = false;
    double level = 1.0;
    {
        QMutexLocker lock(&m_mutex);
        soundOn = m_soundOn;
        level = m_volumeLevel;
        // Once an audio branch exists (m_volume set), any further audio stream is left out.
        if (m_volume)
            decoderName = nullptr;
    }
    // In page mode PageStream takes the audio; if it refuses, the pad is discarded rather than
    // played here.
    if (m_page && !m_page->linkAudio(m_pipeline, pad, codec, decoderName))
        decoderName = nullptr;
    else if (m_page)
        return;
    if (!decoderName) {
        qCInfo(lcVideoLib).noquote() << "cell" << m_target.cell << "leaves out audio" << codec;
        return discard(pad);
    }
    GstElement* queue = make("queue");
    GstElement* decoder = make(decoderName);
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* volume = make("volume");
    // Without a sound device the picture must still play: the sound then goes nowhere.
    const bool device = m_audioOutput();
    GstElement* sink = make(device ? "autoaudiosink" : "fakesink");
    // With sync on, the fakesink consumes the sound at clock pace, as a device would.
    if (sink && !device)
        g_object_set(sink, "sync", TRUE, nullptr);
    if (volume)
        g_object_set(volume, "mute", !soundOn, "volume", level, nullptr);
    if (!addAndLink(m_pipeline, pad, {queue, decoder, convert, resample, volume, sink})) {
        qCWarning(lcVideoLib) << "cannot play the audio of cell" << m_target.cell;
        // m_volume stays null after a failed link, so a later audio pad is tried again.
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_volume = volume;
}

void StreamPlayer::discard(GstPad* pad)
{
    // With sync and async off, the fakesink neither waits on the clock nor holds up the pipeline's
    // preroll.
    GstElement* sink = make("fakesink");
    if (sink)
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    addAndLink(m_pipeline, pad, {sink});
}

void StreamPlayer::postUnsupported(const QString& codec)
{
    // Posted as a bus error so it takes the same path as GStreamer's own codec errors, and onError
    // makes it a final unsupportedCodec.
    GError* error = g_error_new(GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND, "no decoder for %s",
                                codec.toUtf8().constData());
    gst_element_post_message(m_pipeline, gst_message_new_error(GST_OBJECT(m_pipeline), error, nullptr));
    g_error_free(error);
}

void StreamPlayer::onSample(GstSample* sample, bool preroll)
{
    // A paused cell keeps its picture: only a frame step moves it on.
    if (m_holdPicture && !m_stepOne.exchange(false) && m_firstFrameSeen) {
        // The first picture always passes, and the exchange clears a pending step, so exactly one
        // picture passes per stepFrame while held.
        gst_sample_unref(sample);
        return;
    }
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    // The mapping must outlive this call, so it lives on the heap and is handed to the QImage
    // below.
    auto* mapped = new MappedFrame{sample, {}};
    if (!caps || !gst_video_info_from_caps(&info, caps) ||
        !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete mapped;
        return;
    }
    // Wraps the mapped plane without a copy; the BGRx bytes match Format_RGB32 on little-endian
    // machines, and releaseFrame frees the mapping when the image's data goes.
    const QImage picture(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0)), info.width,
                         info.height, GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0), QImage::Format_RGB32,
                         releaseFrame, mapped);
    const GstSegment* segment = gst_sample_get_segment(sample);
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    if (segment && GST_CLOCK_TIME_IS_VALID(pts)) {
        // Stream time, not running time, so it follows seeks; stepFrame steps from this value.
        const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
        if (GST_CLOCK_TIME_IS_VALID(streamTime))
            m_streamTimeMs = qint64(streamTime / GST_MSECOND);
    }
    {
        QMutexLocker lock(&m_mutex);
        m_size = QSize(info.width, info.height);
        if (info.fps_d > 0)
            m_frameRate = double(info.fps_n) / info.fps_d;
    }
    m_target.frames->put(picture);
    // Preroll pictures are shown but are not counted as frames and do not reset the silence check.
    if (!preroll) {
        ++m_frameCount;
        m_lastFrameMs = m_clock.elapsed();
    }
    // Only the first picture since the build queues onFirstFrame to the main thread.
    if (!m_firstFrameSeen.exchange(true))
        QMetaObject::invokeMethod(this, &StreamPlayer::onFirstFrame, Qt::QueuedConnection);
}

void StreamPlayer::onBusMessage(GstMessage* message)
{
    // Messages that arrive after teardown, or that have no source, are ignored.
    if (!m_pipeline || GST_MESSAGE_SRC(message) == nullptr)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString detail = QString::fromUtf8(debug ? debug : "");
        g_free(debug);
        onError(error, detail);
        g_error_free(error);
        break;
    }
    case GST_MESSAGE_EOS:
        onEnd();
        break;
    default:
        break;
    }
}

void StreamPlayer::onError(const GError* error, const QString& detail)
{
    const QString message = QString::fromUtf8(error->message);
    qCWarning(lcVideoLib).noquote() << "cell" << m_target.cell << m_request.displayUrl()
                                    << "error:" << message;
    qCDebug(lcVideoLib).noquote() << detail;
    QString reason = QStringLiteral("failed");
    // Non-live streams never retry. The kinds below are final for live ones too, while other
    // resource errors are reported as unreachable and may still reconnect.
    bool final = !m_request.isLive();
    if (error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) {
        reason = QStringLiteral("unauthorized");
        final = true;
    } else if (error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_FOUND) {
        reason = QStringLiteral("notFound");
        final = true;
    } else if ((error->domain == GST_STREAM_ERROR && (error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND ||
                                                      error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND ||
                                                      error->code == GST_STREAM_ERROR_WRONG_TYPE)) ||
               (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN)) {
        reason = QStringLiteral("unsupportedCodec");
        final = true;
    } else if (error->domain == GST_RESOURCE_ERROR) {
        reason = QStringLiteral("unreachable");
    }
    // Leave the bus watch's dispatch before the pipeline goes.
    QMetaObject::invokeMethod(
        this, [this, reason, message, final] { lose(reason, message, final); }, Qt::QueuedConnection);
}

void StreamPlayer::onEnd()
{
    // A non-live stream ends here and keeps its pipeline; a live one treats the end as a loss that
    // may reconnect.
    if (!m_request.isLive()) {
        m_state = State::Ended;
        report(QStringLiteral("ended"));
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { lose(QStringLiteral("ended"), QStringLiteral("the stream ended"), false); },
        Qt::QueuedConnection);
}

void StreamPlayer::lose(const QString& reason, const QString& message, bool final)
{
    // teardown nulls m_pipeline, so a second queued loss for the same pipeline returns here.
    if (!m_pipeline)
        return;
    // Any recording stops before teardown, and its path goes out with the error.
    const QString recording = stopRecording();
    teardown();
    QJsonObject members{{QStringLiteral("reason"), reason}, {QStringLiteral("message"), message}};
    if (!recording.isEmpty())
        members.insert(QStringLiteral("recording"), recording);
    report(QStringLiteral("error"), members);
    // Example: with m_attempt at 2 and a policy that allows attempt 3, the player waits
    // waitBefore(3) ms and reports reconnecting; otherwise it fails.
    if (final || !m_request.isLive() || !m_policy.allows(m_attempt + 1)) {
        m_state = State::Failed;
        return;
    }
    ++m_attempt;
    const int wait = m_policy.waitBefore(m_attempt);
    m_state = State::Reconnecting;
    report(QStringLiteral("reconnecting"),
           {{QStringLiteral("attempt"), m_attempt}, {QStringLiteral("waitMs"), wait}});
    m_retryTimer.start(wait);
}

void StreamPlayer::retry()
{
    QString error;
    if (!start(&error))
        lose(QStringLiteral("failed"), error, false);
}

void StreamPlayer::onFirstFrame()
{
    // Queued from the streaming thread; a pipeline torn down meanwhile makes it do nothing.
    if (!m_pipeline)
        return;
    if (m_state == State::Connecting)
        m_state = State::Playing;
    // After reconnects the first picture is reported as reconnected, not as firstFrame, and the
    // attempt count starts again at 0.
    if (m_attempt > 0) {
        report(QStringLiteral("reconnected"), {{QStringLiteral("attempts"), m_attempt}});
        m_attempt = 0;
        return;
    }
    // A stream restarted for a change of page output has had its first picture already.
    if (!m_firstFrameReported)
        report(QStringLiteral("firstFrame"));
    m_firstFrameReported = true;
}

// The page-mode counterpart of onSample's bookkeeping: each picture PageStream reports counts as a
// frame and resets the silence check.
void StreamPlayer::notePicture(const QSize& size, double frameRate, qint64 streamTimeMs)
{
    {
        QMutexLocker lock(&m_mutex);
        m_size = size;
        if (frameRate > 0)
            m_frameRate = frameRate;
    }
    if (streamTimeMs >= 0)
        m_streamTimeMs = streamTimeMs;
    ++m_frameCount;
    m_lastFrameMs = m_clock.elapsed();
    if (!m_firstFrameSeen.exchange(true))
        QMetaObject::invokeMethod(this, &StreamPlayer::onFirstFrame, Qt::QueuedConnection);
}

void StreamPlayer::setPageOutput(const VideoShared::PageOutputSettings& settings)
{
    // Equal settings do nothing; any other change rebuilds a running stream with the new output.
    if (settings == m_pageSettings)
        return;
    m_pageSettings = settings;
    // A stream that is reconnecting takes the change at its next start; an ended one keeps its end.
    if (!m_pipeline || m_state == State::Ended)
        return;
    teardown();
    // The old appsink's picture is cleared, because in page mode the frame slot receives no new
    // ones.
    m_target.frames->clear();
    QString error;
    if (!start(&error)) {
        m_state = State::Failed;
        report(QStringLiteral("error"),
               {{QStringLiteral("reason"), QStringLiteral("failed")}, {QStringLiteral("message"), error}});
    }
}

// Factory names of every element, nested bins included; empty when no pipeline is built.
QStringList StreamPlayer::elementFactories() const
{
    QStringList names;
    if (!m_pipeline)
        return names;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(m_pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        if (factory)
            names.append(QString::fromUtf8(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))));
        // Each item holds a reference that g_value_reset drops before the next item.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return names;
}

void StreamPlayer::setCellSize(const QSize& size)
{
    // Kept so that a PageStream built later gets the size too.
    m_cellSize = size;
    if (m_page)
        m_page->setCellSize(size);
}

void StreamPlayer::leavePage()
{
    if (m_page)
        m_page->mute();
}

void StreamPlayer::setPageVisible(bool visible)
{
    m_pageVisible = visible;
    if (m_page)
        m_page->setVisible(visible);
}

void StreamPlayer::checkSilence()
{
    // A paused cell sends no pictures, so it is never judged silent.
    if (!m_pipeline || m_state == State::Paused)
        return;
    // Before its first picture a stream gets the longer allowance of a connection being made.
    const qint64 allowance =
        m_firstFrameSeen ? m_policy.silenceMs : qMax(m_policy.silenceMs, kConnectTimeoutMs);
    // Counting from the start covers a stream with no frame yet; resume resets m_lastFrameMs, so a
    // long pause is not taken for silence.
    const qint64 last = qMax(m_lastFrameMs.load(), m_startedMs);
    if (m_clock.elapsed() - last > allowance)
        lose(QStringLiteral("unreachable"), QStringLiteral("no data for %1 ms").arg(allowance), false);
}

void StreamPlayer::report(const QString& kind, QJsonObject members)
{
    // Every event carries the cell index and display URL; all kinds but firstFrame are also
    // logged.
    members.insert(QStringLiteral("event"), kind);
    members.insert(QStringLiteral("wndIndex"), m_target.cell);
    members.insert(QStringLiteral("url"), m_request.displayUrl());
    if (kind != QLatin1String("firstFrame"))
        qCInfo(lcVideoLib).noquote() << "cell" << m_target.cell << kind
                                     << members.value(QStringLiteral("reason")).toString();
    m_target.events->deliver(VC_EVENT_NET_STREAM, m_widget, members);
}

void StreamPlayer::teardown()
{
    // The order matters: the recorder goes while its branch exists, and the pipeline reaches NULL
    // before its bus watch is removed and it is unreffed. The element pointers are then cleared
    // under the mutex.
    m_silenceTimer.stop();
    if (!m_pipeline)
        return;
    m_recorder.reset();
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (m_busWatch)
        g_source_remove(m_busWatch);
    m_busWatch = 0;
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    if (m_page)
        m_page->end();
    m_page.reset();
    QMutexLocker lock(&m_mutex);
    m_volume = nullptr;
    m_videoTee = nullptr;
}

bool StreamPlayer::pause(QString* error)
{
    if (!m_pipeline || m_state == State::Ended) {
        *error = QStringLiteral("nothing is playing");
        return false;
    }
    // A start still on its way to playing would override the pause: let it finish first.
    gst_element_get_state(m_pipeline, nullptr, nullptr, GstClockTime(kStateChangeTimeoutMs) * GST_MSECOND);
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    // onSample now drops new pictures, so the cell keeps its last one.
    m_holdPicture = true;
    m_state = State::Paused;
    return true;
}

bool StreamPlayer::resume(QString* error)
{
    if (!m_pipeline || m_state != State::Paused) {
        *error = QStringLiteral("the cell is not paused");
        return false;
    }
    m_holdPicture = false;
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    m_state = State::Playing;
    // Restarts the silence allowance from the resume, not from the last picture before the pause.
    m_lastFrameMs = m_clock.elapsed();
    return true;
}

bool StreamPlayer::changeRate(double factor, QString* error)
{
    // Scales the magnitude of the rate, so a backward rate becomes forward again; e.g. at 2.0 with
    // factor 2, 4.0 is refused if it exceeds kMaxRate.
    const double rate = qAbs(m_rate) * factor;
    if (rate > kMaxRate + kRateTolerance || rate < kMinRate - kRateTolerance) {
        *error = factor > 1 ? QStringLiteral("already at the fastest rate")
                            : QStringLiteral("already at the slowest rate");
        return false;
    }
    // Keeps the current position; an unknown one (-1) becomes 0 in seekWithRate.
    return seekWithRate(rate, queryNs(GST_QUERY_POSITION), error);
}

bool StreamPlayer::playBackwards(QString* error)
{
    // Plays backwards at the current speed, from the current position towards the start.
    return seekWithRate(-qAbs(m_rate), queryNs(GST_QUERY_POSITION), error);
}

bool StreamPlayer::seek(qint64 positionMs, QString* error)
{
    if (positionMs < 0) {
        *error = QStringLiteral("the position must not be negative");
        return false;
    }
    return seekWithRate(m_rate, positionMs * qint64(GST_MSECOND), error);
}

bool StreamPlayer::seekWithRate(double rate, qint64 positionNs, QString* error)
{
    if (!m_pipeline || !seekable()) {
        *error = QStringLiteral("this stream cannot seek or change its rate");
        return false;
    }
    positionNs = qMax<qint64>(positionNs, 0);
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    // Forward plays from the position to the end; backward plays from 0 up to the position, since
    // a negative-rate seek runs down from its stop.
    const bool done = rate > 0 ? gst_element_seek(m_pipeline, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                                                  positionNs, GST_SEEK_TYPE_NONE, 0)
                               : gst_element_seek(m_pipeline, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                                                  0, GST_SEEK_TYPE_SET, positionNs);
    if (!done) {
        *error = rate < 0 ? QStringLiteral("this stream cannot play backwards")
                          : QStringLiteral("the seek failed");
        return false;
    }
    // The rate is stored only after the seek is accepted.
    m_rate = rate;
    return true;
}

bool StreamPlayer::stepFrame(QString* error)
{
    if (!m_pipeline || m_state != State::Paused) {
        *error = QStringLiteral("pause the cell before stepping frames");
        return false;
    }
    double frameRate = 0;
    {
        QMutexLocker lock(&m_mutex);
        frameRate = m_frameRate;
    }
    const qint64 shown = m_streamTimeMs;
    if (frameRate <= 0 || shown < 0 || !seekable()) {
        *error = QStringLiteral("this stream cannot step frames");
        return false;
    }
    // An exact seek to the next picture's time, while paused, shows that picture.
    const auto next = qint64(double(shown) * double(GST_MSECOND) + double(GST_SECOND) / frameRate);
    // Lets the one picture this seek brings through onSample despite the hold.
    m_stepOne = true;
    return seekWithRate(m_rate, next, error);
}

bool StreamPlayer::seekable() const
{
    // Live requests never seek; otherwise the pipeline is asked, and an unanswered query counts as
    // not seekable.
    if (m_request.isLive())
        return false;
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
    gboolean seekable = FALSE;
    if (gst_element_query(m_pipeline, query))
        gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
    gst_query_unref(query);
    return seekable;
}

qint64 StreamPlayer::queryNs(int type) const
{
    gint64 value = -1;
    // -1 when no pipeline is built or the query goes unanswered.
    if (!m_pipeline)
        return -1;
    const bool known = type == GST_QUERY_POSITION
                           ? gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &value)
                           : gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &value);
    return known ? value : -1;
}

QSize StreamPlayer::pictureSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_size;
}

QJsonObject StreamPlayer::playInfo() const
{
    QJsonObject info{{QStringLiteral("state"), stateName()},
                     {QStringLiteral("url"), m_request.displayUrl()},
                     {QStringLiteral("rate"), m_rate},
                     {QStringLiteral("recording"), isRecording()},
                     {QStringLiteral("frames"), double(m_frameCount.load())},
                     {QStringLiteral("framesReceived"), double(m_receivedCount.load())}};
    const qint64 running = m_clock.elapsed() - m_startedMs;
    const qint64 position = queryNs(GST_QUERY_POSITION);
    const qint64 duration = queryNs(GST_QUERY_DURATION);
    info.insert(QStringLiteral("position"), position < 0 ? -1 : position / qint64(GST_MSECOND));
    info.insert(QStringLiteral("duration"), duration < 0 ? -1 : duration / qint64(GST_MSECOND));
    // Average since the last start: bytes × 8000 / ms gives bits per second, e.g. 250000 bytes
    // over 1000 ms is 2000000 bit/s.
    info.insert(QStringLiteral("bitRate"),
                running > 0 ? double(m_bytes.load()) * 8000.0 / double(running) : 0.0);
    QMutexLocker lock(&m_mutex);
    info.insert(QStringLiteral("codec"), codecLabel(m_codec));
    info.insert(QStringLiteral("width"), m_size.width());
    info.insert(QStringLiteral("height"), m_size.height());
    info.insert(QStringLiteral("frameRate"), m_frameRate);
    return info;
}

QString StreamPlayer::stateName() const
{
    switch (m_state) {
    case State::Connecting:
        return QStringLiteral("connecting");
    case State::Playing:
        return QStringLiteral("playing");
    case State::Paused:
        return QStringLiteral("paused");
    case State::Reconnecting:
        return QStringLiteral("reconnecting");
    case State::Ended:
        return QStringLiteral("ended");
    case State::Failed:
        return QStringLiteral("failed");
    }
    return QString();
}

bool StreamPlayer::startRecording(const QString& path, StreamRecorder::Container container, QString* error)
{
    QString codec;
    GstElement* tee = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        codec = m_codec;
        tee = m_videoTee;
    }
    // The recorder taps the encoded video tee, so recording can begin only once the video pad is
    // linked; teardown drops the recorder.
    if (!tee) {
        *error = QStringLiteral("no video to record yet");
        return false;
    }
    if (m_recorder) {
        *error = QStringLiteral("the cell is already recording");
        return false;
    }
    auto recorder = std::make_unique<StreamRecorder>(m_pipeline, tee, codec);
    if (!recorder->start(path, container, error))
        return false;
    m_recorder = std::move(recorder);
    return true;
}

QString StreamPlayer::stopRecording()
{
    // Returns the stopped recording's path, or an empty string when none was running.
    if (!m_recorder)
        return QString();
    QString path = m_recorder->path();
    m_recorder->stop();
    m_recorder.reset();
    return path;
}

void StreamPlayer::setSoundOn(bool on)
{
    if (m_page)
        m_page->setSoundOn(on);
    QMutexLocker lock(&m_mutex);
    // Stored even without an audio branch, so linkAudio applies it when audio appears.
    m_soundOn = on;
    if (m_volume)
        g_object_set(m_volume, "mute", !on, nullptr);
}

void StreamPlayer::setVolume(double volume)
{
    QMutexLocker lock(&m_mutex);
    // Stored even without an audio branch, so linkAudio applies the level when audio appears.
    m_volumeLevel = volume;
    if (m_volume)
        g_object_set(m_volume, "volume", volume, nullptr);
}

} // namespace OpenVideo
