/*
 * Hands framed media between threads under one mutex. push checks each frame with the gate against
 * the byte bound and appends it; takeAll hands over every frame and resets the count.
 */
#include "video/MediaQueue.h"

#include "video/MediaFrame.h"

#include <QMutexLocker>

#include <utility>

MediaQueue::Push MediaQueue::push(const QByteArray& frame)
{
    std::optional<MediaFrame::Frame> framed = MediaFrame::frame(frame);
    return framed ? push(std::move(*framed)) : Push::Dropped;
}

MediaQueue::Push MediaQueue::push(MediaFrame::Frame frame)
{
    const qint64 size = frame.bytes.size();
    QMutexLocker lock(&m_mutex);
    // For example, with 7 MiB queued, a 2 MiB frame goes over kMaxBytes.
    if (!m_gate.admit(frame, m_bytes + size > kMaxBytes))
        return Push::Dropped;
    const bool first = m_frames.isEmpty();
    m_bytes += size;
    m_frames.append(frame);
    return first ? Push::QueuedFirst : Push::Queued;
}

QList<MediaFrame::Frame> MediaQueue::takeAll()
{
    QMutexLocker lock(&m_mutex);
    // The gate's state is kept, so a video track that has dropped frames still waits for its key
    // frame after a drain.
    m_bytes = 0;
    return std::exchange(m_frames, {});
}

qint64 MediaQueue::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}
