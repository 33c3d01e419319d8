#include "server/MediaGate.h"

#include <QtTest>

namespace
{

constexpr qint64 kMaxUnsent = qint64{4} * 1024 * 1024;

// A frame written as "V0k": kind (Config, Video, Audio, End, Layout), cell, then for a
// configuration its track (v, a) and for video "k" on a key frame. "short" is a cut header.
QByteArray frameOf(const QString& spec)
{
    if (spec == QLatin1String("short"))
        return QByteArray(MediaGate::kHeaderBytes - 1, '\0');
    QByteArray frame(MediaGate::kHeaderBytes, '\0');
    frame[0] = 'L';
    frame[1] = 'S';
    frame[2] = 1;
    const QString kinds = QStringLiteral("CVAEL");
    const int kind = kinds.indexOf(spec.at(0));
    frame[MediaGate::kKindByte] = char(kind < 0 ? 9 : kind);
    frame[MediaGate::kCellByte] = char(kind == MediaGate::kLayoutKind ? 255 : spec.mid(1, 1).toInt());
    const bool audio = kind == MediaGate::kAudioKind || spec.endsWith('a');
    frame[MediaGate::kFormatByte] = char(audio ? MediaGate::kFirstAudioFormat : 1);
    const bool key = kind != MediaGate::kVideoKind || spec.endsWith('k');
    frame[MediaGate::kFlagsByte] = key ? MediaGate::kKeyFrameFlag : char(0);
    frame.append("payload!");
    return frame;
}

// Back to the notation, "!" marking the discontinuity flag.
QString specOf(const QByteArray& frame)
{
    const int kind = frame.at(MediaGate::kKindByte);
    QString spec = QString(QStringLiteral("CVAEL").at(kind));
    if (kind != MediaGate::kLayoutKind)
        spec += QString::number(quint8(frame.at(MediaGate::kCellByte)));
    if (kind == MediaGate::kConfigKind)
        spec += quint8(frame.at(MediaGate::kFormatByte)) >= MediaGate::kFirstAudioFormat ? 'a' : 'v';
    if (kind == MediaGate::kVideoKind && (frame.at(MediaGate::kFlagsByte) & MediaGate::kKeyFrameFlag))
        spec += 'k';
    if (frame.at(MediaGate::kFlagsByte) & MediaGate::kDiscontinuityFlag)
        spec += '!';
    return spec;
}

// How much waits unsent when a step offers its frame: nothing, past the media backlog, or so
// much that not even a small frame fits under the connection's bound.
qint64 unsentOf(const QString& level)
{
    if (level == QLatin1String("backlog"))
        return MediaGate::kMaxMediaBacklogBytes;
    if (level == QLatin1String("full"))
        return kMaxUnsent - 20;
    return 0;
}

} // namespace

class TestMediaGate : public QObject
{
    Q_OBJECT

private slots:
    void framesPassOrWait_data();
    void framesPassOrWait();
    void mediaNeverPassesTheConnectionBound();
};

void TestMediaGate::framesPassOrWait_data()
{
    // Each step: "unsent level: offered frame -> frames written, in order".
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("a page that reads gets every frame unchanged") << QStringList{
        "0:C0v->C0v", "0:V0k->V0k", "0:V0->V0", "0:C0a->C0a", "0:A0->A0", "0:L->L", "0:E0->E0"};
    QTest::newRow("video past the backlog waits for a key frame, which is flagged")
        << QStringList{"0:V0k->V0k", "backlog:V0->", "0:V0->", "0:V0k->V0k!", "0:V0->V0"};
    QTest::newRow("a key frame past the backlog is dropped too")
        << QStringList{"backlog:V0k->", "0:V0->", "0:V0k->V0k!"};
    QTest::newRow("sound past the backlog is dropped, the next is flagged")
        << QStringList{"backlog:A0->", "0:A0->A0!", "0:A0->A0"};
    QTest::newRow("cells and tracks wait apart")
        << QStringList{"backlog:V1->", "0:V0->V0", "0:A1->A1", "0:V1->", "0:V1k->V1k!"};
    QTest::newRow("configurations, ends and layouts pass the backlog")
        << QStringList{"backlog:C0v->C0v", "backlog:L->L", "backlog:E0->E0"};
    QTest::newRow("a configuration that does not fit is held, and goes before the next frame")
        << QStringList{"full:C0v->", "0:V0k->C0v,V0k"};
    QTest::newRow("nothing overtakes what is held; media meanwhile waits for a key frame")
        << QStringList{"full:C0v->", "0:L->C0v,L", "full:C1v->", "full:V0k->", "0:V0->C1v", "0:V0k->V0k!"};
    QTest::newRow("an end replaces the held configurations of its cell; the latest layout wins")
        << QStringList{"full:C0v->", "full:C0a->", "full:L->", "full:E0->", "full:L->", "0:V1k->E0,L,V1k"};
    QTest::newRow("an end forgets the drops of the stream that ended")
        << QStringList{"backlog:V0->", "0:E0->E0", "0:C0v->C0v", "0:V0k->V0k"};
    QTest::newRow("a cut header or an unknown kind is dropped")
        << QStringList{"0:short->", "0:X0->", "0:V0k->V0k"};
}

void TestMediaGate::framesPassOrWait()
{
    QFETCH(QStringList, steps);
    MediaGate gate(kMaxUnsent);
    for (const QString& step : steps) {
        const int colon = step.indexOf(':');
        const int arrow = step.indexOf(QLatin1String("->"));
        const QString offered = step.mid(colon + 1, arrow - colon - 1);
        QStringList written;
        for (const QByteArray& frame : gate.offer(frameOf(offered), unsentOf(step.left(colon))))
            written << specOf(frame);
        QCOMPARE(written.join(','), step.mid(arrow + 2));
    }
}

// A picture larger than the room left under the connection's bound is dropped even with no
// backlog; a configuration that large is held until the page has read.
void TestMediaGate::mediaNeverPassesTheConnectionBound()
{
    MediaGate gate(kMaxUnsent);
    QByteArray big = frameOf("V0k");
    big.append(QByteArray(int(kMaxUnsent / 2), 'x'));
    QVERIFY(gate.offer(big, kMaxUnsent / 2).isEmpty());
    QCOMPARE(gate.offer(big, 0).size(), 1);
    QByteArray config = frameOf("C0v");
    config.append(QByteArray(int(kMaxUnsent / 2), 'x'));
    QVERIFY(gate.offer(config, kMaxUnsent / 2).isEmpty());
    QVERIFY(gate.flush(kMaxUnsent / 2).isEmpty());
    QCOMPARE(gate.flush(0), QList<QByteArray>{config});
    QVERIFY(!gate.isHolding());
}

QTEST_GUILESS_MAIN(TestMediaGate)
#include "tst_mediagate.moc"
