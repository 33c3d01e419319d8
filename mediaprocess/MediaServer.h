#pragma once

#include "mediaipc/Channel.h"
#include "mediaprocess/Reaper.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// GLib's and Xlib's own struct names, declared here to keep their headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GMainLoop GMainLoop;
typedef struct _XDisplay Display;
// NOLINTEND(bugprone-reserved-identifier)

namespace MediaProcess
{

class CellEngine;
class SoundFileEngine;
class TalkEngine;

// The media process's side of the socket: reads the library's messages on the main loop, answers the
// greeting, hands each cell's messages to its engine, heartbeats, and ends the loop on Quit or when
// the library is gone.
//
// Threads: the main loop owns everything here; send() may be called from any thread, and
// m_dropMutex guards m_awaitingKey, which only send() touches.
class MediaServer
{
public:
    static constexpr int kDefaultHeartbeatMs = 1000;
    static constexpr int kMinHeartbeatMs = 10;
    static constexpr std::int64_t kDefaultMaxPixels = std::int64_t(3840) * 2160;
    // After Quit or the library's end: how long stopping pipelines may take before the process
    // exits anyway.
    static constexpr int kQuitBoundMs = 1500;
    static constexpr int kQuitPollMs = 10;
    // Page media waiting for a slow library, at most; beyond it pictures between key frames go.
    static constexpr std::size_t kMaxQueuedMediaBytes = 8U << 20U;

    enum ExitStatus { Clean = 0, BrokenPeer = 3, WrongProtocol = 4 };

    struct ProbeLine {
        std::string act;
        bool refused = false;
        std::string detail;
    };
    struct Startup {
        Display* display = nullptr;
        std::vector<std::string> sandboxInForce;
        std::vector<std::string> sandboxMissing;
        std::vector<ProbeLine> probe;
    };

    MediaServer(MediaIpc::UniqueFd socket, GMainLoop* loop, Startup startup);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    void start();
    int exitStatus() const { return m_exitStatus; }
    // False when a pipeline is still stopping (a stuck source): the process must not wait for it.
    bool stoppedCleanly() const { return m_reaper.pending() == 0; }

    void send(MediaIpc::Message message);
    // The cell's engine while run is its current run.
    CellEngine* engineFor(std::uint16_t cell, std::uint32_t run) const;

    // Entry points of the main loop's sources.
    bool onReadable();
    bool onWritable();
    void onHeartbeat();
    bool onQuitPoll();

private:
    // Whether a media message may go now: past kMaxQueuedMediaBytes a cell's pictures wait for its next
    // key frame, and once one was dropped, so do the pictures after it, whatever the queue holds then;
    // key frames, configurations and ends always go.
    bool mayPass(const MediaIpc::Message& message);
    void dispatch(MediaIpc::Message message);
    void greet(const MediaIpc::Message& message);
    void play(MediaIpc::Message message);
    void toCell(MediaIpc::Message message);
    // Sound files (AudioPlay and the messages after it), by their slot in the cell field.
    void toSoundFile(MediaIpc::Message message);
    void talk(MediaIpc::Message message);
    void watchWrites();
    void finish(ExitStatus status);
    void log(const std::string& level, const std::string& text);

    MediaIpc::Channel m_channel;
    GMainLoop* m_loop;
    const Startup m_startup;
    Reaper m_reaper;
    std::map<std::uint16_t, std::unique_ptr<CellEngine>> m_cells;
    std::map<std::uint16_t, std::unique_ptr<SoundFileEngine>> m_soundFiles;
    // The window's talk, one at a time.
    std::unique_ptr<TalkEngine> m_talk;
    bool m_greeted = false;
    bool m_finishing = false;
    int m_exitStatus = Clean;
    std::int64_t m_maxPixels = kDefaultMaxPixels;
    int m_heartbeatMs = kDefaultHeartbeatMs;
    std::int64_t m_finishStartedMs = 0;
    unsigned int m_readWatch = 0;
    unsigned int m_writeWatch = 0;
    unsigned int m_heartbeat = 0;
    std::mutex m_dropMutex;
    std::set<std::uint16_t> m_awaitingKey;
};

} // namespace MediaProcess
