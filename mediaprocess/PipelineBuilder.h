#pragma once

#include "mediaprocess/CodecTable.h"
#include "mediaprocess/FisheyeModel.h"
#include "mediaprocess/PlaySettings.h"

#include <memory>
#include <mutex>
#include <string>

// GStreamer's own struct names, declared here to keep its headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstCaps GstCaps;
typedef struct _GstBuffer GstBuffer;
// NOLINTEND(bugprone-reserved-identifier)

namespace MediaProcess
{

class PageBranch;
struct RunShared;

// Builds one run's pipeline: the source, and, as its streams appear, the chain of each: depayloader
// and parser, a tee after the parser (recordings branch off there), the decoder and the drawing
// chain (crop for zoom, scaler to the cell, BGRx for the window), or the page's branch. Sound goes
// to the sound branch (the page's, or in window mode one of its own that sends PCM to the service,
// which plays it: the sandbox keeps the process from the sound server); an analytics metadata track to
// its MetadataTrack. Control stays with CellEngine.
//
// Threads: build() on the main loop; the pad callbacks on streaming threads; setView() on the main
// loop or (the crop) on the decoder's thread. m_mutex guards every member that
// build() does not fix. The elements it names are owned by the pipeline.
class PipelineBuilder : public std::enable_shared_from_this<PipelineBuilder>
{
public:
    static constexpr unsigned int kVideoQueueBuffers = 3;

    // page: the page's branch with page output on; sound: the branch for the sound otherwise.
    PipelineBuilder(const PlaySettings& settings, std::shared_ptr<RunShared> shared,
                    std::unique_ptr<PageBranch> page, std::unique_ptr<PageBranch> sound);
    ~PipelineBuilder();
    PipelineBuilder(const PipelineBuilder&) = delete;
    PipelineBuilder& operator=(const PipelineBuilder&) = delete;

    // The source into the pipeline; fileFd is the descriptor of a local file (-1 for a network url).
    bool build(GstElement* pipeline, int fileFd, std::string* error);

    // The tee of the parsed video (null before it is linked) and its codec (null before it is known).
    GstElement* videoTee(const Codec** codec) const;
    // The tee of the cell's sound as it came from its parser, and its codec; null while none.
    GstElement* audioTee(const Codec** codec) const;
    PageBranch* page() const { return m_page.get(); }
    // The branch that sends the cell's sound: the page's, else the window mode's own.
    PageBranch* soundBranch() const { return m_page ? m_page.get() : m_sound.get(); }
    void setView(const ViewSettings& view);
    // Dewarping of a fisheye cell's pictures for the window (main loop).
    void setFisheye(const FisheyeSettings& settings);
    // Entry points of the pipeline's callbacks.
    void onRtpPad(GstPad* pad);
    void onParsedPad(GstPad* pad);
    // The decoded pictures' caps: their size for State, and the zoom's crop follows.
    void onDecodedCaps(GstCaps* caps);
    void onDecodedBuffer(GstBuffer* buffer);

private:
    GstElement* makeSource(int fileFd);
    void linkVideo(GstPad* pad, const Codec& codec);
    void linkWindowVideo(GstPad* pad, const Codec& codec);
    void linkPageVideo(GstPad* pad, const Codec& codec);
    void linkAudio(GstPad* pad, const Codec& codec);
    void linkMetadata(GstPad* pad);
    void watchParsed(GstPad* pad);
    void discard(GstPad* pad);
    void postUnsupported(const std::string& what);
    void applyViewLocked();

    const PlaySettings m_settings;
    const std::shared_ptr<RunShared> m_shared;
    const std::unique_ptr<PageBranch> m_page;
    const std::unique_ptr<PageBranch> m_sound;
    GstElement* m_pipeline = nullptr;

    mutable std::mutex m_mutex;
    ViewSettings m_view;
    GstElement* m_tee = nullptr;
    const Codec* m_codec = nullptr;
    bool m_audioLinked = false;
    GstElement* m_audioTee = nullptr;
    const Codec* m_audioCodec = nullptr;
    bool m_metadataLinked = false;
    GstElement* m_crop = nullptr;
    GstElement* m_scale = nullptr;
    GstElement* m_filter = nullptr;
};

} // namespace MediaProcess
