#pragma once

#include "videoshared/GridLayout.h"

#include <QColor>
#include <QJsonObject>

namespace VideoShared
{

// The cell grid as a page draws it itself: each cell's place in fractions of the widget, the
// selection, the colours and the border width.
class LayoutMessage
{
public:
    struct Colors {
        QColor background;
        QColor subBackground;
        QColor border;
        QColor selectedBorder;
    };

    static QJsonObject describe(const GridLayout& layout, const Colors& colors, int borderWidth,
                                int fullScreenCell = -1);
};

} // namespace VideoShared
