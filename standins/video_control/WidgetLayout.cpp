/*
 * Keeps one playing flag per cell of the GridLayout base, and a successful change of rows resets
 * every flag to false, so flags and cells stay the same length.
 */
#include "standins/video_control/WidgetLayout.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace VideoControlStandIn
{

WidgetLayout::WidgetLayout()
    : m_playing(count(), false)
{
}

bool WidgetLayout::setRows(const QJsonDocument& rows)
{
    if (!GridLayout::setRows(rows.array(), kNoCellLimit))
        return false;
    m_playing = QVector<bool>(count(), false);
    return true;
}

void WidgetLayout::setPlaying(int index, bool playing)
{
    // Indices outside the layout are ignored.
    if (contains(index))
        m_playing[index] = playing;
}

void WidgetLayout::stopAll()
{
    m_playing.fill(false);
}

} // namespace VideoControlStandIn
