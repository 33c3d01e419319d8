#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediaprocess/AnalyticsObject.h"
#include "mediaprocess/MetadataAssembler.h"

// GStreamer's own struct names, declared here to keep its headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstBuffer GstBuffer;
// NOLINTEND(bugprone-reserved-identifier)

namespace MediaProcess
{

struct RunShared;

// A stream's analytics metadata track (RTP, application/x-onvif-metadata): its documents joined and
// read, their objects kept by picture time for the window's overlay, and in page mode sent to the
// library as Analytics while the cell's description asks for analytics.
// Threads: onPacket() on the track's streaming thread only; the run shares itself.
class MetadataTrack
{
public:
    MetadataTrack(std::shared_ptr<RunShared> run, bool page);

    // Whether an RTP pad carries analytics metadata.
    static bool carriesMetadata(GstPad* pad);
    // Links the pad to a sink that hands its packets to the track.
    static bool link(GstElement* pipeline, GstPad* pad, const std::shared_ptr<MetadataTrack>& track);

    void onPacket(GstBuffer* buffer);

    // The Analytics message's objects: a compact JSON array.
    static std::string objectsJson(const std::vector<AnalyticsObject>& objects);

private:
    const std::shared_ptr<RunShared> m_run;
    const bool m_page;
    MetadataAssembler m_assembler;
};

} // namespace MediaProcess
