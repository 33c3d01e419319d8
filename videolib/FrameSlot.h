#pragma once

#include <QImage>
#include <QMutex>

#include <atomic>

class QWidget;

namespace OpenVideo
{

// The last decoded picture of a cell. Decoder threads put pictures in; the cell's widget is asked
// to repaint at most once per picture it has not painted yet.
class FrameSlot
{
public:
    explicit FrameSlot(QWidget* view);

    // Off: pictures are still kept (for snapshots), but nothing repaints.
    void setShowing(bool showing) { m_showing = showing; }
    void put(const QImage& frame);
    // For painting: the latest picture, which also allows the next repaint request.
    QImage frameForPaint();
    QImage frame() const;
    void clear();

private:
    QWidget* m_view;
    mutable QMutex m_mutex;
    QImage m_frame;
    std::atomic<bool> m_showing{true};
    std::atomic<bool> m_repaintPending{false};
};

} // namespace OpenVideo
