#pragma once

#include "mediaipc/Fields.h"
#include "mediaipc/Message.h"
#include "mediaprocess/GstHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace MediaProcess
{

class Reaper;

// One run of a sound file (AudioPlay; its tag is the run): a sound-only pipeline of its own that
// decodes a local file (through the descriptor that came with the message) or an http(s) URL, paces
// it at its playing speed and sends it to the library as PCM (AudioMedia), which plays it: the
// sandbox keeps the process from the sound server. It reports AudioState on each change and every
// kStateIntervalMs while playing, and once more when the file ends or fails. The pipeline never ends
// on the main loop: the reaper ends it.
//
// Threads: the main loop only; what the appsink's streaming thread needs lives in its own shared
// part (Output).
class SoundFileEngine
{
public:
    static constexpr int kStateIntervalMs = 250;
    static constexpr double kMaxRate = 8.0;
    static constexpr double kMinRate = 1.0 / 8.0;

    struct Settings {
        std::string url;
        std::string user;
        std::string password;
        bool file = false;
        std::int64_t positionMs = 0;
        double rate = 1.0;
        bool paused = false;

        // False with *error for a message that names no source or a rate out of bounds.
        static bool fromFields(const MediaIpc::Fields& fields, bool hasFile, Settings* settings,
                               std::string* error);
    };

    using Send = std::function<void(MediaIpc::Message)>;

    SoundFileEngine(std::uint16_t slot, std::uint32_t run, const Settings& settings, MediaIpc::UniqueFd file,
                    Send send, Reaper& reaper);
    ~SoundFileEngine();
    SoundFileEngine(const SoundFileEngine&) = delete;
    SoundFileEngine& operator=(const SoundFileEngine&) = delete;

    std::uint32_t run() const { return m_run; }
    void start();
    void pause();
    void resume();
    // positionMs (absent: from where it is now) and rate.
    void seek(const MediaIpc::Fields& fields);

    // Entry points of the pipeline's callbacks, on the main loop.
    void onBusMessage(GstMessage* message);
    void onTick();
    void onDecodedPad(GstPad* pad);

    // The shared part the appsink's thread sends PCM through.
    struct Output;

private:
    enum class State { Opening, Playing, Paused, Ended, Failed };

    bool buildPipeline(std::string* error);
    GstElement* makeSource();
    void onPrerolled();
    bool applySeek(double rate, std::int64_t positionMs);
    void fail(const std::string& reason, const std::string& message);
    void onError(GstMessage* message);
    void teardown();
    std::int64_t queryMs(bool position) const;
    void sendState(const std::string& reason = std::string(), const std::string& message = std::string());
    const char* stateName() const;

    const std::uint16_t m_slot;
    const std::uint32_t m_run;
    Settings m_settings;
    MediaIpc::UniqueFd m_file;
    const Send m_send;
    Reaper& m_reaper;
    std::shared_ptr<Output> m_output;
    ElementHandle m_pipeline;
    State m_state = State::Opening;
    bool m_prerolled = false;
    bool m_wantPaused = false;
    double m_rate = 1.0;
    std::int64_t m_lastPositionMs = 0;
    unsigned int m_busWatch = 0;
    unsigned int m_tick = 0;
};

} // namespace MediaProcess
