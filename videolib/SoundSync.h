#pragma once

#include "videolib/PlayRequest.h"
#include "videolib/SoundFilePlayer.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace OpenVideo
{

class CellGrid;
class EventSink;

// A sound file played against a cell's video clock: it starts at the cell's position, pauses and
// resumes with the cell, follows its seeks and rate changes, and is moved to the cell's position when
// it drifts more than kMaxSyncDriftMs from it. It is checked every checkIntervalMs; after a correction
// the sound gets kSettleMs to arrive from its new place before it is judged again. When the media
// process ends, the sound waits for the cell's pictures to come back and starts again at the cell's
// position; a cell that does not come back ends it with the page's event. Main thread.
class SoundSync : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxSyncDriftMs = 250;
    static constexpr int kDefaultCheckIntervalMs = 100;
    static constexpr int kSettleMs = 1000;

    // Takes the player over: it goes with the sync.
    SoundSync(CellGrid& grid, int cell, SoundFilePlayer* player, QObject* parent = nullptr);
    ~SoundSync() override;
    SoundSync(const SoundSync&) = delete;
    SoundSync& operator=(const SoundSync&) = delete;

    int cell() const { return m_cell; }
    SoundFilePlayer* player() const { return m_player; }
    // Starts the sound at the cell's position and follows it.
    bool start(const PlayRequest& request, QString* error);
    // Test seam: how often the cell's clock is read.
    void setCheckInterval(int ms) { m_check.setInterval(ms); }
    QJsonObject status() const;

private:
    void check();
    void resumeWithTheCell(bool running, qint64 videoMs, double rate);
    void correct(qint64 videoMs, double rate);

    QPointer<CellGrid> m_grid;
    const int m_cell;
    QPointer<SoundFilePlayer> m_player;
    PlayRequest m_request;
    QTimer m_check;
    qint64 m_lastCorrectionMs = -1;
    QElapsedTimer m_clock;
    int m_corrections = 0;
    qint64 m_driftMs = 0;
};

} // namespace OpenVideo
