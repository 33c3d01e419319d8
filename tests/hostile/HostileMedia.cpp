/*
 * Makes damaged media files for tests in one folder. prepare encodes a whole MP4, a whole Matroska
 * clip and a huge H.264 clip through GStreamer pipelines, then writes a truncated copy of the MP4
 * and a corrupted copy of the Matroska file. Encoded files are only made when missing, so later
 * runs reuse them, while the damaged copies are rewritten each time. The path accessors only build
 * names; their files exist once prepare has returned true.
 */
#include "tests/hostile/HostileMedia.h"

#include "tests/videolib/MediaFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace
{

// A fixed seed gives the same damage to the same source on every run.
constexpr quint32 kSeed = 28;
// Two seconds of the ball at 320x240: enough for a demuxer to get going before the damage.
const QString kClip = QStringLiteral(
    "videotestsrc pattern=ball num-buffers=50 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
    "x264enc key-int-max=25 speed-preset=ultrafast ! h264parse ! %1 ! filesink location=\"%2\"");

} // namespace

HostileMedia::HostileMedia(const QString& folder)
    : m_folder(folder)
{
}

QString HostileMedia::truncatedMp4() const
{
    return m_folder + QStringLiteral("/truncated.mp4");
}

QString HostileMedia::corruptMatroska() const
{
    return m_folder + QStringLiteral("/corrupt.mkv");
}

QString HostileMedia::hugeH264() const
{
    return m_folder + QStringLiteral("/huge-%1.mkv").arg(kHugeSide);
}

bool HostileMedia::prepare(QString* error)
{
    if (!QDir().mkpath(m_folder)) {
        *error = QStringLiteral("cannot make %1").arg(m_folder);
        return false;
    }
    const QString mp4 = m_folder + QStringLiteral("/whole.mp4");
    const QString mkv = m_folder + QStringLiteral("/whole.mkv");
    // The huge pictures are one key frame each: the decoder must take the whole size at once.
    const QString huge = QStringLiteral("videotestsrc pattern=ball num-buffers=%1 ! video/x-raw,format=I420,"
                                        "width=%2,height=%2,framerate=25/1 ! x264enc key-int-max=1 "
                                        "speed-preset=ultrafast ! h264parse ! matroskamux ! "
                                        "filesink location=\"%3\"")
                             .arg(kHugePictures)
                             .arg(kHugeSide);
    // Stops at the first failure, and the order matters: truncate and corrupt read whole.mp4 and
    // whole.mkv, made just before.
    return makeOnce(mp4, kClip.arg(QStringLiteral("mp4mux faststart=true")), error) &&
           makeOnce(mkv, kClip.arg(QStringLiteral("matroskamux")), error) &&
           makeOnce(hugeH264(), huge, error) && truncate(mp4, truncatedMp4(), error) &&
           corrupt(mkv, corruptMatroska(), error);
}

bool HostileMedia::makeOnce(const QString& path, const QString& pipeline, QString* error) const
{
    if (QFile::exists(path))
        return true;
    // Encodes to a side file and renames it afterwards, so an interrupted encode never leaves a
    // file that the exists check would take as finished.
    const QString part = path + QStringLiteral(".part");
    QFile::remove(part);
    // Fills the one placeholder still open, the output location.
    if (!MediaFile::make(pipeline.arg(part), error))
        return false;
    return QFile::rename(part, path);
}

bool HostileMedia::truncate(const QString& from, const QString& to, QString* error)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot copy %1 to %2").arg(from, to);
        return false;
    }
    // Keeps the first part of the file. For example, at 60 percent a 100000-byte file keeps 60000
    // bytes.
    target.write(source.read(source.size() * kTruncatedPercent / 100));
    return true;
}

bool HostileMedia::corrupt(const QString& from, const QString& to, QString* error)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot copy %1 to %2").arg(from, to);
        return false;
    }
    QByteArray bytes = source.readAll();
    // After the head, a run of kCorruptRunBytes random bytes starts every kCorruptEveryBytes. A
    // run is only written when it ends before the last byte. For example, with a head of 4096,
    // runs of 16 and a step of 1024, runs start at 4096, 5120 and so on.
    QRandomGenerator random(kSeed);
    // The head stays whole, so the file is still taken for Matroska and reaches its demuxer.
    for (int at = kIntactHeadBytes; at + kCorruptRunBytes < bytes.size(); at += kCorruptEveryBytes) {
        for (int byte = 0; byte < kCorruptRunBytes; ++byte)
            bytes[at + byte] = char(random.bounded(256));
    }
    target.write(bytes);
    return true;
}
