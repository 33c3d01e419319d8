#pragma once

#include "videolib/SoundSink.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

namespace OpenVideo
{

// Plays the sound of a widget's window-mode cells, which their sandboxed media process decodes and
// sends as PCM (signed 16-bit little-endian, interleaved). One cell is heard at a time: the one whose
// sound began last (a CONFIG), or, once that one ends, the next that sends samples. What the sink
// cannot take yet waits in a queue of at most kMaxQueuedMs; past it the oldest samples are dropped,
// so sound never falls behind the picture. Without a device one log line says so and the samples are
// dropped. Main thread.
class SoundOutput : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxQueuedMs = 500;
    static constexpr int kFeedIntervalMs = 20;
    // A CONFIG beyond these is refused.
    static constexpr int kMaxSampleRate = 384000;
    static constexpr int kMaxChannels = 8;
    static constexpr int kBytesPerSample = 2;

    // Plays on the default sound device when the library was built with Qt Multimedia.
    explicit SoundOutput(QObject* parent = nullptr);
    ~SoundOutput() override;
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Test seam: plays into sink instead of the device.
    void setSink(std::unique_ptr<SoundSink> sink);

    // A cell's sound (re)starts in this format; a change re-opens the output. False for a format
    // out of bounds: the cell is not heard until a valid one.
    bool configure(int cell, int sampleRate, int channels);
    void write(int cell, const char* data, qint64 size);
    // The cell's sound ended (turned off, stopped): what it queued is dropped.
    void release(int cell);
    void setVolume(int cell, double volume);

    // The cell heard now, -1 for none.
    int currentCell() const { return m_cell; }
    qint64 queuedBytes() const { return m_queue.size(); }
    // The bound of the queue for the format heard now.
    qint64 maxQueuedBytes() const;
    // Samples dropped at the bound or for want of a device, since the start.
    qint64 droppedBytes() const { return m_droppedBytes; }

private:
    struct Format {
        int sampleRate = 0;
        int channels = 0;
        bool operator==(const Format& other) const
        {
            return sampleRate == other.sampleRate && channels == other.channels;
        }
    };

    void adopt(int cell);
    void openSink();
    void closeSink();
    void feed();
    void trimQueue();
    void drop(qint64 bytes);

    std::unique_ptr<SoundSink> m_sink;
    bool m_sinkOpen = false;
    bool m_noDeviceLogged = false;
    QHash<int, Format> m_formats;
    QHash<int, double> m_volumes;
    int m_cell = -1;
    Format m_format;
    QByteArray m_queue;
    qint64 m_droppedBytes = 0;
    QTimer m_feedTimer;
};

} // namespace OpenVideo
