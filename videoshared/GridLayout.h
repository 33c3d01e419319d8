#pragma once

#include <QJsonArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

namespace VideoShared
{

// The cells of one video widget: rows of cells, each hidden or shown, one of them selected.
// Hidden cells give their room to the visible ones.
class GridLayout
{
public:
    GridLayout();

    // Rows of cells, [[{}, {}], [{}]]; false (and no change) for a form without cells or with more
    // than maxCells.
    bool setRows(const QJsonArray& rows, int maxCells);
    // A square grid of n cells; n is 1, 4, 9 or 16.
    bool setSquare(int cells);

    int count() const { return m_hidden.size(); }
    bool contains(int index) const { return index >= 0 && index < count(); }
    bool isHidden(int index) const { return contains(index) && m_hidden.at(index); }
    void setHidden(int index, bool hidden);
    int selected() const { return m_selected; }
    void select(int index);

    // One rectangle per cell, an empty one for a hidden cell.
    QVector<QRect> cellRects(const QSize& size) const;
    int cellAt(const QSize& size, const QPoint& point) const;

private:
    void setRowSizes(const QVector<int>& rowSizes, int cells);

    QVector<int> m_rowSizes;
    QVector<bool> m_hidden;
    int m_selected = 0;
};

} // namespace VideoShared
