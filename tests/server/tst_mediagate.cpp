#include "server/MediaGate.h"
#include "video/MediaFrame.h"

#include <QtTest>

namespace
{

constexpr qint64 kMaxUnsent = qint64{4} * 1024 * 1024;

const QString kKinds = QStringLiteral("CVAELO");

// An overlay's payload: "d2" a cell's drawing (which says analytics are on), "a2" analytics objects
// alone; the number tells versions apart.
QByteArray overlayPayload(const QString& spec)
{
    const QByteArray version = spec.mid(1).toLatin1();
    if (spec.startsWith('a'))
        return R"({"analytics":{"objects":[],"timestampUs":)" + version + "}}";
    return R"({"analytics":true,"shapes":[],"version":)" + version + "}";
}

QString overlaySpec(const QByteArray& payload)
{
    const QJsonObject overlay = QJsonDocument::fromJson(payload).object();
    const QJsonValue objects = overlay.value("analytics").toObject().value("timestampUs");
    return objects.isUndefined() ? 'd' + QString::number(overlay.value("version").toInt())
                                 : 'a' + QString::number(objects.toInt());
}

// A frame written as "V0k": kind (Config, Video, Audio, End, Layout, Overlay), cell, then for a
// configuration its track (v, a), for video "k" on a key frame and for an overlay its payload
// (see overlayPayload). "short" is a cut header.
QByteArray frameOf(const QString& spec, int payloadBytes = 8)
{
    if (spec == QLatin1String("short"))
        return QByteArray(MediaFrame::kHeaderBytes - 1, '\0');
    const int kind = kKinds.indexOf(spec.at(0));
    if (kind < 0) {
        // A well-formed frame of a kind this service does not know.
        QByteArray frame = frameOf(QStringLiteral("V0k"));
        frame[3] = char(9);
        return frame;
    }
    const QByteArray payload =
        kind == VC_MEDIA_OVERLAY ? overlayPayload(spec.mid(2)) : QByteArray(payloadBytes, 'p');
    const bool audio = kind == VC_MEDIA_AUDIO || spec.endsWith('a');
    const VC_MediaPacket packet{kind == VC_MEDIA_LAYOUT ? MediaFrame::kLayoutCell : spec.mid(1, 1).toInt(),
                                VC_MediaKind(kind),
                                audio ? VC_FORMAT_AAC : VC_FORMAT_H264,
                                kind != VC_MEDIA_VIDEO || spec.endsWith('k'),
                                -1,
                                -1,
                                payload.constData(),
                                payload.size()};
    return MediaFrame::encode(&packet);
}

// Back to the notation, "!" marking the discontinuity flag.
QString specOf(const QByteArray& frame)
{
    const std::optional<MediaFrame::Header> header = MediaFrame::decode(frame);
    if (!header)
        return QStringLiteral("?");
    QString spec = QString(kKinds.at(header->kind));
    if (header->kind != VC_MEDIA_LAYOUT)
        spec += QString::number(header->cell);
    if (header->kind == VC_MEDIA_CONFIG)
        spec += header->format >= VC_FORMAT_AAC ? 'a' : 'v';
    if (header->kind == VC_MEDIA_VIDEO && header->keyFrame())
        spec += 'k';
    if (header->kind == VC_MEDIA_OVERLAY)
        spec += overlaySpec(frame.mid(MediaFrame::kHeaderBytes));
    if (header->discontinuity())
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

// Bytes that are no frame never become one on the road: the gate only sends on what it holds.
QList<QByteArray> offer(MediaGate& gate, const QByteArray& bytes, qint64 unsent)
{
    const std::optional<MediaFrame::Frame> frame = MediaFrame::frame(bytes);
    return frame ? gate.offer(*frame, unsent) : gate.flush(unsent);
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
    QTest::newRow("overlays pass the backlog")
        << QStringList{"backlog:O0d1->O0d1", "backlog:O0a1->O0a1", "backlog:V0k->"};
    QTest::newRow("held overlays: the latest drawing and the latest objects of a cell, after its config")
        << QStringList{"full:O0d1->",
                       "full:O0a1->",
                       "full:O0d2->",
                       "full:O1a3->",
                       "full:C0v->",
                       "full:O0a4->",
                       "0:V0k->C0v,O0d2,O0a4,O1a3,V0k"};
    QTest::newRow("an end forgets the overlays held before it, not those after it")
        << QStringList{"full:O0d1->", "full:O0a1->", "full:E0->", "full:O0d2->", "0:L->E0,O0d2,L"};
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
        for (const QByteArray& frame : offer(gate, frameOf(offered), unsentOf(step.left(colon))))
            written << specOf(frame);
        QCOMPARE(written.join(','), step.mid(arrow + 2));
    }
}

// A picture larger than the room left under the connection's bound is dropped even under the
// backlog bound; a configuration that large is held until the page has read.
void TestMediaGate::mediaNeverPassesTheConnectionBound()
{
    const qint64 underBacklog = MediaGate::kMaxMediaBacklogBytes / 2;
    const int tooBig = int(kMaxUnsent - underBacklog);
    MediaGate gate(kMaxUnsent);
    const QByteArray big = frameOf("V0k", tooBig);
    QVERIFY(offer(gate, big, underBacklog).isEmpty());
    const QList<QByteArray> later = offer(gate, big, 0);
    QCOMPARE(later.size(), 1);
    QCOMPARE(specOf(later.first()), QString("V0k!"));
    const QByteArray config = frameOf("C0v", tooBig);
    QVERIFY(offer(gate, config, underBacklog).isEmpty());
    QVERIFY(gate.isHolding());
    QVERIFY(gate.flush(underBacklog).isEmpty());
    QCOMPARE(gate.flush(0), QList<QByteArray>{config});
    QVERIFY(!gate.isHolding());
}

QTEST_GUILESS_MAIN(TestMediaGate)
#include "tst_mediagate.moc"
