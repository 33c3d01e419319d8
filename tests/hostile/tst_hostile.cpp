// Hostile sources: while one page plays, stops and leaves each of them, another page of the same
// service keeps getting its answers and its moving picture, and the service's memory stays flat.
#include "tests/hostile/HostilePageProcess.h"
#include "tests/hostile/HostileServer.h"
#include "tests/hostile/HostileSources.h"
#include "tests/videolib/RtspServerProcess.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <climits>

namespace
{

// Each phase of a case; HOSTILE_PHASE_MS gives a slow (sanitized) build more.
constexpr int kDefaultPhaseMs = 800;
// What a service may keep after a hostile page has come and gone: plug-ins loaded on its first play
// and allocator slack, far below a decoded 8192x8192 picture (96 MiB) or a flood kept in memory.
constexpr qint64 kRssGrowthBoundKb = 48 * 1024;
// The fixture's own reading: what a silent or trickling server sends in kReadMs, and how long a
// flooding one may take to send its least on a busy machine.
constexpr int kReadMs = 1500;
constexpr int kReadBoundMs = 15000;

QString describe(const HostilePageProcess::Report& report)
{
    return QStringLiteral("%1\n%2").arg(report.failure, QString::fromUtf8(report.stderrTail));
}

// What a user of the other page would notice, one line each.
QStringList faultsOf(const HostilePageProcess::Report& report, const QString& refusedReason)
{
    QStringList faults;
    for (const QString& name : HostilePageProcess::phaseNames()) {
        const QJsonObject phase = report.phase(name);
        if (phase.isEmpty() && report.killed) {
            faults.append(QStringLiteral("the other page got no reply for %1 ms during \"%2\" (hung)")
                              .arg(report.longestStallMs)
                              .arg(report.stalledPhase));
            break;
        }
        if (phase.isEmpty()) {
            faults.append(QStringLiteral("the service ended during \"%1\":\n%2")
                              .arg(name, QString::fromUtf8(report.stderrTail)));
            break;
        }
        const double framesGained = phase.value(QStringLiteral("framesGained")).toDouble();
        if (framesGained <= 0 && !phase.value(QStringLiteral("pictureMoved")).toBool())
            faults.append(QStringLiteral("the other page's picture stood still during \"%1\" (%2 frames; %3)")
                              .arg(name)
                              .arg(framesGained)
                              .arg(phase.value(QStringLiteral("snapshotTaken")).toBool()
                                       ? QStringLiteral("its snapshot did not change")
                                       : QStringLiteral("no snapshot")));
        const qint64 growthKb =
            qint64(phase.value(QStringLiteral("rssKb")).toDouble()) - report.baselineRssKb;
        if (growthKb > kRssGrowthBoundKb)
            faults.append(QStringLiteral("the service's memory grew by %1 MiB by the end of \"%2\"")
                              .arg(growthKb / 1024)
                              .arg(name));
    }
    if (!refusedReason.isEmpty() && report.hostileErrors(refusedReason) == 0)
        faults.append(
            QStringLiteral("the hostile page got no error event with reason %1").arg(refusedReason));
    return faults;
}

int phaseMs()
{
    bool given = false;
    const int ms = qEnvironmentVariableIntValue("HOSTILE_PHASE_MS", &given);
    return given && ms > 0 ? ms : kDefaultPhaseMs;
}

// Everything the socket gets in kReadMs, and after that until it has atLeast bytes or the bound passes.
QByteArray readAtLeast(QTcpSocket& socket, int atLeast)
{
    QTest::qWait(kReadMs);
    QByteArray bytes = socket.readAll();
    const bool enough = QTest::qWaitFor(
        [&] {
            bytes += socket.readAll();
            return bytes.size() >= atLeast;
        },
        kReadBoundMs - kReadMs);
    Q_UNUSED(enough)
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(HostileServer::Kind)

class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void serverMisbehavesAsNamed_data();
    void serverMisbehavesAsNamed();
    void otherPageKeepsItsAnswersAndPicture_data();
    void otherPageKeepsItsAnswersAndPicture();

private:
    RtspServerProcess m_rtsp;
    HostileSources m_sources{QStringLiteral(HOSTILE_MEDIA_DIR)};
};

void TestHostile::initTestCase()
{
    // The ball moves in every picture: two snapshots of a playing page differ.
    QVERIFY2(m_rtsp.start({QStringLiteral("--size"), QStringLiteral("320x240"), QStringLiteral("--pattern"),
                           QStringLiteral("ball")}),
             qPrintable(m_rtsp.errorString()));
    QString error;
    QVERIFY2(m_sources.start(&error), qPrintable(error));
}

// The fixture first: each server does what its name says to a client that asks what a player asks.
void TestHostile::serverMisbehavesAsNamed_data()
{
    QTest::addColumn<HostileServer::Kind>("kind");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("atLeast");
    QTest::addColumn<int>("atMost");
    QTest::addColumn<QByteArray>("startsWith");
    QTest::addColumn<bool>("headerEnds");
    const QByteArray options = "OPTIONS rtsp://127.0.0.1/hostile RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const QByteArray describe = "DESCRIBE rtsp://127.0.0.1/hostile RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    const QByteArray get = "GET /hostile.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int flood = HostileServer::kBodyBytesPerTick;
    const int trickled = kReadMs / HostileServer::kTrickleIntervalMs + 1;
    using Kind = HostileServer::Kind;
    QTest::newRow("rtsp silent") << Kind::RtspSilent << options << 0 << 0 << QByteArray() << false;
    QTest::newRow("rtsp endless header") << Kind::RtspEndlessHeader << options << 100 * 1024 << INT_MAX
                                         << QByteArray("RTSP/1.0 200 OK\r\nCSeq: 1\r\n") << false;
    QTest::newRow("rtsp one byte a second")
        << Kind::RtspTrickle << options << 1 << trickled << QByteArray("R") << false;
    QTest::newRow("rtsp 20000-line sdp") << Kind::RtspHugeSdp << describe << HostileServer::kSdpLines * 40
                                         << INT_MAX << QByteArray("RTSP/1.0 200 OK\r\nCSeq: 2\r\n") << true;
    // SETUP and PLAY as rtspsrc sends them over TCP; the answers end, then the interleaved garbage.
    const QByteArray play = "SETUP rtsp://127.0.0.1/hostile/track1 RTSP/1.0\r\nCSeq: 3\r\n"
                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"
                            "PLAY rtsp://127.0.0.1/hostile RTSP/1.0\r\nCSeq: 4\r\nSession: 4711\r\n\r\n";
    QTest::newRow("rtsp garbage rtp")
        << Kind::RtspGarbageRtp << play
        << 4 * HostileServer::kRtpPacketsPerTick * HostileServer::kRtpPayloadBytes << INT_MAX
        << QByteArray("RTSP/1.0 200 OK\r\nCSeq: 3\r\n") << true;
    QTest::newRow("http silent") << Kind::HttpSilent << get << 0 << 0 << QByteArray() << false;
    QTest::newRow("http one byte a second")
        << Kind::HttpTrickle << get << 1 << trickled << QByteArray("H") << false;
    QTest::newRow("http endless header") << Kind::HttpEndlessHeader << get << 100 * 1024 << INT_MAX
                                         << QByteArray("HTTP/1.1 200 OK\r\n") << false;
    QTest::newRow("http endless body")
        << Kind::HttpEndlessBody << get << 4 * flood << INT_MAX
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n") << true;
    QTest::newRow("http random bytes")
        << Kind::HttpRandomBytes << get << 4 * flood << INT_MAX << QByteArray() << false;
}

void TestHostile::serverMisbehavesAsNamed()
{
    QFETCH(HostileServer::Kind, kind);
    QFETCH(QByteArray, request);
    QFETCH(int, atLeast);
    QFETCH(int, atMost);
    QFETCH(QByteArray, startsWith);
    QFETCH(bool, headerEnds);
    HostileServer server(kind);
    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(QUrl(server.url()).port()));
    QVERIFY(client.waitForConnected());
    client.write(request);
    const QByteArray seen = readAtLeast(client, atLeast);
    QVERIFY2(seen.size() >= atLeast && seen.size() <= atMost, qPrintable(QString::number(seen.size())));
    QVERIFY(seen.startsWith(startsWith));
    QCOMPARE(seen.contains("\r\n\r\n"), headerEnds);
    if (kind == HostileServer::Kind::RtspGarbageRtp) {
        // Channel 0, version 2, payload type 96, right after the PLAY answer.
        const int first = seen.indexOf("\r\n\r\n", seen.indexOf("CSeq: 4")) + 4;
        QCOMPARE(seen.mid(first, 2), QByteArray("$\0", 2));
        QCOMPARE(quint8(seen.at(first + 4)), quint8(0x80));
        QCOMPARE(quint8(seen.at(first + 5)), quint8(96));
    }
}

void TestHostile::otherPageKeepsItsAnswersAndPicture_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("refusedReason");
    // The harness itself: a well-behaved stream in the hostile page leaves no fault.
    QTest::newRow("control: a well-behaved stream")
        << m_rtsp.url(QStringLiteral("test2")) << QJsonObject() << QString();
    for (const HostileSources::Source& source : m_sources.sources())
        QTest::newRow(qPrintable(source.name)) << source.url << source.params << source.refusedReason;
}

void TestHostile::otherPageKeepsItsAnswersAndPicture()
{
    QFETCH(QString, url);
    QFETCH(QJsonObject, params);
    QFETCH(QString, refusedReason);
    HostilePageProcess::Options options;
    options.otherUrl = m_rtsp.url();
    options.hostileUrl = url;
    options.hostileParams = params;
    options.phaseMs = phaseMs();
    options.folder = m_sources.mediaFolder();
    const HostilePageProcess::Report report = HostilePageProcess::run(options);
    QVERIFY2(report.ready, qPrintable(describe(report)));
    const QStringList faults = faultsOf(report, refusedReason);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
