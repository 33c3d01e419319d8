#pragma once

#include <QByteArray>
#include <QVector>

namespace OpenVideo
{

// Cuts a fragmented MP4 byte stream, in pieces of any size, into its initialisation segment
// (ftyp+moov) and its fragments (moof+mdat), each whole, and tells which fragments start with a
// key frame.
class Fmp4Splitter
{
public:
    struct Segment {
        bool init;
        bool keyFrame;
        QByteArray data;
    };

    // Bound on a single box: a bigger one means the stream is not what it should be.
    static constexpr qint64 kMaxBoxBytes = qint64(64) * 1024 * 1024;

    // Answers the segments completed by these bytes; false once the stream cannot be read.
    bool push(const QByteArray& bytes, QVector<Segment>* segments);
    // Whether the fragment's first sample is a sync sample; a fragment that does not say counts as one.
    static bool startsWithKeyFrame(const QByteArray& moof);

private:
    QByteArray m_pending;
    QByteArray m_init;
    QByteArray m_moof;
    bool m_broken = false;
};

} // namespace OpenVideo
