#pragma once

#include "mediaipc/MediaPacketHeader.h"
#include "mediaprocess/Fmp4Splitter.h"
#include "mediaprocess/JsonText.h"
#include "mediaprocess/MediaKinds.h"
#include "mediaprocess/TrackClock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// GStreamer's own struct names, declared here to keep its headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstSample GstSample;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstPadProbeInfo GstPadProbeInfo;
typedef struct _GstEvent GstEvent;
typedef struct _GstQuery GstQuery;
// NOLINTEND(bugprone-reserved-identifier)

namespace MediaProcess
{

class FisheyeStage;

// One run of a cell's pipeline with page output on: the branches that hand the cell's video and
// sound to the page instead of drawing and playing them. Coded video the page decodes itself passes
// undecoded; anything else is decoded and sent as JPEG pictures of the cell's size. The page hears a
// CONFIG before a track's first packet (and whenever it changes), a key frame first after each CONFIG,
// and END once the cell stops or hides.
//
// Threads: the branches are linked while the pipeline is built (on the main loop, or on a streaming
// thread as the stream's pads appear), each before its first sample; the main loop calls the setters,
// end and mute; the appsinks' streaming threads deliver samples. What the page hears (the members
// guarded by m_mutex) is serialised by m_mutex, and send is called with it held, so the page hears
// each cell's messages in one order: send must neither block nor call back into the branch. The
// pipeline is stopped before the branch goes, as its appsinks call into it.
class PageBranch
{
public:
    struct Settings {
        std::string delivery; // "webcodecs" or "mse"
        std::vector<std::string> video, audio;
        int cellWidth = 0, cellHeight = 0;
        bool visible = true;
        bool sound = false;
        bool live = true;
        // The cell's fisheye views, which outlive the branch; a dewarped cell goes as JPEG views.
        FisheyeStage* fisheye = nullptr;
    };
    // Called on streaming threads; header.kind/format are VC_MediaKind/VC_MediaFormat values.
    using Send =
        std::function<void(const MediaIpc::MediaPacketHeader& header, const char* data, std::size_t size)>;
    // A picture went out: its size, the frame rate and its stream time (-1 unknown).
    using PictureNote =
        std::function<void(int width, int height, double frameRate, std::int64_t streamTimeMs)>;

    static constexpr unsigned int kFragmentMs = 100;
    static constexpr int kJpegQuality = 85;
    // Coded video waiting behind the tee; decoded pictures to encode wait in a queue of
    // kPictureQueueBuffers that drops the oldest, so a slow encoder never piles them up.
    static constexpr unsigned int kQueueBuffers = 30;
    static constexpr unsigned int kPictureQueueBuffers = 2;

    PageBranch(const Settings& settings, Send send, PictureNote note);
    ~PageBranch();
    PageBranch(const PageBranch&) = delete;
    PageBranch& operator=(const PageBranch&) = delete;

    // The video branch behind the tee of the parsed stream (caps name like "video/x-h264"); decoder is
    // the element for pictures sent as JPEG. False when an element is missing.
    bool linkVideo(GstElement* pipeline, GstElement* tee, const std::string& caps, const char* decoder);
    bool linkAudio(GstElement* pipeline, GstPad* pad, const std::string& caps, const char* decoder);
    // Where the video leaves the branch's parser (coded, key frames carrying their parameter sets) or
    // its decoder (decodesVideo()); null before linkVideo.
    GstPad* videoPad() const { return m_infoPad; }
    bool decodesVideo() const { return m_videoFormat == MediaFormat::Jpeg; }
    // Fragmented MP4, which only goes forwards in time.
    bool muxesVideo() const { return m_videoFormat == MediaFormat::Fmp4Init; }
    void setCellSize(int width, int height);
    void setSoundOn(bool on);
    // A hidden cell ends; shown again it starts over with a CONFIG and a key frame.
    void setVisible(bool visible);
    // END for the cell if it had begun; the pipeline has stopped.
    void end();
    // Nothing more is sent.
    void mute();

private:
    // The appsinks' callbacks, which reach the members below.
    struct SinkCallbacks;
    // What the branch's source of picture facts (the decoder or the coded stream's caps) says now.
    struct PictureInfo {
        int width = 0;
        int height = 0;
        double frameRate = 0.0;
    };

    bool passesVideo(const std::string& codec) const;
    bool dewarps() const;
    bool takesAudio(const std::string& codec) const;
    void onVideoSample(GstSample* sample, bool decodeOnly, bool preroll);
    // Coded pictures before the segment's start (a seek's target) would never reach the appsink:
    // they go out at once, marked decode only, so the page can show the target without waiting for
    // the next key frame.
    // True when the buffer went out here and goes no further.
    bool passLeadIn(GstPad* pad, GstPadProbeInfo* info);
    // Fragmented MP4: the muxer cannot seek nor go on after a flush. Seeks go around it to the coded
    // stream, each flush brings a new muxer, and its fragments up to the seek's target go out at once,
    // all but the target's marked decode only, as a paused sink would hold them back.
    // Each true when the buffer, query or event was taken here.
    bool passMuxedLeadIn(GstBuffer* buffer);
    bool askCodedStream(GstQuery* query);
    bool seekCodedStream(GstEvent* seek);
    bool onMuxerInput(GstPadProbeInfo* info);
    bool renewMuxer(GstEvent* flushStop);
    void onAudioSample(GstSample* sample);
    // The cell's size onto the scaler of pictures sent as JPEG; with m_mutex held.
    void applyCellSize();
    void sendVideo(GstSample* sample, std::string_view data, bool keyFrame, bool decodeOnly);
    // The CONFIG a key frame or picture announces, with m_mutex held; *codec empty while unknown.
    JsonText videoConfig(GstSample* sample, std::string_view data, std::string* codec) const;
    void sendFragments(GstSample* sample, std::string_view data, bool decodeOnly);
    PictureInfo pictureInfo() const;
    void announceVideo(const JsonText& config, const std::string& codec);
    void sendPacket(MediaKind kind, MediaFormat format, bool keyFrame, std::int64_t timestampUs,
                    std::int64_t durationUs, std::string_view data, bool decodeOnly = false);
    void sendJson(MediaKind kind, MediaFormat format, const JsonText& body);
    void noteSize(GstSample* sample);

    // Set as the branches are linked, read only afterwards.
    const Settings m_settings;
    const Send m_send;
    const PictureNote m_note;
    MediaFormat m_videoFormat = MediaFormat::None;
    GstPad* m_infoPad = nullptr; // a reference of our own
    // The streaming thread of the video's appsink only: the segment it plays, and the picture it
    // prerolled with (sent already).
    std::int64_t m_segmentStartNs = -1;
    GstBuffer* m_prerolled = nullptr; // a reference of our own
    // The thread of a flushing seek (which renews the muxer) and then the coded stream's: the muxer
    // (a reference of our own) and whether its first segment is still to come.
    GstElement* m_muxer = nullptr;
    bool m_muxerRenewed = false;
    // Set by the coded stream's thread, read and cleared by the muxer's: the target of the seek whose
    // fragments go out at once (-1: none).
    std::atomic<std::int64_t> m_muxedLeadInNs{-1};

    std::mutex m_mutex;
    // Guarded by m_mutex.
    GstElement* m_scaleFilter = nullptr; // a reference of our own
    bool m_begun = false;
    bool m_muted = false;
    bool m_visible;
    bool m_soundOn;
    bool m_videoAnnounced = false;
    bool m_audioAnnounced = false;
    JsonText m_videoConfig;
    std::string m_videoCodec;
    JsonText m_audioConfig;
    std::string m_init;
    std::string m_initCodec;
    Fmp4Splitter m_splitter;
    int m_cellWidth;
    int m_cellHeight;
    TrackClock m_videoClock;
    TrackClock m_audioClock;
};

} // namespace MediaProcess
