/*
 * Writes a PCM WAV file in three steps: open() writes a header whose lengths say zero, append()
 * writes samples and counts the bytes that reached the file, and finish() seeks back to the start,
 * rewrites the header with that count and closes. Both header writes come from header(), so they
 * match in layout.
 */
#include "videolib/WavFile.h"

#include <QtEndian>

namespace OpenVideo
{

namespace
{

void appendU32(QByteArray* bytes, quint32 value)
{
    char little[4];
    qToLittleEndian(value, little);
    bytes->append(little, 4);
}

void appendU16(QByteArray* bytes, quint16 value)
{
    char little[2];
    qToLittleEndian(value, little);
    bytes->append(little, 2);
}

} // namespace

QByteArray WavFile::header(int sampleRate, int channels, quint32 dataBytes)
{
    constexpr quint32 kFormatChunkBytes = 16;
    constexpr quint16 kPcm = 1;
    QByteArray bytes;
    bytes.append("RIFF");
    // The RIFF size counts everything after its own 8 bytes: 1000 sample bytes give 44 - 8 + 1000
    // = 1036.
    appendU32(&bytes, kHeaderBytes - 8 + dataBytes);
    bytes.append("WAVEfmt ");
    appendU32(&bytes, kFormatChunkBytes);
    appendU16(&bytes, kPcm);
    appendU16(&bytes, quint16(channels));
    appendU32(&bytes, quint32(sampleRate));
    // Bytes per second, e.g. 8000 Hz mono at 2 bytes per sample gives 16000.
    appendU32(&bytes, quint32(sampleRate * channels * kBytesPerSample));
    appendU16(&bytes, quint16(channels * kBytesPerSample));
    appendU16(&bytes, quint16(8 * kBytesPerSample));
    bytes.append("data");
    appendU32(&bytes, dataBytes);
    return bytes;
}

bool WavFile::open(MediaIpc::UniqueFd file, int sampleRate, int channels, QString* error)
{
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_dataBytes = 0;
    if (!m_file.open(file.release(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) ||
        m_file.write(header(sampleRate, channels, 0)) != kHeaderBytes) {
        *error = QStringLiteral("cannot write the sound file: %1").arg(m_file.errorString());
        m_file.close();
        return false;
    }
    return true;
}

bool WavFile::append(const QByteArray& samples)
{
    const qint64 written = m_file.write(samples);
    // A partial write is still counted, so finish() records what is really in the file.
    if (written > 0)
        m_dataBytes += written;
    return written == samples.size();
}

bool WavFile::finish()
{
    if (!m_file.isOpen())
        return false;
    const bool whole = m_file.seek(0) &&
                       m_file.write(header(m_sampleRate, m_channels, quint32(m_dataBytes))) == kHeaderBytes;
    m_file.close();
    return whole;
}

} // namespace OpenVideo
