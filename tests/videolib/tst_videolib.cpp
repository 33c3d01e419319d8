// The open video library driven through its interface, with streams and files made by the tests.
#include "tests/videolib/CellGridInspector.h"
#include "tests/videolib/HttpTestServer.h"
#include "tests/videolib/MediaFile.h"
#include "tests/videolib/RtspServerProcess.h"
#include "tests/videolib/StreamEvents.h"

#include "video/VideoControl.h"
#include "videolib/LibraryContext.h"
#include "videolib/RemoteStream.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <fcntl.h>
#include <memory>

namespace
{

// The limit for each wait on a library event or condition in these tests.
constexpr int kEventTimeoutMs = 10000;
// How many times a snapshot is asked for again after an answer that reports a timeout.
constexpr int kSnapshotTries = 3;
// The test file: 6 s of 320x240 at 25 frames a second, a key frame every second.
constexpr int kFileMs = 6000;
// One second, the key-frame spacing of both the test clip (key-int-max=25 at 25 fps) and the
// default test server.
constexpr int kGopMs = 1000;
constexpr int kRecordMs = 3000;
constexpr int kSoundSetUpMs = 1000;
// Three frames at 25 fps.
constexpr int kPositionToleranceMs = 120;

// Guards logLines, because the message handler can be called from any thread that logs.
QMutex logMutex;
QStringList logLines;

// Replaces the message handler while it is installed, so every message is kept here instead of
// printed.
void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&logMutex);
    logLines.append(message);
}

// Copies the object out of the reply before it is released, since the reply is not used after
// VC_Release; no reply gives an empty object.
QJsonObject callWidget(QJsonDocument* (*function)(QWidget*), QWidget* widget)
{
    QJsonDocument* reply = function(widget);
    const QJsonObject result = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return result;
}

// Used on /proc/self/task and /proc/self/fd to count this process's threads and open descriptors.
int countEntries(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Reads the resident set size in kB: a line such as "VmRSS:   123456 kB" gives 123456. A missing
// file or line gives 0.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The processes whose parent is pid.
QList<qint64> childrenOf(qint64 pid)
{
    // Walks every entry of /proc; names that are not numbers, such as "self", convert to 0 and are
    // skipped.
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!entry.toLongLong() || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: comm may hold spaces, so read after its closing parenthesis.
        const QByteArray line = stat.readAll();
        // After ") " the fields start with state, then ppid: "42 (my app) S 7 ..." gives fields
        // "S" and "7", so fields.value(1) is the parent's pid.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toLongLong() == pid)
            children.append(entry.toLongLong());
    }
    return children;
}

// Neither running nor a zombie left unreaped.
bool isRunning(qint64 pid)
{
    // A process whose stat file is gone has been reaped and counts as not running. One in state Z
    // has ended, so it also counts as not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// Wraps params in a request document, calls the library function on the widget, and copies the
// reply out as callWidget does.
QJsonObject callObject(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), QWidget* widget,
                       const QJsonObject& params)
{
    const QJsonDocument request(params);
    QJsonDocument* reply = function(widget, &request);
    const QJsonObject result = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return result;
}

// A reply without an errorCode member counts as 0.
int errorCode(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("errorCode")).toInt();
}

} // namespace

// Drives the library through its VC_ functions. initTestCase runs once: it sets up the
// configuration folders, makes the shared RTSP server m_server and the clip m_file. init and
// cleanup give every test a fresh widget with its events cleared. Tests that need other stream
// settings start their own RtspServerProcess.
class TestVideoLib : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusesAddressesItCannotPlay_data();
    void refusesAddressesItCannotPlay();
    void refusesBadPlayMembers_data();
    void refusesBadPlayMembers();
    void unsupportedFunctionsNameThemselves_data();
    void unsupportedFunctionsNameThemselves();
    void arrangesLayouts_data();
    void arrangesLayouts();
    void playsEachCodec_data();
    void playsEachCodec();
    void snapshotIsTheLastDecodedFrame_data();
    void snapshotIsTheLastDecodedFrame();
    void recordingPlaysBackWithTheStreamsCodec_data();
    void recordingPlaysBackWithTheStreamsCodec();
    void recordingKeepsTheStreamsSound_data();
    void recordingKeepsTheStreamsSound();
    void recordingCutByKillStillPlays();
    void recordingIntoAFullDiskFailsAndTheLiveViewGoesOn_data();
    void recordingIntoAFullDiskFailsAndTheLiveViewGoesOn();
    void terminatedServiceTakesItsMediaProcessAlong();
    void pauseHoldsResumeMovesFastDoublesSeekLands();
    void rateStepsStopAtTheirBounds();
    void controlsSentAtOnceKeepThePosition_data();
    void controlsSentAtOnceKeepThePosition();
    void frameStepsOnePictureWhilePaused();
    void liveStreamRefusesSeeking();
    void httpFileSeeksWhereTheServerServesRanges_data();
    void httpFileSeeksWhereTheServerServesRanges();
    void reconnectsWhenTheServerReturns();
    void wrongPasswordIsUnauthorisedWithoutRetries();
    void rightPasswordPlaysAndNeverReachesTheLog();
    void unreachableAddressReportsAnError_data();
    void unreachableAddressReportsAnError();
    void startingAndStoppingLeavesNothingBehind();
    void playsOnlyFilesTheUserMayOpen();
    void localConfigRoundTrips();

private:
    QJsonObject play(const QString& url, int cell = 0, const QJsonObject& extra = QJsonObject());
    qint64 position(int cell = 0);
    QJsonObject cellCall(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), int cell = 0,
                         const QJsonObject& extra = QJsonObject());
    void playFileAndWait();

    // Holds config.json, the clip under playback, the captures and records folders and the files
    // the tests write; it is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_file;
    RtspServerProcess m_server;
    // Recreated by init for each test and destroyed by cleanup after playback has been stopped.
    std::unique_ptr<QWidget> m_widget;
};

// The configuration variable is set before any library call in this run, and all configured
// folders live in m_dir.
void TestVideoLib::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath(QStringLiteral("config.json")).toLocal8Bit());
    QVERIFY2(m_server.start({QStringLiteral("--size"), QStringLiteral("320x240")}),
             qPrintable(m_server.errorString()));
    // The event handlers are installed once for the whole run; init only clears what was
    // collected.
    StreamEvents::instance().install();
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("playback")));
    m_file = m_dir.filePath(QStringLiteral("playback/clip.mkv"));
    QString error;
    // num-buffers is 6000/40 = 150 frames, which is 6 s at 25 fps. key-int-max=25 puts a key frame
    // every second, matching kGopMs.
    QVERIFY2(MediaFile::make(
                 QStringLiteral("videotestsrc pattern=ball num-buffers=%1 ! video/x-raw,width=320,height=240,"
                                "framerate=25/1 ! x264enc key-int-max=25 speed-preset=ultrafast ! "
                                "matroskamux ! filesink location=\"%2\"")
                     .arg(kFileMs / 40)
                     .arg(m_file),
                 &error),
             qPrintable(error));
    // The clip lies in the configured playback folder, which is the folder
    // playsOnlyFilesTheUserMayOpen relies on: files outside it are refused.
    QJsonObject folders;
    folders.insert(QStringLiteral("capturePath"), m_dir.filePath(QStringLiteral("captures")));
    folders.insert(QStringLiteral("recordPath"), m_dir.filePath(QStringLiteral("records")));
    folders.insert(QStringLiteral("playbackFilePath"), m_dir.filePath(QStringLiteral("playback")));
    const QJsonDocument config(QJsonObject{{QStringLiteral("localConfig"), folders}});
    VC_Release(VC_SetLocalConfig(&config));
}

// Events are cleared first, so counts and waits in a test see only that test's events.
void TestVideoLib::init()
{
    StreamEvents::instance().clear();
    m_widget = std::make_unique<QWidget>();
    m_widget->setObjectName(QStringLiteral("{videolib-test}"));
    m_widget->resize(320, 240);
    VC_Release(VC_Initialize(m_widget.get()));
}

// Playback stops while the widget still exists, and only then is the widget destroyed.
void TestVideoLib::cleanup()
{
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

// Members from extra are kept, but url and wndIndex always overwrite any members of the same name.
QJsonObject TestVideoLib::play(const QString& url, int cell, const QJsonObject& extra)
{
    QJsonObject params = extra;
    params.insert(QStringLiteral("url"), url);
    params.insert(QStringLiteral("wndIndex"), cell);
    return callObject(VC_Play, m_widget.get(), params);
}

void TestVideoLib::refusesAddressesItCannotPlay_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/video.mp4");
    QTest::newRow("gstreamer scheme") << QStringLiteral("v4l2:///dev/video0");
    QTest::newRow("udp") << QStringLiteral("udp://127.0.0.1:5000");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative path") << QStringLiteral("videos/clip.mkv");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/clip.mkv");
    QTest::newRow("file url with host") << QStringLiteral("file://otherhost/etc/hostname");
}

// Each refusal is synchronous: errorCode is -1, errorModule starts with "VC_Play: ", and cell 0 is
// not playing afterwards.
void TestVideoLib::refusesAddressesItCannotPlay()
{
    QFETCH(QString, url);
    const QJsonObject reply = play(url);
    QCOMPARE(errorCode(reply), -1);
    QVERIFY(reply.value(QStringLiteral("errorModule")).toString().startsWith(QLatin1String("VC_Play: ")));
    QVERIFY(!VC_IsWindowPlaying(m_widget.get(), 0));
}

// Returns the "position" member of the cell's play status, cut to whole milliseconds; it is 0 if
// the member is missing.
qint64 TestVideoLib::position(int cell)
{
    return qint64(cellCall(VC_QueryPlayStatus, cell).value(QStringLiteral("position")).toDouble());
}

// Adds wndIndex to the extra members, so cell-level functions can be called in one line.
QJsonObject TestVideoLib::cellCall(QJsonDocument* (*function)(QWidget*, const QJsonDocument*), int cell,
                                   const QJsonObject& extra)
{
    QJsonObject params = extra;
    params.insert(QStringLiteral("wndIndex"), cell);
    return callObject(function, m_widget.get(), params);
}

// Plays the clip in cell 0 and returns once its first picture has been reported.
void TestVideoLib::playFileAndWait()
{
    const QJsonObject reply = play(m_file);
    QVERIFY2(errorCode(reply) == 0, qPrintable(reply.value(QStringLiteral("errorModule")).toString()));
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
}

void TestVideoLib::refusesBadPlayMembers_data()
{
    QTest::addColumn<QJsonObject>("members");
    QTest::newRow("transport") << QJsonObject{{QStringLiteral("transport"), QStringLiteral("sctp")}};
    QTest::newRow("jitter buffer negative") << QJsonObject{{QStringLiteral("jitterBufferMs"), -1}};
    QTest::newRow("jitter buffer too long") << QJsonObject{{QStringLiteral("jitterBufferMs"), 60000}};
    QTest::newRow("jitter buffer text")
        << QJsonObject{{QStringLiteral("jitterBufferMs"), QStringLiteral("50")}};
}

// The bad member must be refused without starting playback. Cell 5 is refused as well: a fresh
// widget has one cell, as arrangesLayouts shows when a refused layout leaves the count at 1.
void TestVideoLib::refusesBadPlayMembers()
{
    QFETCH(QJsonObject, members);
    QCOMPARE(errorCode(play(m_server.url(), 0, members)), -1);
    QVERIFY(!VC_IsWindowPlaying(m_widget.get(), 0));
    QCOMPARE(errorCode(play(m_server.url(), 5)), -1);
}

using WidgetFunction = QJsonDocument* (*)(QWidget*, const QJsonDocument*);

// The functions are stored as void*, since QTest columns need a registered type; the test casts
// them back to WidgetFunction.
void TestVideoLib::unsupportedFunctionsNameThemselves_data()
{
    QTest::addColumn<void*>("function");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("super resolution") << reinterpret_cast<void*>(&VC_SRInit) << QStringLiteral("VC_SRInit")
                                      << QStringLiteral("the SR view is driven through the vendor's device "
                                                        "protocol, which this library does not speak");
    QTest::newRow("alarm channel")
        << reinterpret_cast<void*>(&VC_StartAlarmChan) << QStringLiteral("VC_StartAlarmChan")
        << QStringLiteral(
               "alarm channels are the vendor's private device protocol, which this library does not speak");
    QTest::newRow("display resolution")
        << reinterpret_cast<void*>(&VC_SetWndResolution) << QStringLiteral("VC_SetWndResolution")
        << QStringLiteral("each sub-window shows the picture at its own size; there is no separate display "
                          "resolution to set");
}

// Each unsupported function answers -1 with "name: reason" as its errorModule. VC_StartAsynUpload,
// which takes no widget, also returns a reply carrying -1.
void TestVideoLib::unsupportedFunctionsNameThemselves()
{
    QFETCH(void*, function);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QJsonObject reply =
        callObject(reinterpret_cast<WidgetFunction>(function), m_widget.get(), QJsonObject());
    QCOMPARE(errorCode(reply), -1);
    QCOMPARE(reply.value(QStringLiteral("errorModule")).toString(), name + QStringLiteral(": ") + reason);
    const QJsonDocument none;
    QJsonDocument* upload = VC_StartAsynUpload(&none);
    QVERIFY(upload);
    QCOMPARE(upload->object().value(QStringLiteral("errorCode")).toInt(), -1);
    VC_Release(upload);
}

// cells is the expected window count afterwards: a refused layout leaves the fresh widget's single
// cell.
void TestVideoLib::arrangesLayouts_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("cells");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("4") << 4 << 4;
    QTest::newRow("9") << 9 << 9;
    QTest::newRow("16") << 16 << 16;
    QTest::newRow("2 is refused") << 2 << 1;
    QTest::newRow("0 is refused") << 0 << 1;
    QTest::newRow("25 is refused") << 25 << 1;
}

void TestVideoLib::arrangesLayouts()
{
    QFETCH(int, layout);
    QFETCH(int, cells);
    const QJsonObject reply =
        callObject(VC_ArrangeWindow, m_widget.get(), {{QStringLiteral("layout"), layout}});
    // Only an accepted layout answers 0, which the rows show by cells == layout.
    QCOMPARE(errorCode(reply), cells == layout ? 0 : -1);
    QCOMPARE(VC_WindowCount(m_widget.get()), cells);
    // The rows form: three cells in two rows, and a form without cells changes nothing.
    const QJsonDocument rows(QJsonArray{QJsonArray{QJsonObject(), QJsonObject()}, QJsonArray{QJsonObject()}});
    VC_Release(VC_SetLayout(m_widget.get(), &rows));
    QCOMPARE(VC_WindowCount(m_widget.get()), 3);
    const QJsonDocument empty(QJsonArray{});
    QJsonDocument* refused = VC_SetLayout(m_widget.get(), &empty);
    QVERIFY(refused);
    VC_Release(refused);
    QCOMPARE(VC_WindowCount(m_widget.get()), 3);
}

void TestVideoLib::playsEachCodec_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("label");
    QTest::newRow("h264 + aac") << QStringLiteral("h264") << QStringLiteral("aac") << QStringLiteral("H.264");
    QTest::newRow("h265 + pcma") << QStringLiteral("h265") << QStringLiteral("pcma")
                                 << QStringLiteral("H.265");
    QTest::newRow("mjpeg + pcmu") << QStringLiteral("mjpeg") << QStringLiteral("pcmu")
                                  << QStringLiteral("MJPEG");
}

// Each row starts its own server with the row's codec and audio at 15 fps and plays it over TCP.
// duration -1 marks a live stream without an end.
void TestVideoLib::playsEachCodec()
{
    QFETCH(QString, codec);
    QFETCH(QString, audio);
    QFETCH(QString, label);
    RtspServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--codec"), codec, QStringLiteral("--audio"), audio,
                           QStringLiteral("--size"), QStringLiteral("320x240"), QStringLiteral("--fps"),
                           QStringLiteral("15")}),
             qPrintable(server.errorString()));
    QCOMPARE(errorCode(play(server.url(), 0, {{QStringLiteral("transport"), QStringLiteral("tcp")}})), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    QVERIFY(VC_IsWindowPlaying(m_widget.get(), 0));
    const QJsonObject info = cellCall(VC_QueryPlayStatus);
    QCOMPARE(info.value(QStringLiteral("state")).toString(), QStringLiteral("playing"));
    QCOMPARE(info.value(QStringLiteral("codec")).toString(), label);
    QCOMPARE(info.value(QStringLiteral("width")).toInt(), 320);
    QCOMPARE(info.value(QStringLiteral("height")).toInt(), 240);
    QCOMPARE(info.value(QStringLiteral("duration")).toInt(), -1);
    // The bit rate needs some received data before it can be measured, so it is polled with
    // qWaitFor's default limit.
    QVERIFY(QTest::qWaitFor(
        [&] { return cellCall(VC_QueryPlayStatus).value(QStringLiteral("bitRate")).toDouble() > 0; }));
    const QJsonObject size = cellCall(VC_GetPictureSize);
    QCOMPARE(size.value(QStringLiteral("width")).toInt(), 320);
    QCOMPARE(size.value(QStringLiteral("height")).toInt(), 240);
    // The stream's own clock moves on.
    const double first = cellCall(VC_GetOSDTime).value(QStringLiteral("osdTime")).toDouble();
    QVERIFY(QTest::qWaitFor(
        [&] { return cellCall(VC_GetOSDTime).value(QStringLiteral("osdTime")).toDouble() > first; }));
    // Sound on and off, with or without a sound device, keeps the picture.
    QCOMPARE(errorCode(cellCall(VC_OpenSound)), 0);
    QCOMPARE(errorCode(cellCall(VC_SetVolume, 0, {{QStringLiteral("volume"), 40}})), 0);
    // Volume 400 is refused, while 40 is accepted.
    QCOMPARE(errorCode(cellCall(VC_SetVolume, 0, {{QStringLiteral("volume"), 400}})), -1);
    VC_Release(VC_CloseSound());
    // Changing the sound settings must not have raised any error event.
    QCOMPARE(StreamEvents::instance().count(QStringLiteral("error")), 0);
}

void TestVideoLib::snapshotIsTheLastDecodedFrame_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("jpeg by default") << QString() << QByteArray("jpeg");
    QTest::newRow("png when asked") << QStringLiteral("png") << QByteArray("png");
}

// A snapshot before anything has played is refused. Mount test2 serves the blue pattern, which is
// why the centre pixel must be strongly blue.
void TestVideoLib::snapshotIsTheLastDecodedFrame()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, written);
    QCOMPARE(errorCode(cellCall(VC_Snapshot)), -1);
    QCOMPARE(errorCode(play(m_server.url(QStringLiteral("test2")))), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    QJsonObject members;
    if (!format.isEmpty())
        members.insert(QStringLiteral("format"), format);
    // The answer waits a bounded time for the process; a busy (sanitized) machine may need another try.
    const auto snapshot = [this](const QJsonObject& request) {
        QJsonObject answer;
        // Asks again only while errorModule mentions "within", the timeout answer; any other
        // answer, success included, ends the loop.
        for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
            answer = cellCall(VC_Snapshot, 0, request);
            if (!answer.value(QStringLiteral("errorModule")).toString().contains(QLatin1String("within")))
                break;
        }
        return answer;
    };
    const QJsonObject reply = snapshot(members);
    QVERIFY2(errorCode(reply) == 0, qPrintable(reply.value(QStringLiteral("errorModule")).toString()));
    const QString path = reply.value(QStringLiteral("filepath")).toString();
    // With no filepath given, the file goes under the configured captures folder.
    QVERIFY(path.startsWith(m_dir.filePath(QStringLiteral("captures"))));
    QImageReader reader(path);
    QCOMPARE(reader.format(), written);
    const QImage picture = reader.read();
    QCOMPARE(picture.size(), QSize(320, 240));
    const QColor centre = picture.pixelColor(160, 120);
    QVERIFY2(centre.blue() > 200 && centre.red() < 40 && centre.green() < 40, qPrintable(centre.name()));
    // A path of the caller's choice.
    const QString chosen = m_dir.filePath(QStringLiteral("chosen-%1.jpg").arg(QString::fromLatin1(written)));
    QCOMPARE(snapshot({{QStringLiteral("filepath"), chosen}}).value(QStringLiteral("filepath")).toString(),
             chosen);
    QVERIFY(!QImage(chosen).isNull());
}

void TestVideoLib::recordingPlaysBackWithTheStreamsCodec_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("matroska") << QStringLiteral("mkv");
    QTest::newRow("fragmented mp4") << QStringLiteral("mp4");
}

// A second start while recording, and a second stop after stopping, are both refused. The file
// named at the start is the one named at the stop.
void TestVideoLib::recordingPlaysBackWithTheStreamsCodec()
{
    QFETCH(QString, format);
    QCOMPARE(errorCode(play(m_server.url())), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    const QJsonObject started = cellCall(VC_StartSave, 0, {{QStringLiteral("format"), format}});
    QVERIFY2(errorCode(started) == 0, qPrintable(started.value(QStringLiteral("errorModule")).toString()));
    QCOMPARE(errorCode(cellCall(VC_StartSave)), -1);
    QElapsedTimer recorded;
    recorded.start();
    QTest::qWait(3000);
    const QJsonObject stopped = cellCall(VC_StopSave);
    // The wall time is taken right after the stop answer. finishedMs is taken later, after
    // recordFinished, because pictures can still be written in between.
    const qint64 wallMs = recorded.elapsed();
    QCOMPARE(errorCode(stopped), 0);
    const QString path = stopped.value(QStringLiteral("filepath")).toString();
    QCOMPARE(path, started.value(QStringLiteral("filepath")).toString());
    QVERIFY(path.endsWith(QLatin1Char('.') + format));
    QCOMPARE(errorCode(cellCall(VC_StopSave)), -1);
    // The media process finishes the file after the answer.
    QVERIFY(QTest::qWaitFor(
        [&] { return !cellCall(VC_QueryPlayStatus).value(QStringLiteral("recording")).toBool(); },
        kEventTimeoutMs));
    // The page hears that the file is finished, and whole.
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("recordFinished"), 0, kEventTimeoutMs));
    const QJsonObject finished = StreamEvents::instance().last(QStringLiteral("recordFinished"));
    QCOMPARE(finished.value(QStringLiteral("filepath")).toString(), path);
    QCOMPARE(finished.value(QStringLiteral("whole")).toBool(), true);
    QCOMPARE(StreamEvents::instance().count(QStringLiteral("recordFailed")), 0);
    // Pictures go on into the file until the process has ended it, which may be after the answer.
    const qint64 finishedMs = recorded.elapsed();
    const MediaFile::Decoded decoded = MediaFile::decode(path);
    QVERIFY2(decoded.complete, qPrintable(decoded.error));
    QCOMPARE(decoded.codec, QStringLiteral("video/x-h264"));
    QCOMPARE(decoded.size, QSize(320, 240));
    // The file starts at the first key frame after the start: up to one GOP is not in it. Pictures
    // the pipeline still held when recording began (a busy machine lets up to a GOP queue up) may be.
    QVERIFY2(decoded.durationMs >= (wallMs - kGopMs) * 9 / 10 &&
                 decoded.durationMs <= (finishedMs + kGopMs) * 11 / 10,
             qPrintable(QStringLiteral("%1 ms recorded in %2 ms, finished after %3 ms")
                            .arg(decoded.durationMs)
                            .arg(wallMs)
                            .arg(finishedMs)));
}

void TestVideoLib::recordingKeepsTheStreamsSound_data()
{
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("format");
    QTest::newRow("aac into matroska") << QStringLiteral("aac") << QStringLiteral("mkv");
    QTest::newRow("aac into mp4") << QStringLiteral("aac") << QStringLiteral("mp4");
    QTest::newRow("a-law into matroska") << QStringLiteral("pcma") << QStringLiteral("mkv");
    QTest::newRow("mu-law into mp4") << QStringLiteral("pcmu") << QStringLiteral("mp4");
}

// Each row pairs an audio codec on a server of its own with a container format.
void TestVideoLib::recordingKeepsTheStreamsSound()
{
    QFETCH(QString, audio);
    QFETCH(QString, format);
    RtspServerProcess server;
    QVERIFY2(
        server.start({QStringLiteral("--audio"), audio, QStringLiteral("--size"), QStringLiteral("320x240")}),
        qPrintable(server.errorString()));
    QCOMPARE(errorCode(play(server.url(), 0, {{QStringLiteral("transport"), QStringLiteral("tcp")}})), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    // A recording takes the sound the cell has when it starts; the sound's stream may be set up a
    // moment after the first picture.
    QTest::qWait(kSoundSetUpMs);
    const QJsonObject started = cellCall(VC_StartSave, 0, {{QStringLiteral("format"), format}});
    QVERIFY2(errorCode(started) == 0, qPrintable(started.value(QStringLiteral("errorModule")).toString()));
    QTest::qWait(kRecordMs);
    QCOMPARE(errorCode(cellCall(VC_StopSave)), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("recordFinished"), 0, kEventTimeoutMs));
    const QString path = started.value(QStringLiteral("filepath")).toString();
    QVERIFY(StreamEvents::instance()
                .last(QStringLiteral("recordFinished"))
                .value(QStringLiteral("whole"))
                .toBool());
    const MediaFile::Decoded picture = MediaFile::decode(path);
    QCOMPARE(picture.codec, QStringLiteral("video/x-h264"));
    const MediaFile::Decoded sound = MediaFile::decodeSound(path);
    QVERIFY2(sound.complete, qPrintable(sound.error));
    // The sound covers the recording about as long as the pictures do.
    QVERIFY2(sound.frames > 0 && sound.durationMs >= picture.durationMs / 2,
             qPrintable(QStringLiteral("%1 ms of sound, %2 ms of pictures")
                            .arg(sound.durationMs)
                            .arg(picture.durationMs)));
}

// A helper binary records the shared server into path and prints "recording" once it has started.
// Its single child is the media process.
void TestVideoLib::recordingCutByKillStillPlays()
{
    const QString path = m_dir.filePath(QStringLiteral("killed.mkv"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/videolib_record_child"),
                {m_server.url(), path});
    // The wait also ends if the helper dies; readLine is then empty and the comparison below
    // fails.
    QVERIFY(QTest::qWaitFor([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; },
                            kEventTimeoutMs));
    QCOMPARE(child.readLine().trimmed(), QByteArray("recording"));
    const QList<qint64> media = childrenOf(child.processId());
    QCOMPARE(media.size(), 1);
    QTest::qWait(3000);
    // QProcess::kill sends SIGKILL, so the helper cannot clean up; the media process must still go
    // away and the file must still decode.
    child.kill();
    QVERIFY(child.waitForFinished());
    // A service killed outright leaves no media process behind.
    QVERIFY(QTest::qWaitFor([&] { return !isRunning(media.constFirst()); }, kEventTimeoutMs));
    const MediaFile::Decoded decoded = MediaFile::decode(path);
    QCOMPARE(decoded.codec, QStringLiteral("video/x-h264"));
    // Started at a key frame within a GOP, killed 3 s later, at most the last second lost.
    QVERIFY2(decoded.durationMs >= 3000 - kGopMs - 1000, qPrintable(QString::number(decoded.durationMs)));
    // 25 frames is one second at the server's default 25 fps.
    QVERIFY2(decoded.frames >= 25, qPrintable(decoded.error));
}

void TestVideoLib::recordingIntoAFullDiskFailsAndTheLiveViewGoesOn_data()
{
    QTest::addColumn<bool>("mp4");
    QTest::newRow("matroska") << false;
    QTest::newRow("fragmented mp4") << true;
}

// Goes past VC_StartSave and hands the cell's stream an open descriptor to /dev/full directly;
// std::move gives the descriptor to the stream.
void TestVideoLib::recordingIntoAFullDiskFailsAndTheLiveViewGoesOn()
{
    QFETCH(bool, mp4);
    QCOMPARE(errorCode(play(m_server.url())), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    OpenVideo::CellGrid* grid = OpenVideo::LibraryContext::instance().grid(m_widget.get());
    QVERIFY(grid && grid->stream(0));
    // Every write into /dev/full fails as on a full disk.
    const QString path = QStringLiteral("/dev/full");
    MediaIpc::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    QVERIFY(full.isValid());
    QString error;
    QVERIFY2(grid->stream(0)->startRecording(std::move(full), path, mp4, &error), qPrintable(error));
    // The failure arrives as a recordFailed event naming the path, the reason diskFull and the
    // cell. After that the cell no longer counts as recording, so a stop is refused.
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("recordFailed"), 0, kEventTimeoutMs));
    const QJsonObject failed = StreamEvents::instance().last(QStringLiteral("recordFailed"));
    QCOMPARE(failed.value(QStringLiteral("filepath")).toString(), path);
    QCOMPARE(failed.value(QStringLiteral("reason")).toString(), QStringLiteral("diskFull"));
    QCOMPARE(failed.value(QStringLiteral("message")).toString(), QStringLiteral("the disk is full"));
    QCOMPARE(failed.value(QStringLiteral("wndIndex")).toInt(), 0);
    QVERIFY(!cellCall(VC_QueryPlayStatus).value(QStringLiteral("recording")).toBool());
    QCOMPARE(errorCode(cellCall(VC_StopSave)), -1);
    // The live view goes on: its clock moves and it never failed.
    const double before = cellCall(VC_GetOSDTime).value(QStringLiteral("osdTime")).toDouble();
    // More than a second of stream clock must pass after the failure, so the live view is still
    // getting pictures.
    QVERIFY(QTest::qWaitFor(
        [&] { return cellCall(VC_GetOSDTime).value(QStringLiteral("osdTime")).toDouble() > before + 1000; },
        kEventTimeoutMs));
    QCOMPARE(StreamEvents::instance().count(QStringLiteral("error")), 0);
    QCOMPARE(StreamEvents::instance().count(QStringLiteral("recordFinished")), 0);
    // And a recording after it works.
    const QJsonObject started = cellCall(VC_StartSave, 0, {{QStringLiteral("format"), mp4 ? "mp4" : "mkv"}});
    QVERIFY2(errorCode(started) == 0, qPrintable(started.value(QStringLiteral("errorModule")).toString()));
    QTest::qWait(kGopMs * 2);
    QCOMPARE(errorCode(cellCall(VC_StopSave)), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("recordFinished"), 0, kEventTimeoutMs));
    QVERIFY(StreamEvents::instance()
                .last(QStringLiteral("recordFinished"))
                .value(QStringLiteral("whole"))
                .toBool());
    QCOMPARE(MediaFile::decode(started.value(QStringLiteral("filepath")).toString()).codec,
             QStringLiteral("video/x-h264"));
}

// QProcess::terminate sends SIGTERM. A normal exit shows the helper handled it, and the media
// process is checked at once, without waiting, because it must already have been reaped.
void TestVideoLib::terminatedServiceTakesItsMediaProcessAlong()
{
    const QString path = m_dir.filePath(QStringLiteral("terminated.mkv"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/videolib_record_child"),
                {m_server.url(), path});
    QVERIFY(QTest::qWaitFor([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; },
                            kEventTimeoutMs));
    QCOMPARE(child.readLine().trimmed(), QByteArray("recording"));
    const QList<qint64> media = childrenOf(child.processId());
    QCOMPARE(media.size(), 1);
    // Past a key frame, so the file holds pictures.
    QTest::qWait(kGopMs + 500);
    child.terminate();
    QVERIFY(child.waitForFinished(kEventTimeoutMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Ended and reaped by the service itself before it was gone.
    QVERIFY(!isRunning(media.constFirst()));
    QCOMPARE(MediaFile::decode(path).codec, QStringLiteral("video/x-h264"));
}

void TestVideoLib::pauseHoldsResumeMovesFastDoublesSeekLands()
{
    playFileAndWait();
    QTest::qWait(300);
    QCOMPARE(errorCode(cellCall(VC_Pause)), 0);
    QTest::qWait(100);
    const qint64 held = position();
    QTest::qWait(400);
    // While paused, the position may move by at most one frame (40 ms).
    QVERIFY(qAbs(position() - held) <= 40);
    QCOMPARE(cellCall(VC_QueryPlayStatus).value(QStringLiteral("state")).toString(),
             QStringLiteral("paused"));
    QCOMPARE(errorCode(cellCall(VC_Resume)), 0);
    QTest::qWait(500);
    // 500 ms of playing must add at least 300 ms of position.
    QVERIFY(position() - held >= 300);

    QCOMPARE(errorCode(cellCall(VC_Fast)), 0);
    QCOMPARE(cellCall(VC_QueryPlayStatus).value(QStringLiteral("rate")).toDouble(), 2.0);
    QTest::qWait(200);
    const qint64 before = position();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(1000);
    const double speed = double(position() - before) / double(wall.elapsed());
    // The position's speed against wall time must be near 2 at the doubled rate.
    QVERIFY2(speed > 1.5 && speed < 2.5, qPrintable(QString::number(speed)));

    QCOMPARE(errorCode(cellCall(VC_Pause)), 0);
    // A seek while paused may land up to a GOP earlier, on a key frame: between 1500-1000-120 =
    // 380 and 1500+120 = 1620 ms.
    QCOMPARE(errorCode(cellCall(VC_SetTrsPlayBackParam, 0, {{QStringLiteral("position"), 1500}})), 0);
    QTest::qWait(300);
    const qint64 landed = position();
    QVERIFY2(landed >= 1500 - kGopMs - kPositionToleranceMs && landed <= 1500 + kPositionToleranceMs,
             qPrintable(QString::number(landed)));
    // A seek without a position member is refused.
    QCOMPARE(errorCode(cellCall(VC_SetTrsPlayBackParam)), -1);
}

// Faster doubles the rate up to 8 and is then refused. Slower halves it from 8 down to 0.125 and
// is then refused.
void TestVideoLib::rateStepsStopAtTheirBounds()
{
    playFileAndWait();
    for (double rate : {2.0, 4.0, 8.0}) {
        QCOMPARE(errorCode(cellCall(VC_Fast)), 0);
        QCOMPARE(cellCall(VC_QueryPlayStatus).value(QStringLiteral("rate")).toDouble(), rate);
    }
    QCOMPARE(errorCode(cellCall(VC_Fast)), -1);
    for (double rate : {4.0, 2.0, 1.0, 0.5, 0.25, 0.125}) {
        QCOMPARE(errorCode(cellCall(VC_Slow)), 0);
        QCOMPARE(cellCall(VC_QueryPlayStatus).value(QStringLiteral("rate")).toDouble(), rate);
    }
    QCOMPARE(errorCode(cellCall(VC_Slow)), -1);
}

void TestVideoLib::controlsSentAtOnceKeepThePosition_data()
{
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<qint64>("expectedMs");
    // -1: where the file was when they were sent.
    QTest::newRow("two faster") << QStringList{QStringLiteral("fast"), QStringLiteral("fast")} << qint64(-1);
    QTest::newRow("two slower") << QStringList{QStringLiteral("slow"), QStringLiteral("slow")} << qint64(-1);
    QTest::newRow("faster then slower")
        << QStringList{QStringLiteral("fast"), QStringLiteral("slow"), QStringLiteral("fast")} << qint64(-1);
    QTest::newRow("seek then faster")
        << QStringList{QStringLiteral("seek"), QStringLiteral("fast")} << qint64(kFileMs / 4);
}

// Starts from the middle of the clip (3000 ms). The row's controls are sent with no waits between
// them, and then the position must not have fallen back more than the tolerance below the expected
// one.
void TestVideoLib::controlsSentAtOnceKeepThePosition()
{
    QFETCH(QStringList, controls);
    QFETCH(qint64, expectedMs);
    constexpr qint64 kStartMs = kFileMs / 2;
    constexpr int kSettleMs = 400;
    playFileAndWait();
    QCOMPARE(errorCode(cellCall(VC_SetTrsPlayBackParam, 0, {{QStringLiteral("position"), kStartMs}})), 0);
    QVERIFY(QTest::qWaitFor([&] { return position() >= kStartMs; }, kEventTimeoutMs));
    const qint64 before = position();
    const qint64 expected = expectedMs < 0 ? before : expectedMs;
    // One after the other without waiting: each reaches the media process before the last took effect.
    for (const QString& control : qAsConst(controls)) {
        // The seek branch uses expectedMs, which only the seek row sets to a real position.
        const QJsonObject reply =
            control == QLatin1String("fast") ? cellCall(VC_Fast)
            : control == QLatin1String("slow")
                ? cellCall(VC_Slow)
                : cellCall(VC_SetTrsPlayBackParam, 0, {{QStringLiteral("position"), double(expectedMs)}});
        QCOMPARE(errorCode(reply), 0);
    }
    // Past the next State from the process, which tells where the pipeline really is.
    QTest::qWait(kSettleMs);
    const qint64 after = position();
    QVERIFY2(after >= expected - kPositionToleranceMs && after <= kFileMs,
             qPrintable(QStringLiteral("%1 ms, sent at %2 ms").arg(after).arg(expected)));
}

void TestVideoLib::frameStepsOnePictureWhilePaused()
{
    playFileAndWait();
    QCOMPARE(errorCode(cellCall(VC_FrameForward)), -1);
    QCOMPARE(errorCode(cellCall(VC_Pause)), 0);
    // Reads the time of the picture on show, in whole milliseconds.
    const auto shownMs = [this] {
        return qint64(cellCall(VC_GetOSDTime).value(QStringLiteral("osdTime")).toDouble());
    };
    // Paused once the picture on show stays.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Counts as settled once two reads 150 ms apart agree.
            const qint64 now = shownMs();
            QTest::qWait(150);
            return shownMs() == now;
        },
        2000));
    for (int step = 1; step <= 3; ++step) {
        const qint64 before = shownMs();
        QCOMPARE(errorCode(cellCall(VC_FrameForward)), 0);
        QVERIFY(QTest::qWaitFor([&] { return shownMs() > before; }, 2000));
        QTest::qWait(100);
        // Each step must advance exactly one frame, 40 ms at the clip's 25 fps.
        QCOMPARE(shownMs(), before + 40);
    }
}

void TestVideoLib::httpFileSeeksWhereTheServerServesRanges_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::newRow("byte ranges: a file") << true;
    QTest::newRow("no ranges: live") << false;
}

// Serves the clip over a test HTTP server, with or without byte ranges. With ranges it can be
// seeked to 4000 ms and back to 1000 ms, plays to its end, and plays again after a seek from the
// end. Without ranges, seeking and a faster rate are refused.
void TestVideoLib::httpFileSeeksWhereTheServerServesRanges()
{
    QFETCH(bool, ranges);
    constexpr qint64 kTargetMs = kFileMs * 2 / 3;
    // Long enough for the State that says whether the stream seeks to have come.
    constexpr int kSettleMs = 1000;
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    HttpTestServer server;
    server.setPayload(file.readAll());
    server.setServesRanges(ranges);
    QVERIFY(server.listen());
    // Reconnecting is turned off for this widget, so the connection is never retried during the
    // run.
    QCOMPARE(errorCode(callObject(VC_SetReconnectInfo, m_widget.get(), {{QStringLiteral("enable"), false}})),
             0);
    QCOMPARE(errorCode(play(server.url(QStringLiteral("/clip.mkv")))), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    const auto seek = [this] {
        return errorCode(
            cellCall(VC_SetTrsPlayBackParam, 0, {{QStringLiteral("position"), double(kTargetMs)}}));
    };
    if (!ranges) {
        QTest::qWait(kSettleMs);
        QCOMPARE(seek(), -1);
        QCOMPARE(errorCode(cellCall(VC_Fast)), -1);
        return;
    }
    const auto shownMs = [this] {
        return qint64(cellCall(VC_GetOSDTime).value(QStringLiteral("osdTime")).toDouble());
    };
    // Paused, the picture moves only by seeking.
    QCOMPARE(errorCode(cellCall(VC_Pause)), 0);
    // The seek is tried until it is accepted, because whether the stream can seek is only known
    // after the process reports it.
    QVERIFY(QTest::qWaitFor([&] { return seek() == 0; }, kEventTimeoutMs));
    const auto shows = [&](qint64 targetMs) {
        return QTest::qWaitFor([&] { return qAbs(shownMs() - targetMs) <= kPositionToleranceMs; },
                               kEventTimeoutMs);
    };
    QVERIFY2(shows(kTargetMs), qPrintable(QString::number(shownMs())));
    // Back again: bytes already passed are asked for anew.
    QCOMPARE(errorCode(cellCall(VC_SetTrsPlayBackParam, 0, {{QStringLiteral("position"), double(kGopMs)}})),
             0);
    QVERIFY2(shows(kGopMs), qPrintable(QString::number(shownMs())));
    QCOMPARE(errorCode(cellCall(VC_Resume)), 0);
    bool rangeAsked = false;
    // Header names are looked up in lower case; any request with a "range" header starting with
    // "bytes=" counts.
    for (const HttpTestServer::Request& request : server.requests())
        rangeAsked = rangeAsked || request.headers.value("range").startsWith("bytes=");
    QVERIFY(rangeAsked);
    QCOMPARE(errorCode(cellCall(VC_Fast)), 0);
    QCOMPARE(cellCall(VC_QueryPlayStatus).value(QStringLiteral("rate")).toDouble(), 2.0);
    QVERIFY(cellCall(VC_QueryPlayStatus).value(QStringLiteral("duration")).toDouble() >= kFileMs - kGopMs);
    // Its end is the file's end, not a loss.
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("ended"), 0, kEventTimeoutMs));
    QCOMPARE(StreamEvents::instance().count(QStringLiteral("error")), 0);
    QCOMPARE(cellCall(VC_QueryPlayStatus).value(QStringLiteral("state")).toString(), QStringLiteral("ended"));
    // From its end it plays again where it is sent.
    QCOMPARE(errorCode(cellCall(VC_SetTrsPlayBackParam, 0, {{QStringLiteral("position"), double(kGopMs)}})),
             0);
    QCOMPARE(cellCall(VC_QueryPlayStatus).value(QStringLiteral("state")).toString(),
             QStringLiteral("playing"));
    // A shown time below 5000 ms proves the picture left the end.
    QVERIFY(QTest::qWaitFor([&] { return shownMs() < kFileMs - kGopMs; }, kEventTimeoutMs));
}

// The live RTSP stream refuses a faster rate, reverse play and seeking. Resume is refused as well,
// since the cell was never paused.
void TestVideoLib::liveStreamRefusesSeeking()
{
    QCOMPARE(errorCode(play(m_server.url())), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    QCOMPARE(errorCode(cellCall(VC_Fast)), -1);
    QCOMPARE(errorCode(cellCall(VC_ReversePlay)), -1);
    QCOMPARE(errorCode(cellCall(VC_SetTrsPlayBackParam, 0, {{QStringLiteral("position"), 1000}})), -1);
    QCOMPARE(errorCode(cellCall(VC_Resume)), -1);
}

// Short reconnect intervals let the retries show up within the test's waits. A red server is
// stopped, and a green one is started on the same address, since server keeps its port.
void TestVideoLib::reconnectsWhenTheServerReturns()
{
    RtspServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--pattern"), QStringLiteral("red")}),
             qPrintable(server.errorString()));
    QCOMPARE(errorCode(callObject(VC_SetReconnectInfo, m_widget.get(),
                                  {{QStringLiteral("intervalMs"), 100},
                                   {QStringLiteral("maxIntervalMs"), 400},
                                   {QStringLiteral("timeoutMs"), 800}})),
             0);
    QCOMPARE(errorCode(play(server.url(), 0, {{QStringLiteral("transport"), QStringLiteral("tcp")}})), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    server.stop();
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("error"), 0, kEventTimeoutMs));
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("reconnecting"), 0, kEventTimeoutMs));
    // Every event so far names this test's widget.
    for (const StreamEvents::Event& event : StreamEvents::instance().all())
        QCOMPARE(event.widget, m_widget.get());
    // While reconnecting, the cell still counts as playing.
    QVERIFY(VC_IsWindowPlaying(m_widget.get(), 0));
    QVERIFY2(server.start({QStringLiteral("--pattern"), QStringLiteral("green")}),
             qPrintable(server.errorString()));
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("reconnected"), 0, kEventTimeoutMs));
    // Both events name the try by the same member: the one that brought the pictures back was announced.
    const int announced = StreamEvents::instance()
                              .last(QStringLiteral("reconnecting"))
                              .value(QStringLiteral("attempt"))
                              .toInt();
    // At least one attempt was announced, and the reconnected event carries that same attempt
    // number.
    QVERIFY(announced >= 1);
    QCOMPARE(
        StreamEvents::instance().last(QStringLiteral("reconnected")).value(QStringLiteral("attempt")).toInt(),
        announced);
    // Pixels are back: the new server's picture.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject reply =
                cellCall(VC_Snapshot, 0, {{QStringLiteral("format"), QStringLiteral("png")}});
            const QColor centre =
                QImage(reply.value(QStringLiteral("filepath")).toString()).pixelColor(100, 100);
            // Green at the centre means the picture now comes from the new server; snapshots are
            // retried until it does.
            return centre.green() > 200 && centre.red() < 40;
        },
        kEventTimeoutMs));
}

// The play call itself succeeds; the wrong password shows up later as an error event.
void TestVideoLib::wrongPasswordIsUnauthorisedWithoutRetries()
{
    RtspServerProcess server;
    QVERIFY(server.start({QStringLiteral("--user"), QStringLiteral("viewer"), QStringLiteral("--password"),
                          QStringLiteral("right")}));
    // With retries every 50 ms, the 1 s wait below would collect many errors if any retry
    // happened; exactly one error and no reconnecting event must be seen.
    QCOMPARE(errorCode(callObject(VC_SetReconnectInfo, m_widget.get(), {{QStringLiteral("intervalMs"), 50}})),
             0);
    QCOMPARE(errorCode(play(server.url(), 0,
                            {{QStringLiteral("user"), QStringLiteral("viewer")},
                             {QStringLiteral("password"), QStringLiteral("wrong")}})),
             0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("error"), 0, kEventTimeoutMs));
    QCOMPARE(
        StreamEvents::instance().last(QStringLiteral("error")).value(QStringLiteral("reason")).toString(),
        QStringLiteral("unauthorized"));
    QTest::qWait(1000);
    QCOMPARE(StreamEvents::instance().count(QStringLiteral("error")), 1);
    QCOMPARE(StreamEvents::instance().count(QStringLiteral("reconnecting")), 0);
    QCOMPARE(cellCall(VC_QueryPlayStatus).value(QStringLiteral("state")).toString(),
             QStringLiteral("failed"));
}

// Log lines are collected only from after the server has started until after the second play call.
// The URL reported by the play status must be the server's URL without the credentials.
void TestVideoLib::rightPasswordPlaysAndNeverReachesTheLog()
{
    RtspServerProcess server;
    const QString password = QStringLiteral("s3cret-Pa55");
    QVERIFY(server.start(
        {QStringLiteral("--user"), QStringLiteral("viewer"), QStringLiteral("--password"), password}));
    {
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    // The previous handler is put back once the calls are done, before the checks run.
    const QtMessageHandler previous = qInstallMessageHandler(keepLogLine);
    // Credentials in the address itself are taken out of it as well.
    QUrl url(server.url());
    url.setUserName(QStringLiteral("viewer"));
    url.setPassword(password);
    QCOMPARE(errorCode(play(url.toString(), 0)), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
    const QJsonObject info = cellCall(VC_QueryPlayStatus);
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    // This refused call still runs with the collecting handler in place, so anything it logs is
    // checked too.
    QCOMPARE(errorCode(play(server.url(), 1, {{QStringLiteral("password"), password}})), -1);
    qInstallMessageHandler(previous);
    QCOMPARE(info.value(QStringLiteral("url")).toString(), server.url());
    QMutexLocker lock(&logMutex);
    // A non-empty log shows the handler really received the library's messages, so the search
    // below means something.
    QVERIFY(!logLines.isEmpty());
    for (const QString& line : qAsConst(logLines))
        QVERIFY2(!line.contains(password), qPrintable(line));
    for (const StreamEvents::Event& event : StreamEvents::instance().all())
        QVERIFY(!QJsonDocument(event.body).toJson().contains(password.toUtf8()));
}

void TestVideoLib::unreachableAddressReportsAnError_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("closed port") << QStringLiteral("rtsp://127.0.0.1:1/test");
    QTest::newRow("unknown host") << QStringLiteral("rtsp://camera.invalid/test");
    QTest::newRow("unknown path") << QStringLiteral("/nothing-here");
}

void TestVideoLib::unreachableAddressReportsAnError()
{
    QFETCH(QString, url);
    const QString address =
        url.startsWith(QLatin1Char('/')) ? m_server.url().replace(QStringLiteral("/test"), url) : url;
    QCOMPARE(errorCode(callObject(VC_SetReconnectInfo, m_widget.get(), {{QStringLiteral("enable"), false}})),
             0);
    // The play call is accepted; unreachability is reported afterwards as an error event with
    // reason "unreachable" or "notFound". With reconnecting off, no "reconnecting" follows.
    QCOMPARE(errorCode(play(address)), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("error"), 0, kEventTimeoutMs));
    const QString reason =
        StreamEvents::instance().last(QStringLiteral("error")).value(QStringLiteral("reason")).toString();
    QVERIFY2(reason == QLatin1String("unreachable") || reason == QLatin1String("notFound"),
             qPrintable(reason));
    QCOMPARE(StreamEvents::instance().count(QStringLiteral("reconnecting")), 0);
}

// Ten warm-up cycles come before the baseline. Then 10 rounds of 2 cycles that wait for a picture
// and 18 that stop at once make 200 more. Afterwards the process may have at most 2 more threads,
// at most 2 more descriptors and less than 16 MB more resident memory.
void TestVideoLib::startingAndStoppingLeavesNothingBehind()
{
    const auto cycle = [this](int times, bool waitForPicture) {
        for (int i = 0; i < times; ++i) {
            StreamEvents::instance().clear();
            QCOMPARE(errorCode(play(m_server.url())), 0);
            if (waitForPicture)
                QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
            callWidget(VC_StopRealPlayAll, m_widget.get());
            // Lets queued work from the stop run before the next play.
            QCoreApplication::processEvents();
        }
    };
    cycle(10, true);
    QTest::qWait(200);
    const int threads = countEntries(QStringLiteral("/proc/self/task"));
    const int descriptors = countEntries(QStringLiteral("/proc/self/fd"));
    const qint64 memory = residentKb();
    for (int round = 0; round < 10; ++round) {
        cycle(2, true);
        cycle(18, false);
    }
    QTest::qWait(200);
    QVERIFY2(countEntries(QStringLiteral("/proc/self/task")) <= threads + 2,
             qPrintable(QString::number(threads)));
    QVERIFY2(countEntries(QStringLiteral("/proc/self/fd")) <= descriptors + 2,
             qPrintable(QString::number(descriptors)));
    QVERIFY2(residentKb() - memory < 16 * 1024,
             qPrintable(QStringLiteral("%1 kB more").arg(residentKb() - memory)));
}

// A file outside the configured folders is refused as a path, as a file URL and as a path that
// climbs out with "..". VIDEO_CONTROL_BROWSE, set only around the browse call, gives that call its
// choice; afterwards the same file URL plays.
void TestVideoLib::playsOnlyFilesTheUserMayOpen()
{
    // A copy outside the configured folders: refused, by path and by file url, until the user picks it.
    const QString outside = m_dir.filePath(QStringLiteral("outside.mkv"));
    QVERIFY(QFile::copy(m_file, outside));
    QCOMPARE(errorCode(play(outside)), -1);
    QCOMPARE(errorCode(play(QUrl::fromLocalFile(outside).toString())), -1);
    // A path that climbs out of a configured folder is outside too.
    QCOMPARE(errorCode(play(m_dir.filePath(QStringLiteral("playback/../outside.mkv")))), -1);
    qputenv("VIDEO_CONTROL_BROWSE", outside.toLocal8Bit());
    VC_Release(VC_OpenFileBrowser(nullptr));
    qunsetenv("VIDEO_CONTROL_BROWSE");
    QCOMPARE(errorCode(play(QUrl::fromLocalFile(outside).toString())), 0);
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kEventTimeoutMs));
}

// capturePath must come back as initTestCase set it. snapViewPicPath was never set there but is
// still present. A localConfig that is not an object is refused with -1.
void TestVideoLib::localConfigRoundTrips()
{
    QJsonDocument* reply = VC_GetLocalConfig(nullptr);
    const QJsonObject config = reply->object().value(QStringLiteral("localConfig")).toObject();
    VC_Release(reply);
    QCOMPARE(config.value(QStringLiteral("capturePath")).toString(),
             m_dir.filePath(QStringLiteral("captures")));
    QVERIFY(config.contains(QStringLiteral("snapViewPicPath")));
    const QJsonDocument bad(QJsonObject{{QStringLiteral("localConfig"), 3}});
    QJsonDocument* refused = VC_SetLocalConfig(&bad);
    QVERIFY(refused);
    QCOMPARE(refused->object().value(QStringLiteral("errorCode")).toInt(), -1);
    VC_Release(refused);
}

// QTEST_MAIN builds the application and runs initTestCase, then each test between init and
// cleanup.
QTEST_MAIN(TestVideoLib)
#include "tst_videolib.moc"
