#pragma once

#include <QWidget>

namespace OpenVideo
{

// A native child window that the media process draws a cell's picture into. Qt paints nothing of it,
// so nothing the service paints covers the video.
class VideoSurface : public QWidget
{
    Q_OBJECT

public:
    explicit VideoSurface(QWidget* parent);

    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A native window takes the mouse: clicks go on to the grid, which selects cells and reports them.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void forward(QMouseEvent* event);
};

} // namespace OpenVideo
