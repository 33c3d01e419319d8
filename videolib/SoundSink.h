#pragma once

#include <QtGlobal>

namespace OpenVideo
{

// Where SoundOutput's PCM (signed 16-bit little-endian, interleaved) goes: the sound device, or a
// test's own sink.
class SoundSink
{
public:
    virtual ~SoundSink() = default;
    // Opens (or re-opens) for this format; false when there is no device to play it.
    virtual bool open(int sampleRate, int channels) = 0;
    virtual void close() = 0;
    // Bytes a write takes now without blocking.
    virtual qint64 bytesFree() const = 0;
    virtual qint64 write(const char* data, qint64 size) = 0;
    // 0..1.
    virtual void setVolume(double volume) = 0;
};

} // namespace OpenVideo
