/*
 * Records by hanging a bin of queue, parser, muxer and file sink off a request pad of the given
 * tee, so coded video reaches a file without passing through the decoder. start builds the bin
 * inside the running pipeline and links it to the tee. stop detaches the bin once the tee's pad is
 * idle, pushes an end-of-stream into it and waits for that end to reach the file sink before
 * taking the bin down. The pad probes run on streaming threads and meet the caller of stop through
 * the mutex and wait condition around m_finished.
 */
#include "videolib/StreamRecorder.h"

#include <gst/gst.h>

#include <QMutexLocker>

namespace OpenVideo
{

namespace
{

// Buffer probe on the queue's output pad. Returning REMOVE both lets the first key frame through
// and takes the probe off the pad, so later buffers are never checked.
GstPadProbeReturn dropUntilKeyFrame(GstPad*, GstPadProbeInfo* info, gpointer)
{
    // A file must start at a key frame to be playable; once one passed, everything passes.
    if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT))
        return GST_PAD_PROBE_DROP;
    return GST_PAD_PROBE_REMOVE;
}

// Event probe on the file sink's input. The muxer writes its closing data before it forwards the
// end-of-stream, so the end arriving here is what stop waits for. Every event is let through.
GstPadProbeReturn watchEnd(GstPad*, GstPadProbeInfo* info, gpointer recorder)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
        static_cast<StreamRecorder*>(recorder)->finished();
    return GST_PAD_PROBE_OK;
}

// Runs only when the tee's pad is between buffers, so the unlink never cuts a buffer in half.
// Returning REMOVE makes it run once.
GstPadProbeReturn detachWhenIdle(GstPad*, GstPadProbeInfo*, gpointer recorder)
{
    static_cast<StreamRecorder*>(recorder)->detach();
    return GST_PAD_PROBE_REMOVE;
}

} // namespace

StreamRecorder::StreamRecorder(GstElement* pipeline, GstElement* tee, const QString& codec)
    : m_pipeline(pipeline)
    , m_tee(tee)
    , m_codec(codec)
{
}

StreamRecorder::~StreamRecorder()
{
    stop();
}

// Maps caps names to the parser that recording needs. An empty answer makes start refuse the
// codec.
QString StreamRecorder::parserFor(const QString& codec)
{
    if (codec == QLatin1String("video/x-h264"))
        return QStringLiteral("h264parse");
    if (codec == QLatin1String("video/x-h265"))
        return QStringLiteral("h265parse");
    if (codec == QLatin1String("image/jpeg"))
        return QStringLiteral("jpegparse");
    return QString();
}

GstElement* StreamRecorder::makeMuxer(Container container) const
{
    // offset-to-zero makes the file's time start at zero rather than at the pipeline time when the
    // recording began.
    if (container == Container::Matroska) {
        GstElement* muxer = gst_element_factory_make("matroskamux", nullptr);
        if (muxer)
            g_object_set(muxer, "offset-to-zero", TRUE, nullptr);
        return muxer;
    }
    GstElement* muxer = gst_element_factory_make("mp4mux", nullptr);
    if (muxer)
        g_object_set(muxer, "fragment-duration", guint(kFragmentMs), "streamable", TRUE, nullptr);
    return muxer;
}

bool StreamRecorder::start(const QString& path, Container container, QString* error)
{
    const QString parserName = parserFor(m_codec);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* parser =
        parserName.isEmpty() ? nullptr : gst_element_factory_make(qPrintable(parserName), nullptr);
    GstElement* muxer = makeMuxer(container);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    // A codec with no parser counts as a failure here too, and any elements already made are
    // released.
    if (!queue || !parser || !muxer || !sink) {
        for (GstElement* element : {queue, parser, muxer, sink}) {
            if (element)
                gst_object_unref(element);
        }
        *error = QStringLiteral("cannot record %1 streams").arg(m_codec);
        return false;
    }
    // Unbuffered: whatever the muxer wrote is on disk when the process dies.
    g_object_set(sink, "location", path.toLocal8Bit().constData(), "buffer-mode", 2, "async", FALSE, nullptr);
    m_bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(m_bin), queue, parser, muxer, sink, nullptr);
    // The bin now owns the four elements, so unreffing it frees them as well.
    if (!gst_element_link_many(queue, parser, muxer, sink, nullptr)) {
        gst_object_unref(m_bin);
        m_bin = nullptr;
        *error = QStringLiteral("cannot record %1 streams into this container").arg(m_codec);
        return false;
    }
    // The ghost pad gives the bin a sink pad that the tee's request pad can link to.
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    m_binSink = gst_ghost_pad_new("sink", queueSink);
    gst_object_unref(queueSink);
    gst_element_add_pad(m_bin, m_binSink);
    GstPad* queueSource = gst_element_get_static_pad(queue, "src");
    gst_pad_add_probe(queueSource, GST_PAD_PROBE_TYPE_BUFFER, dropUntilKeyFrame, nullptr, nullptr);
    gst_object_unref(queueSource);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watchEnd, this, nullptr);
    gst_object_unref(sinkPad);

    gst_bin_add(GST_BIN(m_pipeline), m_bin);
    // The bin is brought to the pipeline's state before it is linked, so the first buffers from
    // the tee meet a running branch.
    gst_element_sync_state_with_parent(m_bin);
    m_teePad = gst_element_request_pad_simple(m_tee, "src_%u");
    if (gst_pad_link(m_teePad, m_binSink) != GST_PAD_LINK_OK) {
        *error = QStringLiteral("cannot attach the recording");
        // stop finds the tee pad unlinked here, marks the recording finished at once, and removes
        // and releases everything.
        stop();
        return false;
    }
    m_path = path;
    return true;
}

bool StreamRecorder::stop()
{
    if (!m_bin)
        return true;
    // A linked pad is cut from the streaming thread through an idle probe. An unlinked pad has
    // nothing to flush, so the recording is marked finished and the wait ends at once.
    if (gst_pad_is_linked(m_teePad)) {
        gst_pad_add_probe(m_teePad, GST_PAD_PROBE_TYPE_IDLE, detachWhenIdle, this, nullptr);
    } else {
        finished();
    }
    bool complete = false;
    {
        QMutexLocker lock(&m_mutex);
        // The wait lasts at most kFinishTimeoutMs. complete stays false when the end did not reach
        // the file in time, and the bin is taken down either way.
        if (!m_finished)
            m_ended.wait(&m_mutex, kFinishTimeoutMs);
        complete = m_finished;
    }
    // The bin is set to NULL before it is removed from the pipeline, and the request pad goes back
    // to the tee last.
    gst_element_set_state(m_bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), m_bin);
    gst_element_release_request_pad(m_tee, m_teePad);
    gst_object_unref(m_teePad);
    m_bin = nullptr;
    m_teePad = nullptr;
    m_binSink = nullptr;
    return complete;
}

void StreamRecorder::finished()
{
    QMutexLocker lock(&m_mutex);
    m_finished = true;
    m_ended.wakeAll();
}

void StreamRecorder::detach()
{
    gst_pad_unlink(m_teePad, m_binSink);
    gst_pad_send_event(m_binSink, gst_event_new_eos());
}

} // namespace OpenVideo
