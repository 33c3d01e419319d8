#pragma once

#include "videolib/SoundSink.h"

#include <QByteArray>

#include <memory>

// A sound device for tests: keeps what it is given. A stalled one takes nothing, as a device that
// has stopped draining; one without a device opens nothing.
class RecordingSoundSink : public OpenVideo::SoundSink
{
public:
    struct Heard {
        QByteArray bytes;
        int sampleRate = 0;
        int channels = 0;
        int opens = 0;
        double volume = 1.0;
        bool stalled = false;
        bool noDevice = false;
    };

    explicit RecordingSoundSink(std::shared_ptr<Heard> heard)
        : m_heard(std::move(heard))
    {
    }

    bool open(int sampleRate, int channels) override
    {
        if (m_heard->noDevice)
            return false;
        m_heard->sampleRate = sampleRate;
        m_heard->channels = channels;
        ++m_heard->opens;
        return true;
    }
    void close() override {}
    qint64 bytesFree() const override { return m_heard->stalled ? 0 : kFreeBytes; }
    qint64 write(const char* data, qint64 size) override
    {
        m_heard->bytes.append(data, int(size));
        return size;
    }
    void setVolume(double volume) override { m_heard->volume = volume; }

private:
    static constexpr qint64 kFreeBytes = 1 << 20;

    std::shared_ptr<Heard> m_heard;
};
