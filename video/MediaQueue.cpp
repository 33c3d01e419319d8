#include "video/MediaQueue.h"

#include "video/MediaFrame.h"

#include <QMutexLocker>

#include <utility>

MediaQueue::Push MediaQueue::push(QByteArray frame)
{
    const std::optional<MediaFrame::Header> header = MediaFrame::decode(frame);
    if (!header)
        return Push::Dropped;
    QMutexLocker lock(&m_mutex);
    if (!m_gate.admit(frame, *header, m_bytes + frame.size() > kMaxBytes))
        return Push::Dropped;
    const bool first = m_frames.isEmpty();
    m_bytes += frame.size();
    m_frames.append(frame);
    return first ? Push::QueuedFirst : Push::Queued;
}

QList<QByteArray> MediaQueue::takeAll()
{
    QMutexLocker lock(&m_mutex);
    m_bytes = 0;
    return std::exchange(m_frames, {});
}

qint64 MediaQueue::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}
