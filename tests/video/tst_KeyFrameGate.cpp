/*
 * Table-driven tests for KeyFrameGate, which gives each frame header a verdict of Pass, Drop or
 * PassAfterGap from its kind, cell and flags and whether that frame is over the bound. The steps
 * of a row are fed in order to one gate, so earlier drops set the waiting state that later
 * verdicts depend on. A second test checks that admitting a whole MediaFrame with a PassAfterGap
 * verdict marks discontinuity in its header and in its encoded bytes alike.
 */
#include "video/KeyFrameGate.h"

#include <QTest>

// One step of a run: a frame offered to the gate, whether it is over the bound, and the verdict.
struct GateStep {
    VC_MediaKind kind;
    int cell;
    quint8 flags;
    bool overBound;
    KeyFrameGate::Verdict verdict;
};
using GateSteps = QList<GateStep>;
// Lets QTest::addColumn hold the list type.
Q_DECLARE_METATYPE(GateSteps)

class tst_KeyFrameGate : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void passAfterGapSetsTheFlagOnTheFrame();
};

namespace
{

using Verdict = KeyFrameGate::Verdict;
constexpr quint8 kKey = MediaFrame::kFlagKeyFrame;
// No flag bits at all; kDecodeOnly may be combined with kKey.
constexpr quint8 kDelta = 0;
constexpr quint8 kDecodeOnly = MediaFrame::kFlagDecodeOnly;
constexpr bool kOver = true;
constexpr bool kUnder = false;

GateStep step(VC_MediaKind kind, int cell, quint8 flags, bool overBound, Verdict verdict)
{
    return {kind, cell, flags, overBound, verdict};
}

GateStep video(int cell, quint8 flags, bool overBound, Verdict verdict)
{
    return step(VC_MEDIA_VIDEO, cell, flags, overBound, verdict);
}

GateStep audio(int cell, bool overBound, Verdict verdict)
{
    // Audio steps carry the key-frame flag, as encoded audio frames do.
    return step(VC_MEDIA_AUDIO, cell, kKey, overBound, verdict);
}

} // namespace

void tst_KeyFrameGate::rule_data()
{
    QTest::addColumn<GateSteps>("steps");

    QTest::newRow("under the bound everything goes")
        << GateSteps{video(0, kKey, kUnder, Verdict::Pass), video(0, kDelta, kUnder, Verdict::Pass),
                     audio(0, kUnder, Verdict::Pass)};
    // Once video in a cell goes over the bound, its delta frames are dropped even under the bound
    // until a key frame under the bound passes as PassAfterGap; the next frame is a plain Pass.
    QTest::newRow("video over the bound waits for the next key frame")
        << GateSteps{video(0, kKey, kUnder, Verdict::Pass),         video(0, kDelta, kOver, Verdict::Drop),
                     video(0, kDelta, kUnder, Verdict::Drop),       video(0, kDelta, kUnder, Verdict::Drop),
                     video(0, kKey, kUnder, Verdict::PassAfterGap), video(0, kDelta, kUnder, Verdict::Pass)};
    QTest::newRow("a key frame over the bound is dropped and the wait goes on")
        << GateSteps{video(0, kKey, kOver, Verdict::Drop), video(0, kDelta, kUnder, Verdict::Drop),
                     video(0, kKey, kUnder, Verdict::PassAfterGap)};
    QTest::newRow("a decode-only frame counts as video") << GateSteps{
        video(0, kDecodeOnly, kOver, Verdict::Drop), video(0, kDecodeOnly, kUnder, Verdict::Drop),
        video(0, kKey | kDecodeOnly, kUnder, Verdict::PassAfterGap),
        video(0, kDecodeOnly, kUnder, Verdict::Pass)};
    // Audio has no wait for a key frame: each frame is judged on its own bound, and the first one
    // under it after a drop reports the gap.
    QTest::newRow("audio is dropped frame by frame")
        << GateSteps{audio(0, kOver, Verdict::Drop), audio(0, kOver, Verdict::Drop),
                     audio(0, kUnder, Verdict::PassAfterGap), audio(0, kUnder, Verdict::Pass)};
    // Waiting is kept per track and per cell, so dropped video in cell 0 holds up neither audio in
    // cell 0 nor video in cells 1 and 254.
    QTest::newRow("tracks and cells wait apart")
        << GateSteps{video(0, kDelta, kOver, Verdict::Drop), audio(0, kUnder, Verdict::Pass),
                     video(1, kDelta, kUnder, Verdict::Pass), video(254, kDelta, kUnder, Verdict::Pass),
                     video(0, kDelta, kUnder, Verdict::Drop)};
    QTest::newRow("config, layout and overlay are never dropped")
        << GateSteps{step(VC_MEDIA_CONFIG, 0, kKey, kOver, Verdict::Pass),
                     step(VC_MEDIA_LAYOUT, MediaFrame::kLayoutCell, kKey, kOver, Verdict::Pass),
                     step(VC_MEDIA_OVERLAY, 0, kKey, kOver, Verdict::Pass)};
    QTest::newRow("a config does not end the wait") << GateSteps{
        video(0, kDelta, kOver, Verdict::Drop), step(VC_MEDIA_CONFIG, 0, kKey, kUnder, Verdict::Pass),
        video(0, kDelta, kUnder, Verdict::Drop)};
    // The end frame in cell 0 clears the wait for both of cell 0's tracks, while cell 1 keeps
    // waiting.
    QTest::newRow("an end is never dropped and starts its cell afresh") << GateSteps{
        video(0, kDelta, kOver, Verdict::Drop),  audio(0, kOver, Verdict::Drop),
        video(1, kDelta, kOver, Verdict::Drop),  step(VC_MEDIA_END, 0, kKey, kOver, Verdict::Pass),
        video(0, kDelta, kUnder, Verdict::Pass), audio(0, kUnder, Verdict::Pass),
        video(1, kDelta, kUnder, Verdict::Drop)};
}

void tst_KeyFrameGate::rule()
{
    QFETCH(GateSteps, steps);
    KeyFrameGate gate;
    // A fresh gate per row; the step index in the failure message names the step that went wrong.
    for (int i = 0; i < steps.size(); ++i) {
        const GateStep& current = steps.at(i);
        MediaFrame::Header header;
        header.kind = current.kind;
        header.cell = current.cell;
        header.flags = current.flags;
        QVERIFY2(gate.admit(header, current.overBound) == current.verdict,
                 qPrintable(QStringLiteral("step %1").arg(i)));
    }
}

void tst_KeyFrameGate::passAfterGapSetsTheFlagOnTheFrame()
{
    const QByteArray payload(10, 'p');
    const VC_MediaPacket key{3,     VC_MEDIA_VIDEO, VC_FORMAT_H264, true,
                             40000, 40000,          payload.data(), payload.size()};

    KeyFrameGate gate;
    MediaFrame::Frame frame = MediaFrame::frame(&key).value();
    // A drop tests false and leaves the frame untouched in header and bytes.
    QVERIFY(!gate.admit(frame, true));
    QVERIFY(!frame.header.discontinuity());
    QVERIFY(!MediaFrame::decode(frame.bytes)->discontinuity());
    QVERIFY(gate.admit(frame, false));
    // The header passed along and the bytes the page reads say the same.
    QVERIFY(frame.header.discontinuity());
    const MediaFrame::Header sent = MediaFrame::decode(frame.bytes).value();
    QVERIFY(sent.discontinuity());
    QVERIFY(sent.keyFrame());
    QCOMPARE(frame.bytes.mid(MediaFrame::kHeaderBytes), payload);

    // A fresh copy of the same key frame, admitted once the gate no longer waits, passes without
    // discontinuity.
    frame = MediaFrame::frame(&key).value();
    QVERIFY(gate.admit(frame, false));
    QVERIFY(!frame.header.discontinuity());
    QVERIFY(!MediaFrame::decode(frame.bytes)->discontinuity());
}

QTEST_APPLESS_MAIN(tst_KeyFrameGate)
#include "tst_KeyFrameGate.moc"
