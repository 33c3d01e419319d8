#pragma once

#include "videolib/SoundSink.h"

#include <QPointer>

#include <memory>

class QAudioOutput;
class QIODevice;

namespace OpenVideo
{

// The default sound device through Qt Multimedia's QAudioOutput in push mode. Main thread.
class DeviceSoundSink : public SoundSink
{
public:
    DeviceSoundSink();
    ~DeviceSoundSink() override;
    DeviceSoundSink(const DeviceSoundSink&) = delete;
    DeviceSoundSink& operator=(const DeviceSoundSink&) = delete;

    bool open(int sampleRate, int channels) override;
    void close() override;
    qint64 bytesFree() const override;
    qint64 write(const char* data, qint64 size) override;
    void setVolume(double volume) override;

private:
    std::unique_ptr<QAudioOutput> m_output;
    // Owned by m_output.
    QPointer<QIODevice> m_device;
    double m_volume = 1.0;
};

} // namespace OpenVideo
