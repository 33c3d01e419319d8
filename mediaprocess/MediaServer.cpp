/*
 * Serves the library over the socket on the GLib main loop. A read watch hands each message to
 * dispatch(), which requires a Hello first, then routes cell messages to CellEngines by cell,
 * sound files to SoundFileEngines by slot, and talk messages to the single TalkEngine. Outgoing
 * messages pass through send(), which may drop media while the channel is backlogged, and a write
 * watch exists only while bytes are queued. finish() drops the engines, and a poll then quits the
 * loop once the reaper and the write queue drain or a time bound passes.
 */
#include "mediaprocess/MediaServer.h"

#include "mediaipc/Fields.h"
#include "mediaipc/MediaPacketHeader.h"
#include "mediaprocess/CellEngine.h"
#include "mediaprocess/MainContextPost.h"
#include "mediaprocess/MediaKinds.h"
#include "mediaprocess/PlaySettings.h"
#include "mediaprocess/SoundFileEngine.h"
#include "mediaprocess/TalkEngine.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace MediaProcess
{

namespace
{

using MediaIpc::Fields;
using MediaIpc::Message;
using MediaIpc::MessageType;

// These trampolines cast the data back to the server; when a handler returns false, its source is
// removed.
gboolean readable(gint, GIOCondition, gpointer server)
{
    return static_cast<MediaServer*>(server)->onReadable() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean writable(gint, GIOCondition, gpointer server)
{
    return static_cast<MediaServer*>(server)->onWritable() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean heartbeat(gpointer server)
{
    static_cast<MediaServer*>(server)->onHeartbeat();
    return G_SOURCE_CONTINUE;
}

gboolean quitPoll(gpointer server)
{
    return static_cast<MediaServer*>(server)->onQuitPoll() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Reads the second field of /proc/self/statm, the resident pages, and converts it to KiB: with
// 4096-byte pages, 2500 pages give 10000. Returns -1 when the file cannot be read.
std::int64_t residentKb()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    if (!(statm >> size >> resident))
        return -1;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Joins the items with commas and no leading separator: {"a","b"} gives "a,b", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

} // namespace

MediaServer::MediaServer(MediaIpc::UniqueFd socket, GMainLoop* loop, Startup startup)
    : m_channel(std::move(socket))
    , m_loop(loop)
    , m_startup(std::move(startup))
{
    // The wakeup only posts a task, so the write watch is added and its id stored on the main
    // loop, whatever thread triggers the wakeup.
    m_channel.setWakeup([this] { MainContextPost::post([this] { watchWrites(); }); });
}

MediaServer::~MediaServer()
{
    // The engines are destroyed first, while the channel and reaper they were handed still exist.
    // Any source still registered is then removed, so none fires on a destroyed server.
    m_cells.clear();
    m_soundFiles.clear();
    m_talk.reset();
    for (unsigned int source : {m_readWatch, m_writeWatch, m_heartbeat}) {
        if (source)
            g_source_remove(source);
    }
}

void MediaServer::start()
{
    // Only reads are watched at first; watchWrites() adds a write watch when bytes are queued.
    m_readWatch = g_unix_fd_add(m_channel.fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
}

void MediaServer::send(Message message)
{
    if (message.type == MessageType::Media && !mayPass(message))
        return;
    m_channel.send(std::move(message));
}

bool MediaServer::mayPass(const Message& message)
{
    MediaIpc::MediaPacketHeader header;
    const char* body = nullptr;
    std::size_t size = 0;
    if (!MediaIpc::MediaPacketHeader::decode(message.payload, &header, &body, &size))
        return false;
    const auto kind = MediaKind(header.kind);
    const bool full = m_channel.queuedBytes() > kMaxQueuedMediaBytes;
    // A lone sound frame can go; configurations, ends and layouts never do.
    if (kind == MediaKind::Audio)
        return !full || header.keyFrame;
    if (kind != MediaKind::Video)
        return true;
    std::lock_guard<std::mutex> lock(m_dropMutex);
    // A key frame always goes: the page starts over from it.
    if (header.keyFrame) {
        m_awaitingKey.erase(message.cell);
        return true;
    }
    // Once a cell is marked, its deltas keep dropping after the queue drains. For example, with 9
    // MiB queued a delta marks cell 2, and at 1 MiB the next delta of cell 2 still drops until a
    // key frame clears the mark.
    if (full)
        m_awaitingKey.insert(message.cell);
    return m_awaitingKey.count(message.cell) == 0;
}

CellEngine* MediaServer::engineFor(std::uint16_t cell, std::uint32_t run) const
{
    // A stale run finds nothing, so tasks from a replaced or stopped engine are discarded.
    const auto found = m_cells.find(cell);
    return found != m_cells.end() && found->second->run() == run ? found->second.get() : nullptr;
}

bool MediaServer::onReadable()
{
    // Messages are dispatched in order, stopping once one of them starts finish(), such as a Quit
    // followed by more messages.
    std::vector<Message> messages;
    const MediaIpc::Channel::ReadResult result = m_channel.read(&messages);
    for (Message& message : messages) {
        if (m_finishing)
            break;
        dispatch(std::move(message));
    }
    // While finishing, the watch removes itself by returning false, and its id is zeroed so the
    // destructor does not remove it a second time. Otherwise a closed peer ends the process with
    // Clean and any other read failure with BrokenPeer.
    if (result == MediaIpc::Channel::ReadResult::Open || m_finishing) {
        if (m_finishing)
            m_readWatch = 0;
        return !m_finishing;
    }
    m_readWatch = 0;
    finish(result == MediaIpc::Channel::ReadResult::Closed ? Clean : BrokenPeer);
    return false;
}

bool MediaServer::onWritable()
{
    // The watch lasts only while bytes remain after a flush, and a failed flush also drops it.
    // Zeroing the id lets watchWrites() add a new watch later.
    if (!m_channel.flush() || !m_channel.wantsWrite()) {
        m_writeWatch = 0;
        return false;
    }
    return true;
}

void MediaServer::watchWrites()
{
    // There is at most one write watch at a time, so repeated wakeups do nothing while one exists
    // or while nothing is queued.
    if (m_writeWatch || !m_channel.wantsWrite())
        return;
    m_writeWatch = g_unix_fd_add(m_channel.fd(), G_IO_OUT, writable, this);
}

void MediaServer::onHeartbeat()
{
    Fields fields;
    fields.set("rssKb", residentKb());
    send(Message{MessageType::Heartbeat, MediaIpc::kWholeProcess, 0, fields.encode(), {}});
}

void MediaServer::dispatch(Message message)
{
    // Before a Hello is accepted, any other message ends the process with BrokenPeer; a second
    // Hello is ignored.
    if (!m_greeted) {
        if (message.type != MessageType::Hello)
            return finish(BrokenPeer);
        return greet(message);
    }
    switch (message.type) {
    case MessageType::Hello:
        break;
    case MessageType::Quit:
        finish(Clean);
        break;
    case MessageType::Play:
        play(std::move(message));
        break;
    case MessageType::AudioPlay:
    case MessageType::AudioStop:
    case MessageType::AudioPause:
    case MessageType::AudioResume:
    case MessageType::AudioSeek:
        toSoundFile(std::move(message));
        break;
    case MessageType::TalkStart:
    case MessageType::TalkAudio:
    case MessageType::TalkStop:
        talk(std::move(message));
        break;
    default:
        toCell(std::move(message));
        break;
    }
}

void MediaServer::greet(const Message& message)
{
    Fields fields;
    // A payload that does not decode, or that names another protocol version, ends the process
    // with WrongProtocol.
    if (!Fields::decode(message.payload, &fields) || fields.integer("protocol") != MediaIpc::kProtocolVersion)
        return finish(WrongProtocol);
    m_greeted = true;
    // Values from the Hello are clamped: maxPixels is at least 1 and the heartbeat at least 10 ms,
    // so a Hello asking for 0 ms gets a 10 ms timer.
    m_maxPixels = std::max<std::int64_t>(1, fields.integer("maxPixels", kDefaultMaxPixels));
    m_heartbeatMs =
        int(std::max<std::int64_t>(kMinHeartbeatMs, fields.integer("heartbeatMs", kDefaultHeartbeatMs)));
    Fields ready;
    ready.set("protocol", MediaIpc::kProtocolVersion)
        .set("pid", std::int64_t(getpid()))
        .set("sandbox", joined(m_startup.sandboxInForce))
        .set("missing", joined(m_startup.sandboxMissing));
    send(Message{MessageType::Ready, MediaIpc::kWholeProcess, message.tag, ready.encode(), {}});
    for (const ProbeLine& line : m_startup.probe) {
        Fields probe;
        probe.set("act", line.act).set("refused", line.refused).set("detail", line.detail);
        send(Message{MessageType::ProbeResult, MediaIpc::kWholeProcess, 0, probe.encode(), {}});
    }
    // The timer starts only after the greeting, and one heartbeat goes out at once rather than
    // after the first interval.
    m_heartbeat = g_timeout_add(guint(m_heartbeatMs), heartbeat, this);
    onHeartbeat();
}

void MediaServer::play(Message message)
{
    const std::uint16_t cell = message.cell;
    const std::uint32_t run = message.tag;
    // Any engine already in the cell is destroyed first, so a Play with bad settings still leaves
    // the cell empty, answered by a final lost event.
    m_cells.erase(cell);
    Fields fields;
    PlaySettings settings;
    std::string error;
    if (!Fields::decode(message.payload, &fields) ||
        !PlaySettings::fromFields(fields, message.fd.isValid(), &settings, &error)) {
        Fields lost;
        lost.set("event", "lost")
            .set("reason", "failed")
            .set("final", true)
            .set("message", error.empty() ? "bad Play" : error);
        return send(Message{MessageType::Event, cell, run, lost.encode(), {}});
    }
    CellEngine::Context context;
    context.cell = cell;
    context.display = m_startup.display;
    context.reaper = &m_reaper;
    context.maxPixels = m_maxPixels;
    context.send = [this](Message out) { send(std::move(out)); };
    // Engine tasks hop to the main loop and run only if the cell still holds this run, so a task
    // from an engine that a later Play replaced is dropped rather than handed to the new engine.
    context.toEngine = [this, cell, run](std::function<void(CellEngine&)> task) {
        MainContextPost::post([this, cell, run, task = std::move(task)] {
            if (CellEngine* engine = engineFor(cell, run))
                task(*engine);
        });
    };
    auto engine = std::make_unique<CellEngine>(std::move(context), run, settings, std::move(message.fd));
    CellEngine* started = engine.get();
    m_cells[cell] = std::move(engine);
    // A cell's fisheye views travel with its Play and View too, so a new run keeps them.
    started->fisheye(FisheyeSettings::fromFields(fields));
    started->start();
}

void MediaServer::toCell(Message message)
{
    const auto found = m_cells.find(message.cell);
    CellEngine* engine = found == m_cells.end() ? nullptr : found->second.get();
    Fields fields;
    Fields::decode(message.payload, &fields);
    // Snapshot and RecordStart still get a failure answer when the cell has no engine; any other
    // message for such a cell is dropped silently.
    if (message.type == MessageType::Snapshot && !engine) {
        Fields done;
        done.set("ok", false).set("width", 0).set("height", 0).set("message", "no picture yet");
        return send(Message{MessageType::SnapshotDone, message.cell, message.tag, done.encode(), {}});
    }
    if (message.type == MessageType::RecordStart && !engine) {
        Fields failed;
        failed.set("state", "failed")
            .set("whole", false)
            .set("reason", "refused")
            .set("message", "no video to record yet");
        return send(Message{MessageType::Record, message.cell, message.tag, failed.encode(), {}});
    }
    if (!engine)
        return;
    switch (message.type) {
    // Stop removes only the engine of the run it names, so a late Stop of an older run leaves a
    // newer Play running. The other commands go to whatever run the cell holds.
    case MessageType::Stop:
        if (engine->run() == message.tag)
            m_cells.erase(found);
        break;
    case MessageType::Pause:
        engine->pause();
        break;
    case MessageType::Resume:
        engine->resume();
        break;
    case MessageType::Seek:
        engine->seek(fields);
        break;
    case MessageType::View:
        engine->view(ViewSettings::fromFields(fields));
        engine->fisheye(FisheyeSettings::fromFields(fields));
        break;
    case MessageType::Sound:
        engine->sound(fields.flag("sound"), fields.real("volume", 1.0));
        break;
    case MessageType::RecordStart:
        engine->recordStart(message.tag, fields, std::move(message.fd));
        break;
    case MessageType::RecordStop:
        engine->recordStop(message.tag);
        break;
    case MessageType::Snapshot:
        engine->snapshot(message.tag, fields, std::move(message.fd));
        break;
    case MessageType::LeavePage:
        engine->leavePage();
        break;
    case MessageType::Fisheye:
        engine->fisheye(FisheyeSettings::fromFields(fields));
        break;
    case MessageType::Overlay:
        engine->overlay(fields);
        break;
    default:
        log("warning", "unknown message type " + std::to_string(int(message.type)));
        break;
    }
}

void MediaServer::toSoundFile(Message message)
{
    // AudioPlay replaces any sound in this slot, even when its settings then fail. Later commands
    // must name the slot's current run and are otherwise ignored.
    const std::uint16_t slot = message.cell;
    Fields fields;
    Fields::decode(message.payload, &fields);
    if (message.type == MessageType::AudioPlay) {
        m_soundFiles.erase(slot);
        SoundFileEngine::Settings settings;
        std::string error;
        if (!SoundFileEngine::Settings::fromFields(fields, message.fd.isValid(), &settings, &error)) {
            Fields failed;
            failed.set("state", "failed").set("reason", "failed").set("message", error);
            return send(Message{MessageType::AudioState, slot, message.tag, failed.encode(), {}});
        }
        auto engine = std::make_unique<SoundFileEngine>(
            slot, message.tag, settings, std::move(message.fd), [this](Message out) { send(std::move(out)); },
            m_reaper);
        SoundFileEngine* started = engine.get();
        m_soundFiles[slot] = std::move(engine);
        return started->start();
    }
    const auto found = m_soundFiles.find(slot);
    if (found == m_soundFiles.end() || found->second->run() != message.tag)
        return;
    SoundFileEngine& engine = *found->second;
    switch (message.type) {
    case MessageType::AudioStop:
        m_soundFiles.erase(found);
        break;
    case MessageType::AudioPause:
        engine.pause();
        break;
    case MessageType::AudioResume:
        engine.resume();
        break;
    case MessageType::AudioSeek:
        engine.seek(fields);
        break;
    default:
        break;
    }
}

void MediaServer::talk(Message message)
{
    const std::uint32_t run = message.tag;
    // Audio and stop messages are dropped unless they name the current talk's run; the remaining
    // type, TalkStart, builds a new engine.
    if (message.type == MessageType::TalkAudio) {
        if (m_talk && m_talk->run() == run)
            m_talk->audio(message.payload);
        return;
    }
    if (message.type == MessageType::TalkStop) {
        if (m_talk && m_talk->run() == run)
            m_talk.reset();
        return;
    }
    Fields fields;
    Fields::decode(message.payload, &fields);
    TalkEngine::Context context;
    context.reaper = &m_reaper;
    context.send = [this](Message out) { send(std::move(out)); };
    // As with cells, a posted task runs only while the talk of this run is still the current one.
    context.toEngine = [this, run](std::function<void(TalkEngine&)> task) {
        MainContextPost::post([this, run, task = std::move(task)] {
            if (m_talk && m_talk->run() == run)
                task(*m_talk);
        });
    };
    // A new talk replaces the one before: the library allows one per window.
    m_talk = std::make_unique<TalkEngine>(std::move(context), run, fields);
    m_talk->start();
}

void MediaServer::finish(ExitStatus status)
{
    // finish() runs only once, so a later call keeps the first status.
    if (m_finishing)
        return;
    m_finishing = true;
    m_exitStatus = status;
    // The engines go at once and the heartbeat stops, while the write watch stays so queued
    // messages can still flush.
    m_cells.clear();
    m_soundFiles.clear();
    m_talk.reset();
    if (m_heartbeat)
        g_source_remove(m_heartbeat);
    m_heartbeat = 0;
    m_finishStartedMs = g_get_monotonic_time() / 1000;
    g_timeout_add(kQuitPollMs, quitPoll, this);
}

bool MediaServer::onQuitPoll()
{
    // Quits once nothing is pending and nothing remains to write, or in any case after
    // kQuitBoundMs: a pipeline stuck for 2 s is left behind after 1.5 s.
    const bool done = m_reaper.pending() == 0 && !m_channel.wantsWrite();
    if (!done && g_get_monotonic_time() / 1000 - m_finishStartedMs < kQuitBoundMs)
        return true;
    g_main_loop_quit(m_loop);
    return false;
}

void MediaServer::log(const std::string& level, const std::string& text)
{
    Fields fields;
    fields.set("level", level).set("text", text);
    send(Message{MessageType::Log, MediaIpc::kWholeProcess, 0, fields.encode(), {}});
}

} // namespace MediaProcess
