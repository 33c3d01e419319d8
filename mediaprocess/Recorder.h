#pragma once

#include "mediaipc/UniqueFd.h"
#include "mediaprocess/GstHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace MediaProcess
{

class Reaper;
struct Codec;
struct RunShared;

// Writes a cell's coded video, as it comes from the parser, into a file descriptor without decoding
// it again: a branch off the tee (queue, recording parser, muxer, fdsink). The cell's sound, when it
// has some at the start, goes in beside it from the sound's tee; G.711, which MP4 cannot hold, is
// coded again as AAC there. The containers stay
// playable when the process dies mid-recording: Matroska writes its sizes as unknown until the end,
// fragmented MP4 closes a fragment every kFragmentMs.
//
// Threads: the main loop; once its pipeline went to the reaper, waitWhole() and followPipeline() on the
// reaping thread; the probes run on streaming threads and touch only m_state.
class Recorder
{
public:
    enum class Container { Matroska, FragmentedMp4 };

    static constexpr int kFinishTimeoutMs = 3000;
    static constexpr unsigned int kFragmentMs = 1000;
    // What the branch's queue holds while the file is slow; beyond it the oldest data goes, so a
    // stuck file never stalls the picture.
    static constexpr unsigned int kQueueBytes = 32U << 20U;

    Recorder(GstElement* pipeline, GstElement* tee, std::shared_ptr<RunShared> run, std::uint32_t request);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The reason a Record failed names for an error the branch posted: diskFull or writeError.
    static const char* failureReason(GQuark domain, int code);

    // The cell's sound, when it has some, goes into the file beside the video (call before start()).
    void addAudio(GstElement* tee, const Codec& codec);
    bool start(const Codec& codec, Container container, MediaIpc::UniqueFd file, std::string* error);
    // Sends the end into the branch; the engine hears onRecordingEnded when it reached the file.
    void finish();
    // True once the end reached the file: the file is whole.
    bool isWhole() const { return m_state->ended; }
    // Waits on the calling thread (never the main loop) until the file is whole, at most timeoutMs.
    bool waitWhole(int timeoutMs) const;
    std::uint32_t request() const { return m_request; }
    // From now on the branch changes state with the pipeline, which is about to end.
    void followPipeline();
    // Cuts the branch out of the pipeline; the reaper ends it and closes the file.
    void remove(Reaper& reaper);

    // Shared with the branch's probes.
    struct State {
        std::atomic<bool> ended{false};
        std::shared_ptr<RunShared> run;
        std::uint32_t request = 0;
    };

private:
    ElementHandle makeMuxer(Container container) const;
    // The sound's chain into the muxer, ghosted as the bin's "audio" pad; false leaves the file silent.
    bool buildAudio(GstElement* muxer);
    void attachAudio();

    GstElement* m_pipeline;
    GstElement* m_tee;
    std::shared_ptr<RunShared> m_run;
    const std::uint32_t m_request;
    std::shared_ptr<State> m_state;
    MediaIpc::UniqueFd m_file;
    ElementHandle m_bin;
    PadHandle m_teePad;
    GstPad* m_binSink = nullptr;
    GstElement* m_audioTee = nullptr;
    const Codec* m_audioCodec = nullptr;
    PadHandle m_audioTeePad;
    GstPad* m_binAudio = nullptr;
};

} // namespace MediaProcess
