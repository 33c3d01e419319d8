/*
 * Checks MediaQueue, a byte-bounded queue of encoded frames. push reports whether a frame was
 * queued, queued into an empty queue (the cue to notify the consumer) or dropped. Once a cell
 * loses video, its delta frames are refused until a key frame arrives, and that key frame carries
 * a discontinuity flag. Lost audio flags the next audio frame instead. Control kinds are accepted
 * past the bound, and END clears a pending wait. The helpers build frames of an exact byte size
 * through MediaFrame::encode, and they check that each header takeAll returns agrees with decoding
 * that frame's bytes.
 */
#include "video/MediaFrame.h"
#include "video/MediaQueue.h"

#include <QHash>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(VC_MediaKind)

class tst_MediaQueue : public QObject
{
    Q_OBJECT

private slots:
    void tellsOnlyWhenItTurnsNonEmpty();
    void refusesWhatIsNoFrame();
    void boundIsInclusive_data();
    void boundIsInclusive();
    void droppedVideoWaitsForItsKeyFrame();
    void controlFramesAreNeverDropped_data();
    void controlFramesAreNeverDropped();
    void droppedAudioMarksTheNextAudioFrame();
    void endClearsTheWait();
    void manyProducersOneConsumer();
};

namespace
{

// A frame of exactly `bytes` bytes, header included.
QByteArray frame(VC_MediaKind kind, int cell, bool key, qint64 bytes, qint64 timestampUs = 0)
{
    // The payload gets whatever remains after the header, so the encoded frame totals exactly
    // `bytes`; bytes must be at least kHeaderBytes.
    const QByteArray payload(static_cast<int>(bytes - MediaFrame::kHeaderBytes), 'p');
    const VC_MediaPacket packet{cell,        kind, VC_FORMAT_H264, key,
                                timestampUs, -1,   payload.data(), payload.size()};
    return MediaFrame::encode(&packet);
}

QByteArray video(int cell, bool key, qint64 bytes = 100, qint64 timestampUs = 0)
{
    return frame(VC_MEDIA_VIDEO, cell, key, bytes, timestampUs);
}

// Fills the queue to exactly its bound with key frames of cell 9.
void fill(MediaQueue& queue)
{
    // Eight equal pieces reach the bound exactly only when kMaxBytes is a multiple of 8; the final
    // QCOMPARE checks that.
    constexpr qint64 kPiece = MediaQueue::kMaxBytes / 8;
    for (int i = 0; i < 8; ++i)
        QVERIFY(queue.push(video(9, true, kPiece)) != MediaQueue::Push::Dropped);
    QCOMPARE(queue.bytes(), MediaQueue::kMaxBytes);
}

// The frames' bytes, after checking that the header passed along says what the bytes say.
QList<QByteArray> takeAll(MediaQueue& queue)
{
    QList<QByteArray> bytes;
    for (const MediaFrame::Frame& frame : queue.takeAll()) {
        const std::optional<MediaFrame::Header> read = MediaFrame::decode(frame.bytes);
        const bool agree = read && read->kind == frame.header.kind && read->cell == frame.header.cell &&
                           read->flags == frame.header.flags && read->timestampUs == frame.header.timestampUs;
        // A frame whose header disagrees is replaced by a marker that decodes to no header, so any
        // later headerOf check on it sees default fields.
        bytes << (agree ? frame.bytes : QByteArray("header and bytes disagree"));
    }
    return bytes;
}

MediaFrame::Header headerOf(const QByteArray& frame)
{
    // A frame that fails to decode yields a default Header, so checks on its fields fail instead
    // of throwing.
    return MediaFrame::decode(frame).value_or(MediaFrame::Header());
}

} // namespace

void tst_MediaQueue::tellsOnlyWhenItTurnsNonEmpty()
{
    MediaQueue queue;
    // QueuedFirst appears only for a push into an empty queue; later pushes, even for another
    // cell, are plain Queued.
    QCOMPARE(queue.push(video(0, true)), MediaQueue::Push::QueuedFirst);
    QCOMPARE(queue.push(video(0, false)), MediaQueue::Push::Queued);
    QCOMPARE(queue.push(video(1, true)), MediaQueue::Push::Queued);

    const QList<QByteArray> frames = takeAll(queue);
    QCOMPARE(frames.size(), 3);
    // Frames come out in push order, so cell 1's frame is third.
    QCOMPARE(headerOf(frames.at(2)).cell, 1);
    QCOMPARE(queue.bytes(), 0);
    QVERIFY(takeAll(queue).isEmpty());
    // Once takeAll has emptied the queue, the next push is again the first.
    QCOMPARE(queue.push(video(0, false)), MediaQueue::Push::QueuedFirst);
}

void tst_MediaQueue::refusesWhatIsNoFrame()
{
    MediaQueue queue;
    // Bytes that do not decode as a frame are dropped whatever their length, and bytes stays 0.
    QCOMPARE(queue.push(QByteArray("not a frame at all, but long enough")), MediaQueue::Push::Dropped);
    QCOMPARE(queue.push(QByteArray()), MediaQueue::Push::Dropped);
    QCOMPARE(queue.bytes(), 0);
}

void tst_MediaQueue::boundIsInclusive_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<qint64>("frameBytes");
    QTest::addColumn<bool>("queued");

    // The queue is pre-filled so that exactly `room` bytes remain. With room 1000 the pre-fill is
    // kMaxBytes - 1000: a 1000-byte frame lands exactly on the bound and is queued, while a
    // 1001-byte frame is one over and is dropped.
    QTest::newRow("reaches the bound") << qint64(1000) << qint64(1000) << true;
    QTest::newRow("one byte over") << qint64(1000) << qint64(1001) << false;
    // Here room equals the whole bound, so nothing is pre-filled, and a single frame one byte
    // larger is still refused by an empty queue.
    QTest::newRow("alone larger than the bound")
        << MediaQueue::kMaxBytes << MediaQueue::kMaxBytes + 1 << false;
}

void tst_MediaQueue::boundIsInclusive()
{
    QFETCH(qint64, room);
    QFETCH(qint64, frameBytes);
    QFETCH(bool, queued);

    MediaQueue queue;
    if (room < MediaQueue::kMaxBytes)
        QVERIFY(queue.push(video(9, true, MediaQueue::kMaxBytes - room)) != MediaQueue::Push::Dropped);
    QCOMPARE(queue.push(video(0, true, frameBytes)) != MediaQueue::Push::Dropped, queued);
    // Whatever the row, a refused push leaves the total at or below the bound.
    QVERIFY(queue.bytes() <= MediaQueue::kMaxBytes);
}

void tst_MediaQueue::droppedVideoWaitsForItsKeyFrame()
{
    MediaQueue queue;
    fill(queue);
    // The refused delta marks cell 0 as waiting; the eight fill frames still come out intact.
    QCOMPARE(queue.push(video(0, false)), MediaQueue::Push::Dropped);
    QCOMPARE(takeAll(queue).size(), 8);

    // Room again, but a delta frame of the cell that lost one cannot be decoded.
    QCOMPARE(queue.push(video(0, false)), MediaQueue::Push::Dropped);
    // Cell 1 is unaffected, and it is QueuedFirst because the refused cell 0 delta never entered
    // the queue.
    QCOMPARE(queue.push(video(1, false)), MediaQueue::Push::QueuedFirst);
    // A key frame ends cell 0's wait and is flagged as a discontinuity at timestamp 800; the delta
    // at 840 right after it is not flagged.
    QCOMPARE(queue.push(video(0, true, 100, 800)), MediaQueue::Push::Queued);
    QCOMPARE(queue.push(video(0, false, 100, 840)), MediaQueue::Push::Queued);

    const QList<QByteArray> frames = takeAll(queue);
    QCOMPARE(frames.size(), 3);
    QVERIFY(!headerOf(frames.at(0)).discontinuity());
    const MediaFrame::Header resumed = headerOf(frames.at(1));
    QCOMPARE(resumed.cell, 0);
    QVERIFY(resumed.keyFrame());
    QVERIFY(resumed.discontinuity());
    QCOMPARE(resumed.timestampUs, 800);
    QVERIFY(!headerOf(frames.at(2)).discontinuity());
}

void tst_MediaQueue::controlFramesAreNeverDropped_data()
{
    QTest::addColumn<VC_MediaKind>("kind");
    QTest::addColumn<int>("cell");

    QTest::newRow("config") << VC_MEDIA_CONFIG << 0;
    QTest::newRow("end") << VC_MEDIA_END << 0;
    QTest::newRow("layout") << VC_MEDIA_LAYOUT << MediaFrame::kLayoutCell;
    QTest::newRow("overlay") << VC_MEDIA_OVERLAY << 254;
}

void tst_MediaQueue::controlFramesAreNeverDropped()
{
    QFETCH(VC_MediaKind, kind);
    QFETCH(int, cell);

    MediaQueue queue;
    fill(queue);
    // Both control frames are queued past the bound, so bytes reaches kMaxBytes + 8192, and they
    // land after the fill frames.
    QCOMPARE(queue.push(frame(kind, cell, true, 4096)), MediaQueue::Push::Queued);
    QCOMPARE(queue.push(frame(kind, cell, true, 4096)), MediaQueue::Push::Queued);
    QCOMPARE(queue.bytes(), MediaQueue::kMaxBytes + 2 * 4096);
    const QList<QByteArray> frames = takeAll(queue);
    QCOMPARE(headerOf(frames.last()).kind, kind);
}

void tst_MediaQueue::droppedAudioMarksTheNextAudioFrame()
{
    MediaQueue queue;
    fill(queue);
    // Audio is refused at the bound even though it is marked as a key frame.
    QCOMPARE(queue.push(frame(VC_MEDIA_AUDIO, 2, true, 200, 1000)), MediaQueue::Push::Dropped);
    takeAll(queue);

    // Unlike video, the next audio frame is accepted without waiting for a key frame; it carries
    // the discontinuity flag, and only the first one after the loss does.
    QCOMPARE(queue.push(frame(VC_MEDIA_AUDIO, 2, true, 200, 3000)), MediaQueue::Push::QueuedFirst);
    QCOMPARE(queue.push(frame(VC_MEDIA_AUDIO, 2, true, 200, 5000)), MediaQueue::Push::Queued);
    const QList<QByteArray> frames = takeAll(queue);
    QVERIFY(headerOf(frames.at(0)).discontinuity());
    QVERIFY(!headerOf(frames.at(1)).discontinuity());
}

void tst_MediaQueue::endClearsTheWait()
{
    MediaQueue queue;
    fill(queue);
    QCOMPARE(queue.push(video(0, false)), MediaQueue::Push::Dropped);
    takeAll(queue);

    // The stream stopped; the next one starts afresh with its config and key frame.
    QCOMPARE(queue.push(frame(VC_MEDIA_END, 0, true, 24)), MediaQueue::Push::QueuedFirst);
    QCOMPARE(queue.push(frame(VC_MEDIA_CONFIG, 0, true, 60)), MediaQueue::Push::Queued);
    QCOMPARE(queue.push(video(0, true)), MediaQueue::Push::Queued);
    // The key frame after END is the last frame out and carries no discontinuity flag.
    QVERIFY(!headerOf(takeAll(queue).last()).discontinuity());
}

// Each producer is one cell: a config, then video with a key frame every tenth; the consumer drains
// only after the queue has refused a frame, so that the bound bites. Whatever is dropped, every cell's
// frames arrive in order, a gap is always followed by a key frame that says so, and no config is lost.
void tst_MediaQueue::manyProducersOneConsumer()
{
    constexpr int kProducers = 8;
    constexpr int kFrames = 400;
    // Timestamps are the frame index i, so consecutive frames of a cell differ by exactly 1; the
    // gap test below relies on this.
    constexpr qint64 kFrameBytes = 32 * 1024;
    MediaQueue queue;
    std::atomic<int> running{kProducers};
    std::atomic<int> dropped{0};
    std::atomic<int> drains{0};
    std::vector<std::thread> producers;
    for (int cell = 0; cell < kProducers; ++cell) {
        producers.emplace_back([&queue, &running, &dropped, &drains, cell] {
            queue.push(frame(VC_MEDIA_CONFIG, cell, true, 64));
            for (int i = 0; i < kFrames; ++i) {
                if (queue.push(video(cell, i % 10 == 0, kFrameBytes, i)) != MediaQueue::Push::Dropped)
                    continue;
                // Like a library whose stream goes on: it does not wait, but here it lets the
                // consumer catch up so that the cell has frames left to resume with.
                const int drainsBefore = drains;
                ++dropped;
                // Several producers may wait on the same drain; any drain after they counted a
                // drop releases them all.
                while (drains == drainsBefore)
                    std::this_thread::yield();
            }
            queue.push(frame(VC_MEDIA_END, cell, true, 24));
            // running is lowered only after END has been pushed, so the consumer loop cannot stop
            // while a producer still has pushes left.
            --running;
        });
    }

    QHash<int, qint64> last;
    QHash<int, int> configs;
    QHash<int, int> ends;
    int delivered = 0;
    int gaps = 0;
    auto check = [&](const QList<QByteArray>& frames) {
        for (const QByteArray& each : frames) {
            const std::optional<MediaFrame::Header> header = MediaFrame::decode(each);
            QVERIFY(header);
            if (header->kind == VC_MEDIA_CONFIG) {
                ++configs[header->cell];
                continue;
            }
            if (header->kind == VC_MEDIA_END) {
                ++ends[header->cell];
                continue;
            }
            // A cell starts at -1, so its first video frame at timestamp 0 is no gap. If frames 3
            // to 9 are lost and 10 (a key frame, since 10 % 10 == 0) resumes, 10 != 3 and it must
            // be flagged.
            const qint64 previous = last.value(header->cell, -1);
            // Strictly rising timestamps per cell show that each cell's frames stay in order.
            QVERIFY(header->timestampUs > previous);
            const bool gap = header->timestampUs != previous + 1;
            QCOMPARE(header->discontinuity(), gap);
            if (gap) {
                QVERIFY(header->keyFrame());
                ++gaps;
            }
            last[header->cell] = header->timestampUs;
            ++delivered;
        }
    };
    int droppedBefore = 0;
    // The consumer drains only when the drop count has changed, then bumps drains to release the
    // waiting producers.
    while (running > 0) {
        if (dropped != droppedBefore) {
            droppedBefore = dropped;
            check(takeAll(queue));
            ++drains;
        }
        std::this_thread::yield();
    }
    for (std::thread& producer : producers)
        producer.join();
    // After the joins, one last drain collects the remaining frames, including every END.
    check(takeAll(queue));

    QVERIFY(delivered > 0);
    QVERIFY(gaps > 0);
    for (int cell = 0; cell < kProducers; ++cell) {
        // Exactly one config and one END per cell shows that control frames are neither dropped
        // nor duplicated.
        QCOMPARE(configs.value(cell), 1);
        QCOMPARE(ends.value(cell), 1);
    }
    QCOMPARE(queue.bytes(), 0);
}

// No application object is created, which is enough because no widget is created.
QTEST_APPLESS_MAIN(tst_MediaQueue)

#include "tst_MediaQueue.moc"
