#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

class QJsonDocument;

namespace VideoControlStandIn
{

// The sub-windows of one video widget: rows of cells, each hidden or shown, playing or not,
// one of them selected. Hidden cells give their room to the visible ones.
class WidgetLayout
{
public:
    WidgetLayout();

    // Rows of cells, "[[{}, {}], [{}]]"; a document without any cell leaves the layout as it was.
    bool setRows(const QJsonDocument& rows);

    int count() const { return m_hidden.size(); }
    bool contains(int index) const { return index >= 0 && index < count(); }

    bool isHidden(int index) const { return contains(index) && m_hidden.at(index); }
    void setHidden(int index, bool hidden);

    bool isPlaying(int index) const { return contains(index) && m_playing.at(index); }
    void setPlaying(int index, bool playing);
    bool anyPlaying() const { return m_playing.contains(true); }
    void stopAll();

    int selected() const { return m_selected; }
    void select(int index);

    // One rectangle per cell, an empty one for a hidden cell.
    QVector<QRect> cellRects(const QSize& size) const;
    int cellAt(const QSize& size, const QPoint& point) const;

private:
    QVector<int> m_rowSizes;
    QVector<bool> m_hidden;
    QVector<bool> m_playing;
    int m_selected = 0;
};

} // namespace VideoControlStandIn
