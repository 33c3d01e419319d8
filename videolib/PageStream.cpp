/*
 * Builds GStreamer branches that carry one cell's video and audio to the page and delivers them
 * through the target's MediaSink. linkVideo and linkAudio add queue-to-appsink chains to the
 * pipeline; appsink callbacks on streaming threads then call onVideoSample and onAudioSample.
 * Before a track's first packet, and whenever its description changes, a config JSON is sent, then
 * the packets follow. m_mutex guards the state shared between those threads and the setters
 * (setCellSize, setVisible, setSoundOn, end, mute).
 */
#include "videolib/PageStream.h"

#include "videolib/CodecString.h"
#include "videolib/MediaSink.h"
#include "videolib/VideoLibLog.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QMutexLocker>

#include <vector>

namespace OpenVideo
{

namespace
{

// Keys of the config objects; the page reads the track description from them.
const QString kTrack = QStringLiteral("track");
const QString kFormat = QStringLiteral("format");
const QString kCodec = QStringLiteral("codec");
const QString kWidth = QStringLiteral("width");
const QString kHeight = QStringLiteral("height");

// gst_app_sink_pull_sample hands over a reference that onVideoSample releases. GST_FLOW_OK is
// returned even when no sample came, so the pipeline keeps flowing.
GstFlowReturn onVideoSampleReady(GstAppSink* sink, gpointer stream)
{
    if (GstSample* sample = gst_app_sink_pull_sample(sink))
        static_cast<PageStream*>(stream)->onVideoSample(sample);
    return GST_FLOW_OK;
}

GstFlowReturn onAudioSampleReady(GstAppSink* sink, gpointer stream)
{
    if (GstSample* sample = gst_app_sink_pull_sample(sink))
        static_cast<PageStream*>(stream)->onAudioSample(sample);
    return GST_FLOW_OK;
}

// A missing plugin gives null with a warning; callers put the null into a chain, and addChain then
// refuses the whole chain.
GstElement* make(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        qCWarning(lcVideoLib) << "GStreamer element missing:" << factory;
    return element;
}

// The filter holds its own reference to the caps, so the parsed caps are released right after they
// are set.
GstElement* capsFilter(const QString& caps)
{
    GstElement* filter = make("capsfilter");
    if (filter) {
        GstCaps* parsed = gst_caps_from_string(caps.toUtf8().constData());
        g_object_set(filter, "caps", parsed, nullptr);
        gst_caps_unref(parsed);
    }
    return filter;
}

// With sync off, samples are handed over as soon as they arrive instead of waiting for the clock.
// enable-last-sample off keeps the sink from holding on to the newest buffer. stream is kept as a
// raw pointer with no destroy callback, so the PageStream must outlive the sink's callbacks.
GstElement* appSink(bool sync, GstFlowReturn (*callback)(GstAppSink*, gpointer), gpointer stream)
{
    GstElement* sink = make("appsink");
    if (!sink)
        return nullptr;
    g_object_set(sink, "sync", gboolean(sync), "enable-last-sample", FALSE, "qos", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = callback;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, stream, nullptr);
    return sink;
}

// Adds the chain to the pipeline and links it behind upstream (an element or a pad).
bool addChain(GstElement* pipeline, GstElement* upstream, GstPad* pad, const std::vector<GstElement*>& chain)
{
    // When any element is missing, the rest are still floating and outside the bin, so unref frees
    // them and the pipeline is left as it was.
    bool complete = true;
    for (GstElement* element : chain)
        complete = complete && element;
    if (!complete) {
        for (GstElement* element : chain) {
            if (element)
                gst_object_unref(element);
        }
        return false;
    }
    bool linked = true;
    GstElement* previous = nullptr;
    for (GstElement* element : chain) {
        // gst_bin_add takes the floating reference, so the pipeline owns each element from here
        // on.
        gst_bin_add(GST_BIN(pipeline), element);
        if (previous)
            linked = linked && gst_element_link(previous, element);
        previous = element;
    }
    // An upstream element such as a tee is linked element to element; otherwise the given pad, for
    // example a demuxer's, is linked to the chain's first sink pad.
    if (upstream) {
        linked = linked && gst_element_link(upstream, chain.front());
    } else {
        GstPad* first = gst_element_get_static_pad(chain.front(), "sink");
        linked = linked && gst_pad_link(pad, first) == GST_PAD_LINK_OK;
        gst_object_unref(first);
    }
    // Elements added to a running pipeline start in the NULL state; syncing brings them to the
    // pipeline's state. This happens even when linking failed, and only the link result is
    // returned.
    for (GstElement* element : chain)
        gst_element_sync_state_with_parent(element);
    return linked;
}

// The first structure of the caps, or null when the caps are null or empty.
const GstStructure* structureOf(GstCaps* caps)
{
    return caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
}

// 0 when there is no structure or the field is missing.
int intField(const GstStructure* structure, const char* name)
{
    gint value = 0;
    return structure && gst_structure_get_int(structure, name, &value) ? value : 0;
}

// The buffer's own presentation time: it runs on through the segment changes of a live stream.
qint64 timestampUs(GstSample* sample)
{
    const GstBuffer* buffer = gst_sample_get_buffer(sample);
    // PTS is preferred and DTS used when it is unset; -1 when neither is set. Nanoseconds become
    // microseconds.
    const GstClockTime time =
        GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer)) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    return GST_CLOCK_TIME_IS_VALID(time) ? qint64(time / GST_USECOND) : -1;
}

// The segment maps the buffer time to a position in the stream, as for a file's play position; -1
// when there is no time segment or the result is invalid.
qint64 streamTimeMs(GstSample* sample)
{
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!GST_CLOCK_TIME_IS_VALID(pts) || !segment || segment->format != GST_FORMAT_TIME)
        return -1;
    const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
    return GST_CLOCK_TIME_IS_VALID(streamTime) ? qint64(streamTime / GST_MSECOND) : -1;
}

// -1 when the buffer's duration is unknown.
qint64 durationUs(GstSample* sample)
{
    const GstClockTime duration = GST_BUFFER_DURATION(gst_sample_get_buffer(sample));
    return GST_CLOCK_TIME_IS_VALID(duration) ? qint64(duration / GST_USECOND) : -1;
}

// The sample's bytes, valid while the object lives.
class MappedSample
{
public:
    explicit MappedSample(GstSample* sample)
        : m_buffer(gst_sample_get_buffer(sample))
    {
        m_mapped = m_buffer && gst_buffer_map(m_buffer, &m_map, GST_MAP_READ);
    }
    ~MappedSample()
    {
        if (m_mapped)
            gst_buffer_unmap(m_buffer, &m_map);
    }
    MappedSample(const MappedSample&) = delete;
    MappedSample& operator=(const MappedSample&) = delete;

    QByteArray bytes() const
    {
        // fromRawData does not copy, so the array is valid only while this object keeps the buffer
        // mapped.
        return m_mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(m_map.data), int(m_map.size))
                        : QByteArray();
    }
    bool keyFrame() const
    {
        // A buffer without the delta-unit flag can be decoded on its own.
        return m_buffer && !GST_BUFFER_FLAG_IS_SET(m_buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    }

private:
    GstBuffer* m_buffer;
    GstMapInfo m_map{};
    bool m_mapped = false;
};

} // namespace

PageStream::PageStream(const Target& target, const VideoShared::PageOutputSettings& settings, bool live,
                       PictureNote note)
    : m_target(target)
    , m_settings(settings)
    , m_live(live)
    , m_note(std::move(note))
{
}

PageStream::~PageStream()
{
    // The reference taken by gst_element_get_static_pad in linkVideo is held until here.
    if (m_infoPad)
        gst_object_unref(m_infoPad);
}

GstElement* PageStream::makeVideoSink()
{
    // Live video goes out as it comes: the page keeps its own time. A file is paced by the clock.
    return appSink(!m_live, onVideoSampleReady, this);
}

bool PageStream::linkVideo(GstElement* pipeline, GstElement* tee, const QString& caps, const char* decoder)
{
    // H.264 or H.265 that the settings accept is passed through without decoding; anything else is
    // decoded and re-encoded as JPEG scaled to the cell.
    const bool h264 = caps == QLatin1String("video/x-h264");
    const bool h265 = caps == QLatin1String("video/x-h265");
    const bool passes = (h264 && m_settings.passesVideo(QStringLiteral("h264"))) ||
                        (h265 && m_settings.passesVideo(QStringLiteral("h265")));
    GstElement* queue = make("queue");
    std::vector<GstElement*> chain{queue};
    GstElement* infoSource = nullptr;
    if (passes) {
        // For MSE the stream is muxed into fragmented MP4, which needs length-prefixed avc;
        // otherwise raw Annex B byte-stream access units go out.
        const bool mse = m_settings.delivery() == VideoShared::PageOutputSettings::Delivery::Mse;
        GstElement* parser = make(h264 ? "h264parse" : "h265parse");
        if (parser)
            g_object_set(parser, "config-interval", -1, nullptr);
        GstElement* filter =
            capsFilter(QStringLiteral("%1,stream-format=%2,alignment=au")
                           .arg(caps, mse ? QStringLiteral("avc") : QStringLiteral("byte-stream")));
        chain.insert(chain.end(), {parser, filter});
        infoSource = filter;
        if (mse) {
            GstElement* muxer = make("mp4mux");
            if (muxer)
                g_object_set(muxer, "fragment-duration", guint(kFragmentMs), "streamable", TRUE, nullptr);
            chain.push_back(muxer);
            // onVideoSample chooses the fragment path by this format, so it must be set before
            // samples flow.
            m_videoFormat = VC_FORMAT_FMP4_INIT;
        } else {
            m_videoFormat = h264 ? VC_FORMAT_H264 : VC_FORMAT_H265;
        }
        // The compressed path gets a queue bounded by buffer count only and not leaky: dropping
        // delta frames would break decoding, so a full queue makes upstream wait instead.
        if (queue)
            g_object_set(queue, "max-size-buffers", kQueueBuffers, "max-size-bytes", 0U, "max-size-time",
                         guint64(0), nullptr);
    } else {
        // Without a decoder nothing is added to the pipeline; only the queue has been made so far,
        // and it is freed.
        if (!decoder) {
            gst_object_unref(queue);
            return false;
        }
        GstElement* decoding = make(decoder);
        // The scale filter starts unconstrained; setCellSize below fills in the cell's size once
        // the chain is linked.
        m_scaleFilter = capsFilter(QStringLiteral("video/x-raw"));
        GstElement* encoder = make("jpegenc");
        if (encoder)
            g_object_set(encoder, "quality", kJpegQuality, nullptr);
        // Pictures are made only as fast as they can be: a slow encoder drops, it never queues up.
        if (queue)
            g_object_set(queue, "max-size-buffers", 2U, "max-size-bytes", 0U, "max-size-time", guint64(0),
                         "leaky", 2, nullptr);
        chain.insert(chain.end(),
                     {decoding, make("videoconvert"), make("videoscale"), m_scaleFilter, encoder});
        // The decoder's source caps carry the picture's own size and frame rate, before scaling,
        // for noteSize.
        infoSource = decoding;
        m_videoFormat = VC_FORMAT_JPEG;
    }
    chain.push_back(makeVideoSink());
    if (!addChain(pipeline, tee, nullptr, chain)) {
        // Cleared so later setCellSize calls leave the failed chain's filter alone.
        m_scaleFilter = nullptr;
        return false;
    }
    m_infoPad = gst_element_get_static_pad(infoSource, "src");
    // Applies a cell size set before the chain existed.
    setCellSize(m_cellSize);
    return true;
}

bool PageStream::linkAudio(GstElement* pipeline, GstPad* pad, const QString& caps, const char* decoder)
{
    GstElement* queue = make("queue");
    GstElement* sink = appSink(!m_live, onAudioSampleReady, this);
    // AAC that the page takes is passed through in raw form; otherwise the audio is decoded to
    // interleaved S16LE PCM.
    if (caps == QLatin1String("audio/mpeg") && m_settings.takesAudio(QStringLiteral("aac")))
        return addChain(pipeline, nullptr, pad,
                        {queue, make("aacparse"),
                         capsFilter(QStringLiteral("audio/mpeg,mpegversion=4,stream-format=raw")), sink});
    // The queue and sink were made before this check, so both are freed when there is no decoder.
    if (!decoder) {
        gst_object_unref(queue);
        gst_object_unref(sink);
        return false;
    }
    return addChain(pipeline, nullptr, pad,
                    {queue, make(decoder), make("audioconvert"),
                     capsFilter(QStringLiteral("audio/x-raw,format=S16LE,layout=interleaved")), sink});
}

void PageStream::setCellSize(const QSize& size)
{
    GstElement* filter = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        m_cellSize = size;
        filter = m_scaleFilter;
    }
    if (!filter)
        return;
    // An empty size lifts the constraint, and the decoded size passes unchanged. 320x180 gives
    // video/x-raw,width=320,height=180,pixel-aspect-ratio=1/1: square pixels at the cell's size.
    // The filter is read under the lock, but the caps are set outside it.
    const QString caps = size.isEmpty()
                             ? QStringLiteral("video/x-raw")
                             : QStringLiteral("video/x-raw,width=%1,height=%2,pixel-aspect-ratio=1/1")
                                   .arg(size.width())
                                   .arg(size.height());
    GstCaps* parsed = gst_caps_from_string(caps.toUtf8().constData());
    g_object_set(filter, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
}

void PageStream::setSoundOn(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_soundOn = on;
    // Turning sound off clears the announcement, so turning it on again re-sends the audio config
    // before the next packet.
    m_audioAnnounced = m_audioAnnounced && on;
}

void PageStream::setVisible(bool visible)
{
    QMutexLocker lock(&m_mutex);
    if (visible == m_visible)
        return;
    m_visible = visible;
    // Hiding ends a stream that has begun and clears both announcements. Once shown again, each
    // track starts with a fresh config, and video waits for a key frame.
    if (visible)
        return;
    if (m_begun)
        sendJson(VC_MEDIA_END, QJsonObject());
    m_begun = false;
    m_videoAnnounced = false;
    m_audioAnnounced = false;
}

void PageStream::end()
{
    QMutexLocker lock(&m_mutex);
    // END goes only when something was sent since the last end; the announced configs are left as
    // they are.
    if (m_begun)
        sendJson(VC_MEDIA_END, QJsonObject());
    m_begun = false;
}

void PageStream::mute()
{
    QMutexLocker lock(&m_mutex);
    // From here on sendPacket and sendJson still mark the stream as begun, but deliver nothing.
    m_muted = true;
}

void PageStream::onVideoSample(GstSample* sample)
{
    {
        // The mapping is scoped so the buffer is unmapped before noteSize and before the sample is
        // released.
        const MappedSample mapped(sample);
        if (m_videoFormat == VC_FORMAT_FMP4_INIT)
            sendFragments(sample, mapped.bytes());
        else
            sendVideo(sample, mapped.bytes(), m_videoFormat == VC_FORMAT_JPEG || mapped.keyFrame());
    }
    noteSize(sample);
    gst_sample_unref(sample);
}

void PageStream::sendVideo(GstSample* sample, const QByteArray& data, bool keyFrame)
{
    // Parameter sets the parser put out on their own: the key frames carry them in band already.
    if (m_videoFormat != VC_FORMAT_JPEG &&
        !CodecString::containsPicture(data, m_videoFormat == VC_FORMAT_H265))
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_visible || data.isEmpty())
        return;
    // A config is built only on key frames, and every JPEG picture counts as one.
    if (keyFrame) {
        QJsonObject config{{kTrack, QStringLiteral("video")}, {kFormat, m_videoFormat}};
        const GstStructure* structure =
            structureOf(m_videoFormat == VC_FORMAT_JPEG ? gst_sample_get_caps(sample) : nullptr);
        if (m_videoFormat == VC_FORMAT_JPEG) {
            config.insert(kCodec, QStringLiteral("jpeg"));
            config.insert(kWidth, intField(structure, "width"));
            config.insert(kHeight, intField(structure, "height"));
        } else {
            GstCaps* caps = m_infoPad ? gst_pad_get_current_caps(m_infoPad) : nullptr;
            const QString codec =
                m_videoFormat == VC_FORMAT_H264 ? CodecString::h264(data) : CodecString::h265(data);
            // The codec string is read from the key frame's in-band parameter sets; when none is
            // found, the last announced codec is kept.
            config.insert(kCodec, codec.isEmpty() ? m_videoConfig.value(kCodec).toString() : codec);
            config.insert(kWidth, intField(structureOf(caps), "width"));
            config.insert(kHeight, intField(structureOf(caps), "height"));
            if (caps)
                gst_caps_unref(caps);
        }
        // A change of size or codec re-announces. When no codec string is known yet, the whole
        // frame is dropped.
        if (!m_videoAnnounced || config != m_videoConfig) {
            // Without a codec string the page cannot set up its decoder: wait for parameter sets.
            if (config.value(kCodec).toString().isEmpty())
                return;
            announceVideo(config);
        }
    }
    // Delta frames before the first announcement are dropped, so the page always starts decoding
    // at a key frame.
    if (!m_videoAnnounced)
        return;
    const qint64 duration = durationUs(sample);
    sendPacket(VC_MEDIA_VIDEO, m_videoFormat, keyFrame, m_videoClock.next(timestampUs(sample), duration),
               duration, data);
}

void PageStream::sendFragments(GstSample* sample, const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    QVector<Fmp4Splitter::Segment> segments;
    // The splitter cuts the muxer's output into an init segment and media segments; output it
    // cannot parse drops this sample's data.
    if (!m_splitter.push(data, &segments)) {
        qCWarning(lcVideoLib) << "cell" << m_target.cell << "made fragmented MP4 it cannot read";
        return;
    }
    for (const Fmp4Splitter::Segment& segment : qAsConst(segments)) {
        if (segment.init) {
            // A new init segment forces a fresh announcement, sent before the next key-frame
            // segment.
            m_init = segment.data;
            m_initCodec = CodecString::fromAvcC(m_init);
            m_videoAnnounced = false;
            continue;
        }
        // Until the track is announced, only a key-frame segment with a known init segment may
        // start it.
        if (!m_visible || (!m_videoAnnounced && (!segment.keyFrame || m_init.isEmpty())))
            continue;
        if (!m_videoAnnounced) {
            GstCaps* caps = m_infoPad ? gst_pad_get_current_caps(m_infoPad) : nullptr;
            announceVideo({{kTrack, QStringLiteral("video")},
                           {kFormat, VC_FORMAT_FMP4_INIT},
                           {kCodec, QStringLiteral("video/mp4; codecs=\"%1\"").arg(m_initCodec)},
                           {kWidth, intField(structureOf(caps), "width")},
                           {kHeight, intField(structureOf(caps), "height")}});
            if (caps)
                gst_caps_unref(caps);
            // The init segment goes right after the config and before the first media segment,
            // which the page needs to decode.
            sendPacket(VC_MEDIA_VIDEO, VC_FORMAT_FMP4_INIT, true, -1, -1, m_init);
        }
        // Every segment cut from this sample carries the sample's own time; the duration is
        // unknown (-1).
        sendPacket(VC_MEDIA_VIDEO, VC_FORMAT_FMP4_MEDIA, segment.keyFrame, timestampUs(sample), -1,
                   segment.data);
    }
}

void PageStream::announceVideo(const QJsonObject& config)
{
    // Callers hold m_mutex.
    m_videoConfig = config;
    m_videoAnnounced = true;
    sendJson(VC_MEDIA_CONFIG, config);
}

void PageStream::onAudioSample(GstSample* sample)
{
    // The config is rebuilt from each sample's caps outside the lock, so a change of rate or
    // channels re-announces below.
    const GstStructure* structure = structureOf(gst_sample_get_caps(sample));
    const bool aac = structure && gst_structure_has_name(structure, "audio/mpeg");
    QJsonObject config{{kTrack, QStringLiteral("audio")},
                       {kFormat, aac ? VC_FORMAT_AAC : VC_FORMAT_PCM},
                       {QStringLiteral("sampleRate"), intField(structure, "rate")},
                       {QStringLiteral("channels"), intField(structure, "channels")}};
    if (aac) {
        QByteArray description;
        const GValue* value = gst_structure_get_value(structure, "codec_data");
        if (value && GST_VALUE_HOLDS_BUFFER(value)) {
            GstBuffer* codecData = gst_value_get_buffer(value);
            description.resize(int(gst_buffer_get_size(codecData)));
            gst_buffer_extract(codecData, 0, description.data(), gsize(description.size()));
        }
        // The object type is the first five bits of the AudioSpecificConfig.
        const int objectType = description.isEmpty() ? 2 : (quint8(description.at(0)) >> 3);
        config.insert(kCodec, QStringLiteral("mp4a.40.%1").arg(objectType));
        config.insert(QStringLiteral("description"), QString::fromLatin1(description.toBase64()));
    } else {
        config.insert(kCodec, QStringLiteral("pcm-s16"));
    }
    {
        const MappedSample mapped(sample);
        QMutexLocker lock(&m_mutex);
        // Audio goes only while the cell is visible and its sound is on; otherwise the sample is
        // dropped.
        if (m_visible && m_soundOn && !mapped.bytes().isEmpty()) {
            if (!m_audioAnnounced || config != m_audioConfig) {
                m_audioConfig = config;
                m_audioAnnounced = true;
                sendJson(VC_MEDIA_CONFIG, config);
            }
            const qint64 duration = durationUs(sample);
            // Every audio packet is marked as a key frame.
            sendPacket(VC_MEDIA_AUDIO, aac ? VC_FORMAT_AAC : VC_FORMAT_PCM, true,
                       m_audioClock.next(timestampUs(sample), duration), duration, mapped.bytes());
        }
    }
    gst_sample_unref(sample);
}

qint64 PageStream::TrackClock::next(qint64 timestampUs, qint64 durationUs)
{
    // A packet the parser left without a time follows the one before it.
    if (timestampUs < 0 && m_lastUs >= 0)
        timestampUs = m_lastUs + qMax<qint64>(m_lastDurationUs, 1);
    m_lastUs = timestampUs;
    m_lastDurationUs = durationUs;
    return timestampUs;
}

void PageStream::sendPacket(int kind, int format, bool keyFrame, qint64 timestampUs, qint64 durationUs,
                            const QByteArray& data)
{
    // Callers hold m_mutex. The stream counts as begun even when muted, so a later end still sends
    // END, which mute then drops.
    m_begun = true;
    if (m_muted)
        return;
    m_target.sink->deliver(m_target.widget,
                           {m_target.cell, VC_MediaKind(kind), VC_MediaFormat(format), keyFrame, timestampUs,
                            durationUs, data.constData(), qint64(data.size())});
}

void PageStream::sendJson(int kind, const QJsonObject& body)
{
    m_begun = true;
    if (m_muted)
        return;
    m_target.sink->deliverJson(m_target.widget, m_target.cell, VC_MediaKind(kind), body);
}

void PageStream::noteSize(GstSample* sample)
{
    // Runs only when there is a callback and linkVideo has set the info pad.
    if (!m_note || !m_infoPad)
        return;
    GstCaps* caps = gst_pad_get_current_caps(m_infoPad);
    const GstStructure* structure = structureOf(caps);
    gint numerator = 0;
    gint denominator = 0;
    // The frame rate is 0 when absent or when its denominator is 0; 30000/1001 gives about 29.97.
    const bool rate = structure &&
                      gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) &&
                      denominator > 0;
    const QSize size(intField(structure, "width"), intField(structure, "height"));
    if (caps)
        gst_caps_unref(caps);
    // Passes the info pad's size and frame rate with the stream position in milliseconds, -1 when
    // unknown.
    m_note(size, rate ? double(numerator) / denominator : 0.0, streamTimeMs(sample));
}

} // namespace OpenVideo
