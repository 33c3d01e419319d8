/*
 * Keeps a grid as rows of cells, with a hidden flag for each cell and one selected index, and maps
 * it onto pixel rectangles. setRows and setSquare both end in setRowSizes, which shows every cell
 * again and selects cell 0. cellRects drops hidden cells and rows left empty, then splits the
 * height evenly among the remaining rows and each row's width among its visible cells. cellAt
 * hit-tests those rectangles.
 */
#include "videoshared/GridLayout.h"

#include <cmath>

namespace VideoShared
{

// Starts as one row of one shown cell, so count() is 1 before any setRows or setSquare.
GridLayout::GridLayout()
    : m_rowSizes{1}
    , m_hidden(1, false)
{
}

bool GridLayout::setRows(const QJsonArray& rows, int maxCells)
{
    QVector<int> rowSizes;
    int cells = 0;
    for (const QJsonValue& row : rows) {
        const int size = row.toArray().size();
        // Empty rows add nothing to the sizes or the count: [[{}], [], [{}, {}]] gives sizes {1,
        // 2} and 3 cells. A row that is not an array counts as empty.
        if (size > 0)
            rowSizes.append(size);
        cells += size;
    }
    // On failure setRowSizes is not reached, so the old grid, hidden flags and selection stay.
    if (cells == 0 || cells > maxCells)
        return false;
    setRowSizes(rowSizes, cells);
    return true;
}

bool GridLayout::setSquare(int cells)
{
    // qMax keeps sqrt off negatives. For 9 the side is 3 and 3*3 == 9 passes; for 8 the side
    // rounds to 3 and 9 != 8 fails.
    const int side = int(std::lround(std::sqrt(double(qMax(cells, 0)))));
    if (cells < 1 || cells > 16 || side * side != cells)
        return false;
    // side rows of side cells each, so 4 gives sizes {2, 2}.
    setRowSizes(QVector<int>(side, side), cells);
    return true;
}

void GridLayout::setRowSizes(const QVector<int>& rowSizes, int cells)
{
    m_rowSizes = rowSizes;
    // m_hidden's size must equal the sum of m_rowSizes, because cellRects indexes it by running
    // offsets.
    m_hidden = QVector<bool>(cells, false);
    m_selected = 0;
}

void GridLayout::setHidden(int index, bool hidden)
{
    if (contains(index))
        m_hidden[index] = hidden;
}

void GridLayout::select(int index)
{
    if (contains(index))
        m_selected = index;
}

QVector<QRect> GridLayout::cellRects(const QSize& size) const
{
    // Hidden cells keep the default null QRect.
    QVector<QRect> rects(count());
    QVector<QVector<int>> visibleRows;
    int first = 0;
    for (int rowSize : m_rowSizes) {
        QVector<int> visible;
        for (int index = first; index < first + rowSize; ++index) {
            if (!m_hidden.at(index))
                visible.append(index);
        }
        if (!visible.isEmpty())
            visibleRows.append(visible);
        first += rowSize;
    }
    for (int row = 0; row < visibleRows.size(); ++row) {
        // Integer division tiles the rows without gaps. For height 100 and 3 rows, tops are 0, 33,
        // 66 and bottoms are 33, 66, 100.
        const int top = size.height() * row / visibleRows.size();
        const int bottom = size.height() * (row + 1) / visibleRows.size();
        const QVector<int>& cells = visibleRows.at(row);
        for (int column = 0; column < cells.size(); ++column) {
            const int left = size.width() * column / cells.size();
            const int right = size.width() * (column + 1) / cells.size();
            // QRect's second point is inclusive, hence the -1. Row 0 above spans y 0..32.
            rects[cells.at(column)] = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        }
    }
    return rects;
}

int GridLayout::cellAt(const QSize& size, const QPoint& point) const
{
    const QVector<QRect> rects = cellRects(size);
    for (int index = 0; index < rects.size(); ++index) {
        if (rects.at(index).contains(point))
            return index;
    }
    // -1 for a point outside every visible cell, for example outside the size, or when all cells
    // are hidden.
    return -1;
}

} // namespace VideoShared
