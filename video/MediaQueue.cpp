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
    if (!admit(frame, header->kind, header->cell, header->keyFrame()))
        return Push::Dropped;
    const bool first = m_frames.isEmpty();
    m_bytes += frame.size();
    m_frames.append(frame);
    return first ? Push::QueuedFirst : Push::Queued;
}

bool MediaQueue::admit(QByteArray& frame, int kind, int cell, bool keyFrame)
{
    const bool fits = m_bytes + frame.size() <= kMaxBytes;
    switch (kind) {
    case VC_MEDIA_VIDEO:
        if (m_videoWaitsForKey.contains(cell) && !keyFrame)
            return false;
        if (!fits) {
            m_videoWaitsForKey.insert(cell);
            return false;
        }
        if (m_videoWaitsForKey.remove(cell))
            MediaFrame::setDiscontinuity(frame);
        return true;
    case VC_MEDIA_AUDIO:
        if (!fits) {
            m_audioGap.insert(cell);
            return false;
        }
        if (m_audioGap.remove(cell))
            MediaFrame::setDiscontinuity(frame);
        return true;
    case VC_MEDIA_END:
        // The cell's tracks are over; a new one starts with its config and a key frame.
        m_videoWaitsForKey.remove(cell);
        m_audioGap.remove(cell);
        return true;
    default:
        return true;
    }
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
