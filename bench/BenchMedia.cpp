/*
 * Makes coded test clips by writing raw I420 pictures from picture() into the standard input of a
 * gst-launch-1.0 pipeline built by launchLine(). path() builds the file name from every field of
 * the clip, so a change to any field gives another file. An existing file is reused; otherwise
 * make() encodes into a ".part" file, which is renamed once the encoder exits cleanly. On failure,
 * each step sets m_error and path() returns an empty string.
 */
#include "bench/BenchMedia.h"

#include "tests/videolib/ClockCode.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace
{

constexpr int kStartTimeoutMs = 10000;
constexpr int kWriteTimeoutMs = 30000;
constexpr int kFinishTimeoutMs = 60000;
// Passed to x264enc's bitrate property, which is in kbit/s.
constexpr int kBitrateKbps = 1000;
// How far the background moves from one picture to the next, so the encoder has motion to code.
constexpr int kDriftPerFrame = 4;
constexpr quint8 kChromaGrey = 128;

// A picture in I420: a drifting diagonal ramp with the picture's position drawn at its top left.
QByteArray picture(const QSize& size, int frame, quint32 positionMs)
{
    const int lumaBytes = size.width() * size.height();
    // An I420 picture is the luma plane plus two quarter-size chroma planes, so its size is width
    // times height times 1.5; for example, 640x360 gives 230400 + 115200 = 345600 bytes. Filling
    // everything with 128 leaves the chroma neutral grey, and the luma is overwritten below.
    QByteArray bytes(lumaBytes + lumaBytes / 2, char(kChromaGrey));
    auto* luma = reinterpret_cast<quint8*>(bytes.data());
    // The quint8 cast wraps, so the ramp repeats every 256 steps, and each frame shifts it by
    // kDriftPerFrame.
    for (int row = 0; row < size.height(); ++row) {
        for (int column = 0; column < size.width(); ++column)
            luma[row * size.width() + column] = quint8(column + row + frame * kDriftPerFrame);
    }
    ClockCode::write(positionMs, luma, size.width(), size.width(), size.height());
    return bytes;
}

} // namespace

BenchMedia::BenchMedia(const QString& folder)
    : m_folder(folder)
{
}

QString BenchMedia::path(const Clip& clip)
{
    const QString suffix = clip.container == Container::Mp4 ? QStringLiteral("mp4") : QStringLiteral("h264");
    // For example, "demo" at 1280x720, 30 fps, 10 s, a key frame every 2 s, as MP4, gives
    // demo-1280x720-30fps-10s-key2s.mp4.
    QString file = QDir(m_folder).filePath(QStringLiteral("%1-%2x%3-%4fps-%5s-key%6s.%7")
                                               .arg(clip.name)
                                               .arg(clip.size.width())
                                               .arg(clip.size.height())
                                               .arg(clip.fps)
                                               .arg(clip.seconds)
                                               .arg(clip.keyFrameSeconds)
                                               .arg(suffix));
    if (QFile::exists(file))
        return file;
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("cannot make the folder ") + m_folder;
        return QString();
    }
    // Made under another name first: a run cut short leaves no clip that looks whole.
    const QString part = file + QStringLiteral(".part");
    // Removes a partial file left by an earlier run before encoding again.
    QFile::remove(part);
    if (!make(clip, part))
        return QString();
    if (!QFile::rename(part, file)) {
        m_error = QStringLiteral("cannot rename ") + part;
        return QString();
    }
    return file;
}

QString BenchMedia::launchLine(const Clip& clip)
{
    // fdsrc fd=0 reads the standard input that make() writes to. Further down, key-int-max is fps
    // times keyFrameSeconds, for example 30 × 2 = 60 frames.
    const QString raw = QStringLiteral("fdsrc fd=0 ! rawvideoparse format=i420 width=%1 height=%2 "
                                       "framerate=%3/1 ! ")
                            .arg(clip.size.width())
                            .arg(clip.size.height())
                            .arg(clip.fps);
    // No scene cuts: the key frames fall exactly where the clip says.
    const QString encoder = QStringLiteral("x264enc speed-preset=ultrafast tune=zerolatency bitrate=%1 "
                                           "key-int-max=%2 option-string=scenecut=0 ! ")
                                .arg(kBitrateKbps)
                                .arg(clip.fps * clip.keyFrameSeconds);
    // MP4 needs h264parse and mp4mux; the elementary stream is written straight out as an H.264
    // byte stream.
    const QString tail =
        clip.container == Container::Mp4
            ? QStringLiteral("video/x-h264,profile=constrained-baseline ! h264parse ! mp4mux ! ")
            : QStringLiteral("video/x-h264,profile=constrained-baseline,"
                             "stream-format=byte-stream ! ");
    // There is no trailing space after "location=", so make() can append the file name to the last
    // word.
    return raw + encoder + tail + QStringLiteral("filesink location=");
}

bool BenchMedia::make(const Clip& clip, const QString& file)
{
    QProcess encoder;
    // The encoder's error output goes to this process's stderr, so gst-launch messages show up in
    // the bench output.
    encoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Each word its own argument, the file's name last: gst-launch-1.0 keeps spaces inside one.
    QStringList arguments = launchLine(clip).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    arguments.last().append(file);
    encoder.start(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + arguments);
    if (!encoder.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("gst-launch-1.0 did not start: ") + encoder.errorString();
        return false;
    }
    // Each picture's position is frame × 1000 / fps, computed in 64 bits; frame 45 at 30 fps is
    // stamped 1500 ms.
    const int frames = clip.fps * clip.seconds;
    for (int frame = 0; frame < frames; ++frame) {
        encoder.write(picture(clip.size, frame, quint32(qint64(frame) * 1000 / clip.fps)));
        // Each picture is fully written before the next is made, so only one picture is held at a
        // time and a stalled encoder is caught within kWriteTimeoutMs.
        while (encoder.bytesToWrite() > 0) {
            if (!encoder.waitForBytesWritten(kWriteTimeoutMs)) {
                m_error = QStringLiteral("gst-launch-1.0 stopped reading: ") + encoder.errorString();
                // Killing the process and waiting for it leaves no encoder running when the
                // QProcess is destroyed.
                encoder.kill();
                encoder.waitForFinished(kFinishTimeoutMs);
                return false;
            }
        }
    }
    // Closing standard input ends the stream at fdsrc, which lets the pipeline finish the file
    // (mp4mux writes its index at end of stream) and exit.
    encoder.closeWriteChannel();
    // Success requires a normal exit with code 0 within kFinishTimeoutMs; anything else leaves the
    // .part file unrenamed.
    if (!encoder.waitForFinished(kFinishTimeoutMs) || encoder.exitStatus() != QProcess::NormalExit ||
        encoder.exitCode() != 0) {
        m_error = QStringLiteral("gst-launch-1.0 failed to make ") + file;
        encoder.kill();
        encoder.waitForFinished(kFinishTimeoutMs);
        return false;
    }
    return true;
}
