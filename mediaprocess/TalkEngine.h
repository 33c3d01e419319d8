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
struct TalkShared;

// One talk of a window (a TalkStart; its tag is the run): an RTSP session that asks for the ONVIF
// backchannel, encodes the library's PCM as the backchannel's caps ask (PCMU, PCMA or MPEG4-GENERIC
// AAC) and, once the session plays, pushes the RTP packets into it. Reports Talk: started (the first
// packet went) or failed with a reason; a stopped talk reports nothing. The pipeline never ends on the
// main loop: the reaper ends it.
//
// Threads: the main loop only; what rtspsrc's and the encoder's threads share is in TalkShared.
class TalkEngine
{
public:
    // PCM waiting for the encoder, at most; beyond it new samples are dropped.
    static constexpr int kMaxTalkQueueMs = 500;
    // A talk whose backchannel is not sending within this is unreachable.
    static constexpr int kDefaultConnectMs = 10000;
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 48000;

    struct Context {
        Reaper* reaper = nullptr;
        // Thread-safe: a message to the library.
        std::function<void(MediaIpc::Message)> send;
        // Runs a task with this run's engine on the main loop, while the run is current.
        std::function<void(std::function<void(TalkEngine&)>)> toEngine;
    };

    TalkEngine(Context context, std::uint32_t run, const MediaIpc::Fields& fields);
    ~TalkEngine();
    TalkEngine(const TalkEngine&) = delete;
    TalkEngine& operator=(const TalkEngine&) = delete;

    std::uint32_t run() const { return m_run; }
    void start();
    // S16LE mono at the talk's sample rate. Dropped while the session is not playing, and when it
    // would queue more than kMaxTalkQueueMs for the encoder.
    void audio(const std::string& pcm);
    // PCM waiting for the encoder now, and at most.
    std::uint64_t queuedBytes() const;
    std::uint64_t maxQueuedBytes() const;
    // Ends the talk; no Talk message follows from the engine.
    void stop();

    // Entry points of the pipeline's callbacks, on the main loop.
    void onBackchannel(unsigned int stream, GstCaps* caps);
    void onFirstPacketSent();
    void onBusMessage(GstMessage* message);
    void onConnectTimeout();

private:
    void onProgress(GstMessage* message);
    bool buildEncoder(GstCaps* caps, std::string* codec, std::string* error);
    void fail(const std::string& reason, const std::string& message);
    void teardown();
    void report(const std::string& state, const std::string& reason, const std::string& message);

    const Context m_context;
    const std::uint32_t m_run;
    std::string m_url;
    std::string m_user;
    std::string m_password;
    std::string m_transport;
    int m_sampleRate = kMinSampleRate;
    int m_connectMs = kDefaultConnectMs;
    std::shared_ptr<TalkShared> m_shared;
    ElementHandle m_pipeline;
    ElementHandle m_appsrc;
    std::string m_codec;
    bool m_started = false;
    bool m_ended = false;
    unsigned int m_busWatch = 0;
    unsigned int m_connectTimer = 0;
};

} // namespace MediaProcess
