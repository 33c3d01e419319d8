#pragma once

#include "mediaipc/Message.h"
#include "videolib/MediaProcess.h"
#include "videolib/PlayRequest.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

class QWidget;

namespace OpenVideo
{

class CellGrid;
class EventSink;
class SoundOutput;

// One sound file played in a video widget's media process: a sound-only pipeline there (its slot in
// the messages' cell field, one run per start) decodes it and sends PCM, which the widget's sound
// output plays. Knows the time played (the sound handed to the output) and the file's position (the
// stream time of the last samples). The page hears an event when the file ends or fails. Main thread.
class SoundFilePlayer : public QObject
{
    Q_OBJECT

public:
    // Interrupted: its media process ended, and its owner means to start it again (waitsForNewProcess).
    enum class State { Opening, Playing, Paused, Ended, Failed, Stopped, Interrupted };

    // Where the sound files' outputs sit among the grid's cells in its sound output.
    static constexpr int kOutputBase = 1000;

    SoundFilePlayer(CellGrid& grid, const EventSink& events, QWidget* eventWidget, int slot, int id,
                    QObject* parent = nullptr);
    ~SoundFilePlayer() override;
    SoundFilePlayer(const SoundFilePlayer&) = delete;
    SoundFilePlayer& operator=(const SoundFilePlayer&) = delete;

    int id() const { return m_id; }
    int slot() const { return m_slot; }
    State state() const { return m_state; }
    QString stateName() const;
    bool isActive() const
    {
        return m_state == State::Opening || m_state == State::Playing || m_state == State::Paused;
    }
    QString displayUrl() const { return m_request.displayUrl(); }

    // The request's url is http(s) or a local file the caller has checked.
    bool start(const PlayRequest& request, qint64 positionMs, double rate, bool paused, QString* error);
    bool pause(QString* error);
    bool resume(QString* error);
    bool seek(qint64 positionMs, double rate, QString* error);
    void stop();
    // 0..1.
    void setVolume(double volume);
    double volume() const { return m_volume; }
    void setEventWidget(QWidget* widget) { m_eventWidget = widget; }
    // The end of its media process leaves it Interrupted, without an event, for its owner to start it
    // again in the next process or to give it up.
    void setWaitsForNewProcess(bool waits) { m_waitsForNewProcess = waits; }
    // Ends an interrupted player with the event its process's end would have sent.
    void giveUp();

    qint64 playedMs() const;
    // Where in the file the sound is now; -1 before the first samples.
    qint64 positionMs() const;
    qint64 durationMs() const { return m_durationMs; }
    double rate() const { return m_rate; }
    QJsonObject status() const;

    // Whether the message is of this player's current run; then onMessage takes it.
    bool takes(const MediaIpc::Message& message) const;
    void onMessage(MediaIpc::Message& message);
    void onProcessDied(MediaProcess::Death death);

signals:
    // Ended, failed or stopped.
    void finished();

private:
    void onState(const MediaIpc::Fields& fields);
    void onMedia(const MediaIpc::Message& message);
    void releaseWhenPlayed();
    void finish(State state, const QString& reason);
    void send(MediaIpc::MessageType type, const MediaIpc::Fields& fields = MediaIpc::Fields());
    int outputCell() const { return kOutputBase + m_slot; }

    QPointer<CellGrid> m_grid;
    const EventSink& m_events;
    QPointer<QWidget> m_eventWidget;
    QPointer<SoundOutput> m_output;
    QPointer<MediaProcess> m_process;
    const int m_slot;
    const int m_id;
    PlayRequest m_request;
    quint32 m_tag = 0;
    State m_state = State::Opening;
    double m_volume = 1.0;
    double m_rate = 1.0;
    int m_bytesPerSecond = 0;
    qint64 m_playedUs = 0;
    qint64 m_durationMs = -1;
    // The stream time at the end of the last samples, and when they came.
    qint64 m_positionUs = -1;
    QElapsedTimer m_sincePosition;
    bool m_waitsForNewProcess = false;
    // Why it is Interrupted: the page's reason for the process's end.
    QString m_interruption;
};

} // namespace OpenVideo
