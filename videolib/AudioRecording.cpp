/*
 * Records microphone PCM into a WAV file until it is stopped, reaches a byte bound derived from
 * maxMs, or the microphone or a file write fails. The microphone's pcm signal feeds onPcm, which
 * appends only what fits. end finishes the file, fixes state and reason, and delivers an
 * audio-info event for the event widget. stop, end and onPcm all return early once the state has
 * left "recording", so the file is finished at most once.
 */
#include "videolib/AudioRecording.h"

#include "video/VideoControl.h"
#include "videolib/LibraryContext.h"
#include "videolib/VideoLibLog.h"

#include <QWidget>

#include <algorithm>

namespace OpenVideo
{

namespace
{

constexpr qint64 kBytesPerSecond = qint64(Microphone::kSampleRate) * Microphone::kBytesPerSample;

} // namespace

AudioRecording::AudioRecording(LibraryContext& context, int id, const QString& path, qint64 maxMs,
                               QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_id(id)
    , m_path(path)
    , m_maxBytes(std::min(std::max<qint64>(0, maxMs), kMaxAudioRecordMs) * kBytesPerSecond / 1000 /
                 Microphone::kBytesPerSample * Microphone::kBytesPerSample)
    , m_microphone(context)
{
    connect(&m_microphone, &Microphone::pcm, this, &AudioRecording::onPcm);
    connect(&m_microphone, &Microphone::failed, this,
            [this](const QString& reason) { end(QStringLiteral("failed"), reason); });
}

AudioRecording::~AudioRecording()
{
    // Finishes a recording still under way. Unlike end, this delivers no event.
    stop();
}

bool AudioRecording::start(MediaIpc::UniqueFd file, QString* error)
{
    // If the microphone cannot start, the already opened file is finished before returning false.
    if (!m_file.open(std::move(file), Microphone::kSampleRate, 1, error))
        return false;
    if (!m_microphone.start(error)) {
        m_file.finish();
        return false;
    }
    qCInfo(lcVideoLib).noquote() << "recording the microphone into" << m_path;
    return true;
}

void AudioRecording::stop()
{
    if (m_state != QLatin1String("recording"))
        return;
    m_microphone.stop();
    // stop records no reason and delivers no event.
    m_state = m_file.finish() ? QStringLiteral("finished") : QStringLiteral("failed");
}

qint64 AudioRecording::durationMs() const
{
    // The duration follows the bytes written, not the wall clock.
    return m_file.dataBytes() * 1000 / kBytesPerSecond;
}

QJsonObject AudioRecording::status() const
{
    QJsonObject status{{QStringLiteral("recordId"), m_id},
                       {QStringLiteral("filepath"), m_path},
                       {QStringLiteral("state"), m_state},
                       {QStringLiteral("duration"), double(durationMs())}};
    if (!m_reason.isEmpty())
        status.insert(QStringLiteral("reason"), m_reason);
    return status;
}

void AudioRecording::onPcm(const QByteArray& samples)
{
    if (m_state != QLatin1String("recording"))
        return;
    // Example: with 100 bytes of room and 300 arriving, 100 are written and the recording ends
    // with reason "limit". Exactly 100 arriving also ends it.
    const qint64 room = m_maxBytes - m_file.dataBytes();
    if (!m_file.append(samples.left(int(qMin<qint64>(room, samples.size())))))
        return end(QStringLiteral("failed"), QStringLiteral("cannot write the sound file"));
    if (samples.size() >= room)
        end(QStringLiteral("finished"), QStringLiteral("limit"));
}

void AudioRecording::end(const QString& state, const QString& reason)
{
    if (m_state != QLatin1String("recording"))
        return;
    m_microphone.stop();
    const bool whole = m_file.finish();
    // A failed finish overrides the requested state.
    m_state = whole ? state : QStringLiteral("failed");
    m_reason = reason;
    qCInfo(lcVideoLib).noquote() << "recording" << m_path << "ended:" << reason;
    QJsonObject event = status();
    event.insert(QStringLiteral("event"), QStringLiteral("audioRecord"));
    // The uuid is added only while the widget still exists and has a name.
    if (m_eventWidget && !m_eventWidget->objectName().isEmpty())
        event.insert(QStringLiteral("uuid"), m_eventWidget->objectName());
    m_context.events().deliver(VC_EVENT_AUDIO_INFO, m_eventWidget, event);
}

} // namespace OpenVideo
