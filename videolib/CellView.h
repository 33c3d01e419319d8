#pragma once

#include "videolib/FrameSlot.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace OpenVideo
{

// One cell: paints the cell's last decoded picture, its aspect kept or stretched to fill, or a
// part of it when zoomed. Mouse input goes through to the grid beneath.
class CellView : public QWidget
{
    Q_OBJECT

public:
    explicit CellView(QWidget* parent);

    FrameSlot& frames() { return m_frames; }
    void setBackground(const QColor& colour);
    void setFill(bool fill);
    bool fills() const { return m_fill; }
    // A part of the picture in fractions of its size; an empty rectangle shows it whole.
    void setZoom(const QRectF& part);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect target(const QSize& picture) const;

    FrameSlot m_frames;
    QColor m_background;
    bool m_fill = false;
    QRectF m_zoom;
};

} // namespace OpenVideo
