/*
 * Runs one cell's playback from start to finish and reports on it to the library. A live-HTTP
 * check may come first; then a GStreamer pipeline is built through PipelineBuilder, with a
 * RunShared object that streaming callbacks update and post back to the engine. A bus watch and a
 * periodic tick feed the state machine Connecting, Playing, Paused, Ended and Lost, where Lost is
 * terminal. Control calls act on the current pipeline and usually answer with a State message.
 * teardown hands the pipeline, and any finishing recording, to the reaper, so the engine never
 * waits for them to stop.
 */
#include "mediaprocess/CellEngine.h"

#include "mediaprocess/CodecTable.h"
#include "mediaprocess/GopPicture.h"
#include "mediaprocess/HttpProbe.h"
#include "mediaprocess/LossReason.h"
#include "mediaprocess/OverlayDescription.h"
#include "mediaprocess/PageBranch.h"
#include "mediaprocess/PipelineBuilder.h"
#include "mediaprocess/Reaper.h"
#include "mediaprocess/Recorder.h"
#include "mediaprocess/RunShared.h"
#include "mediaprocess/SnapshotWriter.h"

#include <fcntl.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace MediaProcess
{

namespace
{

// Rates within this tolerance count as equal; a requested rate this close to 0 keeps the current
// rate.
constexpr double kRateTolerance = 1e-6;

using MediaIpc::Fields;
using MediaIpc::Message;
using MediaIpc::MessageType;

// Forwards bus messages to the engine; CONTINUE keeps the watch until teardown removes it.
gboolean onBus(GstBus*, GstMessage* message, gpointer engine)
{
    static_cast<CellEngine*>(engine)->onBusMessage(message);
    return G_SOURCE_CONTINUE;
}

// Fires every kTickMs until teardown removes it.
gboolean onTickTimer(gpointer engine)
{
    static_cast<CellEngine*>(engine)->onTick();
    return G_SOURCE_CONTINUE;
}

// On the thread that posts it: an error inside the recording branch stops the tee feeding that
// branch before the error flows back into the tee and stops the picture too.
GstBusSyncReply markRecordingFailure(GstBus*, GstMessage* message, gpointer data)
{
    // Only errors are inspected, and every message passes on, so the same error still reaches
    // onError through the async watch.
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return GST_BUS_PASS;
    // data is the heap shared_ptr installed with this handler, keeping the run alive while the
    // handler exists; dropRun frees it.
    RunShared& run = **static_cast<std::shared_ptr<RunShared>*>(data);
    GstElement* bin = run.recordingBin;
    // recordingBin is null when nothing records, so no error is blamed on a recording.
    if (bin && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(bin)))
        run.recordingFailed = true;
    return GST_BUS_PASS;
}

void dropRun(gpointer data)
{
    delete static_cast<std::shared_ptr<RunShared>*>(data);
}

// A picture went to the page: what a drawn one would have told.
void notePagePicture(RunShared& run, int width, int height, double frameRate, std::int64_t streamTimeMs)
{
    // Called through a branch's note callback for each picture sent to the page, standing in for
    // the counters a drawn picture would update.
    run.width = width;
    run.height = height;
    if (frameRate > 0)
        run.setFrameRate(frameRate);
    if (streamTimeMs >= 0)
        run.streamTimeMs = streamTimeMs;
    ++run.frames;
    run.lastFrameMs = RunShared::nowMs();
    // exchange makes only the first picture report firstFrame; after a paused seek or step, only
    // the next picture sends one State.
    if (!run.firstFrameSeen.exchange(true))
        run.toEngine([](CellEngine& engine) { engine.onFirstFrame(); });
    // A paused cell's seek or step: the library hears where the picture on show is.
    else if (run.showAfterFlush.exchange(false))
        run.toEngine([](CellEngine& engine) { engine.onPictureShown(); });
}

PageBranch::Settings pageSettings(const PlaySettings& settings)
{
    PageBranch::Settings page;
    page.delivery = settings.delivery;
    page.video = settings.pageVideo;
    page.audio = settings.pageAudio;
    page.cellWidth = settings.view.width;
    page.cellHeight = settings.view.height;
    page.visible = settings.view.visible;
    page.sound = settings.sound;
    // A source not paced by the clock is treated as live by the branch.
    page.live = !settings.pacedByClock();
    return page;
}

// A window-mode cell's sound: PCM to the service, which plays it. Hidden cells keep their sound,
// and no page is told anything.
PageBranch::Settings windowSoundSettings(const PlaySettings& settings)
{
    PageBranch::Settings sound;
    sound.sound = settings.sound;
    sound.live = !settings.pacedByClock();
    return sound;
}

std::unique_ptr<PageBranch> makeBranch(const PageBranch::Settings& settings,
                                       const std::shared_ptr<RunShared>& run)
{
    // The branch outlives no pipeline, and the pipeline's callbacks hold the run: a weak reference
    // keeps the branch from holding the run it belongs to.
    const std::weak_ptr<RunShared> weak = run;
    // The Media message carries the run number as its tag; once the run is gone, packets are
    // dropped.
    auto send = [weak](const MediaIpc::MediaPacketHeader& header, const char* data, std::size_t size) {
        if (const auto shared = weak.lock())
            shared->send(
                Message{MessageType::Media, shared->cell, shared->run, header.encode(data, size), {}});
    };
    auto note = [weak](int width, int height, double frameRate, std::int64_t streamTimeMs) {
        if (const auto shared = weak.lock())
            notePagePicture(*shared, width, height, frameRate, streamTimeMs);
    };
    return std::make_unique<PageBranch>(settings, std::move(send), std::move(note));
}

// A recording whose end has not reached its file in time is cut off as it is.
gboolean onRecordTimer(gpointer engine)
{
    static_cast<CellEngine*>(engine)->onRecordTimeout();
    return G_SOURCE_REMOVE;
}

} // namespace

CellEngine::CellEngine(Context context, std::uint32_t run, const PlaySettings& settings,
                       MediaIpc::UniqueFd file)
    : m_context(std::move(context))
    , m_run(run)
    , m_settings(settings)
    , m_file(std::move(file))
{
}

CellEngine::~CellEngine()
{
    teardown();
}

void CellEngine::start()
{
    // Without a probe, the pipeline starts at once.
    if (!m_settings.probeLive)
        return startPipeline();
    m_probe = std::make_unique<HttpProbe>(m_settings, *m_context.reaper);
    m_probe->start(m_settings.connectMs,
                   [this](HttpProbe::Answer answer) { onProbed(answer == HttpProbe::Answer::Live); });
    // If the answer arrived inside start, onProbed has already reset m_probe and sent a State;
    // otherwise the library now hears connecting.
    if (m_probe)
        sendState();
}

void CellEngine::onProbed(bool live)
{
    m_probe.reset();
    // live decides silence checks, seekability and whether losses are final.
    m_settings.live = live;
    log("info", "cell " + std::to_string(m_context.cell) +
                    (live ? " plays a live HTTP stream" : " plays an HTTP file"));
    startPipeline();
}

void CellEngine::startPipeline()
{
    // Each pipeline gets a new RunShared, so a restart begins with fresh counters and a fresh
    // first-frame flag.
    m_shared = std::make_shared<RunShared>(m_context.cell, m_run, m_context.maxPixels, m_context.display,
                                           m_context.toEngine, m_context.send);
    const bool page = m_settings.page;
    PageBranch::Settings pageBranch = pageSettings(m_settings);
    pageBranch.fisheye = &m_shared->fisheye;
    // A page cell gets the page branch and a window cell the sound-only branch; exactly one is
    // made. The page branch reads fisheye settings from m_shared.
    m_builder = std::make_shared<PipelineBuilder>(
        m_settings, m_shared, page ? makeBranch(pageBranch, m_shared) : nullptr,
        page ? nullptr : makeBranch(windowSoundSettings(m_settings), m_shared));
    // Stored fisheye settings are applied before build so that the first pipeline already uses
    // them.
    m_builder->setFisheye(m_fisheye);
    // ref_sink takes the floating reference, so the handle owns the pipeline.
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    m_startedMs = RunShared::nowMs();
    std::string error;
    // A build failure is always final.
    if (!m_builder->build(m_pipeline.get(), m_file.get(), &error))
        return lose("failed", error, true);
    const GstHandle<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
    // The handler gets its own heap copy of the shared_ptr; GLib calls dropRun when the handler is
    // replaced or the bus goes.
    gst_bus_set_sync_handler(bus.get(), markRecordingFailure, new std::shared_ptr<RunShared>(m_shared),
                             dropRun);
    m_busWatch = gst_bus_add_watch(bus.get(), onBus, this);
    m_tick = g_timeout_add(kTickMs, onTickTimer, this);
    // A failed start is final only when the source is not live.
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return lose("failed", "the stream could not be started", !m_settings.live);
    sendState();
}

void CellEngine::teardown()
{
    // Timers are removed and zeroed, so a second teardown after lose or restart does nothing more.
    m_probe.reset();
    if (m_tick)
        g_source_remove(m_tick);
    m_tick = 0;
    if (m_recordTimer)
        g_source_remove(m_recordTimer);
    m_recordTimer = 0;
    if (!m_pipeline)
        return;
    if (m_busWatch)
        g_source_remove(m_busWatch);
    m_busWatch = 0;
    // Moving out leaves m_recorder null, so this engine no longer treats the cell as recording.
    std::shared_ptr<Recorder> recorder = std::move(m_recorder);
    std::function<void()> before;
    if (recorder) {
        recorder->finish();
        // Captures copies of send and cell rather than this, so it does not rely on the engine
        // existing when the reaper runs it; it waits up to kFinishTimeoutMs for a whole file, then
        // sends the finished Record under the recording's request tag.
        before = [recorder, send = m_context.send, cell = m_context.cell] {
            const bool whole = recorder->waitWhole(Recorder::kFinishTimeoutMs);
            recorder->followPipeline();
            Fields fields;
            fields.set("state", "finished").set("whole", whole).set("message", "");
            send(Message{MessageType::Record, cell, recorder->request(), fields.encode(), {}});
        };
    }
    // The recording's branch and the played file's descriptor stay until the pipeline is down; the
    // page hears its END only then.
    auto file = std::make_shared<MediaIpc::UniqueFd>(std::move(m_file));
    // The captures keep the builder, recorder and played file alive until this runs; then the
    // sound branch's end is signalled.
    auto after = [builder = m_builder, recorder, file] {
        if (builder->soundBranch())
            builder->soundBranch()->end();
    };
    m_context.reaper->reap(std::move(m_pipeline), std::move(before), std::move(after));
}

void CellEngine::onTick()
{
    checkSilence();
    const std::int64_t now = RunShared::nowMs();
    // While playing, a State goes out at least every kStateIntervalMs as progress.
    if (m_state == State::Playing && now - m_lastStateMs >= kStateIntervalMs)
        sendState();
}

void CellEngine::checkSilence()
{
    if (!m_pipeline || !m_settings.live || m_state == State::Paused || m_state == State::Ended)
        return;
    const bool seen = m_shared->firstFrameSeen;
    // The allowance is connectMs before the first picture and silenceMs after it. Taking the later
    // of the last picture and the start means a new run is measured from its start: with connectMs
    // 5000, starting at 1000 ms and no picture by 6001 ms, 5001 > 5000 loses the cell as
    // unreachable, not final.
    const std::int64_t allowance = seen ? m_settings.silenceMs : m_settings.connectMs;
    const std::int64_t last = std::max(m_shared->lastFrameMs.load(), m_startedMs);
    if (RunShared::nowMs() - last > allowance)
        lose("unreachable",
             (seen ? "no picture for " : "no first picture in ") + std::to_string(allowance) + " ms", false);
}

void CellEngine::onFirstFrame()
{
    // A first frame posted after teardown is ignored.
    if (!m_pipeline)
        return;
    if (m_state == State::Connecting)
        m_state = State::Playing;
    // A page told of the first picture asks for its size at once: the State that has it goes first.
    sendState();
    sendEvent("firstFrame", "", false, "");
}

void CellEngine::onPictureShown()
{
    if (m_pipeline)
        sendState();
}

void CellEngine::lose(const std::string& reason, const std::string& message, bool final)
{
    // Lost is terminal: a second loss sends nothing, so the library gets one lost Event per run.
    if (m_state == State::Lost)
        return;
    // The pipeline goes before the State, so that State already shows no position or duration.
    teardown();
    m_state = State::Lost;
    log("info", "cell " + std::to_string(m_context.cell) + " lost: " + reason + ": " + message);
    sendState();
    sendEvent("lost", reason, final, message);
}

void CellEngine::onBusMessage(GstMessage* message)
{
    GstObject* source = GST_MESSAGE_SRC(message);
    // Messages whose source is not the current pipeline or inside it are dropped.
    if (!m_pipeline || !source ||
        (source != GST_OBJECT(m_pipeline.get()) &&
         !gst_object_has_as_ancestor(source, GST_OBJECT(m_pipeline.get()))))
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        onError(message);
        break;
    case GST_MESSAGE_EOS:
        onEnd();
        break;
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gst_message_parse_warning(message, &error, nullptr);
        log("warning",
            std::string("cell ") + std::to_string(m_context.cell) + ": " + (error ? error->message : ""));
        g_clear_error(&error);
        break;
    }
    case GST_MESSAGE_CLOCK_LOST:
        // The clock went away (a source that provided it): a new one is chosen on the way to playing.
        if (m_state == State::Playing || m_state == State::Connecting) {
            // Going through PAUSED back to PLAYING makes the pipeline choose a new clock.
            gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
            gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        }
        break;
    case GST_MESSAGE_ASYNC_DONE:
        // A flushing seek ends here: the pipeline's position is the target's from now on.
        if (source == GST_OBJECT(m_pipeline.get()))
            m_seekTargetNs = -1;
        break;
    case GST_MESSAGE_LATENCY:
        gst_bin_recalculate_latency(GST_BIN(m_pipeline.get()));
        break;
    default:
        break;
    }
}

void CellEngine::onError(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const std::string text = error ? error->message : "unknown error";
    g_free(debug);
    // An error from inside the recording bin ends only the recording; playback continues.
    GstElement* bin = m_shared->recordingBin;
    if (m_recorder && bin && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(bin))) {
        const char* reason = error ? Recorder::failureReason(error->domain, error->code) : "writeError";
        g_clear_error(&error);
        return onRecordingFailed(reason, text);
    }
    const LossReason loss =
        error ? LossReason::ofError(error->domain, error->code, m_settings.file, m_settings.live)
              : LossReason{"failed", !m_settings.live};
    g_clear_error(&error);
    lose(loss.reason, text, loss.final);
}

void CellEngine::onEnd()
{
    // End of stream from a live source is a non-final loss, unless it is an HTTP file with a known
    // duration, which has simply ended.
    if (m_settings.live && !playedToItsEnd())
        return lose("ended", "the stream ended", false);
    m_state = State::Ended;
    sendState();
    sendEvent("ended", "ended", false, "");
}

void CellEngine::pause()
{
    if (!m_pipeline || m_state == State::Ended || m_state == State::Paused)
        return;
    // holdPicture is set before pausing so the picture on show is kept.
    m_shared->holdPicture = true;
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    m_state = State::Paused;
    sendState();
}

void CellEngine::resume()
{
    if (!m_pipeline || m_state != State::Paused)
        return;
    m_shared->holdPicture = false;
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    // A cell paused before its first picture goes back to connecting.
    m_state = m_shared->firstFrameSeen ? State::Playing : State::Connecting;
    // The paused time does not count as silence.
    m_shared->lastFrameMs = RunShared::nowMs();
    sendState();
}

void CellEngine::seek(const Fields& fields)
{
    if (!m_pipeline)
        return;
    if (fields.flag("step"))
        return stepFrame();
    // A missing rate, or one near 0, keeps the current rate.
    double rate = fields.real("rate", m_rate);
    if (std::abs(rate) < kRateTolerance)
        rate = m_rate;
    // Magnitudes outside kMinRate..kMaxRate, with tolerance, are refused; the State tells the
    // library nothing changed.
    if (std::abs(rate) > kMaxRate + kRateTolerance || std::abs(rate) < kMinRate - kRateTolerance) {
        log("warning",
            "cell " + std::to_string(m_context.cell) + ": rate " + std::to_string(rate) + " is out of range");
        return sendState();
    }
    const std::int64_t position =
        fields.has("positionMs") ? fields.integer("positionMs") * std::int64_t(GST_MSECOND) : positionNs();
    // A paused cell shows the picture it was sent to, and tells once it does.
    m_shared->showAfterFlush = m_state == State::Paused;
    // On failure the flag is cleared so a later picture sends no stray State; a successful seek
    // from Ended plays again.
    if (!seekWithRate(rate, position))
        m_shared->showAfterFlush = false;
    else if (m_state == State::Ended)
        m_state = State::Playing;
    sendState();
}

bool CellEngine::seekWithRate(double rate, std::int64_t targetNs)
{
    if (!seekable()) {
        log("warning",
            "cell " + std::to_string(m_context.cell) + ": this stream cannot seek or change its rate");
        return false;
    }
    // Backward play is refused when the page branch muxes video.
    if (rate < 0 && m_builder && m_builder->page() && m_builder->page()->muxesVideo()) {
        log("warning", "cell " + std::to_string(m_context.cell) + ": this stream cannot play backwards");
        return false;
    }
    targetNs = std::max<std::int64_t>(targetNs, 0);
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    // Forward plays from the target with no stop; backward plays the segment 0..target, starting
    // from its end.
    const bool done = rate > 0 ? gst_element_seek(m_pipeline.get(), rate, GST_FORMAT_TIME, flags,
                                                  GST_SEEK_TYPE_SET, targetNs, GST_SEEK_TYPE_NONE, 0)
                               : gst_element_seek(m_pipeline.get(), rate, GST_FORMAT_TIME, flags,
                                                  GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, targetNs);
    if (!done) {
        log("warning", "cell " + std::to_string(m_context.cell) +
                           (rate < 0 ? ": this stream cannot play backwards" : ": the seek failed"));
        return false;
    }
    // Rate and target are recorded only on success; the target then stands in for the position
    // until ASYNC_DONE or kSeekSettleMs.
    m_rate = rate;
    m_seekTargetNs = targetNs;
    m_seekStartedMs = RunShared::nowMs();
    return true;
}

void CellEngine::stepFrame()
{
    const double frameRate = m_shared->currentFrameRate();
    const std::int64_t shown = m_shared->streamTimeMs;
    // Stepping needs a paused cell, a known frame rate and a picture time.
    if (m_state != State::Paused || frameRate <= 0 || shown < 0) {
        log("warning", "cell " + std::to_string(m_context.cell) + ": cannot step frames now");
        return sendState();
    }
    // An exact seek to the next picture's time, while paused, shows that picture.
    const auto next = std::int64_t(double(shown) * double(GST_MSECOND) + double(GST_SECOND) / frameRate);
    m_shared->showAfterFlush = true;
    if (!seekWithRate(m_rate, next))
        m_shared->showAfterFlush = false;
    sendState();
}

bool CellEngine::playedToItsEnd() const
{
    // A file served over HTTP (a playlist of one too) has a length; a live HTTP stream has none.
    return m_settings.source() == PlaySettings::Source::Http && queryNs(false) > 0;
}

bool CellEngine::seekable()
{
    if (m_settings.live || !m_pipeline)
        return false;
    // m_seekable is -1 until settled, then 0 or 1.
    if (m_seekable < 0) {
        const GstHandle<GstQuery> query(gst_query_new_seeking(GST_FORMAT_TIME));
        gboolean seekable = FALSE;
        if (!gst_element_query(m_pipeline.get(), query.get()))
            return false; // not known yet: asked again next time
        gst_query_parse_seeking(query.get(), nullptr, &seekable, nullptr, nullptr);
        // Before the first picture a demuxer may not know yet: only a settled answer is kept.
        if (m_state == State::Connecting)
            return seekable;
        m_seekable = seekable ? 1 : 0;
    }
    return m_seekable == 1;
}

std::int64_t CellEngine::positionNs()
{
    if (m_settings.live)
        return queryNs(true);
    // A seek that never settles does not hold the position for ever.
    if (m_seekTargetNs >= 0 && RunShared::nowMs() - m_seekStartedMs > kSeekSettleMs)
        m_seekTargetNs = -1;
    if (m_seekTargetNs >= 0)
        return m_seekTargetNs;
    const std::int64_t position = queryNs(true);
    // A failed query returns the last known position instead of -1.
    if (position >= 0)
        m_lastPositionNs = position;
    return m_lastPositionNs;
}

std::int64_t CellEngine::queryNs(bool position) const
{
    gint64 value = -1;
    if (!m_pipeline)
        return -1;
    const bool known = position ? gst_element_query_position(m_pipeline.get(), GST_FORMAT_TIME, &value)
                                : gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &value);
    // -1 means no pipeline or no answer.
    return known ? value : -1;
}

void CellEngine::view(const ViewSettings& view)
{
    // Kept even without a builder, so a later start uses the new view.
    m_settings.view = view;
    if (!m_builder)
        return;
    m_builder->setView(view);
    if (PageBranch* page = m_builder->page()) {
        page->setCellSize(view.width, view.height);
        page->setVisible(view.visible);
    }
    sendState();
}

void CellEngine::fisheye(const FisheyeSettings& settings)
{
    // A restart is needed only when dewarping turns on or off, not when the view parameters
    // change.
    const bool switched = m_fisheye.dewarps() != settings.dewarps();
    m_fisheye = settings;
    if (!m_builder)
        return;
    m_builder->setFisheye(settings);
    // A page's cell takes another road for its views than for passed video: the run starts over.
    if (switched && m_builder->page() && m_pipeline && m_state != State::Ended)
        restartForPage();
}

void CellEngine::restartForPage()
{
    // The page hears the new road's CONFIG, never an END in between.
    m_builder->page()->mute();
    // The old run's file goes with its pipeline; the new run reads its own copy (by offset, so the
    // two never share a position).
    MediaIpc::UniqueFd file(m_file.get() >= 0 ? fcntl(m_file.get(), F_DUPFD_CLOEXEC, 0) : -1);
    // teardown leaves m_state alone, so the old state survives into the new run.
    teardown();
    m_file = std::move(file);
    startPipeline();
    // A paused cell stays paused; the page gets the new road's first picture.
    if (m_state == State::Paused && m_pipeline) {
        // startPipeline set PLAYING; a paused cell is paused again, holding the first picture of
        // the new run.
        m_shared->holdPicture = true;
        gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    }
}

void CellEngine::sound(bool on, double volume)
{
    m_settings.sound = on;
    // A volume of 1.4 is kept as 1.0.
    m_settings.volume = std::clamp(volume, 0.0, 1.0);
    if (!m_builder)
        return;
    m_builder->soundBranch()->setSoundOn(on);
}

void CellEngine::leavePage()
{
    if (m_builder && m_builder->page())
        m_builder->page()->mute();
}

void CellEngine::recordStart(std::uint32_t request, const Fields& fields, MediaIpc::UniqueFd file)
{
    // Refusals run in order: no video tee or codec, already recording, ended, no file. Each sends
    // a failed Record with reason "refused".
    const Codec* codec = nullptr;
    GstElement* tee = m_pipeline ? m_builder->videoTee(&codec) : nullptr;
    if (!tee || !codec)
        return refuseRecord(request, "no video to record yet");
    if (m_recorder)
        return refuseRecord(request, "the cell is already recording");
    // Nothing would ever reach the file, nor end it.
    if (m_state == State::Ended)
        return refuseRecord(request, "the stream has ended");
    if (!file.isValid())
        return refuseRecord(request, "no file to record into");
    // Only "mp4" chooses fragmented MP4; anything else, including a missing key, gives Matroska.
    const Recorder::Container container = fields.text("container") == "mp4"
                                              ? Recorder::Container::FragmentedMp4
                                              : Recorder::Container::Matroska;
    auto recorder = std::make_shared<Recorder>(m_pipeline.get(), tee, m_shared, request);
    const Codec* audioCodec = nullptr;
    if (GstElement* audioTee = m_builder->audioTee(&audioCodec); audioTee && audioCodec)
        recorder->addAudio(audioTee, *audioCodec);
    std::string error;
    if (!recorder->start(*codec, container, std::move(file), &error)) {
        // A recorder that failed to start is handed to the reaper to take out of the pipeline.
        recorder->remove(*m_context.reaper);
        return refuseRecord(request, error);
    }
    m_recorder = std::move(recorder);
    // A new recording starts with no stop in progress.
    m_recordStopping = false;
    sendRecord(request, "started", false, "");
    sendState();
}

void CellEngine::recordStop(std::uint32_t request)
{
    if (!m_recorder)
        return refuseRecord(request, "the cell is not recording");
    // A repeated stop while one is finishing is ignored without an answer.
    if (m_recordStopping)
        return;
    m_recordStopping = true;
    m_recorder->finish();
    // If the file is not finished in time, onRecordTimeout ends the recording as not whole.
    m_recordTimer = g_timeout_add(Recorder::kFinishTimeoutMs, onRecordTimer, this);
}

void CellEngine::onRecordTimeout()
{
    m_recordTimer = 0;
    if (m_recorder)
        onRecordingEnded(m_recorder->request(), false);
}

void CellEngine::onRecordingEnded(std::uint32_t request, bool whole)
{
    // A report for another request, or one arriving after the recorder is gone, is ignored.
    if (!m_recorder || m_recorder->request() != request)
        return;
    if (m_recordTimer)
        g_source_remove(m_recordTimer);
    m_recordTimer = 0;
    // The file counts as whole if either the report or the recorder says so.
    whole = whole || m_recorder->isWhole();
    m_recorder->remove(*m_context.reaper);
    m_recorder.reset();
    sendRecord(request, "finished", whole, "");
    sendState();
}

void CellEngine::onRecordingFailed(const std::string& reason, const std::string& message)
{
    // Only called from onError after it has checked that m_recorder is set.
    const std::uint32_t request = m_recorder->request();
    if (m_recordTimer)
        g_source_remove(m_recordTimer);
    m_recordTimer = 0;
    m_recorder->remove(*m_context.reaper);
    m_recorder.reset();
    log("warning", "cell " + std::to_string(m_context.cell) + " recording failed: " + message);
    Fields fields;
    fields.set("state", "failed").set("whole", false).set("reason", reason).set("message", message);
    m_context.send(Message{MessageType::Record, m_context.cell, request, fields.encode(), {}});
    sendState();
}

void CellEngine::snapshot(std::uint32_t request, const Fields& fields, MediaIpc::UniqueFd file)
{
    const auto send = m_context.send;
    const std::uint16_t cell = m_context.cell;
    // Copies send and cell so that the writer can answer later without the engine.
    auto answer = [send, cell, request](const SnapshotWriter::Result& result) {
        Fields done;
        done.set("ok", result.ok)
            .set("width", result.width)
            .set("height", result.height)
            .set("message", result.message);
        send(Message{MessageType::SnapshotDone, cell, request, done.encode(), {}});
    };
    SampleHandle picture = m_shared ? m_shared->lastPicture.sample() : SampleHandle();
    const Codec* codec = nullptr;
    // A page cell with no decoded picture looks up its codec so the picture can be decoded from
    // kept packets.
    if (!picture && m_settings.page && m_builder)
        m_builder->videoTee(&codec);
    SnapshotWriter::Burn burn;
    if (m_shared && fields.flag("overlays")) {
        // With "overlays" set, the current overlay is painted onto the picture at the picture's
        // time.
        burn = [shared = m_shared](std::uint8_t* bits, int stride, int width, int height,
                                   std::int64_t timeNs) {
            shared->overlay.paintWhole(bits, stride, width, height, timeNs);
        };
    }
    // Video that passes to the page undecoded is decoded now, from its last key frame.
    if (codec && file.isValid()) {
        // The kept group of pictures is copied now, so later packets cannot change what is
        // decoded.
        auto decode = [group = std::make_shared<KeptGop::Group>(m_shared->keptGop.group()),
                       codec](std::string* error) { return GopPicture::decode(*group, *codec, error); };
        return SnapshotWriter::write(std::move(decode), fields.text("format"), std::move(file),
                                     std::move(burn), std::move(answer));
    }
    if (!picture || !file.isValid()) {
        SnapshotWriter::Result none;
        // With no picture the reply says so; with a picture but no valid file it names the file.
        // The answer goes out at once.
        none.message = picture ? "no file to write into" : "no picture yet";
        return answer(none);
    }
    SnapshotWriter::write(std::move(picture), fields.text("format"), std::move(file), std::move(burn),
                          std::move(answer));
}

void CellEngine::overlay(const Fields& fields)
{
    if (!m_shared)
        return;
    auto description = std::make_shared<OverlayDescription>();
    std::string error;
    std::vector<std::string> warnings;
    // A refused overlay is logged and the previous description stays.
    if (!OverlayDescription::parse(fields.text("overlay"), description.get(), &error, &warnings)) {
        log("warning", "cell " + std::to_string(m_context.cell) + ": overlay refused: " + error);
        return;
    }
    // One line however many parts were left out.
    if (!warnings.empty())
        log("warning",
            "cell " + std::to_string(m_context.cell) + ": overlay: " + warnings.front() +
                (warnings.size() > 1 ? " (and " + std::to_string(warnings.size() - 1) + " more)" : ""));
    m_shared->overlay.setDescription(std::move(description));
    // No new picture is coming to carry the change.
    if (m_state != State::Playing && m_state != State::Connecting)
        m_shared->painter.repaint();
}

void CellEngine::sendState()
{
    m_lastStateMs = RunShared::nowMs();
    Fields fields;
    const Codec* codec = nullptr;
    if (m_builder)
        m_builder->videoTee(&codec);
    const std::int64_t position = m_pipeline ? positionNs() : -1;
    const std::int64_t duration = m_pipeline ? queryNs(false) : -1;
    fields.set("state", stateName())
        .set("codec", codec ? codec->label : "")
        .set("positionMs", position < 0 ? std::int64_t(-1) : position / std::int64_t(GST_MSECOND))
        .set("durationMs", duration < 0 ? std::int64_t(-1) : duration / std::int64_t(GST_MSECOND))
        .set("seekable", m_state != State::Lost && seekable())
        .set("recording", m_recorder != nullptr)
        .set("live", m_settings.live);
    // Picture statistics are sent only once a run exists, not during the probe.
    if (m_shared) {
        fields.set("width", m_shared->width.load())
            .set("height", m_shared->height.load())
            .set("frameRate", m_shared->currentFrameRate())
            .set("frames", m_shared->frames.load())
            .set("framesReceived", m_shared->framesReceived.load())
            .set("bytes", m_shared->bytes.load())
            .set("streamTimeMs", m_shared->streamTimeMs.load());
    }
    m_context.send(Message{MessageType::State, m_context.cell, m_run, fields.encode(), {}});
}

void CellEngine::sendEvent(const std::string& event, const std::string& reason, bool final,
                           const std::string& message)
{
    Fields fields;
    fields.set("event", event).set("reason", reason).set("final", final).set("message", message);
    m_context.send(Message{MessageType::Event, m_context.cell, m_run, fields.encode(), {}});
}

void CellEngine::sendRecord(std::uint32_t request, const std::string& state, bool whole,
                            const std::string& message)
{
    Fields fields;
    fields.set("state", state).set("whole", whole).set("message", message);
    // Record messages carry the recording's request as their tag, not the run.
    m_context.send(Message{MessageType::Record, m_context.cell, request, fields.encode(), {}});
}

void CellEngine::refuseRecord(std::uint32_t request, const std::string& message)
{
    Fields fields;
    fields.set("state", "failed").set("whole", false).set("reason", "refused").set("message", message);
    m_context.send(Message{MessageType::Record, m_context.cell, request, fields.encode(), {}});
}

void CellEngine::log(const std::string& level, const std::string& text)
{
    Fields fields;
    fields.set("level", level).set("text", text);
    m_context.send(Message{MessageType::Log, m_context.cell, m_run, fields.encode(), {}});
}

const char* CellEngine::stateName() const
{
    switch (m_state) {
    case State::Connecting:
        return "connecting";
    case State::Playing:
        return "playing";
    case State::Paused:
        return "paused";
    case State::Ended:
        return "ended";
    case State::Lost:
        return "lost";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

} // namespace MediaProcess
