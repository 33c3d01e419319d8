// The service's side of window-mode sound: the output that plays the media process's PCM.
#include "tests/videolib/RecordingSoundSink.h"

#include "videolib/SoundOutput.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <memory>

using OpenVideo::SoundOutput;

namespace
{

constexpr int kRate = 8000;
// Two samples per stereo frame, so a frame holds 2 * kBytesPerSample bytes and queue sizes below
// are counted in whole frames.
constexpr int kFrameBytes = 2 * SoundOutput::kBytesPerSample; // stereo
// Stereo frames numbered from first on: which survived a drop is readable from the bytes.
QByteArray numberedFrames(int first, int count)
{
    // Both channel samples of a frame hold the frame's number cast to qint16, so
    // numberedFrames(100, 10) gives frames 100 to 109, each number written twice; the largest
    // count used here, 3 * kRate = 24000 frames, still fits in qint16.
    QByteArray bytes;
    for (int frame = first; frame < first + count; ++frame) {
        const qint16 sample = qint16(frame);
        for (int channel = 0; channel < 2; ++channel)
            bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    return bytes;
}

qint16 firstSample(const QByteArray& bytes)
{
    qint16 sample = 0;
    // memcpy reads the sample without casting the byte pointer to qint16, which avoids any
    // alignment requirement.
    std::memcpy(&sample, bytes.constData(), sizeof sample);
    return sample;
}

} // namespace

class TestVideoLibSound : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void stalledDeviceKeepsOnlyTheNewestHalfSecond();
    void drainingDeviceHearsEverySampleInOrder();
    void changedFormatReopensTheOutput();
    void formatOutOfBoundsIsNotPlayed_data();
    void formatOutOfBoundsIsNotPlayed();
    void withoutADeviceSamplesAreDropped();
    void onlyOneCellIsHeard();

private:
    // Shared with the sink, which is moved into the output, so the test can still flip stalled or
    // noDevice and read what the sink received.
    std::shared_ptr<RecordingSoundSink::Heard> m_heard;
    std::unique_ptr<SoundOutput> m_output;
};

// Runs before every test, so the counters, flags and heard bytes start empty each time.
void TestVideoLibSound::init()
{
    m_heard = std::make_shared<RecordingSoundSink::Heard>();
    m_output = std::make_unique<SoundOutput>();
    m_output->setSink(std::make_unique<RecordingSoundSink>(m_heard));
}

void TestVideoLibSound::stalledDeviceKeepsOnlyTheNewestHalfSecond()
{
    // Stalled before the first write, so the device takes nothing and the output must queue or
    // drop everything.
    m_heard->stalled = true;
    QVERIFY(m_output->configure(0, kRate, 2));
    // Two seconds of frames: 16000 frames of four bytes each, far more than the queue may hold.
    const int frames = 2 * kRate;
    // In pieces of an odd size, as packets come.
    const QByteArray all = numberedFrames(0, frames);
    // 1002 bytes is 250.5 frames, so pieces split frames and the last piece is shorter; dropping
    // must still land on frame boundaries.
    for (int offset = 0; offset < all.size(); offset += 1002)
        m_output->write(0, all.constData() + offset, std::min<qint64>(1002, all.size() - offset));
    // The queue limit in bytes for kMaxQueuedMs of audio at this rate and frame size.
    const qint64 bound = qint64(kRate) * kFrameBytes * SoundOutput::kMaxQueuedMs / 1000;
    QCOMPARE(m_output->maxQueuedBytes(), bound);
    QVERIFY(m_output->queuedBytes() <= bound);
    // The queue stays within two frames of full, so dropping trims to the newest data rather than
    // clearing it.
    QVERIFY(m_output->queuedBytes() > bound - kFrameBytes * 2);
    // Nothing was heard while stalled, so every byte not queued must be counted as dropped.
    QCOMPARE(m_output->droppedBytes(), all.size() - m_output->queuedBytes());
    // The device drains again: it hears the newest samples, starting on a whole frame.
    m_heard->stalled = false;
    // qWaitFor runs the event loop, which lets the output hand its queue to the now draining sink.
    QVERIFY(QTest::qWaitFor([&] { return m_output->queuedBytes() == 0; }));
    QCOMPARE(m_heard->bytes.size() % kFrameBytes, 0);
    QCOMPARE(m_heard->bytes, all.right(m_heard->bytes.size()));
    // If 4000 frames were heard, the first heard sample is 16000 - 4000 = 12000: the oldest frames
    // were the ones dropped.
    QCOMPARE(firstSample(m_heard->bytes), qint16(frames - m_heard->bytes.size() / kFrameBytes));
}

void TestVideoLibSound::drainingDeviceHearsEverySampleInOrder()
{
    QVERIFY(m_output->configure(3, kRate, 2));
    const QByteArray all = numberedFrames(0, 3 * kRate);
    for (int offset = 0; offset < all.size(); offset += 640)
        m_output->write(3, all.constData() + offset, 640);
    // Compared without waiting: a draining sink receives each write before write returns.
    QCOMPARE(m_heard->bytes, all);
    QCOMPARE(m_output->droppedBytes(), 0);
    QCOMPARE(m_heard->sampleRate, kRate);
    QCOMPARE(m_heard->channels, 2);
}

void TestVideoLibSound::changedFormatReopensTheOutput()
{
    // The volume is set before any output exists and must carry over to each opening.
    m_output->setVolume(0, 0.25);
    QVERIFY(m_output->configure(0, kRate, 2));
    // Configuring the same format again does not reopen the sink, so opens stays at 1.
    QVERIFY(m_output->configure(0, kRate, 2));
    QCOMPARE(m_heard->opens, 1);
    QCOMPARE(m_heard->volume, 0.25);
    QVERIFY(m_output->configure(0, 48000, 1));
    QCOMPARE(m_heard->opens, 2);
    QCOMPARE(m_heard->sampleRate, 48000);
    QCOMPARE(m_heard->channels, 1);
    QCOMPARE(m_heard->volume, 0.25);
    // One channel at 48000 Hz: half a second is 48000 * kBytesPerSample / 2 bytes.
    QCOMPARE(m_output->maxQueuedBytes(), qint64(48000) * SoundOutput::kBytesPerSample / 2);
}

void TestVideoLibSound::formatOutOfBoundsIsNotPlayed_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    // Each row lies one step outside the allowed range on one side: zero or one above the maximum.
    QTest::newRow("no rate") << 0 << 1;
    QTest::newRow("rate over the bound") << SoundOutput::kMaxSampleRate + 1 << 1;
    QTest::newRow("no channels") << kRate << 0;
    QTest::newRow("channels over the bound") << kRate << SoundOutput::kMaxChannels + 1;
}

void TestVideoLibSound::formatOutOfBoundsIsNotPlayed()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QVERIFY(m_output->configure(0, kRate, 2));
    // A refused format also stops the earlier valid one: later writes are not played and no cell
    // is current.
    QVERIFY(!m_output->configure(0, sampleRate, channels));
    const QByteArray samples = numberedFrames(0, 100);
    m_output->write(0, samples.constData(), samples.size());
    QVERIFY(m_heard->bytes.isEmpty());
    QCOMPARE(m_output->currentCell(), -1);
    // At the bounds themselves it plays.
    QVERIFY(m_output->configure(0, SoundOutput::kMaxSampleRate, SoundOutput::kMaxChannels));
}

void TestVideoLibSound::withoutADeviceSamplesAreDropped()
{
    // ignoreMessage makes the test fail unless the warning appears.
    m_heard->noDevice = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no sound device")));
    QVERIFY(m_output->configure(0, kRate, 2));
    const QByteArray samples = numberedFrames(0, kRate);
    m_output->write(0, samples.constData(), samples.size());
    m_output->write(0, samples.constData(), samples.size());
    // Once in the log, not for every reopening.
    QVERIFY(m_output->configure(0, 16000, 2));
    QCOMPARE(m_output->queuedBytes(), 0);
    // With no device nothing is queued, so both writes count as dropped: 2 * 8000 frames * 4
    // bytes.
    QCOMPARE(m_output->droppedBytes(), 2 * samples.size());
}

void TestVideoLibSound::onlyOneCellIsHeard()
{
    const QByteArray first = numberedFrames(0, 10);
    const QByteArray second = numberedFrames(100, 10);
    QVERIFY(m_output->configure(0, kRate, 2));
    QVERIFY(m_output->configure(1, kRate, 2));
    // The sound turned on last is heard.
    m_output->write(0, first.constData(), first.size());
    // Cell 1 was configured last, so only its bytes reach the sink and cell 0's write is
    // discarded.
    m_output->write(1, second.constData(), second.size());
    QCOMPARE(m_heard->bytes, second);
    // Once it ends, the other one that still sounds takes over.
    m_output->release(1);
    m_output->write(0, first.constData(), first.size());
    QCOMPARE(m_heard->bytes, second + first);
    QCOMPARE(m_output->currentCell(), 0);
    // With every cell released, writes reach nothing and the heard bytes stay as they were.
    m_output->release(0);
    m_output->write(0, first.constData(), first.size());
    QCOMPARE(m_heard->bytes, second + first);
}

QTEST_MAIN(TestVideoLibSound)
#include "tst_videolib_sound.moc"
