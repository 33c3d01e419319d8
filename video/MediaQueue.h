#pragma once

#include "video/KeyFrameGate.h"
#include "video/MediaFrame.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

// The media frames of one video widget on their way from the library's threads to the main thread.
// Bounded by kMaxBytes under KeyFrameGate's drop rule.
class MediaQueue
{
public:
    static constexpr qint64 kMaxBytes = qint64(8) * 1024 * 1024;

    enum class Push {
        // The queue was empty: whoever drains it should be told.
        QueuedFirst,
        Queued,
        Dropped
    };

    // Any thread.
    Push push(MediaFrame::Frame frame);
    // Any thread. Takes a frame made by MediaFrame::encode; anything else is dropped.
    Push push(const QByteArray& frame);
    // Everything queued, in order; the queue is empty afterwards.
    QList<MediaFrame::Frame> takeAll();
    qint64 bytes() const;

private:
    // All under m_mutex.
    mutable QMutex m_mutex;
    QList<MediaFrame::Frame> m_frames;
    qint64 m_bytes = 0;
    KeyFrameGate m_gate;
};
