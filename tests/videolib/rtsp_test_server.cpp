// An RTSP server for tests, the demo and the benchmark: videotestsrc streams on 127.0.0.1, or an H.264
// file streamed as it is, in a loop; optionally with an analytics metadata track whose one object, a
// box, moves across the picture.
#include "tests/videolib/ClockCode.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Parsed command-line settings; parseOptions fills them and main, mount and the launch-line
// builders read them. Each member keeps its default unless its option is given, and a repeated
// option keeps its last value.
struct Options {
    // Port 0 lets the system choose a free port; main prints the port actually bound, so a caller
    // can learn it from the printed address.
    int port = 0;
    std::string pattern = "smpte";
    std::string codec = "h264";
    std::string audio = "none";
    int width = 640;
    int height = 360;
    int fps = 25;
    std::string user;
    std::string password;
    // Set by --clock-code: a probe on the "stamp" element writes a ClockCode into the luma plane
    // of each picture.
    bool clockCode = false;
    // Set by --metadata: an appsrc branch is added to the launch line and fed by a main-loop
    // timer, so the media gets one more stream.
    bool metadata = false;
    // An H.264 elementary stream (Annex B) served instead of encoded pictures.
    std::string file;
    // An ONVIF audio backchannel (none, pcmu, pcma, aac): what a client sends on it is decoded and appended
    // to backchannelFile as S16LE mono 8 kHz.
    std::string backchannel = "none";
    // Must be non-empty exactly when backchannel is not "none"; parseOptions refuses any other
    // combination.
    std::string backchannelFile;
};

// Solid-ish pictures a screen test can tell apart: one per extra mount point.
const char* const kCellPatterns[] = {"red", "green", "blue", "white"};

// Printed on any parse failure; main then exits with status 2 before a server is created.
void usage()
{
    std::fprintf(stderr, "usage: rtsp_test_server [--port N] [--pattern NAME] [--codec h264|h265|mjpeg] "
                         "[--audio none|aac|pcma|pcmu] [--size WxH] [--fps N] [--user U --password P] "
                         "[--clock-code] [--metadata] [--file H264_ELEMENTARY_STREAM] "
                         "[--backchannel none|pcmu|pcma|aac --backchannel-file PCM_OUT]\n");
}

// Both numbers must be read and both must be positive: "640x" scans only one value and fails, and
// "0x240" fails the range check. A failed parse can still leave a value written into options, but
// main then exits anyway.
bool parseSize(const char* text, Options& options)
{
    return std::sscanf(text, "%dx%d", &options.width, &options.height) == 2 && options.width > 0 &&
           options.height > 0;
}

// The two flags stand alone and every other option takes the next argument. An unknown name or a
// missing value makes the whole parse fail. Cross-option rules are checked only after the loop, so
// the order of options does not matter.
bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--clock-code") {
            options.clockCode = true;
            continue;
        }
        if (name == "--metadata") {
            options.metadata = true;
            continue;
        }
        // A valued option given as the last argument has nothing after it, so the parse is refused
        // rather than reading beyond argv.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        // atoi gives 0 for text that is not a number. For the port this means "any free port"; for
        // fps the check at the end refuses it.
        if (name == "--port")
            options.port = std::atoi(value);
        else if (name == "--pattern")
            options.pattern = value;
        else if (name == "--codec")
            options.codec = value;
        else if (name == "--audio")
            options.audio = value;
        else if (name == "--size") {
            if (!parseSize(value, options))
                return false;
        } else if (name == "--fps")
            options.fps = std::atoi(value);
        else if (name == "--user")
            options.user = value;
        else if (name == "--password")
            options.password = value;
        else if (name == "--file")
            options.file = value;
        else if (name == "--backchannel")
            options.backchannel = value;
        else if (name == "--backchannel-file")
            options.backchannelFile = value;
        else
            return false;
    }
    // The codec names here are the only ones encoder() knows; anything else is refused now instead
    // of falling back to H.264.
    const bool codecKnown = options.codec == "h264" || options.codec == "h265" || options.codec == "mjpeg";
    const bool audioKnown = options.audio == "none" || options.audio == "aac" || options.audio == "pcma" ||
                            options.audio == "pcmu";
    // A file is sent as it is: nothing to encode, stamp or mix into it.
    const bool fileServable =
        options.file.empty() ||
        (options.codec == "h264" && options.audio == "none" && !options.clockCode && !options.metadata &&
         g_file_test(options.file.c_str(), G_FILE_TEST_IS_REGULAR));
    // With "none", no output file may be named; with a codec, one must be named. For example,
    // "--backchannel pcmu" without --backchannel-file fails, and so does "--backchannel-file
    // out.pcm" on its own.
    const bool backchannelKnown = options.backchannel == "none"
                                      ? options.backchannelFile.empty()
                                      : (options.backchannel == "pcmu" || options.backchannel == "pcma" ||
                                         options.backchannel == "aac") &&
                                            !options.backchannelFile.empty();
    // User and password must be given together or not at all, and the port must fit in 0..65535.
    return codecKnown && audioKnown && fileServable && backchannelKnown && options.fps > 0 &&
           options.port >= 0 && options.port < 65536 && options.user.empty() == options.password.empty();
}

// Builds the video encoder and payloader part of the launch line. The key-frame interval equals
// the frame rate, so there is one key frame per second: at 25 fps the result is key-int-max=25.
// The payloader is named pay0 because the RTSP server finds a media's streams by the names pay0,
// pay1 and so on.
std::string encoder(const Options& options)
{
    const std::string gop = std::to_string(options.fps);
    if (options.codec == "h265")
        return "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=" + gop +
               " ! video/x-h265,profile=main ! rtph265pay name=pay0 pt=96 config-interval=-1";
    if (options.codec == "mjpeg")
        return "jpegenc quality=85 ! rtpjpegpay name=pay0 pt=26";
    // H.264 is the fallback; parseOptions has already refused unknown codec names.
    return "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" + gop +
           " bitrate=2000 ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay0 pt=96 "
           "config-interval=-1";
}

// Returns a branch that starts with a space, so it can be joined straight after the video chain as
// a second chain inside the same bin. Its payloader is pay1. For "none" it returns an empty
// string, so no pay1 exists and the metadata branch takes that name.
std::string audioBranch(const Options& options)
{
    const std::string source = " audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! "
                               "audioresample ! ";
    if (options.audio == "aac")
        return source + "audio/x-raw,rate=48000,channels=1 ! avenc_aac ! rtpmp4gpay name=pay1 pt=97";
    if (options.audio == "pcma")
        return source + "audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay1";
    if (options.audio == "pcmu")
        return source + "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1";
    return std::string();
}

// The file's access units read again from its start at its end, stamped one frame apart by a probe on
// "retime", so RTP times keep rising across the loop and the server's sinks pace them.
std::string fileLaunchLine(const Options& options)
{
    // multifilesrc reads its location as a printf format for a file index: a '%' of the name is doubled.
    std::string name;
    // multifilesrc treats '%' as a format character, so each one is doubled: "clip%d.h264" becomes
    // "clip%%d.h264".
    for (const char letter : options.file)
        name += letter == '%' ? std::string("%%") : std::string(1, letter);
    // g_strescape escapes quotes and backslashes, so the name fits inside the double quotes of the
    // launch line.
    gchar* quoted = g_strescape(name.c_str(), nullptr);
    const std::string location = quoted;
    g_free(quoted);
    // alignment=au makes each buffer one whole access unit. This is what lets the retime probe
    // stamp every buffer exactly one frame after the previous one.
    return "( multifilesrc location=\"" + location +
           "\" loop=true ! h264parse ! video/x-h264,alignment=au ! " +
           "identity name=retime ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
}

// The metadata track's RTP packets are made here (ONVIF metadata is plain RTP with the XML as payload):
// an appsrc stands in for its payloader.
std::string metadataBranch(const Options& options)
{
    // Without --metadata no branch is added, and onMediaConfigure is not asked to feed one.
    if (!options.metadata)
        return std::string();
    // The name follows the server's payloader numbering: pay1 when there is no audio, pay2 when
    // audio already takes pay1. Because the appsrc's caps are already RTP, the packets from
    // pushMetadataPacket leave the media unchanged.
    return " appsrc name=" + std::string(options.audio == "none" ? "pay1" : "pay2") +
           " is-live=true format=time "
           "caps=\"application/x-rtp,media=application,encoding-name=VND.ONVIF.METADATA,"
           "clock-rate=90000,payload=107\"";
}

// Escapes the path and wraps it in double quotes, for use as a property value in a launch line.
std::string quotedPath(const std::string& path)
{
    gchar* quoted = g_strescape(path.c_str(), nullptr);
    const std::string text = std::string("\"") + quoted + "\"";
    g_free(quoted);
    return text;
}

// AAC-LC, 8 kHz, mono: the AudioSpecificConfig a client's encoder writes for what the description asks.
constexpr const char* kBackchannelAacConfig = "1588";

// Only reached when a backchannel is set. "pcmu" is the fall-through case, because parseOptions
// allows only the three codec names here.
std::string backchannelCaps(const Options& options)
{
    if (options.backchannel == "pcma")
        return "application/x-rtp,media=audio,payload=8,clock-rate=8000,encoding-name=PCMA";
    // The AAC caps describe mono at 8 kHz in AAC-hbr mode and carry the fixed config above, so the
    // depayloader can be set up before any packet arrives.
    if (options.backchannel == "aac")
        return std::string("application/x-rtp,media=audio,payload=96,clock-rate=8000,"
                           "encoding-name=MPEG4-GENERIC,encoding-params=(string)1,streamtype=(string)5,"
                           "profile-level-id=(string)1,mode=(string)AAC-hbr,sizelength=(string)13,"
                           "indexlength=(string)3,indexdeltalength=(string)3,config=(string)") +
               kBackchannelAacConfig;
    return "application/x-rtp,media=audio,payload=0,clock-rate=8000,encoding-name=PCMU";
}

// The depayloader and decoder pair matches the caps chosen by backchannelCaps for the same option.
std::string backchannelDecoder(const Options& options)
{
    if (options.backchannel == "pcma")
        return "rtppcmadepay ! alawdec";
    if (options.backchannel == "aac")
        return "rtpmp4gdepay ! avdec_aac";
    return "rtppcmudepay ! mulawdec";
}

// What the client talks is decoded and appended to the file at once, so a test reads it while the
// talk goes on.
std::string backchannelLaunchLine(const Options& options)
{
    // The name depay_backchannel marks the element the ONVIF media uses as the entry point of the
    // backchannel. sync=false and async=false keep the filesink from waiting on the clock or on
    // preroll, and the unbuffered append mode sends every decoded block to the file as soon as it
    // is written.
    return "( capsfilter caps=\"" + backchannelCaps(options) + "\" name=depay_backchannel ! " +
           backchannelDecoder(options) +
           " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! filesink "
           "append=true buffer-mode=unbuffered async=false sync=false location=" +
           quotedPath(options.backchannelFile) + " )";
}

// In file mode the pattern is ignored, so all five mount points serve the same file.
std::string launchLine(const Options& options, const std::string& pattern)
{
    // fileLaunchLine has no "stamp" element and no audio or metadata branch; parseOptions has
    // already refused those options together with --file.
    if (!options.file.empty())
        return fileLaunchLine(options);
    // The caps fix the size and rate produced by videotestsrc. I420 is the layout stampClock
    // expects: the code goes into plane 0 and the two chroma planes are greyed.
    const std::string caps = "video/x-raw,format=I420,width=" + std::to_string(options.width) +
                             ",height=" + std::to_string(options.height) +
                             ",framerate=" + std::to_string(options.fps) + "/1";
    // A client that sets up only the backchannel leaves the picture's payloader unlinked, which would
    // stop the whole media as not linked; the tee lets the picture go nowhere instead.
    const std::string unlinkedPicture = options.backchannel != "none" ? "tee allow-not-linked=true ! " : "";
    // The outer parentheses make the whole description one bin. identity name=stamp is a
    // pass-through element where onMediaConfigure can attach the clock probe.
    return "( videotestsrc is-live=true pattern=" + pattern + " ! " + caps + " ! identity name=stamp ! " +
           unlinkedPicture + encoder(options) + audioBranch(options) + metadataBranch(options) + " )";
}

// Writes the current monotonic time into each picture. The buffer is made writable, and the result
// is stored back into the probe info so the downstream element receives the changed copy. If the
// pad's caps cannot be read or the frame cannot be mapped, the buffer passes through unchanged.
GstPadProbeReturn stampClock(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoInfo videoInfo;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool known = caps && gst_video_info_from_caps(&videoInfo, caps);
    if (caps)
        gst_caps_unref(caps);
    GstVideoFrame frame;
    if (!known || !gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    // Milliseconds since an unspecified monotonic start, cut to 32 bits; the value wraps about
    // every 49.7 days.
    const auto stamp = static_cast<quint32>(g_get_monotonic_time() / 1000);
    ClockCode::write(stamp, static_cast<quint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), videoInfo.width, videoInfo.height);
    // Grey blocks: no colour under the code.
    for (guint plane = 1; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
        // I420 chroma planes are half the size of the luma plane in both directions, so kBlock/2
        // rows and kBits*kBlock/2 bytes cover the area under the code. The value 128 is neutral
        // chroma, which is why the blocks come out grey.
        auto* data = static_cast<quint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        for (int row = 0; row < ClockCode::kBlock / 2; ++row)
            std::memset(data + row * stride, 128, ClockCode::kBits * ClockCode::kBlock / 2);
    }
    // The frame must be unmapped before the buffer moves on; the writes are committed at this
    // point.
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

// Per-media timing state, owned by the retime probe and freed by deleteRetiming when the probe
// goes away.
struct Retiming {
    GstClockTime frameDuration = 0;
    guint64 frames = 0;
};

// Replaces the file's timestamps with a steady count of frames, so the count keeps rising when
// multifilesrc starts the file again. At 25 fps frameDuration is 40 ms, so the buffer counted as
// number 25 gets PTS 1 s. DTS is set equal to PTS.
GstPadProbeReturn retime(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* retiming = static_cast<Retiming*>(data);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GST_BUFFER_PTS(buffer) = retiming->frames * retiming->frameDuration;
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
    GST_BUFFER_DURATION(buffer) = retiming->frameDuration;
    ++retiming->frames;
    return GST_PAD_PROBE_OK;
}

// Destroy notify for the probe's user data.
void deleteRetiming(gpointer data)
{
    delete static_cast<Retiming*>(data);
}

// Runs for each media the file factory configures and gives every media its own Retiming, starting
// again at frame 0. The fps comes from mount as an int packed into the pointer.
// gst_util_uint64_scale_int computes GST_SECOND/fps without overflow: 25 gives 40,000,000 ns.
void onFileMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer fps)
{
    GstElement* element = gst_rtsp_media_get_element(media);
    GstElement* retimer = gst_bin_get_by_name(GST_BIN(element), "retime");
    // gst_bin_get_by_name returns a reference, which is released once the probe is attached;
    // without a "retime" element nothing is changed.
    if (retimer) {
        auto* retiming = new Retiming;
        retiming->frameDuration = gst_util_uint64_scale_int(GST_SECOND, 1, GPOINTER_TO_INT(fps));
        GstPad* pad = gst_element_get_static_pad(retimer, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, retime, retiming, deleteRetiming);
        gst_object_unref(pad);
        gst_object_unref(retimer);
    }
    // gst_rtsp_media_get_element also returns a reference, so it is released here on every path.
    gst_object_unref(element);
}

// The box of the metadata track: in fractions of the picture, stepping right every kMetadataStepMs
// through kMetadataSteps places, then from the left again.
constexpr int kMetadataStepMs = 100;
// Ten steps of 100 ms, so the box crosses the picture once a second. At step 9 left is
// 0.05+0.72=0.77 and right is 0.97, so the box always stays inside the picture.
constexpr int kMetadataSteps = 10;
constexpr double kBoxLeft = 0.05;
constexpr double kBoxStep = 0.08;
constexpr double kBoxTop = 0.3;
constexpr double kBoxWidth = 0.2;
constexpr double kBoxHeight = 0.4;
// Must match payload=107 in the appsrc caps of metadataBranch.
constexpr guint8 kMetadataPayloadType = 107;
// A fixed SSRC, written into every packet header.
constexpr guint32 kMetadataSsrc = 0x4d455441;
// The largest payload put in one packet; a longer document is split across several packets.
constexpr gsize kMetadataPacketPayload = 1200;

// State of one metadata feed, owned by its timer source. source holds the reference taken in
// startMetadataFeed and released in deleteMetadataFeed. sequence is 16 bits wide, so it wraps from
// 65535 to 0, as RTP sequence numbers do.
struct MetadataFeed {
    GstElement* source = nullptr;
    guint16 sequence = 0;
    guint timer = 0;
};

// g_ascii_formatd always writes '.' as the decimal point, whatever the locale, so the XML numbers
// parse the same everywhere.
std::string coordinate(double value)
{
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    return g_ascii_formatd(text, sizeof text, "%.4f", value);
}

// One document: the box at its place for the running time, in ONVIF's coordinates (-1..1, y up).
std::string metadataDocument(GstClockTime running)
{
    // Running time picks the step. At 2.35 s: 2350/100=23, and 23%10=3, so left is 0.29. In ONVIF
    // terms that gives left -0.42 and right -0.02, while top 0.4 and bottom -0.4 stay fixed.
    const int step = int((running / GST_MSECOND / kMetadataStepMs) % kMetadataSteps);
    const double left = kBoxLeft + kBoxStep * step;
    // UtcTime is the wall-clock time now, not the running time that chose the box position.
    GDateTime* now = g_date_time_new_now_utc();
    gchar* utc = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S.%fZ");
    const std::string time = utc;
    g_free(utc);
    g_date_time_unref(now);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:VideoAnalytics>"
           "<tt:Frame UtcTime=\"" +
           time + "\"><tt:Object ObjectId=\"1\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"" +
           coordinate(left * 2 - 1) + "\" top=\"" + coordinate(1 - kBoxTop * 2) + "\" right=\"" +
           coordinate((left + kBoxWidth) * 2 - 1) + "\" bottom=\"" +
           coordinate(1 - (kBoxTop + kBoxHeight) * 2) +
           "\"/></tt:Shape><tt:Class><tt:Type Likelihood=\"0.9\">Human</tt:Type></tt:Class></tt:Appearance>"
           "</tt:Object></tt:Frame></tt:VideoAnalytics></tt:MetadataStream>";
}

// Sends one fragment of the document as an RTP packet with a 12-byte header built by hand. The
// first byte, 0x80, is version 2 with no padding, extension or CSRCs. The marker bit is set only
// on the last fragment, and every fragment carries the same 90 kHz timestamp. For example, a
// 2500-byte document goes out as 1200, 1200 and 100 bytes, and only the third packet is marked.
void pushMetadataPacket(MetadataFeed* feed, const std::string& document, gsize offset, GstClockTime running)
{
    const gsize size = std::min(kMetadataPacketPayload, document.size() - offset);
    const bool last = offset + size == document.size();
    const auto timestamp = guint32(gst_util_uint64_scale(running, 90000, GST_SECOND));
    guint8 header[12] = {0x80,
                         guint8(kMetadataPayloadType | (last ? 0x80 : 0)),
                         guint8(feed->sequence >> 8),
                         guint8(feed->sequence & 0xff),
                         guint8(timestamp >> 24),
                         guint8(timestamp >> 16),
                         guint8(timestamp >> 8),
                         guint8(timestamp),
                         guint8(kMetadataSsrc >> 24),
                         guint8(kMetadataSsrc >> 16),
                         guint8(kMetadataSsrc >> 8),
                         guint8(kMetadataSsrc)};
    // Each packet takes the next sequence number, fragments included, so a receiver can spot a
    // gap.
    ++feed->sequence;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, sizeof header + size, nullptr);
    gst_buffer_fill(buffer, 0, header, sizeof header);
    gst_buffer_fill(buffer, sizeof header, document.data() + offset, size);
    // The PTS is the running time, matching the appsrc's format=time.
    GST_BUFFER_PTS(buffer) = running;
    GstFlowReturn flow = GST_FLOW_OK;
    // The push-buffer signal does not take over the caller's reference, so the buffer is released
    // right after.
    g_signal_emit_by_name(feed->source, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
}

// Runs every kMetadataStepMs on the default main context. Before the element has a clock, or while
// the clock is still behind the base time, it skips this tick but keeps the timer; the second
// check also avoids an unsigned wrap in now - base.
gboolean feedMetadata(gpointer data)
{
    auto* feed = static_cast<MetadataFeed*>(data);
    GstClock* clock = gst_element_get_clock(feed->source);
    if (!clock)
        return G_SOURCE_CONTINUE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(feed->source);
    if (now < base)
        return G_SOURCE_CONTINUE;
    // Every fragment of one document gets the same running time, so all its packets share one RTP
    // timestamp.
    const std::string document = metadataDocument(now - base);
    for (gsize offset = 0; offset < document.size(); offset += kMetadataPacketPayload)
        pushMetadataPacket(feed, document, offset, now - base);
    return G_SOURCE_CONTINUE;
}

// Destroy notify of the timer source: it releases the appsrc reference and frees the feed.
void deleteMetadataFeed(gpointer data)
{
    auto* feed = static_cast<MetadataFeed*>(data);
    gst_object_unref(feed->source);
    delete feed;
}

// Removing the timer when the media is unprepared also runs deleteMetadataFeed, which stops pushes
// into an element that is being torn down.
void stopMetadataFeed(GstRTSPMedia*, gpointer timer)
{
    g_source_remove(GPOINTER_TO_UINT(timer));
}

// Finds the metadata appsrc. pay1 is taken unless it has no "is-live" property; in that case it is
// treated as the audio payloader and pay2 is used instead. If neither is found, no feed starts.
void startMetadataFeed(GstRTSPMedia* media, GstElement* element)
{
    GstElement* source = gst_bin_get_by_name(GST_BIN(element), "pay1");
    if (source && !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "is-live")) {
        gst_object_unref(source);
        source = gst_bin_get_by_name(GST_BIN(element), "pay2");
    }
    if (!source)
        return;
    // The feed belongs to the timer source from now on and is freed through its destroy notify.
    auto* feed = new MetadataFeed;
    feed->source = source;
    const guint timer =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kMetadataStepMs, feedMetadata, feed, deleteMetadataFeed);
    // The timer id travels as the signal's user data, so the unprepared handler can remove exactly
    // this media's timer.
    g_signal_connect(media, "unprepared", G_CALLBACK(stopMetadataFeed), GUINT_TO_POINTER(timer));
}

// Bit flags that mount packs into the signal's user data; either or both can be set.
constexpr int kStampClock = 1;
constexpr int kFeedMetadata = 2;

// Runs for each media the factory configures and sets up only what the flags in "what" ask for.
void onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer what)
{
    GstElement* element = gst_rtsp_media_get_element(media);
    GstElement* stamp =
        (GPOINTER_TO_INT(what) & kStampClock) != 0 ? gst_bin_get_by_name(GST_BIN(element), "stamp") : nullptr;
    // Without the clock flag, stamp is null and no probe is added.
    if (stamp) {
        GstPad* pad = gst_element_get_static_pad(stamp, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stampClock, nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(stamp);
    }
    if ((GPOINTER_TO_INT(what) & kFeedMetadata) != 0)
        startMetadataFeed(media, element);
    gst_object_unref(element);
}

// Creates one factory per mount path. The ONVIF factory and media type are used only when a
// backchannel is set, because that is what handles the backchannel's set-up. In file mode only the
// retiming hook is connected; otherwise the clock or metadata hook is connected only when one of
// them is asked for.
void mount(GstRTSPMountPoints* mounts, const Options& options, const char* path, const std::string& pattern)
{
    const bool backchannel = options.backchannel != "none";
    GstRTSPMediaFactory* factory =
        backchannel ? gst_rtsp_onvif_media_factory_new() : gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launchLine(options, pattern).c_str());
    if (backchannel) {
        gst_rtsp_onvif_media_factory_set_backchannel_launch(GST_RTSP_ONVIF_MEDIA_FACTORY(factory),
                                                            backchannelLaunchLine(options).c_str());
        // The media type has to be the ONVIF media as well, or the backchannel launch line set on
        // the factory would not be used.
        gst_rtsp_media_factory_set_media_gtype(factory, GST_TYPE_RTSP_ONVIF_MEDIA);
    }
    if (!options.file.empty())
        g_signal_connect(factory, "media-configure", G_CALLBACK(onFileMediaConfigure),
                         GINT_TO_POINTER(options.fps));
    else if (options.clockCode || options.metadata)
        g_signal_connect(
            factory, "media-configure", G_CALLBACK(onMediaConfigure),
            GINT_TO_POINTER((options.clockCode ? kStampClock : 0) | (options.metadata ? kFeedMetadata : 0)));
    // The role "viewer" grants access and construction. requirePassword gives the same role to the
    // Basic credentials, so only a client that logs in can open the factory's media.
    if (!options.user.empty()) {
        gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                        TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE,
                                        nullptr);
    }
    // The mount points take ownership of the factory, so mount keeps no reference to it.
    gst_rtsp_mount_points_add_factory(mounts, path, factory);
}

// Links one Basic user and password to a token with the role "viewer". The auth object and the
// server each keep their own references, so the local ones are released.
void requirePassword(GstRTSPServer* server, const Options& options)
{
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(options.user.c_str(), options.password.c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
}

// Returning G_SOURCE_REMOVE drops the signal source, so only the first signal is handled this way.
gboolean quit(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

// Exits with 2 for bad options, 1 when the port cannot be bound, and 0 after SIGTERM or SIGINT.
int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }
    GstRTSPServer* server =
        options.backchannel != "none" ? gst_rtsp_onvif_server_new() : gst_rtsp_server_new();
    // The server listens on loopback only.
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, std::to_string(options.port).c_str());
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    // /test serves the chosen pattern, and /test0 to /test3 serve red, green, blue and white. The
    // snapshot test reads test2 and expects blue.
    mount(mounts, options, "/test", options.pattern);
    for (int i = 0; i < 4; ++i)
        mount(mounts, options, ("/test" + std::to_string(i)).c_str(), kCellPatterns[i]);
    g_object_unref(mounts);
    if (!options.user.empty())
        requirePassword(server, options);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Attaching binds the socket; 0 means the port could not be used.
    const guint source = gst_rtsp_server_attach(server, nullptr);
    if (source == 0) {
        std::fprintf(stderr, "rtsp_test_server: cannot listen on port %d\n", options.port);
        return 1;
    }
    // The printed address uses the port actually bound, which matters when 0 was asked for.
    // Flushing makes the line visible at once to a parent reading through a pipe.
    std::printf("rtsp://127.0.0.1:%d/test\n", gst_rtsp_server_get_bound_port(server));
    std::fflush(stdout);
    // Both signals end the main loop, so the teardown below still runs.
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(source);
    g_main_loop_unref(loop);
    g_object_unref(server);
    return 0;
}
