#pragma once

#include "videolib/Fmp4Splitter.h"
#include "videoshared/PageOutputSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>

// GStreamer's and GLib's own struct names, declared here to keep their headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstSample GstSample;
// NOLINTEND(bugprone-reserved-identifier)

class QWidget;

namespace OpenVideo
{

class MediaSink;

// One run of a cell's pipeline with page output on: the branches that hand the cell's video and
// sound to the media handler instead of painting and playing them. Coded video the page decodes
// itself passes undecoded; anything else is decoded and sent as JPEG pictures of the cell's size.
// The handler hears a CONFIG before a track's first packet (and whenever it changes), a key frame
// first after each CONFIG, and END once the cell stops or hides.
class PageStream
{
public:
    struct Target {
        const MediaSink* sink;
        QWidget* widget;
        int cell;
    };
    // A picture went out: its size, the stream's frame rate and its stream time (-1 unknown).
    using PictureNote = std::function<void(const QSize& size, double frameRate, qint64 streamTimeMs)>;

    static constexpr int kFragmentMs = 100;
    static constexpr int kJpegQuality = 85;
    static constexpr unsigned int kQueueBuffers = 30;

    PageStream(const Target& target, const VideoShared::PageOutputSettings& settings, bool live,
               PictureNote note);
    ~PageStream();
    PageStream(const PageStream&) = delete;
    PageStream& operator=(const PageStream&) = delete;

    // The video branch behind the tee of the parsed stream; decoder is the one for pictures sent
    // as JPEG. False when an element is missing.
    bool linkVideo(GstElement* pipeline, GstElement* tee, const QString& caps, const char* decoder);
    bool linkAudio(GstElement* pipeline, GstPad* pad, const QString& caps, const char* decoder);
    // What the branch sends: VC_FORMAT_H264, _H265, _FMP4_INIT or _JPEG; NONE before linkVideo.
    int videoFormat() const { return m_videoFormat; }

    void setCellSize(const QSize& size);
    void setSoundOn(bool on);
    // A hidden cell ends; shown again it starts over with a CONFIG and a key frame.
    void setVisible(bool visible);
    // END for the cell, if it had begun; the pipeline has stopped.
    void end();
    // From now on the handler hears nothing of this cell.
    void mute();

    // Entry points of the appsinks, on streaming threads.
    void onVideoSample(GstSample* sample);
    void onAudioSample(GstSample* sample);

private:
    GstElement* makeVideoSink();
    void sendVideo(GstSample* sample, const QByteArray& data, bool keyFrame);
    void sendFragments(GstSample* sample, const QByteArray& data);
    void announceVideo(const QJsonObject& config);
    void sendPacket(int kind, int format, bool keyFrame, qint64 timestampUs, qint64 durationUs,
                    const QByteArray& data);
    void sendJson(int kind, const QJsonObject& body);
    void noteSize(GstSample* sample);

    // The times a track's packets go out with: one the stream left out is filled in after the last.
    class TrackClock
    {
    public:
        qint64 next(qint64 timestampUs, qint64 durationUs);

    private:
        qint64 m_lastUs = -1;
        qint64 m_lastDurationUs = -1;
    };

    Target m_target;
    VideoShared::PageOutputSettings m_settings;
    bool m_live;
    PictureNote m_note;
    int m_videoFormat = 0;
    GstElement* m_scaleFilter = nullptr;
    GstPad* m_infoPad = nullptr;

    // Serialises what the handler hears of this cell across the streaming threads and the main one.
    QMutex m_mutex;
    bool m_begun = false;
    bool m_muted = false;
    bool m_visible = true;
    bool m_soundOn = false;
    bool m_videoAnnounced = false;
    bool m_audioAnnounced = false;
    QJsonObject m_videoConfig;
    QJsonObject m_audioConfig;
    QByteArray m_init;
    QString m_initCodec;
    Fmp4Splitter m_splitter;
    QSize m_cellSize;
    TrackClock m_videoClock;
    TrackClock m_audioClock;
};

} // namespace OpenVideo
