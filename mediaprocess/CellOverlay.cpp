/*
 * Keeps what one run of a cell draws over its pictures and paints it, with m_mutex around every
 * access to that state. The description, view, picture size and time-stamped analytics documents
 * come from the main loop or streaming threads. A lookup by picture time picks the latest document
 * at or before that time, unless it is stale. Painting copies what it needs under the lock, then
 * draws with OverlayPainter after releasing it, either fitted to the window or over the whole
 * decoded picture.
 */
#include "mediaprocess/CellOverlay.h"

#include "mediaprocess/OverlayPainter.h"

#include <glib.h>

#include <algorithm>

namespace MediaProcess
{

namespace
{

// The time a clock text shows: the machine's, at display.
std::string clockText()
{
    GDateTime* now = g_date_time_new_now_local();
    gchar* text = g_date_time_format(now, "%Y-%m-%d %H:%M:%S");
    // g_date_time_format can return null; the clock text is then empty.
    std::string clock = text ? text : "";
    g_free(text);
    g_date_time_unref(now);
    return clock;
}

} // namespace

void CellOverlay::setDescription(std::shared_ptr<const OverlayDescription> description)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_description = std::move(description);
}

std::shared_ptr<const OverlayDescription> CellOverlay::description() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_description;
}

bool CellOverlay::analyticsOn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_description && m_description->analytics;
}

void CellOverlay::setView(const ViewSettings& view)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_view = view;
}

void CellOverlay::setPictureSize(double width, double height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pictureWidth = width;
    m_pictureHeight = height;
}

void CellOverlay::addAnalytics(std::int64_t timeNs, std::vector<AnalyticsObject> objects)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Time runs on; one that goes back (a seek, a new segment) starts the list anew.
    if (!m_analytics.empty() && timeNs < m_analytics.back().timeNs)
        m_analytics.clear();
    // Clearing on a backward time keeps the deque in ascending order, which the binary search in
    // analyticsAtLocked relies on.
    m_analytics.push_back({timeNs, std::move(objects)});
    // Only the newest kMaxAnalyticsFrames documents stay.
    while (m_analytics.size() > kMaxAnalyticsFrames)
        m_analytics.pop_front();
}

std::vector<AnalyticsObject> CellOverlay::analyticsAt(std::int64_t timeNs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return analyticsAtLocked(timeNs);
}

std::vector<AnalyticsObject> CellOverlay::analyticsAtLocked(std::int64_t timeNs) const
{
    // The caller holds m_mutex. With documents at 1.0 s and 1.5 s, a time of 1.2 s gets the 1.0 s
    // objects and 0.9 s gets none. A time of 3.6 s also gets none, because the 1.5 s document is
    // then 2.1 s old, past kAnalyticsStaleNs.
    if (!m_description || !m_description->analytics)
        return {};
    // upper_bound finds the first document later than the time, so the one before it is the latest
    // at or before it.
    const auto after =
        std::upper_bound(m_analytics.begin(), m_analytics.end(), timeNs,
                         [](std::int64_t time, const AnalyticsFrame& frame) { return time < frame.timeNs; });
    if (after == m_analytics.begin())
        return {};
    const AnalyticsFrame& frame = *(after - 1);
    if (timeNs - frame.timeNs > kAnalyticsStaleNs)
        return {};
    return frame.objects;
}

bool CellOverlay::drawsOnWindow() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_description && (!m_description->drawsNothing() || m_description->analytics);
}

void CellOverlay::paintWindow(std::uint8_t* bits, int stride, int width, int height,
                              std::int64_t timeNs) const
{
    paint(bits, stride, width, height, timeNs, true);
}

void CellOverlay::paintWhole(std::uint8_t* bits, int stride, int width, int height, std::int64_t timeNs) const
{
    paint(bits, stride, width, height, timeNs, false);
}

void CellOverlay::paint(std::uint8_t* bits, int stride, int width, int height, std::int64_t timeNs,
                        bool window) const
{
    std::shared_ptr<const OverlayDescription> description;
    std::vector<AnalyticsObject> objects;
    OverlayPlacement placement;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_description)
            return;
        description = m_description;
        objects = analyticsAtLocked(timeNs);
        placement = window ? OverlayPlacement::fitted(m_pictureWidth, m_pictureHeight, m_view.zoom,
                                                      m_view.fill, width, height)
                           : OverlayPlacement::whole(width, height);
    }
    OverlayPainter painter(bits, stride, width, height);
    // The local clock is read only when some text asks for it.
    const bool clock = std::any_of(description->texts.begin(), description->texts.end(),
                                   [](const OverlayDescription::Text& text) { return text.clock; });
    painter.paint(*description, placement, clock ? clockText() : std::string());
    painter.paintAnalytics(objects, placement);
}

} // namespace MediaProcess
