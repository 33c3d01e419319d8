#pragma once

#include "mediaprocess/AnalyticsObject.h"
#include "mediaprocess/OverlayDescription.h"
#include "mediaprocess/PlaySettings.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace MediaProcess
{

// What one run of a cell draws over its pictures: the library's description, the analytics objects
// of the stream's metadata by picture time, and what places them (the view, the picture's size).
// Threads: set on the main loop or (analytics, picture size) the streaming threads, read by the
// window's painter and snapshots; m_mutex guards every member.
class CellOverlay
{
public:
    // Documents of analytics kept for pictures still on their way to the window.
    static constexpr std::size_t kMaxAnalyticsFrames = 64;
    // Objects older than this before a picture are no longer its objects: the metadata stopped.
    static constexpr std::int64_t kAnalyticsStaleNs = 2'000'000'000;

    void setDescription(std::shared_ptr<const OverlayDescription> description);
    std::shared_ptr<const OverlayDescription> description() const;
    bool analyticsOn() const;
    void setView(const ViewSettings& view);
    // The decoded picture's size in square pixels.
    void setPictureSize(double width, double height);

    // The objects of one metadata document at its time (a pipeline time, as pictures have).
    void addAnalytics(std::int64_t timeNs, std::vector<AnalyticsObject> objects);
    // The latest objects at or before the time, none when analytics is off.
    std::vector<AnalyticsObject> analyticsAt(std::int64_t timeNs) const;

    // Whether a window picture would get anything drawn on it.
    bool drawsOnWindow() const;
    // Draws over a BGRx picture already scaled to the window.
    void paintWindow(std::uint8_t* bits, int stride, int width, int height, std::int64_t timeNs) const;
    // Draws over a BGRx picture at the decoded picture's own size.
    void paintWhole(std::uint8_t* bits, int stride, int width, int height, std::int64_t timeNs) const;

private:
    struct AnalyticsFrame {
        std::int64_t timeNs;
        std::vector<AnalyticsObject> objects;
    };

    void paint(std::uint8_t* bits, int stride, int width, int height, std::int64_t timeNs, bool window) const;
    std::vector<AnalyticsObject> analyticsAtLocked(std::int64_t timeNs) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<const OverlayDescription> m_description;
    ViewSettings m_view;
    double m_pictureWidth = 0;
    double m_pictureHeight = 0;
    std::deque<AnalyticsFrame> m_analytics;
};

} // namespace MediaProcess
