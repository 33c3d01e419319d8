#pragma once

#include "mediaipc/Fields.h"
#include "mediaipc/Message.h"
#include "mediaipc/UniqueFd.h"
#include "videolib/MediaProcess.h"
#include "videolib/PlayRequest.h"
#include "videolib/ReconnectPolicy.h"
#include "videolib/SoundOutput.h"
#include "videoshared/PageOutputSettings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>

namespace OpenVideo
{

class CellGrid;
class EventSink;
class MediaSink;

// One cell's stream, played by its widget's media process. Keeps the request, the current run's tag,
// the last State the process sent and the reconnection, so every control answers at once from what
// is kept; turns the process's events into the page's stream events. Lives on the main thread.
class RemoteStream : public QObject
{
    Q_OBJECT

public:
    enum class State { Connecting, Playing, Paused, Reconnecting, Ended, Failed };

    static constexpr double kMaxRate = 8.0;
    static constexpr double kMinRate = 1.0 / 8.0;
    static constexpr int kConnectTimeoutMs = 10000;
    // A snapshot's answer comes from the media process; no longer than this is waited for.
    static constexpr int kSnapshotWaitMs = 500;
    // In page output the process decodes the kept group of pictures first.
    static constexpr int kPageSnapshotWaitMs = 2000;

    struct Target {
        CellGrid* grid;
        const EventSink* events;
        const MediaSink* media;
        // Plays the cell's sound in window mode.
        SoundOutput* sound;
        QWidget* widget;
        int cell;
    };

    RemoteStream(const PlayRequest& request, const Target& target, const ReconnectPolicy& policy,
                 QObject* parent = nullptr);
    ~RemoteStream() override;
    RemoteStream(const RemoteStream&) = delete;
    RemoteStream& operator=(const RemoteStream&) = delete;

    bool start(QString* error);
    State state() const { return m_state; }
    QString displayUrl() const { return m_request.displayUrl(); }
    const PlayRequest& request() const { return m_request; }

    bool pause(QString* error);
    bool resume(QString* error);
    // factor 2 is one step faster, 0.5 one step slower.
    bool changeRate(double factor, QString* error);
    bool stepFrame(QString* error);
    bool playBackwards(QString* error);
    bool seek(qint64 positionMs, QString* error);

    QJsonObject playInfo() const;
    QSize pictureSize() const { return m_picture; }
    // The current run has shown a picture, even before a State gave its size.
    bool hasPicture() const { return m_tag != 0 && (m_runHasPicture || !m_picture.isEmpty()); }
    qint64 streamTimeMs() const { return m_streamTimeMs; }

    // Whether a recording could start now; the reason when not.
    bool mayRecord(QString* error) const;
    // The file is opened by the caller; the process writes into it.
    bool startRecording(MediaIpc::UniqueFd file, const QString& path, bool mp4, QString* error);
    // Answers the file being written, empty when nothing was recorded; the process finishes it.
    QString stopRecording();
    bool isRecording() const { return !m_recordPath.isEmpty(); }
    // Waits at most kSnapshotWaitMs for the process to write the picture into file; overlays: with the
    // cell's drawing burned in.
    bool snapshot(MediaIpc::UniqueFd file, bool png, bool overlays, QString* error);

    void setSoundOn(bool on);
    void setVolume(double volume);
    void setReconnectPolicy(const ReconnectPolicy& policy) { m_policy = policy; }

    void setPageOutput(const VideoShared::PageOutputSettings& settings);
    bool inPageOutput() const { return m_pageSettings.enabled(); }
    // Hidden: nothing is drawn, and a page's media end until it shows again.
    void setPageVisible(bool visible);
    // Nothing more reaches the media handler, not even the end.
    void leavePage();
    // The cell's window moved, resized, zoomed or was hidden.
    void updateView();
    // The cell's whole overlay description, JSON, for the current run.
    void sendOverlay(const std::string& overlay);
    // The cell's fisheye views changed.
    void sendFisheye(const MediaIpc::Fields& fields);

    // A message of this cell from the process.
    void onMessage(MediaIpc::Message& message);
    // The process that played this cell is gone.
    void onProcessDied(MediaProcess::Death death);

    // The text a page gets for an error's reason: the library's own words go to the log only.
    static QString pageMessage(const QString& reason);

private:
    bool play(QString* error);
    void stopRun();
    void onState(const MediaIpc::Fields& fields);
    void onEvent(const MediaIpc::Fields& fields);
    void onMedia(const MediaIpc::Message& message);
    // Window mode: the media process's PCM to the widget's sound output.
    void playSound(int kind, const char* body, std::size_t size);
    void onRecord(quint32 request, const MediaIpc::Fields& fields);
    void reportRecordFailed(const QString& path, const QString& reason, const QString& detail);
    void onFirstFrame();
    void onEnd();
    void lose(const QString& reason, const QString& detail, bool final);
    void reportLoss(const QString& reason, const QString& detail, bool final, const QString& recording);
    void sendToRun(MediaIpc::MessageType type, const MediaIpc::Fields& fields = MediaIpc::Fields());
    void retry();
    void endPage();
    bool seekable() const { return m_seekable && m_tag != 0; }
    bool sendSeek(double rate, qint64 positionMs, bool step, QString* error);
    qint64 positionMs() const;
    void report(const QString& kind, QJsonObject members = QJsonObject());
    // Window mode: the words over the cell's dimmed last picture; empty clears them.
    void showNotice(const QString& reason, int attempt);
    QString stateName() const;

    PlayRequest m_request;
    Target m_target;
    QPointer<QWidget> m_widget;
    QPointer<SoundOutput> m_sound;
    ReconnectPolicy m_policy;
    State m_state = State::Connecting;
    QPointer<MediaProcess> m_process;
    // The current run; 0 while nothing runs.
    quint32 m_tag = 0;
    int m_attempt = 0;
    bool m_firstFrameReported = false;
    // The current run has shown a picture.
    bool m_runHasPicture = false;
    QTimer m_retryTimer;

    // From the last State.
    QString m_codec;
    QSize m_picture;
    double m_frameRate = 0;
    qint64 m_positionMs = -1;
    qint64 m_durationMs = -1;
    qint64 m_frames = 0;
    qint64 m_framesReceived = 0;
    qint64 m_bytes = 0;
    qint64 m_streamTimeMs = -1;
    bool m_seekable = false;
    // Whether the run is live: an http(s) address is until the process says it found a file.
    bool m_live = true;
    QElapsedTimer m_sinceState;
    QElapsedTimer m_sinceStart;

    double m_rate = 1.0;
    bool m_soundOn = false;
    double m_volume = 1.0;

    QString m_recordPath;
    quint32 m_recordRequest = 0;
    // Every recording whose end the process has not told yet, by request: the page hears of each.
    QHash<quint32, QString> m_recordFiles;

    VideoShared::PageOutputSettings m_pageSettings;
    bool m_pageVisible = true;
    bool m_pageMuted = false;
    bool m_pageBegun = false;
    // After a hide: nothing goes to the page before the next CONFIG.
    bool m_awaitConfig = false;
};

} // namespace OpenVideo
