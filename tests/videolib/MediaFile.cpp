/*
 * Makes and inspects media files with GStreamer pipelines parsed from launch text. make runs a
 * description to end of stream, and makeSolid fills in a videotestsrc-to-file description for it.
 * decode and decodeSound both go through decodeWith: it builds "filesrc ! chain" and puts a buffer
 * probe on the sink named "out" that tallies buffers. With readVideoCaps it pauses first to read
 * caps from the identity elements, then runs to the end. Every GStreamer object taken along the
 * way is unreffed before returning.
 */
#include "tests/videolib/MediaFile.h"

#include <gst/gst.h>

#include <QMutex>
#include <QMutexLocker>

namespace
{

// Shared between the probe, which runs on a streaming thread, and the caller, hence the mutex. A
// firstNs of -1 means no buffer with a timestamp has been seen yet.
struct Tally {
    QMutex mutex;
    int frames = 0;
    qint64 firstNs = -1;
    qint64 endNs = 0;
};

// Every buffer counts as a frame, even one without a timestamp. The span runs from the earliest
// PTS to the latest PTS plus duration, whatever order buffers come in. For example, PTS 0, 40 and
// 80 ms, each lasting 40 ms, give firstNs 0 and endNs 120 ms.
GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* tally = static_cast<Tally*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    QMutexLocker lock(&tally->mutex);
    ++tally->frames;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        const auto pts = qint64(GST_BUFFER_PTS(buffer));
        const qint64 duration =
            GST_BUFFER_DURATION_IS_VALID(buffer) ? qint64(GST_BUFFER_DURATION(buffer)) : 0;
        if (tally->firstNs < 0 || pts < tally->firstNs)
            tally->firstNs = pts;
        tally->endNs = qMax(tally->endNs, pts + duration);
    }
    return GST_PAD_PROBE_OK;
}

// Runs to the end; answers the error text, empty on success.
QString run(GstElement* pipeline)
{
    // The pipeline goes to PLAYING and the bus is polled for up to kRunTimeoutMs; the filter
    // discards every message other than EOS or an error.
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, GstClockTime(MediaFile::kRunTimeoutMs) * GST_MSECOND,
                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    QString error;
    // No message means the timeout passed before either EOS or an error.
    if (!message) {
        error = QStringLiteral("did not end in time");
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* gerror = nullptr;
        gst_message_parse_error(message, &gerror, nullptr);
        error = QString::fromUtf8(gerror->message);
        g_error_free(gerror);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // The pipeline is set to NULL before returning so the caller can unref it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return error;
}

// Reads the negotiated caps on the sink pad of a named element, which must exist in the pipeline.
// The name is empty when nothing is negotiated yet, and size is set only when both width and
// height are present.
QString capsName(GstElement* pipeline, const char* element, QSize* size)
{
    GstElement* found = gst_bin_get_by_name(GST_BIN(pipeline), element);
    GstPad* pad = gst_element_get_static_pad(found, "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    QString name;
    if (caps) {
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        name = QString::fromUtf8(gst_structure_get_name(structure));
        int width = 0;
        int height = 0;
        if (size && gst_structure_get_int(structure, "width", &width) &&
            gst_structure_get_int(structure, "height", &height))
            *size = QSize(width, height);
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    gst_object_unref(found);
    return name;
}

} // namespace

bool MediaFile::make(const QString& description, QString* error)
{
    // gst_init may be called again after the first time, so each entry point calls it.
    gst_init(nullptr, nullptr);
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    // gst_parse_launch can return a pipeline and still report an error, for instance a missing
    // element, so either one counts as failure.
    if (!pipeline || parseError) {
        *error = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("bad pipeline");
        g_clear_error(&parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    *error = run(pipeline);
    gst_object_unref(pipeline);
    return error->isEmpty();
}

bool MediaFile::makeSolid(const QString& path, quint32 rgb, const QSize& size, int frames, bool h264,
                          QString* error)
{
    // key-int-max=10 puts a key frame at least every 10 frames.
    const QString coded =
        h264 ? QStringLiteral("x264enc key-int-max=10 speed-preset=ultrafast ! h264parse ! mp4mux")
             : QStringLiteral("jpegenc ! matroskamux");
    // The colour becomes opaque ARGB in 8 hex digits: rgb 0x00ff00 gives "ff00ff00". At 25 frames
    // per second, 50 frames last 2 s. The final arg fills %5 and %6 together.
    return make(QStringLiteral("videotestsrc num-buffers=%1 pattern=solid-color foreground-color=0x%2 ! "
                               "video/x-raw,format=I420,width=%3,height=%4,framerate=25/1 ! %5 ! "
                               "filesink location=\"%6\"")
                    .arg(frames)
                    .arg(0xff000000U | rgb, 8, 16, QLatin1Char('0'))
                    .arg(size.width())
                    .arg(size.height())
                    .arg(coded, path),
                error);
}

// The "coded" identity sits before decoding, so its caps name the codec; "raw" sits after
// videoconvert and gives the picture size. sync=false decodes as fast as possible.
MediaFile::Decoded MediaFile::decode(const QString& path)
{
    return decodeWith(path,
                      "parsebin ! identity name=coded ! decodebin ! videoconvert ! identity name=raw ! "
                      "fakesink name=out sync=false",
                      true);
}

MediaFile::Decoded MediaFile::decodeSound(const QString& path)
{
    // The picture's pad stays unlinked: the demuxer goes on while one of its streams is wanted.
    return decodeWith(path, "decodebin name=d d. ! audio/x-raw ! audioconvert ! fakesink name=out sync=false",
                      false);
}

// g_strescape escapes backslashes and quotes so the path stays inside its quotes in the
// description.
MediaFile::Decoded MediaFile::decodeWith(const QString& path, const char* chain, bool readVideoCaps)
{
    gst_init(nullptr, nullptr);
    Decoded decoded;
    gchar* quoted = g_strescape(path.toUtf8().constData(), nullptr);
    const QString description =
        QStringLiteral("filesrc location=\"%1\" ! %2").arg(QString::fromUtf8(quoted), QLatin1String(chain));
    g_free(quoted);
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline) {
        decoded.error = QStringLiteral("cannot build a decoder");
        return decoded;
    }
    Tally tally;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // The probe is attached before any state change so the first buffer is counted. Dropping the
    // pad reference afterwards leaves the probe on the pad, which the sink still owns.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countFrame, &tally, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    if (readVideoCaps) {
        // Waiting in PAUSED lets preroll negotiate caps before they are read. If preroll does not
        // finish within the timeout, codec and size stay empty.
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        gst_element_get_state(pipeline, nullptr, nullptr, GstClockTime(kRunTimeoutMs) * GST_MSECOND);
        decoded.codec = capsName(pipeline, "coded", nullptr);
        capsName(pipeline, "raw", &decoded.size);
    }
    // run then takes the same pipeline on from PAUSED to PLAYING.
    decoded.error = run(pipeline);
    decoded.complete = decoded.error.isEmpty();
    gst_object_unref(pipeline);
    // The pipeline is already in NULL here, so no probe is still running; the lock only matches
    // how the probe uses the tally.
    QMutexLocker lock(&tally.mutex);
    decoded.frames = tally.frames;
    decoded.durationMs = tally.firstNs < 0 ? 0 : (tally.endNs - tally.firstNs) / qint64(GST_MSECOND);
    return decoded;
}
