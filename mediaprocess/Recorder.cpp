/*
 * Records a cell's coded video, and its sound when one was added, into a file descriptor through a
 * branch off the cell's tee. start() builds a bin of queue, recording parser, muxer and fdsink,
 * with an optional sound chain into the same muxer, then adds the bin to the running pipeline and
 * links a new tee pad to the bin's ghost sink. Pad probes share state through heap copies of
 * shared_ptrs, which dropShared frees: one drops buffers until a key frame, one drops everything
 * once a failure is marked, and one on the fdsink reports the end once. finish() unlinks the tee
 * pads when they are idle and sends EOS into the branch, and waitWhole() polls for that end.
 * remove() gives the tee pads back, takes the bin out of the pipeline and hands the bin and the
 * file to the Reaper.
 */
#include "mediaprocess/Recorder.h"

#include "mediaprocess/CellEngine.h"
#include "mediaprocess/CodecTable.h"
#include "mediaprocess/Reaper.h"
#include "mediaprocess/RunShared.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace MediaProcess
{

namespace
{

// Polling step of waitWhole(): a 3000 ms wait checks the ended flag about 300 times.
constexpr int kWaitTickMs = 10;

// Buffer probe on the branch queue's source pad, added without data.
GstPadProbeReturn dropUntilKeyFrame(GstPad*, GstPadProbeInfo* info, gpointer)
{
    // A file must start at a key frame to be playable; once one passed, everything passes.
    if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT))
        return GST_PAD_PROBE_DROP;
    // Removing the probe lets this key frame through and takes the check off every later buffer.
    return GST_PAD_PROBE_REMOVE;
}

// A branch whose file failed gets nothing more, so the tee's other branches go on.
GstPadProbeReturn dropWhenFailed(GstPad*, GstPadProbeInfo*, gpointer data)
{
    // data points at a heap copy of the run's shared_ptr, made when the probe was added and
    // deleted by dropShared when the probe goes, so the RunShared stays alive while the probe can
    // run.
    const auto& run = *static_cast<std::shared_ptr<RunShared>*>(data);
    // The flag is read on each buffer, so a failure marked on another thread stops this branch
    // from the next buffer on.
    return run->recordingFailed ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Downstream event probe on the fdsink's sink pad, where an EOS comes after all of the muxer's
// output.
GstPadProbeReturn watchEnd(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    const auto& state = *static_cast<std::shared_ptr<Recorder::State>*>(data);
    // After a write error the queue ends the branch by itself; the file is not whole, and the error
    // (marked before that end was sent) tells the engine.
    if (state->run->recordingFailed)
        return GST_PAD_PROBE_OK;
    // The exchange reports the end only once, even if a second EOS arrives; isWhole() and
    // waitWhole() read the same flag.
    if (!state->ended.exchange(true)) {
        // The request is copied so that the task posted to the main loop does not hold the State;
        // toEngine runs it only while this run is the cell's current one.
        const std::uint32_t request = state->request;
        state->run->toEngine([request](CellEngine& engine) { engine.onRecordingEnded(request, true); });
    }
    return GST_PAD_PROBE_OK;
}

// Idle probe on a tee source pad: it runs while no buffer is passing through the pad, so the
// unlink never cuts a push in half. The EOS goes only into the branch, so the tee's other branches
// keep flowing.
GstPadProbeReturn detachWhenIdle(GstPad* teePad, GstPadProbeInfo*, gpointer)
{
    // A pad that is already unlinked has no peer, and the probe only removes itself.
    const PadHandle peer(gst_pad_get_peer(teePad));
    if (peer) {
        gst_pad_unlink(teePad, peer.get());
        gst_pad_send_event(peer.get(), gst_event_new_eos());
    }
    // Removing the probe makes it fire only once.
    return GST_PAD_PROBE_REMOVE;
}

// GDestroyNotify for probe data: it deletes the heap copy of the shared_ptr and so releases that
// probe's share of the object.
template <typename T>
void dropShared(gpointer data)
{
    delete static_cast<std::shared_ptr<T>*>(data);
}

} // namespace

Recorder::Recorder(GstElement* pipeline, GstElement* tee, std::shared_ptr<RunShared> run,
                   std::uint32_t request)
    : m_pipeline(pipeline)
    , m_tee(tee)
    , m_run(std::move(run))
    , m_request(request)
    , m_state(std::make_shared<State>())
{
    // The State lives apart from the Recorder so that the probes holding it can outlive the
    // Recorder; watchEnd reads the run and the request from it.
    m_state->run = m_run;
    m_state->request = request;
}

Recorder::~Recorder() = default;

// Only a resource error with the NO_SPACE_LEFT code gives diskFull. Any other domain or code,
// including other resource errors, gives writeError.
const char* Recorder::failureReason(GQuark domain, int code)
{
    if (domain == GST_RESOURCE_ERROR && code == GST_RESOURCE_ERROR_NO_SPACE_LEFT)
        return "diskFull";
    return "writeError";
}

// Any container other than Matroska gets mp4mux, which closes a fragment every kFragmentMs.
// streamable makes both muxers write as they would for a stream, and offset-to-zero starts
// Matroska's timestamps at zero.
ElementHandle Recorder::makeMuxer(Container container) const
{
    if (container == Container::Matroska) {
        ElementHandle muxer = makeElement("matroskamux");
        if (muxer)
            g_object_set(muxer.get(), "offset-to-zero", TRUE, "streamable", TRUE, nullptr);
        return muxer;
    }
    ElementHandle muxer = makeElement("mp4mux");
    if (muxer)
        g_object_set(muxer.get(), "fragment-duration", kFragmentMs, "streamable", TRUE, nullptr);
    return muxer;
}

// This only keeps the tee and the codec, and the codec is kept by address. The chain is built
// inside start(), so sound added after start() never reaches the file.
void Recorder::addAudio(GstElement* tee, const Codec& codec)
{
    m_audioTee = tee;
    m_audioCodec = &codec;
}

// The chain depends on the sound. For AAC it is queue then aacparse. Sound the muxer pad accepts
// gets only the queue. Sound it refuses is coded again. For example, G.711 into mp4mux has fits
// false, giving queue, decoder, audioconvert, audioresample, avenc_aac and aacparse: six elements.
bool Recorder::buildAudio(GstElement* muxer)
{
    const PadHandle muxerPad(gst_element_request_pad_simple(muxer, "audio_%u"));
    if (!muxerPad)
        return false;
    const PadHandle teeSink(gst_element_get_static_pad(m_audioTee, "sink"));
    GstCaps* caps = gst_pad_get_current_caps(teeSink.get());
    // AAC comes framed for RTP: the parser gives both containers what they want. Sound a container
    // cannot hold (G.711 in MP4) goes in as AAC.
    const bool aac = std::string(m_audioCodec->caps) == "audio/mpeg";
    // Non-AAC sound counts as fitting only when the tee already has caps and the muxer's audio pad
    // accepts them as they are.
    const bool fits = aac || (caps && gst_pad_query_accept_caps(muxerPad.get(), caps));
    if (caps)
        gst_caps_unref(caps);
    std::vector<ElementHandle> chain;
    chain.push_back(makeElement("queue"));
    if (!fits && m_audioCodec->decoder) {
        for (const char* factory : {m_audioCodec->decoder, "audioconvert", "audioresample", "avenc_aac"})
            chain.push_back(makeElement(factory));
    }
    if (aac || !fits)
        chain.push_back(makeElement("aacparse"));
    // A missing factory, or a non-fitting codec with no decoder, gives up before anything joins
    // the bin, and the requested muxer pad is released.
    if (std::any_of(chain.begin(), chain.end(), [](const ElementHandle& element) { return !element; }) ||
        (!fits && !m_audioCodec->decoder)) {
        gst_element_release_request_pad(muxer, muxerPad.get());
        return false;
    }
    // This is the same leaky queue as the video's: only the byte limit applies, and past it the
    // oldest sound is dropped.
    g_object_set(chain.front().get(), "max-size-buffers", 0U, "max-size-time", guint64(0), "max-size-bytes",
                 kQueueBytes, nullptr);
    gst_util_set_object_arg(G_OBJECT(chain.front().get()), "leaky", "downstream");
    bool linked = true;
    // Once a link fails, the && skips the later links, but every element is still added, so the
    // cleanup below can remove the whole chain.
    for (std::size_t index = 0; index < chain.size(); ++index) {
        gst_bin_add(GST_BIN(m_bin.get()), chain[index].get());
        if (index > 0)
            linked = linked && gst_element_link(chain[index - 1].get(), chain[index].get());
    }
    const PadHandle lastSource(gst_element_get_static_pad(chain.back().get(), "src"));
    linked = linked && gst_pad_link(lastSource.get(), muxerPad.get()) == GST_PAD_LINK_OK;
    if (!linked) {
        for (const ElementHandle& element : chain)
            gst_bin_remove(GST_BIN(m_bin.get()), element.get());
        gst_element_release_request_pad(muxer, muxerPad.get());
        return false;
    }
    // attachAudio() links the sound tee's new pad to this "audio" ghost pad.
    const PadHandle queueSink(gst_element_get_static_pad(chain.front().get(), "sink"));
    m_binAudio = gst_ghost_pad_new("audio", queueSink.get());
    gst_element_add_pad(m_bin.get(), m_binAudio);
    return true;
}

// This runs after the bin is playing inside the pipeline. When the link fails, the tee pad is
// given back and the file gets video only.
void Recorder::attachAudio()
{
    if (!m_binAudio)
        return;
    m_audioTeePad.reset(gst_element_request_pad_simple(m_audioTee, "src_%u"));
    gst_pad_add_probe(m_audioTeePad.get(), GST_PAD_PROBE_TYPE_BUFFER, dropWhenFailed,
                      new std::shared_ptr<RunShared>(m_run), dropShared<RunShared>);
    if (gst_pad_link(m_audioTeePad.get(), m_binAudio) != GST_PAD_LINK_OK) {
        gst_element_release_request_pad(m_audioTee, m_audioTeePad.get());
        m_audioTeePad.reset();
    }
}

// The bin is filled and linked outside the pipeline. It then joins the pipeline locked and is set
// to PLAYING before the tee pad is linked to it.
bool Recorder::start(const Codec& codec, Container container, MediaIpc::UniqueFd file, std::string* error)
{
    ElementHandle queue = makeElement("queue");
    ElementHandle parser = codec.recordParser ? makeElement(codec.recordParser) : ElementHandle();
    ElementHandle muxer = makeMuxer(container);
    ElementHandle sink = makeElement("fdsink");
    // The parser is required: a codec without a recordParser cannot be recorded.
    if (!queue || !parser || !muxer || !sink) {
        *error = std::string("cannot record ") + codec.label + " streams";
        return false;
    }
    g_object_set(queue.get(), "max-size-buffers", 0U, "max-size-time", guint64(0), "max-size-bytes",
                 kQueueBytes, nullptr);
    gst_util_set_object_arg(G_OBJECT(queue.get()), "leaky", "downstream");
    // fdsink gets only the descriptor's number, while m_file keeps it open until the reaper closes
    // it. With async FALSE the bin reaches PLAYING without waiting for a first buffer, and with
    // sync FALSE data is written as it arrives rather than by the clock.
    g_object_set(sink.get(), "fd", file.get(), "async", FALSE, "sync", FALSE, nullptr);
    // m_bin holds its own reference, so the bin survives being taken out of the pipeline in
    // remove() until the reaper unrefs it.
    m_bin.reset(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr))));
    gst_bin_add_many(GST_BIN(m_bin.get()), queue.get(), parser.get(), muxer.get(), sink.get(), nullptr);
    if (!gst_element_link_many(queue.get(), parser.get(), muxer.get(), sink.get(), nullptr)) {
        m_bin.reset();
        *error = std::string("cannot record ") + codec.label + " streams into this container";
        return false;
    }
    const PadHandle queueSink(gst_element_get_static_pad(queue.get(), "sink"));
    m_binSink = gst_ghost_pad_new("sink", queueSink.get());
    gst_element_add_pad(m_bin.get(), m_binSink);
    // Sound is optional: when its chain fails, start() still succeeds with a video-only file.
    if (m_audioTee && !buildAudio(muxer.get()))
        g_warning("the recording of a %s stream leaves out its %s sound", codec.label, m_audioCodec->label);
    const PadHandle queueSource(gst_element_get_static_pad(queue.get(), "src"));
    gst_pad_add_probe(queueSource.get(), GST_PAD_PROBE_TYPE_BUFFER, dropUntilKeyFrame, nullptr, nullptr);
    const PadHandle sinkPad(gst_element_get_static_pad(sink.get(), "sink"));
    // This probe holds its own share of m_state, so watchEnd can run after the Recorder is gone.
    gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watchEnd,
                      new std::shared_ptr<State>(m_state), dropShared<State>);

    // The flag is cleared for this recording before either tee pad's dropWhenFailed probe can read
    // it.
    m_run->recordingFailed = false;
    m_run->recordingBin = m_bin.get();
    // The branch keeps playing while the cell pauses: a sink waiting for the pipeline to play again
    // would hold the recording's end from its file.
    gst_element_set_locked_state(m_bin.get(), TRUE);
    gst_bin_add(GST_BIN(m_pipeline), m_bin.get());
    gst_element_set_state(m_bin.get(), GST_STATE_PLAYING);
    m_teePad.reset(gst_element_request_pad_simple(m_tee, "src_%u"));
    gst_pad_add_probe(m_teePad.get(), GST_PAD_PROBE_TYPE_BUFFER, dropWhenFailed,
                      new std::shared_ptr<RunShared>(m_run), dropShared<RunShared>);
    if (gst_pad_link(m_teePad.get(), m_binSink) != GST_PAD_LINK_OK) {
        *error = "cannot attach the recording";
        return false;
    }
    attachAudio();
    // The descriptor is taken only on success, and remove() hands it on to the reaping task.
    m_file = std::move(file);
    return true;
}

// Without a tee pad nothing happens. Each tee pad that is still linked gets an idle probe that
// unlinks it and sends EOS into the branch, and watchEnd reports that EOS when it reaches the
// fdsink.
void Recorder::finish()
{
    if (!m_teePad)
        return;
    if (gst_pad_is_linked(m_teePad.get()))
        gst_pad_add_probe(m_teePad.get(), GST_PAD_PROBE_TYPE_IDLE, detachWhenIdle, nullptr, nullptr);
    // The muxer writes the file's end once every input has ended.
    if (m_audioTeePad && gst_pad_is_linked(m_audioTeePad.get()))
        gst_pad_add_probe(m_audioTeePad.get(), GST_PAD_PROBE_TYPE_IDLE, detachWhenIdle, nullptr, nullptr);
}

// The loop polls every kWaitTickMs instead of waiting on a condition. It returns the flag itself,
// so an end that arrives at the deadline still counts, and a timeoutMs of zero or less checks only
// once.
bool Recorder::waitWhole(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_state->ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitTickMs));
    return m_state->ended;
}

void Recorder::followPipeline()
{
    if (m_bin)
        gst_element_set_locked_state(m_bin.get(), FALSE);
}

// The tee pads are released before the bin leaves the pipeline, so the tees stop feeding it.
// std::function needs a copyable callable, so the move-only file sits in a shared_ptr. The after
// task owns it, and the descriptor closes on the reaping thread once the bin is at NULL.
void Recorder::remove(Reaper& reaper)
{
    if (!m_bin)
        return;
    m_run->recordingBin = nullptr;
    if (m_teePad) {
        gst_element_release_request_pad(m_tee, m_teePad.get());
        m_teePad.reset();
    }
    if (m_audioTeePad) {
        gst_element_release_request_pad(m_audioTee, m_audioTeePad.get());
        m_audioTeePad.reset();
    }
    gst_bin_remove(GST_BIN(m_pipeline), m_bin.get());
    reaper.reap(std::move(m_bin), {}, [file = std::make_shared<MediaIpc::UniqueFd>(std::move(m_file))] {});
}

} // namespace MediaProcess
