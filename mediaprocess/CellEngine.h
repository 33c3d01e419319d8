#pragma once

#include "mediaipc/Fields.h"
#include "mediaipc/Message.h"
#include "mediaprocess/FisheyeModel.h"
#include "mediaprocess/GstHandle.h"
#include "mediaprocess/PlaySettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Xlib's own struct name, declared here to keep its headers out of ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
typedef struct _XDisplay Display;

namespace MediaProcess
{

class HttpProbe;
class PipelineBuilder;
class Reaper;
class Recorder;
struct RunShared;

// One run of one cell's stream (a Play; its tag is the run): starts the pipeline, answers the
// controls, reads the bus, watches for silence and reports State and Event. Reconnecting is the
// library's. Every callback from the pipeline reaches it through the server, which drops those of a
// run that is no longer the cell's. The pipeline never ends on the main loop: the reaper ends it.
//
// Threads: the main loop only; what the streaming threads share is in RunShared.
class CellEngine
{
public:
    static constexpr int kStateIntervalMs = 250;
    static constexpr int kTickMs = 50;
    static constexpr double kMaxRate = 8.0;
    static constexpr double kMinRate = 1.0 / 8.0;
    // How long a seek's target stands for the position when the pipeline never says it has settled.
    static constexpr int kSeekSettleMs = 5000;

    struct Context {
        std::uint16_t cell = 0;
        Display* display = nullptr;
        Reaper* reaper = nullptr;
        std::int64_t maxPixels = 0;
        // Thread-safe: a message to the library.
        std::function<void(MediaIpc::Message)> send;
        // Runs a task with this run's engine on the main loop, while the run is current.
        std::function<void(std::function<void(CellEngine&)>)> toEngine;
    };

    CellEngine(Context context, std::uint32_t run, const PlaySettings& settings, MediaIpc::UniqueFd file);
    ~CellEngine();
    CellEngine(const CellEngine&) = delete;
    CellEngine& operator=(const CellEngine&) = delete;

    std::uint32_t run() const { return m_run; }
    void start();
    void onProbed(bool live);

    void pause();
    void resume();
    void seek(const MediaIpc::Fields& fields);
    void view(const ViewSettings& view);
    void sound(bool on, double volume);
    void fisheye(const FisheyeSettings& settings);
    void leavePage();
    void recordStart(std::uint32_t request, const MediaIpc::Fields& fields, MediaIpc::UniqueFd file);
    void recordStop(std::uint32_t request);
    void snapshot(std::uint32_t request, const MediaIpc::Fields& fields, MediaIpc::UniqueFd file);
    // The cell's whole overlay description (JSON), replacing the last.
    void overlay(const MediaIpc::Fields& fields);

    // Entry points of the pipeline's callbacks, on the main loop.
    void onFirstFrame();
    // The picture a seek or step while paused asked for is on show.
    void onPictureShown();
    void lose(const std::string& reason, const std::string& message, bool final);
    void onRecordingEnded(std::uint32_t request, bool whole);
    void onBusMessage(GstMessage* message);
    void onTick();
    void onRecordTimeout();

private:
    enum class State { Connecting, Playing, Paused, Ended, Lost };

    void onError(GstMessage* message);
    void onRecordingFailed(const std::string& reason, const std::string& message);
    void onEnd();
    void startPipeline();
    void teardown();
    void restartForPage();
    void checkSilence();
    bool seekWithRate(double rate, std::int64_t targetNs);
    void stepFrame();
    bool seekable();
    // The stream that ended was a file, not a live stream cut off.
    bool playedToItsEnd() const;
    std::int64_t queryNs(bool position) const;
    // Where the stream is, or is about to be: a seek's target until the pipeline has settled on it.
    std::int64_t positionNs();
    void sendState();
    void sendEvent(const std::string& event, const std::string& reason, bool final,
                   const std::string& message);
    void sendRecord(std::uint32_t request, const std::string& state, bool whole, const std::string& message);
    // A recording that never began: Record failed, reason refused.
    void refuseRecord(std::uint32_t request, const std::string& message);
    void log(const std::string& level, const std::string& text);
    const char* stateName() const;

    const Context m_context;
    const std::uint32_t m_run;
    PlaySettings m_settings;
    FisheyeSettings m_fisheye;
    MediaIpc::UniqueFd m_file;
    std::shared_ptr<RunShared> m_shared;
    std::unique_ptr<HttpProbe> m_probe;
    std::shared_ptr<PipelineBuilder> m_builder;
    ElementHandle m_pipeline;
    State m_state = State::Connecting;
    unsigned int m_busWatch = 0;
    unsigned int m_tick = 0;
    std::int64_t m_startedMs = 0;
    std::int64_t m_lastStateMs = 0;
    double m_rate = 1.0;
    // The target of a seek the pipeline has not settled on yet (-1: none): while it flushes, the
    // pipeline's own position is stale or unknown, and a second rate change must start from here.
    std::int64_t m_seekTargetNs = -1;
    std::int64_t m_seekStartedMs = 0;
    // The last position the pipeline answered, for a moment when it answers none.
    std::int64_t m_lastPositionNs = -1;
    int m_seekable = -1; // not asked yet
    std::shared_ptr<Recorder> m_recorder;
    bool m_recordStopping = false;
    unsigned int m_recordTimer = 0;
};

} // namespace MediaProcess
