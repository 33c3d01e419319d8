// A file served over HTTP, played in page mode by the built page client in a real Chromium: a server
// that answers byte ranges serves a file, which shows its pictures at its own pace, seeks and ends
// once; a server without ranges serves a live stream, which cannot seek.
#include "BrowserFixture.h"
#include "PageCanvas.h"

#include "tests/videolib/HttpTestServer.h"
#include "tests/videolib/MediaFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <algorithm>

namespace
{

// Waits are generous: Chromium starts slowly on a busy machine. Conditions are polled, never slept on.
constexpr int kBrowserStartMs = 60000;
constexpr int kReplyMs = 20000;
constexpr int kStreamMs = 20000;
constexpr int kPollMs = 100;

// The file: 4 s red, 4 s green, 4 s blue, a key frame every second, its index first.
constexpr int kFrameRate = 25;
constexpr int kSegmentMs = 4000;
const QList<QColor> kSegments{QColor(0xFF, 0, 0), QColor(0, 0xFF, 0), QColor(0, 0, 0xFF)};
constexpr int kFileFrames = 3 * kSegmentMs / 1000 * kFrameRate;
const QPointF kCentre(0.5, 0.5);

// When the frames that reached the page are counted, and how far ahead of the file's pace they may be
// (what the pipeline and the socket hold); a file sent as fast as it is read is far past that.
constexpr int kPaceCheckMs = 2500;
constexpr int kAheadFrames = 2 * kFrameRate;
// After the end, the file is not played again: nothing more reaches the page for this long.
constexpr int kAfterEndMs = 2500;

enum Segment { Red, Green, Blue };

} // namespace

class TestPageHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void fileShowsItsPicturesAtItsPace();
    void seekLandsOnItsTarget();
    void fileEndsOnceWithoutError();
    void serverWithoutRangesPlaysLive();

private:
    QJsonObject send(const QString& cmd, const QJsonObject& fields);
    int errorCode(const QString& cmd, const QJsonObject& fields);
    QString playState();
    // The segment the centre of the canvas shows first among expected and the one a fault would show.
    bool shows(Segment expected, Segment fault);

    BrowserFixture m_fixture{{QStringLiteral(E2E_PAGE_PATH), QStringLiteral(E2E_ARTIFACT_DIR),
                              QStringLiteral("pagehttp-"), kBrowserStartMs, kReplyMs}};
    PageCanvas m_canvas{m_fixture, kReplyMs, kPollMs};
    HttpTestServer m_files;
    HttpTestServer m_live;
    // The reports before the file began to play.
    int m_firstReport = 0;
};

void TestPageHttp::initTestCase()
{
    if (!BrowserFixture::toolsInstalled())
        QSKIP("Xvfb, openbox or chromium is missing (tools/deps.sh installs them)");
    if (!QFile::exists(QStringLiteral(E2E_CLIENT_DIST "/index.js")))
        QSKIP("the page client is not built (npm is missing)");
    QVERIFY2(m_fixture.startDisplay(), qPrintable(m_fixture.errorString()));
    m_fixture.pages().serveFolder("/dist/", QStringLiteral(E2E_CLIENT_DIST));

    const QString path = m_fixture.dir().filePath(QStringLiteral("segments.mp4"));
    QString pipeline = QStringLiteral("concat name=parts ! x264enc key-int-max=%1 speed-preset=ultrafast ! "
                                      "h264parse ! mp4mux faststart=true ! filesink location=\"%2\"")
                           .arg(kFrameRate)
                           .arg(path);
    for (const char* pattern : {"red", "green", "blue"})
        pipeline += QStringLiteral(" videotestsrc pattern=%1 num-buffers=%2 ! "
                                   "video/x-raw,format=I420,width=320,height=240,framerate=%3/1 ! parts.")
                        .arg(QLatin1String(pattern))
                        .arg(kSegmentMs / 1000 * kFrameRate)
                        .arg(kFrameRate);
    QString error;
    QVERIFY2(MediaFile::make(pipeline, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    m_files.setPayload(bytes);
    m_files.setServesRanges(true);
    m_live.setPayload(bytes);
    QVERIFY(m_files.listen());
    QVERIFY(m_live.listen());

    QProcessEnvironment environment = m_fixture.serviceEnvironment();
    // The product's own library, as a user runs it.
    environment.remove(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"));
    QVERIFY2(m_fixture.startService(1, environment), qPrintable(m_fixture.errorString()));
    QVERIFY2(m_fixture.startBrowser(), qPrintable(m_fixture.errorString()));
    QVERIFY2(m_fixture.findBrowserWindow(), qPrintable(m_fixture.errorString()));
    const QJsonObject attached = m_canvas.attach({{"mode", "page"}});
    QVERIFY2(attached.value("mode") == QJsonValue("page") && attached.value("canvas").toBool(),
             QJsonDocument(attached).toJson(QJsonDocument::Compact).constData());
}

void TestPageHttp::cleanupTestCase()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "logs of this run:" << m_fixture.artifacts();
    m_fixture.endAll();
}

QJsonObject TestPageHttp::send(const QString& cmd, const QJsonObject& fields)
{
    return m_fixture.send(cmd, fields);
}

int TestPageHttp::errorCode(const QString& cmd, const QJsonObject& fields)
{
    const QJsonObject reply = send(cmd, fields);
    if (reply.value("errorCode").toInt(-1) != 0)
        qWarning().noquote() << cmd << "answered" << QJsonDocument(reply).toJson(QJsonDocument::Compact);
    return reply.value("errorCode").toInt(-1);
}

QString TestPageHttp::playState()
{
    return send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", 0}}).value("state").toString();
}

bool TestPageHttp::shows(Segment expected, Segment fault)
{
    return m_canvas.waitForColourAmong(kCentre, {kSegments.at(expected), kSegments.at(fault)}, kStreamMs) ==
           0;
}

void TestPageHttp::fileShowsItsPicturesAtItsPace()
{
    m_firstReport = int(m_fixture.pages().reports().size());
    const int before = m_canvas.videoFrames();
    QElapsedTimer playing;
    playing.start();
    QCOMPARE(errorCode(QStringLiteral("video.startPlay"),
                       {{"url", m_files.url(QStringLiteral("/segments.mp4"))}, {"wndIndex", 0}}),
             0);
    QVERIFY(m_canvas.waitForColours({kCentre}, {kSegments.at(Red)}, kStreamMs));

    // Frames come at the file's pace: at a time point, not many more than its rate allows since the
    // play began (a loaded machine only sends fewer).
    QTest::qWait(qMax<qint64>(0, kPaceCheckMs - playing.elapsed()));
    const int frames = m_canvas.videoFrames() - before;
    const qint64 elapsedMs = playing.elapsed();
    QVERIFY(frames > 0);
    QVERIFY2(frames <= elapsedMs * kFrameRate / 1000 + kAheadFrames && frames < kFileFrames,
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(frames).arg(elapsedMs)));
    // A file over HTTP with ranges is a file: it has its length.
    const QJsonObject info = send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", 0}});
    QCOMPARE(info.value("state").toString(), QStringLiteral("playing"));
    QVERIFY2(qAbs(info.value("duration").toDouble() - 3 * kSegmentMs) < 500,
             QJsonDocument(info).toJson(QJsonDocument::Compact).constData());
}

void TestPageHttp::seekLandsOnItsTarget()
{
    // Played on to its green part, then sent back to the red one: an ignored seek would go on to blue.
    QVERIFY(shows(Green, Blue));
    QCOMPARE(errorCode(QStringLiteral("video.setTrsPlayBackParam"), {{"wndIndex", 0}, {"position", 1000}}),
             0);
    QVERIFY(shows(Red, Blue));
    // And forward past the green part, which an ignored seek would show next.
    QCOMPARE(errorCode(QStringLiteral("video.setTrsPlayBackParam"),
                       {{"wndIndex", 0}, {"position", 2 * kSegmentMs + kSegmentMs / 2}}),
             0);
    QVERIFY(shows(Blue, Green));
    // The seeks asked the server for parts of the file.
    QVERIFY(std::any_of(m_files.requests().cbegin(), m_files.requests().cend(),
                        [](const HttpTestServer::Request& request) {
                            return request.headers.value("range").startsWith("bytes=");
                        }));
    QVERIFY(m_canvas.events(QStringLiteral("ended"), m_firstReport).isEmpty());
    QVERIFY(m_canvas.events(QStringLiteral("error"), m_firstReport).isEmpty());
}

void TestPageHttp::fileEndsOnceWithoutError()
{
    QVERIFY(QTest::qWaitFor(
        [&] { return !m_canvas.events(QStringLiteral("ended"), m_firstReport).isEmpty(); }, kStreamMs));
    const QJsonObject ended = m_canvas.events(QStringLiteral("ended"), m_firstReport).constFirst();
    QCOMPARE(ended.value("wndIndex").toInt(-1), 0);
    QCOMPARE(ended.value("url").toString(), m_files.url(QStringLiteral("/segments.mp4")));

    // Not played again: no frame more, no error, no reconnection, and the cell says it ended.
    const int frames = m_canvas.videoFrames();
    QTest::qWait(kAfterEndMs);
    QCOMPARE(m_canvas.videoFrames(), frames);
    QCOMPARE(playState(), QStringLiteral("ended"));
    QCOMPARE(m_canvas.events(QStringLiteral("ended"), m_firstReport).size(), 1);
    for (const char* fault : {"error", "reconnecting", "reconnected"})
        QVERIFY2(m_canvas.events(QLatin1String(fault), m_firstReport).isEmpty(), fault);
}

void TestPageHttp::serverWithoutRangesPlaysLive()
{
    QCOMPARE(errorCode(QStringLiteral("video.startPlay"),
                       {{"url", m_live.url(QStringLiteral("/segments.mp4"))}, {"wndIndex", 0}}),
             0);
    QVERIFY(m_canvas.waitForColours({kCentre}, {kSegments.at(Red)}, kStreamMs));
    QTRY_COMPARE_WITH_TIMEOUT(playState(), QStringLiteral("playing"), kStreamMs);
    QCOMPARE(send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", 0}}).value("duration").toInt(), -1);
    // A live stream neither seeks nor changes its rate: the commands answer an error.
    QCOMPARE(errorCode(QStringLiteral("video.setTrsPlayBackParam"), {{"wndIndex", 0}, {"position", 1000}}),
             -1);
    QCOMPARE(errorCode(QStringLiteral("video.fast"), {{"wndIndex", 0}}), -1);
    QCOMPARE(playState(), QStringLiteral("playing"));
}

QTEST_MAIN(TestPageHttp)
#include "tst_pagehttp.moc"
