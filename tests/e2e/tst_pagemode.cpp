#include "BrowserFixture.h"
#include "PageCanvas.h"

#include "tests/support/PageFrame.h"
#include "tests/videolib/MediaFile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace
{

// Waits are generous: Chromium starts slowly on a busy machine. Conditions are polled, never slept on.
constexpr int kBrowserStartMs = 60000;
constexpr int kReplyMs = 20000;
constexpr int kStreamMs = 20000;
constexpr int kPollMs = 100;
constexpr int kRecordMs = 3000;
// The recording starts at the next key frame and may end up to a GOP early on a busy machine.
constexpr qint64 kShortestRecordingMs = 1500;

// A file of one key frame and three colours: the seek's target lies in the green part, far from the key
// frame, and playing on from anywhere after it never brings green back.
constexpr int kBlueFrames = 25;
constexpr int kGreenFrames = 75;
constexpr int kRedFrames = 250;
constexpr int kSeekTargetMs = 1500;
// A paused cell draws nothing more over this long once its target is on show (a media source cell may
// still play the rest of the target's fragment, a few frames, before that).
constexpr int kStillPausedMs = 1000;
const QColor kGreen(0, 0xFF, 0);
const QColor kRed(0xFF, 0, 0);

// A page that reads nothing, while a stream of large pictures plays: the service's memory may grow by
// its own bounded queues (a few MiB each), never by what the page leaves unread.
constexpr int kStalledSeconds = 8;
constexpr qint64 kRssGrowthBoundKiB = 40 * 1024;
// Noise pictures hardly compress: several MiB a second reach the page's connection.
const QSize kNoiseSize(1280, 720);

// The page's element is 640x360 CSS pixels; the cell grids below are fractions of it.
const QList<QPointF> kQuarterCentres{{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
// The test stream server's /test0../test3 patterns.
const QList<QColor> kCellColours{QColor(0xFF, 0, 0), QColor(0, 0xFF, 0), QColor(0, 0, 0xFF),
                                 QColor(0xFF, 0xFF, 0xFF)};

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One WebSocket message from the service (its frames are never masked); false while incomplete.
struct ServerMessage {
    quint8 opcode = 0;
    QByteArray payload;
};

bool takeMessage(QByteArray* buffer, ServerMessage* message)
{
    if (buffer->size() < 2)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(buffer->constData());
    qint64 length = bytes[1] & 0x7FU;
    int header = 2;
    if (length == 126) {
        if (buffer->size() < 4)
            return false;
        length = qFromBigEndian<quint16>(bytes + 2);
        header = 4;
    } else if (length == 127) {
        if (buffer->size() < 10)
            return false;
        length = qint64(qFromBigEndian<quint64>(bytes + 2));
        header = 10;
    }
    if (buffer->size() < header + length)
        return false;
    message->opcode = bytes[0] & 0x0FU;
    message->payload = buffer->mid(header, int(length));
    buffer->remove(0, header + int(length));
    return true;
}

// A page as a bare WebSocket client: it can stop reading whenever the test wants.
class RawPage
{
public:
    bool open(quint16 port, quint16 originPort)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(kReplyMs))
            return false;
        m_socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                       "Origin: http://127.0.0.1:" +
                       QByteArray::number(originPort) + "\r\n\r\n");
        QDeadlineTimer deadline(kReplyMs);
        while (!m_buffer.contains("\r\n\r\n") && !deadline.hasExpired()) {
            m_socket.waitForReadyRead(kPollMs);
            m_buffer += m_socket.readAll();
        }
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0 || !m_buffer.startsWith("HTTP/1.1 101"))
            return false;
        m_buffer.remove(0, end + 4);
        return true;
    }

    // Sends a command and waits for the text reply without cmd, reading (and counting) media meanwhile.
    QJsonObject command(QJsonObject fields)
    {
        fields.insert(QStringLiteral("uuid"), m_uuid);
        fields.insert(QStringLiteral("sequence"), QString::number(++m_sequence));
        m_socket.write(PageFrame::masked(0x1, QJsonDocument(fields).toJson(QJsonDocument::Compact)));
        QDeadlineTimer deadline(kReplyMs);
        while (!deadline.hasExpired() && m_socket.state() == QAbstractSocket::ConnectedState) {
            ServerMessage message;
            while (takeMessage(&m_buffer, &message)) {
                if (message.opcode == 0x2) {
                    countMedia(message.payload);
                    continue;
                }
                const QJsonObject reply = QJsonDocument::fromJson(message.payload).object();
                if (message.opcode == 0x1 && !reply.contains(QStringLiteral("cmd")))
                    return reply;
            }
            m_socket.waitForReadyRead(kPollMs);
            m_buffer += m_socket.readAll();
        }
        return QJsonObject();
    }

    bool connectSession()
    {
        m_uuid = command({{"cmd", "system.webconnect"}}).value(QStringLiteral("uuid")).toString();
        return !m_uuid.isEmpty();
    }

    // Takes nothing more from the kernel: what the service sends piles up on its side.
    void stopReading() { m_socket.setReadBufferSize(1); }
    void readAgain() { m_socket.setReadBufferSize(0); }

    void countMedia(const QByteArray& frame)
    {
        constexpr int kHeaderBytes = 24;
        constexpr uchar kDiscontinuity = 0x02;
        if (frame.size() < kHeaderBytes || !frame.startsWith("LS"))
            return;
        ++m_mediaFrames;
        if (uchar(frame.at(6)) & kDiscontinuity)
            ++m_discontinuities;
    }

    int mediaFrames() const { return m_mediaFrames; }
    int discontinuities() const { return m_discontinuities; }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    QString m_uuid;
    int m_sequence = 0;
    int m_mediaFrames = 0;
    int m_discontinuities = 0;
};

} // namespace

// The built page client in a real Chromium on Xvfb, in the mode where the service sends the video into
// the page: the page's canvas shows the stream, commands and events behave as with a plug-in window,
// the page survives the service's restart, and a page that stops reading costs the service no memory.
class TestPageMode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void canvasShowsTheStream();
    void recordingAndCaptureInPageMode();
    void seekShowsTheTarget_data();
    void seekShowsTheTarget();
    void fourCellsShowFourPatterns();
    void clickInTheCanvasSelectsTheCell();
    void pageSurvivesTheServiceRestart();
    void pageThatStopsReadingCostsNoMemory();

private:
    bool startStreamServer(GroupProcess* process, const QStringList& arguments, QString* url);
    QString streamUrl(const QString& mount) const;
    QJsonObject play(const QString& mount, int cell);
    QJsonObject nextReport(const QString& kind, const QJsonObject& step);
    // Waits until the points of the element show the colours, as the page reads its canvas.
    bool waitForColours(const QList<QPointF>& points, const QList<QColor>& colours);
    QJsonObject attachInPageMode(const QJsonObject& pageMedia = QJsonObject());
    // A file the page may play, made once: see kSeekTargetMs.
    QString threeColourFile();
    QProcessEnvironment environment() const;

    BrowserFixture m_fixture{{QStringLiteral(E2E_PAGE_PATH), QStringLiteral(E2E_ARTIFACT_DIR),
                              QStringLiteral("pagemode-"), kBrowserStartMs, kReplyMs}};
    std::unique_ptr<GroupProcess> m_streams;
    std::unique_ptr<GroupProcess> m_noiseStreams;
    QString m_streamUrl;
    PageCanvas m_canvas{m_fixture, kReplyMs, kPollMs};
    QString m_threeColourFile;
};

void TestPageMode::initTestCase()
{
    if (!BrowserFixture::toolsInstalled())
        QSKIP("Xvfb, openbox or chromium is missing (tools/deps.sh installs them)");
    if (!QFile::exists(QStringLiteral(E2E_CLIENT_DIST "/index.js")))
        QSKIP("the page client is not built (npm is missing)");
    QVERIFY2(m_fixture.startDisplay(), qPrintable(m_fixture.errorString()));
    m_fixture.pages().serveFolder("/dist/", QStringLiteral(E2E_CLIENT_DIST));
    m_streams = std::make_unique<GroupProcess>();
    QVERIFY2(startStreamServer(m_streams.get(), {}, &m_streamUrl), "the test stream server did not start");
    QVERIFY2(m_fixture.startService(1, environment()), qPrintable(m_fixture.errorString()));
    QVERIFY2(m_fixture.startBrowser(), qPrintable(m_fixture.errorString()));
    QVERIFY2(m_fixture.findBrowserWindow(), qPrintable(m_fixture.errorString()));
    const QJsonObject attached = attachInPageMode();
    QVERIFY2(attached.value("mode") == QJsonValue("page") && attached.value("canvas").toBool(),
             QJsonDocument(attached).toJson(QJsonDocument::Compact).constData());
}

void TestPageMode::cleanupTestCase()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "logs of this run:" << m_fixture.artifacts();
    m_fixture.endAll();
    for (const auto& streams : {m_streams.get(), m_noiseStreams.get()}) {
        if (streams)
            streams->endGroup();
    }
}

QProcessEnvironment TestPageMode::environment() const
{
    QProcessEnvironment environment = m_fixture.serviceEnvironment();
    // The product's own library, as a user runs it.
    environment.remove(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"));
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory aside (256 MiB by default) before it reuses it: pictures
    // decoded and dropped would count as growth. A small quarantine leaves what the service keeps.
    const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (options.isEmpty() ? QString() : options + QLatin1Char(':')) +
                           QStringLiteral("quarantine_size_mb=8"));
#endif
    return environment;
}

bool TestPageMode::startStreamServer(GroupProcess* process, const QStringList& arguments, QString* url)
{
    process->setStandardErrorFile(m_fixture.artifactPath(QStringLiteral("rtsp_test_server.log")),
                                  QIODevice::Append);
    process->start(QStringLiteral(RTSP_TEST_SERVER),
                   QStringList{QStringLiteral("--port"), QStringLiteral("0")} << arguments);
    QDeadlineTimer deadline(kReplyMs);
    while (!deadline.hasExpired() && !process->canReadLine() && process->state() != QProcess::NotRunning)
        process->waitForReadyRead(kPollMs);
    *url = QString::fromUtf8(process->readLine()).trimmed();
    return url->startsWith(QLatin1String("rtsp://127.0.0.1:"));
}

QString TestPageMode::streamUrl(const QString& mount) const
{
    QString url = m_streamUrl;
    return url.replace(QRegularExpression(QStringLiteral("/test$")), QLatin1Char('/') + mount);
}

QJsonObject TestPageMode::play(const QString& mount, int cell)
{
    return m_fixture.send(QStringLiteral("video.startPlay"), {{"url", streamUrl(mount)}, {"wndIndex", cell}});
}

QJsonObject TestPageMode::nextReport(const QString& kind, const QJsonObject& step)
{
    return m_fixture.pages().takeReport(kind, step, kReplyMs, kPollMs);
}

bool TestPageMode::waitForColours(const QList<QPointF>& points, const QList<QColor>& colours)
{
    return m_canvas.waitForColours(points, colours, kStreamMs);
}

QJsonObject TestPageMode::attachInPageMode(const QJsonObject& pageMedia)
{
    QJsonObject options{{"mode", "page"}};
    if (!pageMedia.isEmpty())
        options.insert(QStringLiteral("pageMedia"), pageMedia);
    return nextReport(QStringLiteral("attached"), {{"op", "attach"}, {"options", options}});
}

QString TestPageMode::threeColourFile()
{
    if (!m_threeColourFile.isEmpty())
        return m_threeColourFile;
    // The page may play files of the library's configured folders.
    const QString folder = m_fixture.send(QStringLiteral("video.getLocalConfig"), {})
                               .value("localConfig")
                               .toObject()
                               .value("recordPath")
                               .toString();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    const QString path = folder + QStringLiteral("/three-colours.mkv");
    const QString raw = QStringLiteral("video/x-raw,width=320,height=240,framerate=25/1");
    QString error;
    if (!MediaFile::make(QStringLiteral("concat name=c ! videoconvert ! video/x-raw,format=I420 ! x264enc "
                                        "key-int-max=1000 option-string=scenecut=0 speed-preset=ultrafast ! "
                                        "matroskamux ! filesink location=\"%1\" "
                                        "videotestsrc num-buffers=%3 pattern=blue ! %2 ! c. "
                                        "videotestsrc num-buffers=%4 pattern=green ! %2 ! c. "
                                        "videotestsrc num-buffers=%5 pattern=red ! %2 ! c.")
                             .arg(path, raw)
                             .arg(kBlueFrames)
                             .arg(kGreenFrames)
                             .arg(kRedFrames),
                         &error)) {
        qWarning().noquote() << error;
        return QString();
    }
    m_threeColourFile = path;
    return m_threeColourFile;
}

void TestPageMode::canvasShowsTheStream()
{
    const QJsonObject capabilities = m_fixture.send(QStringLiteral("window.getCapabilities"), {});
    QCOMPARE(capabilities.value("errorCode").toInt(-1), 0);
    QVERIFY(capabilities.value("modes").toArray().contains(QJsonValue("page")));

    QCOMPARE(play(QStringLiteral("test0"), 0).value("errorCode").toInt(-1), 0);
    QVERIFY(waitForColours({{0.5, 0.5}}, {kCellColours.at(0)}));
    // The page's own elements stay the page's: the service shows nothing on the screen.
    const unsigned long plugin = m_fixture.x().findByTitle(QStringLiteral("WindowControl"));
    QVERIFY(!plugin || !m_fixture.x().isViewable(plugin));
}

void TestPageMode::recordingAndCaptureInPageMode()
{
    QVERIFY(waitForColours({{0.5, 0.5}}, {kCellColours.at(0)}));
    const QJsonObject started =
        m_fixture.send(QStringLiteral("video.startSave"), {{"wndIndex", 0}, {"format", "mkv"}});
    QVERIFY2(started.value("errorCode").toInt(-1) == 0,
             QJsonDocument(started).toJson(QJsonDocument::Compact).constData());
    const QString path = started.value("filepath").toString();
    QVERIFY(path.endsWith(QLatin1String(".mkv")));
    QTest::qWait(kRecordMs);
    QCOMPARE(m_fixture.send(QStringLiteral("video.stopSave"), {{"wndIndex", 0}}).value("errorCode").toInt(-1),
             0);
    const QJsonObject report = m_fixture.waitForMessage(
        [](const QJsonObject& r) {
            return !PageCanvas::findEvent(r, QStringLiteral("recordFinished")).isEmpty();
        },
        kStreamMs);
    const QJsonObject finished = PageCanvas::findEvent(report, QStringLiteral("recordFinished"));
    QVERIFY2(!finished.isEmpty(), "the page heard no recordFinished");
    QCOMPARE(finished.value("filepath").toString(), path);
    QVERIFY(finished.value("whole").toBool());
    const MediaFile::Decoded decoded = MediaFile::decode(path);
    QVERIFY2(decoded.complete, qPrintable(decoded.error));
    QCOMPARE(decoded.codec, QStringLiteral("video/x-h264"));
    QVERIFY2(decoded.durationMs >= kShortestRecordingMs, qPrintable(QString::number(decoded.durationMs)));
    // The live view goes on after the file is finished: new pictures are drawn.
    const int drawn = nextReport(QStringLiteral("counters"), {{"op", "counters"}}).value("drawn").toInt();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return nextReport(QStringLiteral("counters"), {{"op", "counters"}}).value("drawn").toInt() >
                   drawn + 10;
        },
        kStreamMs));
    QVERIFY(waitForColours({{0.5, 0.5}}, {kCellColours.at(0)}));

    // A capture writes the stream's picture.
    const QJsonObject captured = m_fixture.send(QStringLiteral("video.capture"), {{"wndIndex", 0}});
    QCOMPARE(captured.value("errorCode").toInt(-1), 0);
    const QImage image(captured.value("filepath").toString());
    QVERIFY(!image.isNull());
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    QVERIFY2(PageCanvas::near(QJsonArray{centre.red(), centre.green(), centre.blue()}, kCellColours.at(0)),
             qPrintable(centre.name()));
}

void TestPageMode::seekShowsTheTarget_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("mse");
    QTest::newRow("paused, WebCodecs") << true << false;
    QTest::newRow("playing, WebCodecs") << false << false;
    QTest::newRow("paused, media source") << true << true;
    QTest::newRow("playing, media source") << false << true;
}

// A seek far from the file's only key frame shows the target: the frames before it are decoded, not
// shown, and a paused cell stays paused on the target.
void TestPageMode::seekShowsTheTarget()
{
    QFETCH(bool, paused);
    QFETCH(bool, mse);
    const QString path = threeColourFile();
    QVERIFY(!path.isEmpty());
    if (mse) {
        nextReport(QStringLiteral("detached"), {{"op", "detach"}});
        const QJsonObject attached = attachInPageMode(
            {{"delivery", "mse"}, {"video", QJsonArray{"h264"}}, {"audio", QJsonArray{"pcm"}}});
        QVERIFY2(attached.value("canvas").toBool(),
                 QJsonDocument(attached).toJson(QJsonDocument::Compact).constData());
    }
    const auto cleanUp = qScopeGuard([&] {
        m_fixture.send(QStringLiteral("video.stopPlay"), {{"wndIndex", 0}});
        if (mse) {
            nextReport(QStringLiteral("detached"), {{"op", "detach"}});
            attachInPageMode();
        }
    });
    QCOMPARE(
        m_fixture.send(QStringLiteral("video.arrangeWindow"), {{"layout", 1}}).value("errorCode").toInt(-1),
        0);
    QCOMPARE(m_fixture.send(QStringLiteral("video.startPlay"), {{"url", path}, {"wndIndex", 0}})
                 .value("errorCode")
                 .toInt(-1),
             0);
    // Past the green part: only the seek can bring it back.
    QVERIFY(waitForColours({{0.5, 0.5}}, {kRed}));
    if (paused)
        QCOMPARE(
            m_fixture.send(QStringLiteral("video.pause"), {{"wndIndex", 0}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(
        m_fixture
            .send(QStringLiteral("video.setTrsPlayBackParam"), {{"wndIndex", 0}, {"position", kSeekTargetMs}})
            .value("errorCode")
            .toInt(-1),
        0);
    QVERIFY(waitForColours({{0.5, 0.5}}, {kGreen}));
    if (paused) {
        // Nothing new is drawn: the cell holds the target.
        const auto drawn = [this] {
            return nextReport(QStringLiteral("counters"), {{"op", "counters"}}).value("drawn").toInt();
        };
        QTest::qWait(kStillPausedMs);
        const int before = drawn();
        QTest::qWait(kStillPausedMs);
        QCOMPARE(drawn(), before);
        QVERIFY(waitForColours({{0.5, 0.5}}, {kGreen}));
        QCOMPARE(
            m_fixture.send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", 0}}).value("state").toString(),
            QStringLiteral("paused"));
    }
}

void TestPageMode::fourCellsShowFourPatterns()
{
    QCOMPARE(
        m_fixture.send(QStringLiteral("video.arrangeWindow"), {{"layout", 4}}).value("errorCode").toInt(-1),
        0);
    for (int cell = 0; cell < 4; ++cell)
        QCOMPARE(play(QStringLiteral("test%1").arg(cell), cell).value("errorCode").toInt(-1), 0);
    QVERIFY(waitForColours(kQuarterCentres, kCellColours));
}

void TestPageMode::clickInTheCanvasSelectsTheCell()
{
    const QJsonObject place = nextReport(QStringLiteral("place"), {{"op", "place"}});
    QVERIFY(place.value("width").toDouble() > 0);
    // A user's click, through the X server and the browser, on the lower right cell.
    const QRect browser = m_fixture.x().geometry(m_fixture.browserWindow());
    const QPoint at = browser.topLeft() +
                      QPoint(qRound(place.value("left").toDouble() + 0.75 * place.value("width").toDouble()),
                             qRound(place.value("top").toDouble() + 0.75 * place.value("height").toDouble()));
    QProcess xdotool;
    QProcessEnvironment display = QProcessEnvironment::systemEnvironment();
    display.insert(QStringLiteral("DISPLAY"),
                   m_fixture.serviceEnvironment().value(QStringLiteral("DISPLAY")));
    xdotool.setProcessEnvironment(display);
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY(xdotool.waitForFinished(kReplyMs));
    const QJsonObject selected = m_fixture.waitForMessage(
        [](const QJsonObject& r) {
            const QJsonObject data = r.value("data").toObject();
            return data.value("cmd").toString() == "window.onGetSelectWndInfo" &&
                   data.value("wndIndex").toInt() == 3;
        },
        kReplyMs);
    QVERIFY2(!selected.isEmpty(), "the page got no selection event for the clicked cell");

    const QJsonObject info = m_fixture.send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", 3}});
    QCOMPARE(info.value("errorCode").toInt(-1), 0);
    QCOMPARE(info.value("state").toString(), QStringLiteral("playing"));
    QCOMPARE(info.value("width").toInt(), 640);
}

void TestPageMode::pageSurvivesTheServiceRestart()
{
    ::kill(pid_t(m_fixture.service().processId()), SIGKILL);
    QVERIFY(m_fixture.service().waitForFinished(kReplyMs));
    QVERIFY2(m_fixture.startServiceAgain(environment()), qPrintable(m_fixture.errorString()));
    const QJsonObject reconnected = m_fixture.waitForMessage(
        [](const QJsonObject& r) {
            return r.value("kind").toString() == "client-connected" &&
                   r.value("data").toObject().value("reconnected").toBool();
        },
        kStreamMs);
    QVERIFY2(!reconnected.isEmpty(), "the page did not connect to the new service");
    m_fixture.pages().skipReports();
    // The window comes back by itself; the page plays again, another pattern, so that an old picture
    // left on the canvas cannot pass.
    QDeadlineTimer deadline(kStreamMs);
    QJsonObject reply = play(QStringLiteral("test2"), 0);
    while (reply.value("errorCode").toInt(-1) != 0 && !deadline.hasExpired()) {
        QTest::qWait(kPollMs);
        reply = play(QStringLiteral("test2"), 0);
    }
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QVERIFY(waitForColours({{0.5, 0.5}}, {kCellColours.at(2)}));
}

void TestPageMode::pageThatStopsReadingCostsNoMemory()
{
    m_noiseStreams = std::make_unique<GroupProcess>();
    QString noiseUrl;
    QVERIFY(startStreamServer(m_noiseStreams.get(),
                              {QStringLiteral("--codec"), QStringLiteral("mjpeg"),
                               QStringLiteral("--pattern"), QStringLiteral("snow"), QStringLiteral("--size"),
                               QStringLiteral("%1x%2").arg(kNoiseSize.width()).arg(kNoiseSize.height())},
                              &noiseUrl));
    RawPage page;
    QVERIFY(page.open(m_fixture.servicePort(), m_fixture.pages().port()));
    QVERIFY(page.connectSession());
    const QJsonObject created =
        page.command({{"cmd", "window.createWnd"},
                      {"mode", "page"},
                      {"rect", BrowserFixture::rectObject(QRect(QPoint(0, 0), kNoiseSize))}});
    QCOMPARE(created.value("errorCode").toInt(-1), 0);
    QCOMPARE(created.value("mode").toString(), QStringLiteral("page"));
    QCOMPARE(page.command({{"cmd", "video.startPlay"}, {"url", noiseUrl}, {"wndIndex", 0}})
                 .value("errorCode")
                 .toInt(-1),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(page.command({{"cmd", "video.getPlayInfo"}, {"wndIndex", 0}}).value("state") ==
                                 QJsonValue("playing"),
                             kStreamMs);
    QVERIFY(page.mediaFrames() > 0);

    page.stopReading();
    const qint64 pid = m_fixture.service().processId();
    // The socket's buffers fill first; then the service's own bounds hold.
    QTest::qWait(2000);
    const qint64 before = residentKiB(pid);
    qint64 peak = before;
    QElapsedTimer stalled;
    stalled.start();
    while (stalled.elapsed() < kStalledSeconds * 1000) {
        QTest::qWait(kPollMs * 5);
        peak = qMax(peak, residentKiB(pid));
    }
    QVERIFY2(peak - before < kRssGrowthBoundKiB,
             qPrintable(QStringLiteral("the service grew from %1 KiB to %2 KiB").arg(before).arg(peak)));

    // Frames were dropped, not queued, and the page is still served: it reads on and hears that frames
    // went missing.
    page.readAgain();
    QVERIFY(page.isOpen());
    QCOMPARE(page.command({{"cmd", "video.getPlayInfo"}, {"wndIndex", 0}}).value("errorCode").toInt(-1), 0);
    QDeadlineTimer deadline(kStreamMs);
    while (page.discontinuities() == 0 && !deadline.hasExpired())
        page.command({{"cmd", "video.getPlayInfo"}, {"wndIndex", 0}});
    QVERIFY(page.discontinuities() > 0);
}

QTEST_MAIN(TestPageMode)
#include "tst_pagemode.moc"
