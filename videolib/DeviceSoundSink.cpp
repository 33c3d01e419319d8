/*
 * Plays signed 16-bit little-endian PCM on the default output device. open builds a QAudioOutput
 * for the given rate and channel count and starts it in push mode. write and bytesFree go through
 * the QIODevice that start returns, and close stops and drops the output. The volume is kept in
 * m_volume, so it is applied again on every reopen.
 */
#include "videolib/DeviceSoundSink.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>

namespace OpenVideo
{

DeviceSoundSink::DeviceSoundSink() = default;

DeviceSoundSink::~DeviceSoundSink()
{
    close();
}

bool DeviceSoundSink::open(int sampleRate, int channels)
{
    // Any earlier output is torn down first, so open can be called again with a new format.
    close();
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull() || !device.isFormatSupported(format))
        return false;
    m_output = std::make_unique<QAudioOutput>(device, format);
    m_output->setVolume(m_volume);
    m_device = m_output->start();
    if (!m_device) {
        m_output.reset();
        return false;
    }
    return true;
}

void DeviceSoundSink::close()
{
    if (m_output)
        m_output->stop();
    m_output.reset();
}

qint64 DeviceSoundSink::bytesFree() const
{
    return m_output && m_device ? m_output->bytesFree() : 0;
}

qint64 DeviceSoundSink::write(const char* data, qint64 size)
{
    return m_device ? m_device->write(data, size) : 0;
}

void DeviceSoundSink::setVolume(double volume)
{
    m_volume = volume;
    if (m_output)
        m_output->setVolume(volume);
}

} // namespace OpenVideo
