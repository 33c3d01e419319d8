/*
 * Plays the sound of one cell at a time through a SoundSink, queuing the PCM that cells write and
 * feeding it to the sink as the sink has room. configure records each cell's format and switches
 * to that cell, while write takes over only when no cell is current. Bytes that cannot be played
 * are counted in m_droppedBytes.
 */
#include "videolib/SoundOutput.h"

#include "videolib/VideoLibLog.h"

#ifdef VIDEOLIB_SOUND
#include "videolib/DeviceSoundSink.h"
#endif

#include <algorithm>

namespace OpenVideo
{

SoundOutput::SoundOutput(QObject* parent)
    : QObject(parent)
{
#ifdef VIDEOLIB_SOUND
    m_sink = std::make_unique<DeviceSoundSink>();
#endif
    // The timer runs only while queued bytes wait for room in the sink.
    m_feedTimer.setInterval(kFeedIntervalMs);
    connect(&m_feedTimer, &QTimer::timeout, this, &SoundOutput::feed);
}

SoundOutput::~SoundOutput()
{
    closeSink();
}

void SoundOutput::setSink(std::unique_ptr<SoundSink> sink)
{
    closeSink();
    m_sink = std::move(sink);
    // A new sink may warn once again; it is opened at once when a cell is current.
    m_noDeviceLogged = false;
    if (m_cell >= 0)
        openSink();
}

bool SoundOutput::configure(int cell, int sampleRate, int channels)
{
    // A bad format also releases the cell, so a playing cell that sends one goes silent.
    if (sampleRate <= 0 || sampleRate > kMaxSampleRate || channels <= 0 || channels > kMaxChannels) {
        qCWarning(lcVideoLib) << "cell" << cell << "sent sound of" << sampleRate << "Hz and" << channels
                              << "channels: not played";
        release(cell);
        return false;
    }
    const Format format{sampleRate, channels};
    m_formats.insert(cell, format);
    // The sound turned on last is the one heard.
    if (cell != m_cell || !(format == m_format) || !m_sinkOpen)
        adopt(cell);
    return true;
}

void SoundOutput::write(int cell, const char* data, qint64 size)
{
    if (cell != m_cell) {
        // While one cell is current, other cells' sound is ignored; with none current, a
        // configured cell takes over.
        if (m_cell >= 0 || !m_formats.contains(cell))
            return;
        adopt(cell);
    }
    // Without an open device the bytes are only counted as dropped.
    if (!m_sinkOpen)
        return drop(size);
    m_queue.append(data, int(size));
    feed();
    trimQueue();
}

void SoundOutput::release(int cell)
{
    m_formats.remove(cell);
    if (cell != m_cell)
        return;
    m_cell = -1;
    closeSink();
}

void SoundOutput::setVolume(int cell, double volume)
{
    volume = std::clamp(volume, 0.0, 1.0);
    m_volumes.insert(cell, volume);
    if (cell == m_cell && m_sink)
        m_sink->setVolume(volume);
}

qint64 SoundOutput::maxQueuedBytes() const
{
    // Bytes per second of the current format times kMaxQueuedMs divided by 1000.
    return qint64(m_format.sampleRate) * m_format.channels * kBytesPerSample * kMaxQueuedMs / 1000;
}

void SoundOutput::adopt(int cell)
{
    closeSink();
    m_cell = cell;
    m_format = m_formats.value(cell);
    openSink();
}

void SoundOutput::openSink()
{
    m_sinkOpen = m_sink && m_sink->open(m_format.sampleRate, m_format.channels);
    if (m_sinkOpen) {
        m_sink->setVolume(m_volumes.value(m_cell, 1.0));
        return;
    }
    if (!m_noDeviceLogged)
        qCWarning(lcVideoLib) << "no sound device for" << m_format.sampleRate << "Hz," << m_format.channels
                              << "channels: the cells' sound is dropped";
    m_noDeviceLogged = true;
}

void SoundOutput::closeSink()
{
    m_feedTimer.stop();
    // Bytes still queued when the sink closes are counted as dropped.
    drop(m_queue.size());
    m_queue.clear();
    if (m_sink && m_sinkOpen)
        m_sink->close();
    m_sinkOpen = false;
}

void SoundOutput::feed()
{
    // Whole frames, so that the queue always starts with one.
    const qint64 frameBytes = qint64(m_format.channels) * kBytesPerSample;
    // Free space is rounded down to whole frames; a closed sink takes nothing.
    const qint64 free = m_sinkOpen ? m_sink->bytesFree() / frameBytes * frameBytes : 0;
    const qint64 size = std::min<qint64>(m_queue.size(), free);
    const qint64 written = size > 0 ? m_sink->write(m_queue.constData(), size) : 0;
    if (written > 0)
        m_queue.remove(0, int(written));
    if (m_queue.isEmpty())
        m_feedTimer.stop();
    else if (!m_feedTimer.isActive())
        m_feedTimer.start();
}

void SoundOutput::trimQueue()
{
    const qint64 frameBytes = qint64(m_format.channels) * kBytesPerSample;
    const qint64 excess = m_queue.size() - maxQueuedBytes();
    if (excess <= 0)
        return;
    // The excess is rounded up to whole frames and the oldest bytes go first. For example, with
    // 4-byte frames an excess of 5 drops 8 bytes.
    const qint64 bytes =
        std::min<qint64>(m_queue.size(), (excess + frameBytes - 1) / frameBytes * frameBytes);
    m_queue.remove(0, int(bytes));
    drop(bytes);
}

void SoundOutput::drop(qint64 bytes)
{
    m_droppedBytes += bytes;
}

} // namespace OpenVideo
