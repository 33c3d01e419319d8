/*
 * Plays one sound file or http(s) stream in a pipeline of its own and hands the decoded sound on
 * as 16-bit PCM messages. start builds a source, decodebin, conversion, scaletempo and a
 * capsfilter into an appsink, adds a bus watch and a state timer, then prerolls in PAUSED. The
 * first ASYNC_DONE applies any start position and rate and moves the run to playing or paused.
 * pause, resume and seek act only on a prerolled run, and EOS or an error ends it. Output is
 * shared with the appsink's thread through a shared_ptr copy that the appsink owns, and teardown
 * hands the pipeline to the reaper, whose completion sends END.
 */
#include "mediaprocess/SoundFileEngine.h"

#include "mediaipc/MediaPacketHeader.h"
#include "mediaprocess/DescriptorSource.h"
#include "mediaprocess/MediaKinds.h"
#include "mediaprocess/Reaper.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <mutex>

namespace MediaProcess
{

using MediaIpc::Fields;
using MediaIpc::Message;
using MediaIpc::MessageType;

// What the appsink's streaming thread shares with the engine: the PCM goes out through it, a CONFIG
// before the first samples and whenever their format changes, END once the pipeline is down.
// m_mutex serialises what the library hears of this run.
struct SoundFileEngine::Output {
    Output(std::uint16_t slotIndex, std::uint32_t runId, Send sender)
        : slot(slotIndex)
        , run(runId)
        , send(std::move(sender))
    {
    }

    // Every packet, CONFIG and END included, goes out as AudioMedia under this run's slot and run.
    // END carries no format and the rest are marked PCM; keyFrame is set on all of them.
    void sendPacket(MediaKind kind, std::int64_t timestampUs, std::int64_t durationUs, const char* data,
                    std::size_t size) const
    {
        MediaIpc::MediaPacketHeader header;
        header.kind = std::uint8_t(kind);
        header.format = std::uint8_t(kind == MediaKind::End ? MediaFormat::None : MediaFormat::Pcm);
        header.keyFrame = true;
        header.timestampUs = timestampUs;
        header.durationUs = durationUs;
        send(Message{MessageType::AudioMedia, slot, run, header.encode(data, size), {}});
    }

    // Runs on the appsink's streaming thread for each pulled sample. A sample is dropped without a
    // word if its caps lack rate or channels or its buffer cannot be mapped.
    void onSample(GstSample* sample)
    {
        const GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int rate = 0;
        int channels = 0;
        if (!structure || !gst_structure_get_int(structure, "rate", &rate) ||
            !gst_structure_get_int(structure, "channels", &channels))
            return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        // -1 means the timestamp is unknown: there is no segment, no PTS, or the PTS falls outside
        // the segment.
        std::int64_t timestampUs = -1;
        const GstSegment* segment = gst_sample_get_segment(sample);
        if (segment && GST_BUFFER_PTS_IS_VALID(buffer)) {
            const guint64 streamTime =
                gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (GST_CLOCK_TIME_IS_VALID(streamTime))
                timestampUs = std::int64_t(streamTime / GST_USECOND);
        }
        // Derived from the byte count, since the capsfilter forces interleaved 2-byte S16LE: 17640
        // bytes at 44100 Hz stereo give 17640 * 1000000 / (44100 * 2 * 2) = 100000 µs.
        const std::int64_t durationUs =
            std::int64_t(map.size) * 1000000 / (std::int64_t(rate) * channels * kBytesPerSample);
        {
            // The lock keeps a CONFIG and its samples from interleaving with END from the reaper's
            // callback, and the ended flag lets nothing go out after END.
            const std::lock_guard<std::mutex> lock(mutex);
            if (!ended) {
                // sampleRate starts at 0, so the first sample always sends a CONFIG ahead of it,
                // such as {"channels":2,"sampleRate":44100}. After that a CONFIG goes out only
                // when the rate or channel count changes.
                if (rate != sampleRate || channels != channelCount) {
                    sampleRate = rate;
                    channelCount = channels;
                    const std::string config = "{\"channels\":" + std::to_string(channels) +
                                               ",\"sampleRate\":" + std::to_string(rate) + "}";
                    sendPacket(MediaKind::Config, -1, -1, config.data(), config.size());
                }
                sendPacket(MediaKind::Audio, timestampUs, durationUs, reinterpret_cast<const char*>(map.data),
                           map.size);
            }
        }
        // Unmapped only after sendPacket has returned with the mapped bytes.
        gst_buffer_unmap(buffer, &map);
    }

    // The pipeline is down: END once, if anything went out.
    void end()
    {
        // Called from the reaper's completion callback. A second call does nothing, and a sample
        // still in flight cannot follow END. If sampleRate is still 0, no CONFIG went out, so no
        // END is sent either.
        const std::lock_guard<std::mutex> lock(mutex);
        if (ended)
            return;
        ended = true;
        if (sampleRate > 0)
            sendPacket(MediaKind::End, -1, -1, nullptr, 0);
    }

    // Matches the S16LE format that the capsfilter in buildPipeline forces.
    static constexpr int kBytesPerSample = 2;

    const std::uint16_t slot;
    const std::uint32_t run;
    // A copy of the engine's sender, so the streaming thread never has to touch the engine.
    const Send send;
    std::mutex mutex;
    // Guarded by mutex.
    int sampleRate = 0;
    int channelCount = 0;
    bool ended = false;
};

namespace
{

// Bus watch on the main loop, with the engine as data. It stays installed until teardown removes
// it.
gboolean onBus(GstBus*, GstMessage* message, gpointer engine)
{
    static_cast<SoundFileEngine*>(engine)->onBusMessage(message);
    return G_SOURCE_CONTINUE;
}

// Fires every kStateIntervalMs, and stays until teardown removes it.
gboolean onTickTimer(gpointer engine)
{
    static_cast<SoundFileEngine*>(engine)->onTick();
    return G_SOURCE_CONTINUE;
}

// Runs on the appsink's streaming thread. The data is a heap-held shared_ptr to Output, so Output
// lives as long as the appsink keeps its callbacks, even after the engine is gone. GST_FLOW_OK is
// returned even when no sample came, so streaming goes on.
GstFlowReturn onNewSample(GstAppSink* sink, gpointer output)
{
    const SampleHandle sample(gst_app_sink_pull_sample(sink));
    if (sample)
        (*static_cast<std::shared_ptr<SoundFileEngine::Output>*>(output))->onSample(sample.get());
    return GST_FLOW_OK;
}

// Destroy notify for the appsink's callbacks: it frees the heap shared_ptr, dropping the appsink's
// share of Output.
void dropOutput(gpointer output)
{
    delete static_cast<std::shared_ptr<SoundFileEngine::Output>*>(output);
}

// Uses the current caps if there are any, otherwise the caps a query returns. Only the first
// structure is checked, for raw audio.
bool isSound(GstPad* pad)
{
    CapsHandle caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_is_empty(caps.get()))
        return false;
    return g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)), "audio/x-raw");
}

// On the decoder's streaming thread: its first sound stream goes to the chain (data: the chain's
// first element), anything else into a sink of its own, so that no unlinked stream stops the file.
void onPadAdded(GstElement* decoder, GstPad* pad, gpointer chain)
{
    // Only the first raw-audio pad that manages to link to convert's free sink pad feeds the
    // chain. A later sound stream finds that pad already linked and goes to a fakesink.
    const PadHandle chainPad(gst_element_get_static_pad(GST_ELEMENT(chain), "sink"));
    if (isSound(pad) && !gst_pad_is_linked(chainPad.get()) &&
        gst_pad_link(pad, chainPad.get()) == GST_PAD_LINK_OK)
        return;
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    GstObject* bin = gst_element_get_parent(decoder);
    if (!sink || !bin)
        return;
    // With sync and async off, the fakesink swallows other streams without waiting on the clock or
    // holding up the preroll.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(bin), sink);
    const PadHandle sinkPad(gst_element_get_static_pad(sink, "sink"));
    gst_pad_link(pad, sinkPad.get());
    // The sink is added while the pipeline is changing state, so it has to be brought up to its
    // parent's state by hand.
    gst_element_sync_state_with_parent(sink);
    gst_object_unref(bin);
}

// Maps a GStreamer error onto the reason word that the state message carries. Resource errors are
// split by kind, codec and type stream errors become unsupportedCodec, and anything else becomes
// failed; GST_RESOURCE_ERROR_OPEN_READ, for example, gives notFound.
std::string reasonOf(const GError* error)
{
    if (error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
        case GST_RESOURCE_ERROR_NOT_FOUND:
        case GST_RESOURCE_ERROR_OPEN_READ:
            return "notFound";
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
            return "unauthorized";
        default:
            return "unreachable";
        }
    }
    if (error->domain == GST_STREAM_ERROR &&
        (error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND || error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND ||
         error->code == GST_STREAM_ERROR_WRONG_TYPE || error->code == GST_STREAM_ERROR_DECODE))
        return "unsupportedCodec";
    return "failed";
}

} // namespace

// Fills every field before validating, so *settings is written even on failure. A negative
// positionMs becomes 0, and the rate must lie between kMinRate and kMaxRate, that is 0.125 to 8.
bool SoundFileEngine::Settings::fromFields(const Fields& fields, bool hasFile, Settings* settings,
                                           std::string* error)
{
    settings->file = fields.flag("file");
    settings->url = fields.text("url");
    settings->user = fields.text("user");
    settings->password = fields.text("password");
    settings->positionMs = std::max<std::int64_t>(0, fields.integer("positionMs", 0));
    settings->rate = fields.real("rate", 1.0);
    settings->paused = fields.flag("paused");
    if (settings->file != hasFile) {
        *error = "a file to play comes with its descriptor";
        return false;
    }
    // rfind from position 0 can only match at the start, so this is a prefix test.
    const bool http = settings->url.rfind("http://", 0) == 0 || settings->url.rfind("https://", 0) == 0;
    if (!settings->file && !http) {
        *error = "only local files and http(s) addresses are played";
        return false;
    }
    if (settings->rate < kMinRate || settings->rate > kMaxRate) {
        *error = "rate out of bounds";
        return false;
    }
    return true;
}

SoundFileEngine::SoundFileEngine(std::uint16_t slot, std::uint32_t run, const Settings& settings,
                                 MediaIpc::UniqueFd file, Send send, Reaper& reaper)
    : m_slot(slot)
    , m_run(run)
    , m_settings(settings)
    , m_file(std::move(file))
    , m_send(std::move(send))
    , m_reaper(reaper)
    , m_wantPaused(settings.paused)
    , m_rate(settings.rate)
    , m_lastPositionMs(settings.positionMs)
{
}

SoundFileEngine::~SoundFileEngine()
{
    teardown();
}

void SoundFileEngine::start()
{
    // Created first so that buildPipeline can give the appsink its share.
    m_output = std::make_shared<Output>(m_slot, m_run, m_send);
    // ref_sink takes the floating reference, so the handle owns the pipeline.
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    std::string error;
    // fail sends the failed state and hands the partly built pipeline to the reaper.
    if (!buildPipeline(&error))
        return fail("failed", error);
    const GstHandle<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
    // The watch and the timer hold a raw this. teardown, which the destructor runs too, removes
    // both.
    m_busWatch = gst_bus_add_watch(bus.get(), onBus, this);
    m_tick = g_timeout_add(kStateIntervalMs, onTickTimer, this);
    // Prerolled first, so that a start position and rate apply before any sound goes out.
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        return fail("failed", "the sound file could not be opened");
    // Reports opening at once; onPrerolled follows when ASYNC_DONE arrives.
    sendState();
}

GstElement* SoundFileEngine::makeSource()
{
    // m_file keeps owning the descriptor, and teardown keeps it alive until the reaper has the
    // pipeline down.
    if (m_settings.file)
        return DescriptorSource::create(m_file.get());
    GstElement* source = gst_element_factory_make("souphttpsrc", nullptr);
    if (!source)
        return nullptr;
    g_object_set(source, "location", m_settings.url.c_str(), nullptr);
    // Credentials are set only when a user is given; the password goes with it even if it is
    // empty.
    if (!m_settings.user.empty())
        g_object_set(source, "user-id", m_settings.user.c_str(), "user-pw", m_settings.password.c_str(),
                     nullptr);
    return source;
}

// Each element is added to the pipeline as soon as it is made, so on any return the pipeline owns
// what exists and teardown disposes of it.
bool SoundFileEngine::buildPipeline(std::string* error)
{
    GstElement* source = makeSource();
    if (!source) {
        *error = "no GStreamer source for this address";
        return false;
    }
    gst_bin_add(GST_BIN(m_pipeline.get()), source);
    // scaletempo keeps the pitch at other rates and hands on sound at the rate's pace.
    const char* const chain[] = {"decodebin",    "audioconvert", "audioresample", "scaletempo",
                                 "audioconvert", "capsfilter",   "appsink"};
    std::vector<GstElement*> elements;
    for (const char* factory : chain) {
        GstElement* element = gst_element_factory_make(factory, nullptr);
        if (!element) {
            *error = std::string("GStreamer element missing: ") + factory;
            return false;
        }
        gst_bin_add(GST_BIN(m_pipeline.get()), element);
        elements.push_back(element);
    }
    GstElement* decoder = elements.front();
    GstElement* convert = elements[1];
    // The capsfilter sits just before the appsink. Its S16LE interleaved caps are what Output's
    // kBytesPerSample relies on.
    GstElement* filter = elements[elements.size() - 2];
    GstElement* sink = elements.back();
    const CapsHandle caps(gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved"));
    g_object_set(filter, "caps", caps.get(), nullptr);
    // sync TRUE makes the appsink hand samples out at the clock's pace, so PCM leaves in real time
    // at the chosen rate.
    g_object_set(sink, "sync", TRUE, "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    // The appsink owns a heap copy of the shared_ptr, and dropOutput frees it when the callbacks
    // are dropped.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Output>(m_output),
                               dropOutput);
    // The handler holds its own reference to convert, which the closure's notify releases.
    g_signal_connect_data(
        decoder, "pad-added", G_CALLBACK(onPadAdded), gst_object_ref(convert),
        [](gpointer chainStart, GClosure*) { gst_object_unref(chainStart); }, GConnectFlags(0));
    // decodebin's source pads exist only later, so elements[1] is linked from onPadAdded and the
    // loop starts at 2. && stops linking at the first failure.
    bool linked = gst_element_link(source, decoder);
    for (std::size_t index = 2; index < elements.size(); ++index)
        linked = linked && gst_element_link(elements[index - 1], elements[index]);
    if (!linked)
        *error = "cannot link the sound file's pipeline";
    return linked;
}

// The wish is recorded even before preroll, so onPrerolled stays paused. The position is saved
// before pausing because reports outside Playing do not query it.
void SoundFileEngine::pause()
{
    m_wantPaused = true;
    if (m_state != State::Playing)
        return;
    m_lastPositionMs = std::max<std::int64_t>(0, queryMs(true));
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    m_state = State::Paused;
    sendState();
}

void SoundFileEngine::resume()
{
    // Cleared before preroll as well, so onPrerolled starts playing.
    m_wantPaused = false;
    if (m_state != State::Paused)
        return;
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    m_state = State::Playing;
    sendState();
}

// An out-of-range rate drops the whole request, with no state message. Without positionMs the
// current position is queried; a failed query gives -1, which becomes 0.
void SoundFileEngine::seek(const Fields& fields)
{
    const double rate = fields.real("rate", m_rate);
    if (rate < kMinRate || rate > kMaxRate)
        return;
    const std::int64_t position = fields.has("positionMs")
                                      ? std::max<std::int64_t>(0, fields.integer("positionMs"))
                                      : std::max<std::int64_t>(0, queryMs(true));
    m_rate = rate;
    m_settings.rate = rate;
    m_settings.positionMs = position;
    m_lastPositionMs = position;
    // Before the preroll the start applies both.
    if (m_prerolled && (m_state == State::Playing || m_state == State::Paused))
        applySeek(rate, position);
    sendState();
}

// Flushing, accurate seek to positionMs at the given rate, with no stop position; 1500 ms becomes
// 1500 * GST_MSECOND ns.
bool SoundFileEngine::applySeek(double rate, std::int64_t positionMs)
{
    return gst_element_seek(m_pipeline.get(), rate, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
                            gint64(positionMs) * GST_MSECOND, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

// Runs once, on the first ASYNC_DONE while opening. It seeks only when the start position or rate
// differ from 0 and 1.0, then goes to PLAYING unless a pause came first.
void SoundFileEngine::onPrerolled()
{
    m_prerolled = true;
    if (m_settings.positionMs > 0 || m_settings.rate != 1.0)
        applySeek(m_settings.rate, m_settings.positionMs);
    if (m_wantPaused) {
        m_state = State::Paused;
    } else {
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        m_state = State::Playing;
    }
    sendState();
}

void SoundFileEngine::onBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        // Later ASYNC_DONEs, such as those after a flushing seek, are ignored.
        if (!m_prerolled && m_state == State::Opening)
            onPrerolled();
        break;
    case GST_MESSAGE_EOS:
        if (m_state == State::Playing || m_state == State::Paused) {
            // Takes the duration if it is longer, so the final report does not show a position
            // short of the end.
            m_lastPositionMs = std::max(m_lastPositionMs, queryMs(false));
            m_state = State::Ended;
            sendState("ended", "the sound file played to its end");
        }
        break;
    case GST_MESSAGE_ERROR:
        onError(message);
        break;
    default:
        break;
    }
}

// Reads the reason and text before freeing the error, then fails the run.
void SoundFileEngine::onError(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const std::string reason = reasonOf(error);
    const std::string text = error->message ? error->message : "error";
    g_error_free(error);
    g_free(debug);
    fail(reason, text);
}

void SoundFileEngine::fail(const std::string& reason, const std::string& message)
{
    // Only the first failure reports; a run that has ended or failed stays as it is.
    if (m_state == State::Failed || m_state == State::Ended)
        return;
    m_state = State::Failed;
    // Sent before teardown, so the report still carries the pipeline's duration.
    sendState(reason, message);
    teardown();
}

void SoundFileEngine::onTick()
{
    if (m_state == State::Playing)
        sendState();
}

// With position true it asks for the position, otherwise for the duration. It returns -1 if there
// is no pipeline or the answer is unknown. Nanoseconds are truncated: 2999999999 ns gives 2999 ms.
std::int64_t SoundFileEngine::queryMs(bool position) const
{
    if (!m_pipeline)
        return -1;
    gint64 value = -1;
    const bool known = position ? gst_element_query_position(m_pipeline.get(), GST_FORMAT_TIME, &value)
                                : gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &value);
    return known && value >= 0 ? std::int64_t(value / GST_MSECOND) : -1;
}

const char* SoundFileEngine::stateName() const
{
    switch (m_state) {
    case State::Opening:
        return "opening";
    case State::Playing:
        return "playing";
    case State::Paused:
        return "paused";
    case State::Ended:
        return "ended";
    case State::Failed:
        return "failed";
    }
    return "failed";
}

void SoundFileEngine::sendState(const std::string& reason, const std::string& message)
{
    // Only while playing is the position queried afresh and cached. Other states report the cached
    // value, which pause, seek and EOS keep up to date.
    std::int64_t position = m_lastPositionMs;
    if (m_state == State::Playing) {
        const std::int64_t now = queryMs(true);
        if (now >= 0)
            position = m_lastPositionMs = now;
    }
    Fields fields;
    fields.set("state", stateName())
        .set("positionMs", position)
        .set("durationMs", queryMs(false))
        .set("rate", m_rate);
    // reason and message are added only when reason is not empty.
    if (!reason.empty())
        fields.set("reason", reason).set("message", message);
    m_send(Message{MessageType::AudioState, m_slot, m_run, fields.encode(), {}});
}

void SoundFileEngine::teardown()
{
    // Removed first, so no callback reaches the engine afterwards. Zeroing the ids and moving
    // m_pipeline out make a second call do nothing.
    for (unsigned int* source : {&m_tick, &m_busWatch}) {
        if (*source)
            g_source_remove(*source);
        *source = 0;
    }
    if (!m_pipeline)
        return;
    // The file's descriptor stays until the pipeline is down; the library hears END only then.
    auto file = std::make_shared<MediaIpc::UniqueFd>(std::move(m_file));
    std::shared_ptr<Output> output = m_output;
    // The lambda's copies keep the descriptor and Output alive until the reaper has the pipeline
    // down, and then send END.
    m_reaper.reap(std::move(m_pipeline), {}, [file, output] {
        if (output)
            output->end();
    });
}

} // namespace MediaProcess
