#pragma once

#include <QColor>

namespace OpenVideo
{

// The colours every video widget paints its cells in.
struct CellColors {
    QColor background{0x10, 0x10, 0x10};
    QColor subBackground{0x20, 0x20, 0x20};
    QColor border{0x50, 0x50, 0x50};
    QColor selectedBorder{0xff, 0xcc, 0x00};
};

} // namespace OpenVideo
