#pragma once

#include "videolib/PlayRequest.h"
#include "videolib/ReconnectPolicy.h"
#include "videolib/StreamRecorder.h"
#include "videoshared/PageOutputSettings.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

// GStreamer's and GLib's own struct names, declared here to keep their headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstPad GstPad;
typedef struct _GstSample GstSample;
typedef struct _GError GError;
// NOLINTEND(bugprone-reserved-identifier)

namespace OpenVideo
{

class EventSink;
class FrameSlot;
class MediaSink;
class PageStream;

// One cell's stream: a GStreamer pipeline from the source through the parser (where recordings
// branch off) to the decoder, whose pictures go to the cell's frame slot. Lives on the main thread;
// a lost live stream is tried again by its reconnect policy, and the page is told through stream
// events of the cell's widget.
class StreamPlayer : public QObject
{
    Q_OBJECT

public:
    enum class State { Connecting, Playing, Paused, Reconnecting, Ended, Failed };

    static constexpr double kMaxRate = 8.0;
    static constexpr double kMinRate = 1.0 / 8.0;
    static constexpr int kConnectTimeoutMs = 10000;

    struct Target {
        FrameSlot* frames;
        const EventSink* events;
        const MediaSink* media;
        QWidget* widget;
        int cell;
    };

    StreamPlayer(const PlayRequest& request, const Target& target, const ReconnectPolicy& policy,
                 std::function<bool()> audioOutput, QObject* parent = nullptr);
    ~StreamPlayer() override;
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    bool start(QString* error);
    State state() const { return m_state; }
    QString displayUrl() const { return m_request.displayUrl(); }

    bool pause(QString* error);
    bool resume(QString* error);
    // factor 2 is one step faster, 0.5 one step slower.
    bool changeRate(double factor, QString* error);
    bool stepFrame(QString* error);
    bool playBackwards(QString* error);
    bool seek(qint64 positionMs, QString* error);

    QJsonObject playInfo() const;
    QSize pictureSize() const;
    qint64 streamTimeMs() const { return m_streamTimeMs; }

    bool startRecording(const QString& path, StreamRecorder::Container container, QString* error);
    // Answers the file that was written, empty when nothing was recorded.
    QString stopRecording();
    bool isRecording() const { return m_recorder != nullptr; }

    void setSoundOn(bool on);
    void setVolume(double volume);
    void setReconnectPolicy(const ReconnectPolicy& policy) { m_policy = policy; }

    // With page output on, the cell's media goes to the media handler instead of being painted and
    // played; a change restarts a running stream.
    void setPageOutput(const VideoShared::PageOutputSettings& settings);
    bool inPageOutput() const { return m_pageSettings.enabled(); }
    // The factory names of the running pipeline's elements, for diagnostics.
    QStringList elementFactories() const;
    void setCellSize(const QSize& size);
    void setPageVisible(bool visible);
    // Nothing more reaches the media handler, not even the end.
    void leavePage();

    // Entry points of the pipeline's callbacks.
    void onRtpPad(GstPad* pad);
    void onSourcePad(GstPad* pad);
    void onParsedPad(GstPad* pad);
    void onSample(GstSample* sample, bool preroll);
    void onVideoBuffer(qint64 bytes)
    {
        m_bytes += bytes;
        ++m_receivedCount;
    }
    void onBusMessage(GstMessage* message);
    // A picture went to the page: what a painted one would have told.
    void notePicture(const QSize& size, double frameRate, qint64 streamTimeMs);

private:
    bool buildPipeline(QString* error);
    GstElement* makeSource();
    void linkVideo(GstPad* pad, const QString& codec);
    void linkPageVideo(GstPad* pad, const QString& codec);
    void linkAudio(GstPad* pad, const QString& codec);
    void discard(GstPad* pad);
    void postUnsupported(const QString& codec);
    void teardown();
    void onError(const GError* error, const QString& detail);
    void onEnd();
    void lose(const QString& reason, const QString& message, bool final);
    void retry();
    void onFirstFrame();
    void checkSilence();
    void report(const QString& kind, QJsonObject members = QJsonObject());
    bool seekable() const;
    bool seekWithRate(double rate, qint64 positionNs, QString* error);
    qint64 queryNs(int type) const;
    QString stateName() const;

    PlayRequest m_request;
    Target m_target;
    QPointer<QWidget> m_widget;
    ReconnectPolicy m_policy;
    // Asked only when a stream has sound: probing the sound system takes a while.
    std::function<bool()> m_audioOutput;
    State m_state = State::Connecting;

    GstElement* m_pipeline = nullptr;
    GstElement* m_videoTee = nullptr;
    GstElement* m_volume = nullptr;
    unsigned int m_busWatch = 0;
    std::unique_ptr<StreamRecorder> m_recorder;
    VideoShared::PageOutputSettings m_pageSettings;
    std::unique_ptr<PageStream> m_page;
    QSize m_cellSize;
    bool m_pageVisible = true;
    bool m_firstFrameReported = false;
    QString m_recordCodec;
    bool m_soundOn = false;
    double m_volumeLevel = 1.0;
    double m_rate = 1.0;

    mutable QMutex m_mutex;
    QString m_codec;
    QSize m_size;
    double m_frameRate = 0;

    std::atomic<bool> m_firstFrameSeen{false};
    std::atomic<bool> m_holdPicture{false};
    std::atomic<bool> m_stepOne{false};
    std::atomic<qint64> m_lastFrameMs{0};
    std::atomic<qint64> m_bytes{0};
    std::atomic<qint64> m_frameCount{0};
    std::atomic<qint64> m_receivedCount{0};
    std::atomic<qint64> m_streamTimeMs{-1};
    QElapsedTimer m_clock;
    qint64 m_startedMs = 0;
    int m_attempt = 0;
    QTimer m_retryTimer;
    QTimer m_silenceTimer;
};

} // namespace OpenVideo
