// The open video library's media processes: what a page sees when one dies, hangs or grows, the
// bounds of the local configuration, and files the process writes through descriptors.
#include "tests/videolib/CellGridInspector.h"
#include "tests/videolib/MediaFile.h"
#include "tests/videolib/RecordingSoundSink.h"
#include "tests/videolib/RtspServerProcess.h"
#include "tests/videolib/StreamEvents.h"

#include "video/VideoControl.h"
#include "videolib/CellGrid.h"
#include "videolib/LibraryContext.h"
#include "videolib/MediaProcess.h"
#include "videolib/RemoteStream.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace
{

constexpr int kEventTimeoutMs = 10000;

// Builds the request from params, calls the library function and copies the reply's object before
// VC_Release frees the reply. A null reply reads as errorCode 0, so callers that compare the code
// with 0 pass on it.
QJsonObject call(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), QWidget* widget,
                 const QJsonObject& params)
{
    const QJsonDocument request(params);
    QJsonDocument* reply = function(widget, &request);
    const QJsonObject result = reply ? reply->object() : QJsonObject{{QStringLiteral("errorCode"), 0}};
    VC_Release(reply);
    return result;
}

// A reply without "errorCode" reads as 0, because toInt gives 0 for a missing value.
int errorCode(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("errorCode")).toInt();
}

// Stream events of one widget.
QList<QJsonObject> eventsOf(QWidget* widget, const QString& kind)
{
    // Keeps only network-stream events whose "event" field equals kind, in the order the global
    // recorder lists them. Events of every other widget are skipped.
    QList<QJsonObject> found;
    for (const StreamEvents::Event& event : StreamEvents::instance().all()) {
        if (event.widget == widget && event.type == VC_EVENT_NET_STREAM &&
            event.body.value(QStringLiteral("event")).toString() == kind)
            found.append(event.body);
    }
    return found;
}

bool waitForEvent(QWidget* widget, const QString& kind, int atLeast = 1)
{
    // Polls eventsOf until at least atLeast events of kind arrived. It gives false after
    // kEventTimeoutMs, so a QVERIFY around it fails instead of hanging.
    return QTest::qWaitFor([&] { return eventsOf(widget, kind).size() >= atLeast; }, kEventTimeoutMs);
}

pid_t processOf(QWidget* widget)
{
    // Reads the process id from the widget's grid, which is dereferenced, so the widget must have
    // been passed through VC_Initialize first.
    return CellGridInspector(*OpenVideo::LibraryContext::instance().grid(widget)).mediaProcessId();
}

OpenVideo::SoundOutput* soundOutputOf(QWidget* widget)
{
    return CellGridInspector(*OpenVideo::LibraryContext::instance().grid(widget)).soundOutput();
}

// The loudest sample of signed 16-bit little-endian PCM.
int peakOf(const QByteArray& pcm)
{
    // Little-endian: low byte first. For the bytes 0x00, 0x80 the sample is 0x8000, which is
    // -32768, so the peak becomes 32768.
    int peak = 0;
    // offset + 1 < size stops before an odd trailing byte, which is ignored.
    for (int offset = 0; offset + 1 < pcm.size(); offset += 2) {
        // Each byte goes through quint8 first so that a negative char does not sign-extend into
        // the high byte.
        const auto sample =
            qint16(quint16(quint8(pcm.at(offset))) | quint16(quint8(pcm.at(offset + 1))) << 8);
        peak = std::max(peak, std::abs(int(sample)));
    }
    return peak;
}

bool gone(pid_t pid)
{
    // Signal 0 only checks that the pid exists. A zombie still exists, so this is true only once
    // the process has ended and been reaped.
    return ::kill(pid, 0) != 0;
}

} // namespace

class TestVideoLibProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void endedProcessNamesItsReason_data();
    void endedProcessNamesItsReason();
    void killedProcessComesBackWhileAnotherWidgetPlays();
    void picturesOverTheBoundAreRefused();
    void newFilesNeverReplaceOldOnes_data();
    void newFilesNeverReplaceOldOnes();
    void cellsPlayingPerWindowAreBounded();
    void stopOfASilentServerAnswersAtOnce();
    void snapshotGivesUpAtItsBound();
    void closedWidgetEndsItsProcess_data();
    void closedWidgetEndsItsProcess();
    void windowCellsSoundIsHeardWhileOn_data();
    void windowCellsSoundIsHeardWhileOn();

private:
    void setBounds(const QJsonObject& bounds);
    std::unique_ptr<QWidget> makeWidget();
    QJsonObject play(QWidget* widget, const QString& url, int cell = 0);

    // Holds the config file, the capture, record and playback folders and the files the tests
    // write.
    QTemporaryDir m_dir;
    // Path of the config file; initTestCase exports it through VIDEO_CONTROL_CONFIG.
    QString m_config;
    // Serves the test streams at 320x240, the size that several checks below rely on.
    RtspServerProcess m_server;
    // Made anew for each test function in init and destroyed in cleanup.
    std::unique_ptr<QWidget> m_widget;
    // A file with a picture and A-law sound.
    QString m_soundFile;
};

void TestVideoLibProcess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_config = m_dir.filePath(QStringLiteral("config.json"));
    // Set before any library call in this test, so the library is pointed at the temporary file.
    qputenv("VIDEO_CONTROL_CONFIG", m_config.toLocal8Bit());
    QVERIFY2(m_server.start({QStringLiteral("--size"), QStringLiteral("320x240")}),
             qPrintable(m_server.errorString()));
    // From here on, every library event is recorded for eventsOf.
    StreamEvents::instance().install();
    const QJsonObject folders{
        {QStringLiteral("capturePath"), m_dir.filePath(QStringLiteral("captures"))},
        {QStringLiteral("recordPath"), m_dir.filePath(QStringLiteral("records"))},
        {QStringLiteral("playbackFilePath"), m_dir.filePath(QStringLiteral("playback"))}};
    const QJsonDocument config(QJsonObject{{QStringLiteral("localConfig"), folders}});
    // Capture, record and playback folders all sit inside the temporary directory. The reply is
    // released unread.
    VC_Release(VC_SetLocalConfig(&config));
    // The playback folder must exist before the pipeline below writes sound.mkv into it.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("playback")));
    m_soundFile = m_dir.filePath(QStringLiteral("playback/sound.mkv"));
    QString error;
    // 150 frames at 25/1 give 6 s of picture. 60 buffers of 800 samples at 8000 Hz also give 6 s
    // of A-law sine. Both streams go to one Matroska file.
    QVERIFY2(
        MediaFile::make(QStringLiteral("videotestsrc num-buffers=150 ! video/x-raw,width=320,height=240,"
                                       "framerate=25/1 ! x264enc key-int-max=25 speed-preset=ultrafast ! "
                                       "mux. audiotestsrc wave=sine freq=440 volume=0.5 num-buffers=60 "
                                       "samplesperbuffer=800 ! audio/x-raw,rate=8000,channels=1 ! "
                                       "alawenc ! mux. matroskamux name=mux ! filesink location=\"%1\"")
                            .arg(m_soundFile),
                        &error),
        qPrintable(error));
}

void TestVideoLibProcess::init()
{
    // Clears the "mediaProcess" bounds, so a data row's bounds never reach the next test.
    setBounds(QJsonObject());
    StreamEvents::instance().clear();
    m_widget = makeWidget();
}

void TestVideoLibProcess::cleanup()
{
    // Destroying the widget ends its media process, as closedWidgetEndsItsProcess checks.
    m_widget.reset();
}

// Reads the whole config, replaces only the "mediaProcess" key and writes it back, so the folders
// written in initTestCase stay. The file must already exist for the read-only open to pass.
void TestVideoLibProcess::setBounds(const QJsonObject& bounds)
{
    QFile file(m_config);
    // QVERIFY returns from this helper only; the failure is still recorded for the calling test.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject content = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    content.insert(QStringLiteral("mediaProcess"), bounds);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(content).toJson());
}

std::unique_ptr<QWidget> TestVideoLibProcess::makeWidget()
{
    // 320x240 matches the stream size.
    auto widget = std::make_unique<QWidget>();
    widget->resize(320, 240);
    VC_Release(VC_Initialize(widget.get()));
    return widget;
}

QJsonObject TestVideoLibProcess::play(QWidget* widget, const QString& url, int cell)
{
    // cell defaults to 0, the first cell of the grid.
    return call(VC_Play, widget, {{QStringLiteral("url"), url}, {QStringLiteral("wndIndex"), cell}});
}

void TestVideoLibProcess::endedProcessNamesItsReason_data()
{
    // Each row holds bounds for the config, a signal to send to the process (0: none) and the
    // reason expected in the error event.
    QTest::addColumn<QJsonObject>("bounds");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("reason");
    QTest::newRow("killed") << QJsonObject() << int(SIGKILL) << QStringLiteral("crashed");
    QTest::newRow("stopped") << QJsonObject{{QStringLiteral("heartbeatMs"), 100}} << int(SIGSTOP)
                             << QStringLiteral("hung");
    // No signal here: with a 1 MB cap the process breaks the bound on its own.
    QTest::newRow("too much memory") << QJsonObject{{QStringLiteral("maxMemoryMB"), 1},
                                                    {QStringLiteral("heartbeatMs"), 100}}
                                     << 0 << QStringLiteral("tooMuchMemory");
}

void TestVideoLibProcess::endedProcessNamesItsReason()
{
    QFETCH(QJsonObject, bounds);
    QFETCH(int, signal);
    QFETCH(QString, reason);
    setBounds(bounds);
    QCOMPARE(errorCode(call(VC_SetReconnectInfo, m_widget.get(), {{QStringLiteral("enable"), false}})), 0);
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url())), 0);
    const pid_t pid = processOf(m_widget.get());
    QVERIFY(pid > 0);
    if (signal != 0) {
        // The process must be streaming before the signal, so the failure comes from the signal
        // and not from start-up.
        QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("firstFrame")));
        QCOMPARE(::kill(pid, signal), 0);
    }
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("error")));
    const QJsonObject error = eventsOf(m_widget.get(), QStringLiteral("error")).constFirst();
    QCOMPARE(error.value(QStringLiteral("reason")).toString(), reason);
    // The page message must be the one pageMessage gives for the same reason.
    QCOMPARE(error.value(QStringLiteral("message")).toString(), OpenVideo::RemoteStream::pageMessage(reason));
    QCOMPARE(error.value(QStringLiteral("wndIndex")).toInt(), 0);
    QCOMPARE(eventsOf(m_widget.get(), QStringLiteral("reconnecting")).size(), 0);
    QCOMPARE(call(VC_QueryPlayStatus, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})
                 .value(QStringLiteral("state"))
                 .toString(),
             QStringLiteral("failed"));
    // Ended and reaped, also a stopped one.
    QVERIFY(QTest::qWaitFor([pid] { return gone(pid); }, kEventTimeoutMs));
}

void TestVideoLibProcess::killedProcessComesBackWhileAnotherWidgetPlays()
{
    // A second server with a solid red picture, so a snapshot can show which stream came back.
    RtspServerProcess red;
    QVERIFY2(red.start({QStringLiteral("--pattern"), QStringLiteral("red")}), qPrintable(red.errorString()));
    std::unique_ptr<QWidget> other = makeWidget();
    // Short retry intervals, 100 ms rising to 400 ms, keep the reconnect well inside
    // kEventTimeoutMs.
    QCOMPARE(errorCode(call(VC_SetReconnectInfo, m_widget.get(),
                            {{QStringLiteral("intervalMs"), 100}, {QStringLiteral("maxIntervalMs"), 400}})),
             0);
    QCOMPARE(errorCode(play(m_widget.get(), red.url())), 0);
    QCOMPARE(errorCode(play(other.get(), m_server.url(QStringLiteral("test1")))), 0);
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("firstFrame")));
    QVERIFY(waitForEvent(other.get(), QStringLiteral("firstFrame")));
    const pid_t pid = processOf(m_widget.get());
    // Each widget must run its own process, or killing one would stop both.
    QVERIFY(pid != processOf(other.get()));
    QCOMPARE(::kill(pid, SIGKILL), 0);

    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("error")));
    QCOMPARE(eventsOf(m_widget.get(), QStringLiteral("error"))
                 .constFirst()
                 .value(QStringLiteral("reason"))
                 .toString(),
             QStringLiteral("crashed"));
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("reconnecting")));
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("reconnected")));
    // A reconnect must start a new process.
    QVERIFY(processOf(m_widget.get()) != pid);
    // The picture is back: a snapshot of the red stream.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject reply =
                call(VC_Snapshot, m_widget.get(),
                     {{QStringLiteral("wndIndex"), 0}, {QStringLiteral("format"), "png"}});
            const QImage picture(reply.value(QStringLiteral("filepath")).toString());
            return !picture.isNull() && picture.pixelColor(160, 120).red() > 200 &&
                   picture.pixelColor(160, 120).green() < 40;
        },
        kEventTimeoutMs));
    // The other widget never noticed, and its picture moves on.
    QVERIFY(eventsOf(other.get(), QStringLiteral("error")).isEmpty());
    // Reads the other widget's frame counter twice; it must grow after the kill.
    const auto frames = [&] {
        return call(VC_QueryPlayStatus, other.get(), {{QStringLiteral("wndIndex"), 0}})
            .value(QStringLiteral("frames"))
            .toDouble();
    };
    const double before = frames();
    QVERIFY(QTest::qWaitFor([&] { return frames() > before; }, kEventTimeoutMs));
}

void TestVideoLibProcess::picturesOverTheBoundAreRefused()
{
    // One pixel fewer than the stream's 320x240.
    setBounds({{QStringLiteral("maxPixels"), 320 * 240 - 1}});
    // With retries every 50 ms, a retry would surely show within the 300 ms wait below.
    QCOMPARE(errorCode(call(VC_SetReconnectInfo, m_widget.get(), {{QStringLiteral("intervalMs"), 50}})), 0);
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url())), 0);
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("error")));
    const QJsonObject error = eventsOf(m_widget.get(), QStringLiteral("error")).constFirst();
    QCOMPARE(error.value(QStringLiteral("reason")).toString(), QStringLiteral("tooLarge"));
    QCOMPARE(error.value(QStringLiteral("message")).toString(),
             OpenVideo::RemoteStream::pageMessage(QStringLiteral("tooLarge")));
    // Trying again cannot help.
    QTest::qWait(300);
    QVERIFY(eventsOf(m_widget.get(), QStringLiteral("reconnecting")).isEmpty());
    QVERIFY(eventsOf(m_widget.get(), QStringLiteral("firstFrame")).isEmpty());
}

void TestVideoLibProcess::newFilesNeverReplaceOldOnes_data()
{
    QTest::addColumn<bool>("record");
    QTest::newRow("snapshot") << false;
    QTest::newRow("recording") << true;
}

void TestVideoLibProcess::newFilesNeverReplaceOldOnes()
{
    QFETCH(bool, record);
    // A file that already holds the target name, with content that must survive.
    const QString existing = m_dir.filePath(record ? QStringLiteral("kept.mkv") : QStringLiteral("kept.jpg"));
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own file");
    }
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url(QStringLiteral("test2")))), 0);
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("firstFrame")));
    const QJsonObject params{{QStringLiteral("wndIndex"), 0}, {QStringLiteral("filepath"), existing}};
    QString written;
    if (record) {
        QJsonObject started;
        // StartSave is retried until it is accepted, within the timeout.
        QVERIFY(QTest::qWaitFor(
            [&] {
                started = call(VC_StartSave, m_widget.get(), params);
                return errorCode(started) == 0;
            },
            kEventTimeoutMs));
        written = started.value(QStringLiteral("filepath")).toString();
        // Records about 1.5 s before stopping.
        QTest::qWait(1500);
        // Stop must report the same file that start reported.
        QCOMPARE(call(VC_StopSave, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})
                     .value(QStringLiteral("filepath"))
                     .toString(),
                 written);
        // Waits until the recording flag clears, so the file is complete before it is decoded.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !call(VC_QueryPlayStatus, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})
                            .value(QStringLiteral("recording"))
                            .toBool();
            },
            kEventTimeoutMs));
        const MediaFile::Decoded decoded = MediaFile::decode(written);
        QVERIFY2(decoded.frames > 0, qPrintable(decoded.error));
    } else {
        const QJsonObject reply = call(VC_Snapshot, m_widget.get(), params);
        QVERIFY2(errorCode(reply) == 0, qPrintable(reply.value(QStringLiteral("errorModule")).toString()));
        written = reply.value(QStringLiteral("filepath")).toString();
        // The snapshot has the stream's size, 320x240.
        QCOMPARE(QImage(written).size(), QSize(320, 240));
        // Once more: the next free number.
        QCOMPARE(call(VC_Snapshot, m_widget.get(), params).value(QStringLiteral("filepath")).toString(),
                 m_dir.filePath(QStringLiteral("kept_2.jpg")));
    }
    // The first new file gets "_1" before the extension: kept.jpg becomes kept_1.jpg.
    QCOMPARE(written, m_dir.filePath(record ? QStringLiteral("kept_1.mkv") : QStringLiteral("kept_1.jpg")));
    QFile kept(existing);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("the user's own file"));
}

void TestVideoLibProcess::cellsPlayingPerWindowAreBounded()
{
    // At most 2 cells may play, in a grid of 4.
    setBounds({{QStringLiteral("maxCellsPlaying"), 2}});
    QCOMPARE(errorCode(call(VC_ArrangeWindow, m_widget.get(), {{QStringLiteral("layout"), 4}})), 0);
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url(), 0)), 0);
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url(), 1)), 0);
    // A third cell is refused with -1, and errorModule names the bound.
    const QJsonObject refused = play(m_widget.get(), m_server.url(), 2);
    QCOMPARE(errorCode(refused), -1);
    QVERIFY2(
        refused.value(QStringLiteral("errorModule")).toString().contains(QLatin1String("maxCellsPlaying")),
        qPrintable(refused.value(QStringLiteral("errorModule")).toString()));
    QVERIFY(!VC_IsWindowPlaying(m_widget.get(), 2));
    // A cell that plays anew takes its own place; a stopped one frees it.
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url(QStringLiteral("test1")), 1)), 0);
    QCOMPARE(errorCode(call(VC_Stop, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})), 0);
    // Cell 0 was stopped, so cell 2 now fits. At least 2 first frames must arrive for this widget.
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url(), 2)), 0);
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("firstFrame"), 2));
}

void TestVideoLibProcess::stopOfASilentServerAnswersAtOnce()
{
    // Accepts and never answers.
    QTcpServer silent;
    // Accepts TCP connections on a free local port but never sends a byte, so the RTSP exchange
    // cannot finish.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1/test").arg(silent.serverPort());
    QCOMPARE(errorCode(play(m_widget.get(), url)), 0);
    // Waits until the library has connected, so the stop comes in the middle of the exchange.
    QVERIFY(silent.waitForNewConnection(kEventTimeoutMs));
    // The socket stays held, so the connection stays open and silent.
    QTcpSocket* held = silent.nextPendingConnection();
    QVERIFY(held);
    QCOMPARE(errorCode(call(VC_Stop, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})), 0);
    QVERIFY(!VC_IsWindowPlaying(m_widget.get(), 0));
    // The same window plays on at once, in the same process.
    const pid_t pid = processOf(m_widget.get());
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url())), 0);
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("firstFrame")));
    QCOMPARE(processOf(m_widget.get()), pid);
    QVERIFY(eventsOf(m_widget.get(), QStringLiteral("error")).isEmpty());
}

void TestVideoLibProcess::snapshotGivesUpAtItsBound()
{
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url())), 0);
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("firstFrame")));
    // Waits until the picture size is known, so the snapshot below could only fail through the
    // stop.
    QVERIFY(QTest::qWaitFor([&] {
        return call(VC_GetPictureSize, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})
                   .value(QStringLiteral("width"))
                   .toInt() > 0;
    }));
    const pid_t pid = processOf(m_widget.get());
    // SIGSTOP freezes the process, so the snapshot can get no answer.
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    const QString path = m_dir.filePath(QStringLiteral("never.jpg"));
    const QJsonObject reply = call(VC_Snapshot, m_widget.get(),
                                   {{QStringLiteral("wndIndex"), 0}, {QStringLiteral("filepath"), path}});
    ::kill(pid, SIGCONT);
    QCOMPARE(errorCode(reply), -1);
    // The error text must contain the wait bound kSnapshotWaitMs, in milliseconds.
    QVERIFY2(reply.value(QStringLiteral("errorModule"))
                 .toString()
                 .contains(QString::number(OpenVideo::RemoteStream::kSnapshotWaitMs)),
             qPrintable(reply.value(QStringLiteral("errorModule")).toString()));
    // No empty file stays behind, and the cell plays on.
    QVERIFY(!QFile::exists(path));
    QVERIFY(VC_IsWindowPlaying(m_widget.get(), 0));
    QVERIFY(eventsOf(m_widget.get(), QStringLiteral("error")).isEmpty());
}

void TestVideoLibProcess::closedWidgetEndsItsProcess_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("quits") << false;
    // Cannot act on Quit: killed once the grace has passed.
    QTest::newRow("stopped") << true;
}

void TestVideoLibProcess::closedWidgetEndsItsProcess()
{
    QFETCH(bool, stopped);
    QCOMPARE(errorCode(play(m_widget.get(), m_server.url())), 0);
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("firstFrame")));
    const pid_t pid = processOf(m_widget.get());
    // A stopped process cannot handle Quit, so only the kill after kQuitGraceMs ends it.
    if (stopped)
        QCOMPARE(::kill(pid, SIGSTOP), 0);
    m_widget.reset();
    // Allows the whole grace period plus the usual timeout.
    QVERIFY(QTest::qWaitFor([pid] { return gone(pid); },
                            OpenVideo::MediaProcess::kQuitGraceMs + kEventTimeoutMs));
}

// The two functions after it are members declared in the class, so they are still run as tests.
QTEST_MAIN(TestVideoLibProcess)
void TestVideoLibProcess::windowCellsSoundIsHeardWhileOn_data()
{
    QTest::addColumn<bool>("soundOn");
    QTest::newRow("sound on") << true;
    QTest::newRow("sound off") << false;
}

void TestVideoLibProcess::windowCellsSoundIsHeardWhileOn()
{
    QFETCH(bool, soundOn);
    // Shared: the sink is owned by the sound output, and the test keeps its own handle to read
    // what was heard.
    auto heard = std::make_shared<RecordingSoundSink::Heard>();
    OpenVideo::SoundOutput* output = soundOutputOf(m_widget.get());
    QVERIFY(output);
    // The sink is replaced before play, so no sound can bypass the recording.
    output->setSink(std::make_unique<RecordingSoundSink>(heard));
    // The local file made in initTestCase, given as the url.
    QCOMPARE(errorCode(play(m_widget.get(), m_soundFile)), 0);
    QVERIFY(waitForEvent(m_widget.get(), QStringLiteral("firstFrame")));
    if (!soundOn) {
        // A second of the file plays, and nothing of its sound comes over.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return call(VC_QueryPlayStatus, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})
                           .value(QStringLiteral("position"))
                           .toDouble() >= 1000;
            },
            kEventTimeoutMs));
        QVERIFY(heard->bytes.isEmpty());
        // -1: no cell's sound is selected.
        QCOMPARE(output->currentCell(), -1);
        return;
    }
    QCOMPARE(errorCode(call(VC_OpenSound, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})), 0);
    // A fifth of a second of sound, a 440 Hz tone at half volume: far from silence.
    QVERIFY(QTest::qWaitFor([&] { return heard->bytes.size() >= 8000 * 2 / 5; }, kEventTimeoutMs));
    QCOMPARE(heard->sampleRate, 8000);
    QCOMPARE(heard->channels, 1);
    // A sine at volume 0.5 peaks near 16384, so a peak above 8000 rules out silence and
    // near-silence.
    QVERIFY2(peakOf(heard->bytes) > 8000, qPrintable(QString::number(peakOf(heard->bytes))));
    QCOMPARE(output->currentCell(), 0);
    QCOMPARE(eventsOf(m_widget.get(), QStringLiteral("error")).size(), 0);
    // Turned off, the sound stops.
    VC_Release(VC_CloseSound());
    QCOMPARE(output->currentCell(), -1);
    // Sound already on its way may still arrive within the first 100 ms. After that, 300 ms must
    // add nothing.
    QTest::qWait(100);
    const int before = heard->bytes.size();
    QTest::qWait(300);
    QCOMPARE(heard->bytes.size(), before);
}

#include "tst_videolib_process.moc"
