#pragma once

#include "mediaipc/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace OpenVideo
{

// A PCM WAV file (signed 16-bit little-endian) written as the samples come: the header's lengths are
// filled in by finish(), so a file cut short still holds every sample written.
class WavFile
{
public:
    static constexpr int kHeaderBytes = 44;
    static constexpr int kBytesPerSample = 2;

    // Writes the header into the open file; false with *error when the file takes nothing.
    bool open(MediaIpc::UniqueFd file, int sampleRate, int channels, QString* error);
    bool append(const QByteArray& samples);
    // The lengths into the header, and the file closed.
    bool finish();
    qint64 dataBytes() const { return m_dataBytes; }
    bool isOpen() const { return m_file.isOpen(); }

    // The 44-byte header of a file with dataBytes of samples.
    static QByteArray header(int sampleRate, int channels, quint32 dataBytes);

private:
    QFile m_file;
    int m_sampleRate = 0;
    int m_channels = 0;
    qint64 m_dataBytes = 0;
};

} // namespace OpenVideo
