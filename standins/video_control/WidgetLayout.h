#pragma once

#include "videoshared/GridLayout.h"

#include <QVector>

#include <limits>

class QJsonDocument;

namespace VideoControlStandIn
{

// The sub-windows of one video widget: the shared cell layout, each cell also playing or not.
class WidgetLayout : public VideoShared::GridLayout
{
public:
    // A page may ask for any number of cells here.
    static constexpr int kNoCellLimit = std::numeric_limits<int>::max();

    WidgetLayout();

    // Rows of cells, "[[{}, {}], [{}]]"; a document without any cell leaves the layout as it was.
    bool setRows(const QJsonDocument& rows);

    bool isPlaying(int index) const { return contains(index) && m_playing.at(index); }
    void setPlaying(int index, bool playing);
    bool anyPlaying() const { return m_playing.contains(true); }
    void stopAll();

private:
    // Square grids belong to the open library; here they would leave the playing flags behind.
    using GridLayout::setSquare;

    QVector<bool> m_playing;
};

} // namespace VideoControlStandIn
