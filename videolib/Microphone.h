#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QIODevice;

namespace OpenVideo
{

class LibraryContext;

// The user's microphone as 16-bit mono PCM, or a test tone when LOCALSERVICE_TEST_MICROPHONE names a
// frequency in hertz (for example "440"); off by default. LOCALSERVICE_TEST_MICROPHONE_FAIL_MS makes
// the tone fail mid-way, as a lost device. The device is reached through Qt Multimedia
// where the library is built with it, else there is no microphone. Lives on the main thread.
class Microphone : public QObject
{
    Q_OBJECT

public:
    // Enough for speech and what G.711 carries; the media process resamples for other codecs.
    static constexpr int kSampleRate = 8000;
    static constexpr int kBytesPerSample = 2;
    static constexpr int kChunkMs = 20;
    static constexpr int kChunkSamples = kSampleRate * kChunkMs / 1000;
    // After a stall (a busy main thread) the tone skips what is older than this, as a device would
    // overrun, instead of sending it all at once.
    static constexpr int kMaxCatchUpMs = 200;
    // The tone's peak, about a third of full scale.
    static constexpr int kToneAmplitude = 10000;
    static constexpr const char* kTestVariable = "LOCALSERVICE_TEST_MICROPHONE";
    // With the tone: the tone is lost as a device would be, this many milliseconds after it started
    // (for example "500"); off by default.
    static constexpr const char* kTestFailVariable = "LOCALSERVICE_TEST_MICROPHONE_FAIL_MS";

    explicit Microphone(LibraryContext& context, QObject* parent = nullptr);
    ~Microphone() override;
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // False with a reason ("no microphone", ...). Starting an active microphone does nothing.
    bool start(QString* reason);
    void stop();
    bool isActive() const { return m_active; }
    // The test tone's frequency, 0 when the real device is used.
    int toneFrequency() const { return m_toneHz; }

    // Test seam: the tone's clock in milliseconds (a monotonic clock by default).
    void setClock(std::function<qint64()> clock);

signals:
    // S16LE mono, kSampleRate, chunks of kChunkMs.
    void pcm(const QByteArray& samples);
    // The device was lost while active; the microphone is stopped.
    void failed(const QString& reason);

private:
    bool startTone(const QString& setting, QString* reason);
    bool readToneFailure(QString* reason);
    bool startDevice(QString* reason);
    void stopDevice();
    void sendTone();
    void readDevice();
    void deviceStateChanged();
    void sendChunks();

    LibraryContext& m_context;
    std::function<qint64()> m_clock;
    bool m_active = false;
    // Tone
    int m_toneHz = 0;
    qint64 m_startMs = 0;
    qint64 m_samplesSent = 0;
    // When the tone is lost, in the clock's milliseconds; -1 for never.
    qint64 m_toneFailsAtMs = -1;
    QTimer m_toneTimer;
    // Device: a QAudioInput child of this object, when built with Qt Multimedia.
    QPointer<QObject> m_input;
    QPointer<QIODevice> m_device;
    QByteArray m_pending;
};

} // namespace OpenVideo
