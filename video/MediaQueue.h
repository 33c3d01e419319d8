#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSet>

// The media frames of one video widget on their way from the library's threads to the main thread.
// Bounded: over kMaxBytes a video frame is dropped and that cell's video waits for its next key
// frame, which then carries the discontinuity flag; audio over the bound is dropped and the cell's
// next audio frame carries the flag. Config, end and layout frames are never dropped.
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

    // Any thread. Takes a frame made by MediaFrame::encode; anything else is dropped.
    Push push(QByteArray frame);
    // Everything queued, in order; the queue is empty afterwards.
    QList<QByteArray> takeAll();
    qint64 bytes() const;

private:
    bool admit(QByteArray& frame, int kind, int cell, bool keyFrame);

    mutable QMutex m_mutex;
    QList<QByteArray> m_frames;
    qint64 m_bytes = 0;
    // Cells whose video waits for a key frame, and cells whose next audio frame follows a gap.
    QSet<int> m_videoWaitsForKey;
    QSet<int> m_audioGap;
};
