/*
 * Keeps a sound file player in step with one cell's remote stream by reading the stream's play
 * info on a timer. start reads the cell's clock once and starts the player at that position and
 * rate. check then runs on every tick: it stops the sound when the stream ends or fails, restarts
 * it after an interrupted process, and plays it again after a seek back from the file's end. It
 * also mirrors pause and resume, and seeks the player when the rate differs or the drift passes
 * kMaxSyncDriftMs. m_lastCorrectionMs is shared by start, correct and resumeWithTheCell; a drift
 * check only acts once kSettleMs have passed since the last of them.
 */
#include "videolib/SoundSync.h"

#include "videolib/CellGrid.h"
#include "videolib/RemoteStream.h"
#include "videolib/SoundFilePlayer.h"
#include "videolib/VideoLibLog.h"

#include <cmath>

namespace OpenVideo
{

namespace
{

// A snapshot of the cell's playback, taken from its play info; positionMs stays -1 when the stream
// does not know its position.
struct VideoClock {
    bool running = false;
    qint64 positionMs = -1;
    double rate = 1.0;
};

VideoClock clockOf(const RemoteStream& stream)
{
    const QJsonObject info = stream.playInfo();
    VideoClock clock;
    // Missing members fall back to rate 1 and position -1; a position of 1234.9 ms truncates to
    // 1234.
    clock.rate = info.value(QStringLiteral("rate")).toDouble(1.0);
    clock.positionMs = qint64(info.value(QStringLiteral("position")).toDouble(-1));
    // Sound cannot play backwards: it waits while the picture does.
    clock.running = stream.state() == RemoteStream::State::Playing && clock.rate > 0;
    return clock;
}

} // namespace

SoundSync::SoundSync(CellGrid& grid, int cell, SoundFilePlayer* player, QObject* parent)
    : QObject(parent)
    , m_grid(&grid)
    , m_cell(cell)
    , m_player(player)
{
    // The sound comes back with the cell when a new media process plays it.
    m_player->setWaitsForNewProcess(true);
    // The timer only starts in start, so nothing is polled before the player has been started
    // once.
    m_check.setInterval(kDefaultCheckIntervalMs);
    connect(&m_check, &QTimer::timeout, this, &SoundSync::check);
    // Runs from construction, so elapsed() is valid for the first settle comparison.
    m_clock.start();
}

SoundSync::~SoundSync()
{
    // m_player is a QPointer: a player already destroyed elsewhere reads null, and deleting null
    // does nothing.
    delete m_player;
}

bool SoundSync::start(const PlayRequest& request, QString* error)
{
    // A grid already destroyed reads null through the QPointer and gives the same error as an
    // empty cell.
    RemoteStream* stream = m_grid ? m_grid->stream(m_cell) : nullptr;
    if (!stream) {
        *error = QStringLiteral("nothing plays in window %1").arg(m_cell);
        return false;
    }
    m_request = request;
    const VideoClock video = clockOf(*stream);
    const double rate = video.rate > 0 ? video.rate : 1.0;
    // An unknown position (-1) starts at 0, and a rate of 0 or below starts at 1.0; the last
    // argument starts the player paused when the picture is not running.
    if (!m_player->start(request, qMax<qint64>(0, video.positionMs), rate, !video.running, error))
        return false;
    // A start counts as a correction, so the first drift judgement waits kSettleMs while the sound
    // arrives.
    m_lastCorrectionMs = m_clock.elapsed();
    m_check.start();
    return true;
}

void SoundSync::check()
{
    if (!m_player)
        return;
    RemoteStream* stream = m_grid ? m_grid->stream(m_cell) : nullptr;
    if (!stream || stream->state() == RemoteStream::State::Ended ||
        stream->state() == RemoteStream::State::Failed) {
        // The picture is gone: so is its sound. One cut off by its process's end that cannot come back
        // tells the page so.
        if (stream && m_player->state() == SoundFilePlayer::State::Interrupted)
            m_player->giveUp();
        else
            m_player->stop();
        m_check.stop();
        return;
    }
    const VideoClock video = clockOf(*stream);
    if (m_player->state() == SoundFilePlayer::State::Interrupted)
        return resumeWithTheCell(video.running, video.positionMs, video.rate);
    if (!m_player->isActive()) {
        // A seek back from past the file's end plays it again from there.
        const qint64 duration = m_player->durationMs();
        // Example: duration 60000 ms and picture at 59800 gives 59800 + 250, which is not below
        // 60000, so the sound stays ended; at 59700 it restarts.
        if (m_player->state() == SoundFilePlayer::State::Ended && video.running && video.positionMs >= 0 &&
            duration > 0 && video.positionMs + kMaxSyncDriftMs < duration) {
            QString error;
            if (m_player->start(m_request, video.positionMs, video.rate, false, &error))
                m_lastCorrectionMs = m_clock.elapsed();
        }
        return;
    }
    QString error;
    const SoundFilePlayer::State state = m_player->state();
    if (!video.running) {
        if (state != SoundFilePlayer::State::Paused)
            m_player->pause(&error);
        return;
    }
    if (state == SoundFilePlayer::State::Paused)
        m_player->resume(&error);
    const qint64 audioMs = m_player->positionMs();
    // An opening player's position is not used, so the drift is measured only once both positions
    // are known; otherwise m_driftMs keeps its last value.
    const bool known = audioMs >= 0 && video.positionMs >= 0 && state != SoundFilePlayer::State::Opening;
    if (known)
        m_driftMs = audioMs - video.positionMs;
    // A rate change is followed at once, without waiting for kSettleMs.
    if (!qFuzzyCompare(video.rate, m_player->rate()))
        return correct(video.positionMs, video.rate);
    // Example: audio at 10400 ms, video at 10000: the drift of 400 exceeds 250, so once a second
    // has passed since the last correction the sound seeks to 10000.
    if (known && std::abs(m_driftMs) > kMaxSyncDriftMs && m_clock.elapsed() - m_lastCorrectionMs >= kSettleMs)
        correct(video.positionMs, video.rate);
}

void SoundSync::resumeWithTheCell(bool running, qint64 videoMs, double rate)
{
    // The cell's pictures are back in the new process: the sound starts again where they are.
    if (!running)
        return;
    QString error;
    if (m_player->start(m_request, qMax<qint64>(0, videoMs), rate, false, &error)) {
        m_lastCorrectionMs = m_clock.elapsed();
        return;
    }
    qCWarning(lcVideoLib).noquote() << "cell" << m_cell << "sound could not start again:" << error;
    // A failed restart gives up and stops the timer, so no further restart is tried.
    m_player->giveUp();
    m_check.stop();
}

void SoundSync::correct(qint64 videoMs, double rate)
{
    QString error;
    // A refused seek leaves m_lastCorrectionMs and the count as they were.
    if (!m_player->seek(videoMs, rate, &error))
        return;
    ++m_corrections;
    m_lastCorrectionMs = m_clock.elapsed();
    qCDebug(lcVideoLib) << "cell" << m_cell << "sound moved to" << videoMs << "ms at rate" << rate
                        << "after a drift of" << m_driftMs << "ms";
}

QJsonObject SoundSync::status() const
{
    // Without a player the status holds only the sync's own members; videoPosition is -1 when the
    // cell has no stream.
    QJsonObject status = m_player ? m_player->status() : QJsonObject();
    RemoteStream* stream = m_grid ? m_grid->stream(m_cell) : nullptr;
    status.insert(QStringLiteral("wndIndex"), m_cell);
    status.insert(QStringLiteral("videoPosition"), stream ? double(clockOf(*stream).positionMs) : -1.0);
    status.insert(QStringLiteral("drift"), double(m_driftMs));
    status.insert(QStringLiteral("corrections"), m_corrections);
    return status;
}

} // namespace OpenVideo
