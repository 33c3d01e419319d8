/*
 * Produces 16-bit little-endian mono PCM in fixed-size chunks through the pcm signal. The source
 * is the default audio input, or a generated sine tone when a test variable is set. The device
 * path buffers whatever the input yields and cuts it into chunks. The tone path runs on a precise
 * timer and works out how many samples are due from an injectable clock. Either path stops on loss
 * and emits failed(). m_active gates every chunk loop, so a pcm receiver that calls stop() ends
 * emission at once.
 */
#include "videolib/Microphone.h"

#include "videolib/LibraryContext.h"
#include "videolib/VideoLibLog.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QtEndian>

#ifdef VIDEOLIB_SOUND
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#endif

#include <cmath>
#include <memory>

namespace OpenVideo
{

namespace
{

constexpr int kChunkBytes = Microphone::kChunkSamples * Microphone::kBytesPerSample;
const QString kNoMicrophone = QStringLiteral("no microphone");
constexpr double kTwoPi = 6.283185307179586;

} // namespace

Microphone::Microphone(LibraryContext& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
    // The timer is shared into the lambda so the default clock outlives this constructor;
    // setClock() can replace it.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    m_clock = [elapsed] { return elapsed->elapsed(); };
    m_toneTimer.setInterval(kChunkMs);
    // The tick may still run late; sendTone() makes up the lag from the clock.
    m_toneTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_toneTimer, &QTimer::timeout, this, &Microphone::sendTone);
}

Microphone::~Microphone()
{
    stop();
}

void Microphone::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

bool Microphone::start(QString* reason)
{
    // A second start while active succeeds without restarting anything.
    if (m_active)
        return true;
    // Any non-empty test setting selects the tone, even an invalid one, which then fails rather
    // than falling back to the device.
    const QString setting = m_context.environmentValue(kTestVariable).trimmed();
    const bool started = setting.isEmpty() ? startDevice(reason) : startTone(setting, reason);
    m_active = started;
    return started;
}

void Microphone::stop()
{
    m_active = false;
    m_toneTimer.stop();
    m_toneHz = 0;
    stopDevice();
}

bool Microphone::startTone(const QString& setting, QString* reason)
{
    bool ok = false;
    const int hertz = setting.toInt(&ok);
    // Above half the rate the samples would alias to another frequency.
    if (!ok || hertz <= 0 || hertz >= kSampleRate / 2) {
        if (reason)
            *reason = QStringLiteral("%1 is not a frequency below %2 Hz")
                          .arg(QLatin1String(kTestVariable))
                          .arg(kSampleRate / 2);
        return false;
    }
    // The failure setting is read before any tone state changes, so a bad setting leaves the
    // microphone stopped.
    if (!readToneFailure(reason))
        return false;
    m_toneHz = hertz;
    m_startMs = m_clock();
    // The failure delay is relative to the start: a setting of 2000 with the start at 5000 ms
    // fails at 7000 ms.
    if (m_toneFailsAtMs >= 0)
        m_toneFailsAtMs += m_startMs;
    m_samplesSent = 0;
    m_toneTimer.start();
    return true;
}

bool Microphone::readToneFailure(QString* reason)
{
    m_toneFailsAtMs = -1;
    const QString setting = m_context.environmentValue(kTestFailVariable).trimmed();
    if (setting.isEmpty())
        return true;
    bool ok = false;
    const int afterMs = setting.toInt(&ok);
    if (!ok || afterMs < 0) {
        if (reason)
            *reason =
                QStringLiteral("%1 is not a number of milliseconds").arg(QLatin1String(kTestFailVariable));
        return false;
    }
    m_toneFailsAtMs = afterMs;
    return true;
}

void Microphone::sendTone()
{
    // Checked before generating, so nothing is sent at or after the failure time.
    if (m_toneFailsAtMs >= 0 && m_clock() >= m_toneFailsAtMs) {
        qCWarning(lcVideoLib) << "Microphone lost (test tone)";
        stop();
        emit failed(QStringLiteral("microphone lost"));
        return;
    }
    // Samples due since the start by the clock: for example, at a rate of 8000 per second, 250 ms
    // in gives 2000 due samples.
    const qint64 due = (m_clock() - m_startMs) * kSampleRate / 1000;
    const qint64 maxBehind = qint64(kMaxCatchUpMs) * kSampleRate / 1000;
    // After a long stall the count is pulled forward, so at most kMaxCatchUpMs of samples go out
    // in one burst and the rest are dropped.
    if (due - m_samplesSent > maxBehind)
        m_samplesSent = due - maxBehind;
    const double step = kTwoPi * m_toneHz / kSampleRate;
    // A receiver of pcm may stop the microphone.
    while (m_active && m_toneHz > 0 && due - m_samplesSent >= kChunkSamples) {
        QByteArray chunk(kChunkBytes, Qt::Uninitialized);
        auto* samples = reinterpret_cast<qint16*>(chunk.data());
        for (int i = 0; i < kChunkSamples; ++i) {
            // The phase from the sample's number alone keeps the tone continuous across chunks.
            const double phase = std::fmod(double(m_samplesSent + i) * step, kTwoPi);
            // Rounded to the nearest integer and stored little-endian whatever the host byte
            // order.
            samples[i] = qToLittleEndian(qint16(std::lround(kToneAmplitude * std::sin(phase))));
        }
        m_samplesSent += kChunkSamples;
        emit pcm(chunk);
    }
}

#ifdef VIDEOLIB_SOUND

bool Microphone::startDevice(QString* reason)
{
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    // Only this exact format is tried; a device that cannot take it counts as no microphone.
    if (device.isNull() || !device.isFormatSupported(format)) {
        if (reason)
            *reason = kNoMicrophone;
        return false;
    }
    auto* input = new QAudioInput(device, format, this);
    m_input = input;
    m_pending.clear();
    m_device = input->start();
    // stopDevice() releases the half-made input on this failure.
    if (!m_device || input->error() != QAudio::NoError) {
        stopDevice();
        if (reason)
            *reason = kNoMicrophone;
        return false;
    }
    connect(m_device, &QIODevice::readyRead, this, &Microphone::readDevice);
    connect(input, &QAudioInput::stateChanged, this, &Microphone::deviceStateChanged);
    return true;
}

void Microphone::stopDevice()
{
    // Disconnecting first keeps the stateChanged emitted by stop() from reaching
    // deviceStateChanged().
    if (auto* input = qobject_cast<QAudioInput*>(m_input)) {
        input->disconnect(this);
        input->stop();
        // deleteLater(), because this can run from inside the input's own stateChanged through
        // deviceStateChanged() and stop().
        input->deleteLater();
    }
    m_input = nullptr;
    m_device = nullptr;
    m_pending.clear();
}

void Microphone::deviceStateChanged()
{
    auto* input = qobject_cast<QAudioInput*>(m_input);
    // A state change that carries no error is ignored.
    if (!m_active || !input || input->error() == QAudio::NoError)
        return;
    qCWarning(lcVideoLib) << "Microphone lost, error" << input->error();
    stop();
    emit failed(QStringLiteral("microphone lost"));
}

#else

// Built without sound support, only the test tone can start.
bool Microphone::startDevice(QString* reason)
{
    if (reason)
        *reason = kNoMicrophone;
    return false;
}

void Microphone::stopDevice()
{
    m_pending.clear();
}

#endif

void Microphone::readDevice()
{
    if (!m_device)
        return;
    // Bytes short of a whole chunk stay in m_pending until the next read.
    m_pending.append(m_device->readAll());
    sendChunks();
}

void Microphone::sendChunks()
{
    int offset = 0;
    // For example, if a chunk were 640 bytes and 1500 were pending, two chunks would go out and
    // 220 bytes would remain.
    while (m_active && m_pending.size() - offset >= kChunkBytes) {
        const QByteArray chunk = m_pending.mid(offset, kChunkBytes);
        offset += kChunkBytes;
        emit pcm(chunk);
    }
    // The sent bytes are removed in one step after the loop rather than once per chunk.
    m_pending.remove(0, offset);
}

} // namespace OpenVideo
