#pragma once

#include "videoshared/GridLayout.h"

#include <QColor>
#include <QJsonObject>
#include <QRectF>
#include <QVector>

namespace VideoShared
{

// The cell grid as a page draws it itself: each cell's place in fractions of the widget, how its
// picture fills it, the selection, the colours and the border width.
class LayoutMessage
{
public:
    struct Colors {
        QColor background;
        QColor subBackground;
        QColor border;
        QColor selectedBorder;
    };

    // How a cell shows its picture: stretched over the cell or its aspect kept, and the part of the
    // picture shown (fractions; empty for all of it).
    struct CellPicture {
        bool fill = false;
        QRectF zoom;
    };

    static QJsonObject describe(const GridLayout& layout, const Colors& colors, int borderWidth,
                                int fullScreenCell = -1, const QVector<CellPicture>& pictures = {});
};

} // namespace VideoShared
