/*
 * Sends talk audio to a camera over the RTSP ONVIF backchannel. start puts rtspsrc alone into a
 * pipeline with a bus watch and a connect timer. select-stream passes the sendonly stream's caps
 * to the engine, which builds appsrc, conversion, encoder and payloader into an appsink, whose RTP
 * packets go back through rtspsrc's push-backchannel-buffer. audio pushes PCM only once the server
 * has answered PLAY, and the first accepted packet reports started. TalkShared carries what the
 * streaming threads read, toEngine brings their events to the engine, and an error, the timeout or
 * stop ends the run once.
 */
#include "mediaprocess/TalkEngine.h"

#include "mediaprocess/Reaper.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace MediaProcess
{

// What rtspsrc's and the encoder's streaming threads share with the engine.
struct TalkShared {
    // Not a reference of its own: the source holds this through its signal, and outlives every call.
    GstElement* source = nullptr;
    // Counts select-stream calls, to tell a description without a backchannel apart from no
    // description at all.
    std::atomic<int> streamsSeen{0};
    // Index of the backchannel stream, -1 until the first sendonly stream claims it.
    std::atomic<int> backchannel{-1};
    // The session plays: packets pushed before that can break the backchannel's flow.
    std::atomic<bool> playing{false};
    // Set by the first accepted packet, so started is reported only once.
    std::atomic<bool> sentOne{false};
    // The context's way back to the engine; the streaming threads never call the engine directly.
    std::function<void(std::function<void(TalkEngine&)>)> toEngine;
};

namespace
{

using MediaIpc::Fields;
using MediaIpc::Message;
using MediaIpc::MessageType;

// Mono S16LE, so one sample is two bytes.
constexpr int kBytesPerSample = 2;

// name is matched against the stream's encoding-name, and codec is the word that reports carry.
// encoders are tried in order, and payloader wraps the encoded frames into RTP.
struct Encoding {
    const char* name;
    const char* codec;
    std::vector<const char*> encoders;
    const char* payloader;
};

// The backchannel codecs, by the RTP encoding name of the stream; the first encoder installed is used.
const Encoding kEncodings[] = {
    {"PCMU", "PCMU", {"mulawenc"}, "rtppcmupay"},
    {"PCMA", "PCMA", {"alawenc"}, "rtppcmapay"},
    {"MPEG4-GENERIC", "AAC", {"avenc_aac", "voaacenc", "fdkaacenc"}, "rtpmp4gpay"},
};

// A heap copy of the shared_ptr to serve as a C callback's data. Each copy is freed by dropShared
// through its destroy notify.
std::shared_ptr<TalkShared>* holdShared(const std::shared_ptr<TalkShared>& shared)
{
    return new std::shared_ptr<TalkShared>(shared);
}

void dropShared(gpointer data)
{
    delete static_cast<std::shared_ptr<TalkShared>*>(data);
}

TalkShared& sharedOf(gpointer data)
{
    return **static_cast<std::shared_ptr<TalkShared>*>(data);
}

// On rtspsrc's thread, once per stream of the description: only the backchannel is set up, so no
// picture or sound of the camera is received for nothing.
gboolean onSelectStream(GstElement*, guint stream, GstCaps* caps, gpointer data)
{
    TalkShared& shared = sharedOf(data);
    ++shared.streamsSeen;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    // The backchannel stream is marked a-sendonly in its caps. Any other stream returns FALSE and
    // is not set up.
    if (!structure || !gst_structure_has_field(structure, "a-sendonly"))
        return FALSE;
    int none = -1;
    // Compare-exchange from -1 lets only the first sendonly stream win, even if calls race.
    if (!shared.backchannel.compare_exchange_strong(none, int(stream)))
        return FALSE;
    // The caps are copied into a shared handle because the lambda may run after this call has
    // returned.
    auto kept = std::make_shared<CapsHandle>(gst_caps_copy(caps));
    shared.toEngine([stream, kept](TalkEngine& engine) { engine.onBackchannel(stream, kept->get()); });
    return TRUE;
}

// On the encoder's thread: each RTP packet goes into the backchannel. GStreamer 1.22's action signal
// takes a sample, and takes it over.
GstFlowReturn onEncodedPacket(GstAppSink* sink, gpointer data)
{
    TalkShared& shared = sharedOf(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    const int stream = shared.backchannel;
    // Drops null samples, and packets that arrive before the backchannel is known or before PLAY.
    if (!sample || stream < 0 || !shared.playing) {
        if (sample)
            gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    // Starts as an error, so an emission that sets nothing counts as refused.
    GstFlowReturn result = GST_FLOW_ERROR;
    g_signal_emit_by_name(shared.source, "push-backchannel-buffer", guint(stream), sample, &result);
    // exchange lets only the first accepted packet post onFirstPacketSent.
    if (result == GST_FLOW_OK && !shared.sentOne.exchange(true))
        shared.toEngine([](TalkEngine& engine) { engine.onFirstPacketSent(); });
    // A packet refused is dropped, not an error: the bus tells what went wrong.
    return GST_FLOW_OK;
}

gboolean onBus(GstBus*, GstMessage* message, gpointer engine)
{
    static_cast<TalkEngine*>(engine)->onBusMessage(message);
    return G_SOURCE_CONTINUE;
}

// One-shot: returning REMOVE ends the source, and onConnectTimeout zeroes the id so that teardown
// does not remove it again.
gboolean onConnectTimer(gpointer engine)
{
    static_cast<TalkEngine*>(engine)->onConnectTimeout();
    return G_SOURCE_REMOVE;
}

// Case-insensitive, so pcmu matches PCMU; an unknown name gives nullptr.
const Encoding* encodingOf(const std::string& name)
{
    for (const Encoding& encoding : kEncodings) {
        if (g_ascii_strcasecmp(encoding.name, name.c_str()) == 0)
            return &encoding;
    }
    return nullptr;
}

// The first factory that makes an element wins; for example, voaacenc is used when avenc_aac is
// not installed.
ElementHandle firstInstalled(const std::vector<const char*>& factories)
{
    for (const char* factory : factories) {
        if (ElementHandle element = makeElement(factory))
            return element;
    }
    return ElementHandle();
}

} // namespace

// sampleRate defaults to kMinSampleRate and is range-checked only in start. connectMs is at least
// 1.
TalkEngine::TalkEngine(Context context, std::uint32_t run, const Fields& fields)
    : m_context(std::move(context))
    , m_run(run)
    , m_url(fields.text("url"))
    , m_user(fields.text("user"))
    , m_password(fields.text("password"))
    , m_transport(fields.text("transport"))
    , m_sampleRate(int(fields.integer("sampleRate", kMinSampleRate)))
    , m_connectMs(int(std::max<std::int64_t>(1, fields.integer("connectMs", kDefaultConnectMs))))
{
}

TalkEngine::~TalkEngine()
{
    teardown();
}

void TalkEngine::start()
{
    if (m_url.rfind("rtsp://", 0) != 0 && m_url.rfind("rtsps://", 0) != 0)
        return fail("unreachable", "talk needs an rtsp:// address");
    if (m_sampleRate < kMinSampleRate || m_sampleRate > kMaxSampleRate)
        return fail("unsupportedCodec", "sample rate " + std::to_string(m_sampleRate) + " is out of range");
    m_shared = std::make_shared<TalkShared>();
    m_shared->toEngine = m_context.toEngine;
    ElementHandle rtspsrc = makeElement("rtspsrc");
    if (!rtspsrc)
        return fail("unreachable", "rtspsrc is not installed");
    GstElement* source = rtspsrc.get();
    m_shared->source = source;
    // tcp-timeout is in microseconds, hence the factor 1000 on the milliseconds.
    g_object_set(source, "location", m_url.c_str(), "tcp-timeout", guint64(m_connectMs) * 1000, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "backchannel", "onvif");
    // Only the backchannel is set up, so nothing ever arrives: the switch to TCP after a silent UDP
    // session would end a talk that works.
    g_object_set(source, "timeout", guint64(0), nullptr);
    if (!m_user.empty())
        g_object_set(source, "user-id", m_user.c_str(), "user-pw", m_password.c_str(), nullptr);
    // Any other transport value leaves rtspsrc to choose the protocols itself.
    if (m_transport == "tcp" || m_transport == "udp")
        gst_util_set_object_arg(G_OBJECT(source), "protocols", m_transport.c_str());
    // The handler holds its own share of TalkShared, freed by the closure's notify.
    g_signal_connect_data(
        source, "select-stream", G_CALLBACK(onSelectStream), holdShared(m_shared),
        [](gpointer data, GClosure*) { dropShared(data); }, GConnectFlags(0));
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    // The pipeline takes a reference of its own; the rtspsrc handle releases its reference when
    // start returns.
    gst_bin_add(GST_BIN(m_pipeline.get()), GST_ELEMENT(gst_object_ref(source)));
    const GstHandle<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
    m_busWatch = gst_bus_add_watch(bus.get(), onBus, this);
    // Unless a packet is accepted within m_connectMs, onConnectTimeout fails the run.
    m_connectTimer = g_timeout_add(guint(m_connectMs), onConnectTimer, this);
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        fail("unreachable", "the talk could not be started");
}

void TalkEngine::onBackchannel(unsigned int stream, GstCaps* caps)
{
    // Ignored once the run is torn down or an encoder already exists.
    if (!m_pipeline || m_appsrc)
        return;
    std::string error;
    if (!buildEncoder(caps, &m_codec, &error))
        return fail("unsupportedCodec", error);
    g_message("talk %u: backchannel stream %u, %s", unsigned(m_run), stream, m_codec.c_str());
}

bool TalkEngine::buildEncoder(GstCaps* caps, std::string* codec, std::string* error)
{
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const gchar* name = gst_structure_get_string(structure, "encoding-name");
    const Encoding* encoding = encodingOf(name ? name : "");
    if (!encoding) {
        *error = std::string("the backchannel wants ") + (name ? name : "an unnamed codec");
        return false;
    }
    // Both stay 0 when the caps lack them. A clock rate of 0 leaves the output rate free, and a
    // payload of 0 leaves the payloader's pt as it is.
    int clockRate = 0;
    int payload = 0;
    gst_structure_get_int(structure, "clock-rate", &clockRate);
    gst_structure_get_int(structure, "payload", &payload);
    ElementHandle appsrc = makeElement("appsrc");
    ElementHandle convert = makeElement("audioconvert");
    ElementHandle resample = makeElement("audioresample");
    ElementHandle rate = makeElement("capsfilter");
    ElementHandle encoder = firstInstalled(encoding->encoders);
    ElementHandle payloader = makeElement(encoding->payloader);
    ElementHandle appsink = makeElement("appsink");
    // Any missing element is reported as no encoder, and the handles release whatever was made.
    if (!appsrc || !convert || !resample || !rate || !encoder || !payloader || !appsink) {
        *error = std::string("no encoder for ") + encoding->codec;
        return false;
    }
    // The PCM that the library sends: mono S16LE at m_sampleRate.
    const CapsHandle input(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                               G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, m_sampleRate,
                                               "channels", G_TYPE_INT, 1, nullptr));
    // do-timestamp stamps buffers on arrival. With block off, max-bytes set and upstream leaking,
    // new data is dropped rather than stalling audio().
    g_object_set(appsrc.get(), "caps", input.get(), "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", TRUE, "block", FALSE, "max-bytes", maxQueuedBytes(), nullptr);
    gst_util_set_object_arg(G_OBJECT(appsrc.get()), "leaky-type", "upstream");
    const CapsHandle output(clockRate > 0 ? gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, clockRate,
                                                                "channels", G_TYPE_INT, 1, nullptr)
                                          : gst_caps_new_empty_simple("audio/x-raw"));
    g_object_set(rate.get(), "caps", output.get(), nullptr);
    if (payload > 0)
        g_object_set(payloader.get(), "pt", guint(payload), nullptr);
    g_object_set(appsink.get(), "sync", FALSE, "async", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onEncodedPacket;
    // The appsink holds its own share of TalkShared, which is dropped along with its callbacks.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, holdShared(m_shared), dropShared);
    GstElement* chain[] = {appsrc.get(),  convert.get(),   resample.get(), rate.get(),
                           encoder.get(), payloader.get(), appsink.get()};
    // The bin gets an extra reference, while the local handles release theirs on return. After a
    // link failure the elements therefore stay in the pipeline for teardown.
    for (GstElement* element : chain)
        gst_bin_add(GST_BIN(m_pipeline.get()), GST_ELEMENT(gst_object_ref(element)));
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        if (!gst_element_link(chain[i], chain[i + 1])) {
            *error =
                std::string("cannot encode ") + encoding->codec + " at " + std::to_string(clockRate) + " Hz";
            return false;
        }
    }
    // The pipeline is already playing, so each new element has to be brought up to its state.
    for (GstElement* element : chain)
        gst_element_sync_state_with_parent(element);
    // Set only now, so audio() pushes nothing until the chain is linked and running.
    m_appsrc = std::move(appsrc);
    *codec = encoding->codec;
    return true;
}

void TalkEngine::audio(const std::string& pcm)
{
    // Until the session plays there is nowhere to send it.
    if (!m_appsrc || pcm.empty() || m_ended || !m_shared->playing)
        return;
    // appsrc's own limit lets one buffer past it; a stalled server must not grow the queue at all.
    if (queuedBytes() + pcm.size() > maxQueuedBytes())
        return;
    // A new buffer of the same size, holding a copy of the PCM.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, pcm.size(), nullptr);
    gst_buffer_fill(buffer, 0, pcm.data(), pcm.size());
    // Takes the buffer.
    gst_app_src_push_buffer(GST_APP_SRC(m_appsrc.get()), buffer);
}

std::uint64_t TalkEngine::queuedBytes() const
{
    return m_appsrc ? gst_app_src_get_current_level_bytes(GST_APP_SRC(m_appsrc.get())) : 0;
}

std::uint64_t TalkEngine::maxQueuedBytes() const
{
    // The number of bytes in kMaxTalkQueueMs of mono S16LE; with a 500 ms limit at 16000 Hz, 16000
    // * 2 * 500 / 1000 = 16000 bytes.
    return std::uint64_t(m_sampleRate) * kBytesPerSample * kMaxTalkQueueMs / 1000;
}

void TalkEngine::onFirstPacketSent()
{
    // Reported once. The connect timer stops, since the talk is known to work.
    if (m_ended || m_started)
        return;
    m_started = true;
    if (m_connectTimer)
        g_source_remove(m_connectTimer);
    m_connectTimer = 0;
    report("started", "", "");
}

void TalkEngine::onConnectTimeout()
{
    m_connectTimer = 0;
    if (m_started || m_ended)
        return;
    // noBackchannel when streams were described but none was sendonly, otherwise unreachable.
    fail(m_shared && m_shared->streamsSeen > 0 && m_shared->backchannel < 0 ? "noBackchannel" : "unreachable",
         "no backchannel in " + std::to_string(m_connectMs) + " ms");
}

void TalkEngine::onBusMessage(GstMessage* message)
{
    // Progress messages are used only to catch PLAY. Only an error ends the run, and only the
    // first one does.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_PROGRESS)
        return onProgress(message);
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || m_ended)
        return;
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const std::string text = error ? error->message : "unknown error";
    std::string reason = "unreachable";
    // unauthorized takes precedence over every other reason.
    if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED)
        reason = "unauthorized";
    // A description without a backchannel, or a server that refuses to describe one.
    else if (!m_started && m_shared && m_shared->backchannel < 0 &&
             (m_shared->streamsSeen > 0 ||
              (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_SETTINGS)))
        reason = "noBackchannel";
    g_clear_error(&error);
    fail(reason, text);
}

void TalkEngine::onProgress(GstMessage* message)
{
    GstProgressType type = GST_PROGRESS_TYPE_START;
    gchar* code = nullptr;
    gchar* text = nullptr;
    // PLAY is recognised only by the text rtspsrc gives once the request completes.
    gst_message_parse_progress(message, &type, &code, &text);
    // rtspsrc's own words once the server answered PLAY.
    if (m_shared && type == GST_PROGRESS_TYPE_COMPLETE && g_strcmp0(code, "request") == 0 && text &&
        g_str_has_prefix(text, "Sent PLAY"))
        m_shared->playing = true;
    g_free(code);
    g_free(text);
}

// Tears down before reporting, so no callback follows the failed report. m_ended turns later
// fails, timeouts and audio into no-ops.
void TalkEngine::fail(const std::string& reason, const std::string& message)
{
    if (m_ended)
        return;
    teardown();
    m_ended = true;
    report("failed", reason, message);
}

// Ends the run without sending a report.
void TalkEngine::stop()
{
    if (m_ended)
        return;
    teardown();
    m_ended = true;
}

void TalkEngine::teardown()
{
    if (m_connectTimer)
        g_source_remove(m_connectTimer);
    m_connectTimer = 0;
    if (m_busWatch)
        g_source_remove(m_busWatch);
    m_busWatch = 0;
    // The appsrc handle is dropped before the pipeline goes to the reaper. m_shared stays, since
    // the callbacks hold their own shares.
    m_appsrc.reset();
    if (m_pipeline)
        m_context.reaper->reap(std::move(m_pipeline));
}

// Talk messages go out under kWholeProcess rather than a slot, tagged with the run. An empty
// reason and message are still sent as fields.
void TalkEngine::report(const std::string& state, const std::string& reason, const std::string& message)
{
    Fields fields;
    fields.set("state", state).set("reason", reason).set("codec", m_codec).set("message", message);
    m_context.send(Message{MessageType::Talk, MediaIpc::kWholeProcess, m_run, fields.encode(), {}});
}

} // namespace MediaProcess
