/*
 * Shares the latest picture between decoder threads and the widget's thread under a mutex; put()
 * queues at most one repaint until frameForPaint() clears the pending flag.
 */
#include "videolib/FrameSlot.h"

#include <QMutexLocker>
#include <QWidget>

namespace OpenVideo
{

FrameSlot::FrameSlot(QWidget* view)
    : m_view(view)
{
}

void FrameSlot::put(const QImage& frame)
{
    {
        QMutexLocker lock(&m_mutex);
        m_frame = frame;
    }
    // exchange() sets the flag and answers its old value, so only the first put since the last
    // paint posts an update.
    if (!m_showing || m_repaintPending.exchange(true))
        return;
    QWidget* view = m_view;
    QMetaObject::invokeMethod(
        view, [view] { view->update(); }, Qt::QueuedConnection);
}

QImage FrameSlot::frameForPaint()
{
    m_repaintPending = false;
    return frame();
}

QImage FrameSlot::frame() const
{
    QMutexLocker lock(&m_mutex);
    return m_frame;
}

void FrameSlot::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_frame = QImage();
    }
    if (m_showing)
        m_view->update();
}

} // namespace OpenVideo
