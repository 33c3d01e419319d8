#include "mediaipc/UniqueFd.h"
#include "mediaprocess/MediaServer.h"
#include "tests/e2e/X11TestClient.h"
#include "tests/e2e/XvfbSession.h"
#include "tests/mediaprocess/FileHttpServer.h"
#include "tests/mediaprocess/HostileRtspServer.h"
#include "tests/mediaprocess/MediaProcessClient.h"
#include "tests/mediaprocess/ScreenColour.h"
#include "tests/videolib/MediaFile.h"
#include "tests/videolib/RtspServerProcess.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

using MediaIpc::Fields;
using MediaIpc::MessageType;
using Received = MediaProcessClient::Received;

namespace
{

// Colours in 0xRRGGBB order, the red and blue of the generated files; pixels are compared with
// them through near().
constexpr quint32 kRed = 0xff0000;
constexpr quint32 kBlue = 0x0000ff;
// A 50 ms heartbeat keeps the waits for heartbeats short.
constexpr int kFastHeartbeatMs = 50;
// Size of every generated 320x240 solid file; the widths, heights and snapshot sizes in replies
// are compared with it.
const QSize kPictureSize(320, 240);

using MediaIpc::UniqueFd;
using ScreenColour::describe;
using ScreenColour::near;

// Waits for the next State, then for one that shows count pictures more.
bool waitForMorePictures(MediaProcessClient* client, int count)
{
    // The next State is the baseline, so pictures counted before the call do not count toward the
    // wait.
    Received now;
    if (!client->waitFor(MediaProcessClient::of(MessageType::State), &now))
        return false;
    // Example: a baseline of 40 frames with count 25 waits for a State with 65 or more.
    const std::int64_t wanted = now.fields.integer("frames") + count;
    return client->waitFor([wanted](const Received& message) {
        return message.type == MessageType::State && message.fields.integer("frames") >= wanted;
    });
}

// With no argument, maxPixels stays out of Hello. A positive value sets the process's picture-size
// limit, which tooLargeIsRefused puts one pixel under the test pictures.
Fields helloWith(std::int64_t maxPixels = 0)
{
    Fields hello;
    hello.set("heartbeatMs", kFastHeartbeatMs);
    if (maxPixels > 0)
        hello.set("maxPixels", maxPixels);
    return hello;
}

} // namespace

// Each test starts its own process, so no cell, run or recording carries over between tests; only
// the files in m_dir are shared.
class TestMediaProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void greetingAndHeartbeat();
    void wrongProtocolEnds();
    void filePlays_data();
    void filePlays();
    void badPlayIsLost_data();
    void badPlayIsLost();
    void snapshotHasTheColour_data();
    void snapshotHasTheColour();
    void snapshotBeforeAPicture();
    void tooLargeIsRefused();
    void recordingDecodes_data();
    void recordingDecodes();
    void recordingStopsOnRequest();
    void recordingIntoUnwritableFileFails_data();
    void recordingIntoUnwritableFileFails();
    void stopOfHostileRtspStaysResponsive_data();
    void stopOfHostileRtspStaysResponsive();
    void pauseSeekAndStep();
    void playsBackwards();
    void sandboxProbeRefusesEveryAct();
    void drawsIntoWindow_data();
    void drawsIntoWindow();
    void viewResizesThePicture_data();
    void viewResizesThePicture();
    void stopWhileRecordingKeepsTheFile();
    void pageOutputSendsMedia();
    void slowLibraryGetsBoundedMedia();
    void silentSourceIsLostAfterConnectMs();
    void recordingThatCannotFinishIsCutAtTheBound();
    void httpPlays();
    void rtspPlays_data();
    void rtspPlays();

private:
    QString media(const QString& name) const { return m_dir.filePath(name); }
    // Opens path here and sends Play to the given cell with run as its tag, passing the
    // descriptor; returns false if opening or sending fails.
    bool playFile(MediaProcessClient* client, std::uint16_t cell, std::uint32_t run, const QString& path,
                  Fields fields = Fields());

    // Holds every generated file for the life of the test object.
    QTemporaryDir m_dir;
};

// Builds all media before any test runs. red.mp4 has 25 pictures and filePlays expects it to last
// about one second; long.mp4 has 50 and longer.mp4 250. large.mp4 is 60 pictures of 1280x720 snow
// with a key frame every ten, which gives the six key frames slowLibraryGetsBoundedMedia counts.
// noise.mp4 is also snow, so a recording of it fills a small pipe.
void TestMediaProcess::initTestCase()
{
    // Every test needs the built program, so its absence stops the run here.
    QVERIFY(QFile::exists(MediaProcessClient::program()));
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(MediaFile::makeSolid(media("red.mp4"), kRed, kPictureSize, 25, true, &error), qPrintable(error));
    QVERIFY2(MediaFile::makeSolid(media("blue.mkv"), kBlue, kPictureSize, 25, false, &error),
             qPrintable(error));
    QVERIFY2(MediaFile::makeSolid(media("long.mp4"), kRed, kPictureSize, 50, true, &error),
             qPrintable(error));
    // Pictures with A-law sound, as many cameras send.
    QVERIFY2(
        MediaFile::make(
            QStringLiteral("videotestsrc num-buffers=25 pattern=solid-color foreground-color=0xff0000ff ! "
                           "video/x-raw,width=320,height=240,framerate=25/1 ! jpegenc ! mux. "
                           "audiotestsrc num-buffers=8 ! audio/x-raw,rate=8000,channels=1 ! alawenc ! "
                           "mux. matroskamux name=mux ! filesink location=\"%1\"")
                .arg(media("sound.mkv")),
            &error),
        qPrintable(error));
    // Large coded pictures, a key frame in ten.
    QVERIFY2(MediaFile::make(
                 QStringLiteral("videotestsrc num-buffers=60 pattern=snow ! "
                                "video/x-raw,format=I420,width=1280,height=720,framerate=25/1 ! "
                                "x264enc key-int-max=10 option-string=scenecut=0 speed-preset=ultrafast "
                                "pass=quant quantizer=25 ! "
                                "h264parse ! mp4mux ! filesink location=\"%1\"")
                     .arg(media("large.mp4")),
                 &error),
             qPrintable(error));
    // Long enough for the tests that act while it plays, also on a slow (sanitized) run.
    QVERIFY2(MediaFile::makeSolid(media("longer.mp4"), kRed, kPictureSize, 250, true, &error),
             qPrintable(error));
    // Noise codes into large pictures: a recording of it fills a small pipe at once.
    QVERIFY2(
        MediaFile::make(QStringLiteral("videotestsrc num-buffers=75 pattern=snow ! "
                                       "video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! "
                                       "x264enc key-int-max=10 speed-preset=ultrafast ! h264parse ! mp4mux ! "
                                       "filesink location=\"%1\"")
                            .arg(media("noise.mp4")),
                        &error),
        qPrintable(error));
}

bool TestMediaProcess::playFile(MediaProcessClient* client, std::uint16_t cell, std::uint32_t run,
                                const QString& path, Fields fields)
{
    const UniqueFd file(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return false;
    fields.set("file", true).set("url", "file://" + path.toStdString());
    return client->send(MessageType::Play, cell, run, fields, file.get());
}

// Ready must carry this build's protocol version and the pid of the process the client started,
// and heartbeats must then follow unprompted.
void TestMediaProcess::greetingAndHeartbeat()
{
    MediaProcessClient client;
    Fields ready;
    QVERIFY(client.startAndGreet(helloWith(), &ready));
    QCOMPARE(ready.integer("protocol"), std::int64_t(MediaIpc::kProtocolVersion));
    QCOMPARE(ready.integer("pid"), std::int64_t(client.pid()));
    // Three heartbeats, each with the process's resident memory.
    for (int beat = 0; beat < 3; ++beat) {
        Received heartbeat;
        QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Heartbeat), &heartbeat));
        // rssKb must be above zero in each of the three beats.
        QVERIFY(heartbeat.fields.integer("rssKb") > 0);
    }
    // Quit goes to the whole process rather than to a cell, and a clean quit exits with status 0.
    QVERIFY(client.send(MessageType::Quit, MediaIpc::kWholeProcess, 0));
    QCOMPARE(client.waitExit(), 0);
}

// A Hello with a protocol version one above this build's makes the process exit with status 4
// without ever sending Ready.
void TestMediaProcess::wrongProtocolEnds()
{
    MediaProcessClient client;
    // start() only launches the process; the Hello is sent by hand so its protocol field can be
    // set wrong.
    QVERIFY(client.start());
    Fields hello;
    hello.set("protocol", MediaIpc::kProtocolVersion + 1);
    QVERIFY(client.send(MessageType::Hello, MediaIpc::kWholeProcess, 0, hello));
    QCOMPARE(client.waitExit(), 4);
    // A zero timeout only looks at what has already arrived.
    QVERIFY(!client.waitFor(MediaProcessClient::of(MessageType::Ready), nullptr, 0));
}

void TestMediaProcess::filePlays_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("codec");
    QTest::newRow("H.264 in MP4") << "red.mp4"
                                  << "H.264";
    QTest::newRow("MJPEG in Matroska") << "blue.mkv"
                                       << "MJPEG";
    QTest::newRow("MJPEG with A-law sound") << "sound.mkv"
                                            << "MJPEG";
}

// Plays on cell 2 with run 7 to check that cell and tag are echoed. It reads the picture's
// properties from State, changes the sound, and expects one "ended", after which recording is
// refused.
void TestMediaProcess::filePlays()
{
    QFETCH(QString, file);
    QFETCH(QString, codec);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    QVERIFY(playFile(&client, 2, 7, media(file)));
    Received first;
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 2), &first));
    QCOMPARE(first.tag, 7U);
    // The State before the event already has the picture: a page asks for its size at once.
    const Received* before = nullptr;
    for (const Received& message : client.received()) {
        if (message.type == MessageType::Event && message.fields.text("event") == "firstFrame")
            break;
        if (message.type == MessageType::State)
            before = &message;
    }
    QVERIFY(before);
    QCOMPARE(before->fields.integer("width"), std::int64_t(kPictureSize.width()));
    QCOMPARE(QString::fromStdString(before->fields.text("codec")), codec);
    QVERIFY(before->fields.integer("streamTimeMs") >= 0);
    QCOMPARE(before->fields.text("state"), std::string("playing"));
    // The next State, playing or (on a slow machine) already ended.
    Received state;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::State), &state));
    QCOMPARE(state.cell, std::uint16_t(2));
    QCOMPARE(state.fields.integer("width"), std::int64_t(kPictureSize.width()));
    QCOMPARE(state.fields.integer("height"), std::int64_t(kPictureSize.height()));
    QCOMPARE(QString::fromStdString(state.fields.text("codec")), codec);
    // 25 pictures at 25 a second: durationMs must be 1000 within 30 ms.
    QVERIFY(qAbs(state.fields.integer("durationMs") - 1000) <= 30);
    QVERIFY(state.fields.flag("seekable"));
    // Sound on and off, louder and quieter: the picture plays on.
    Fields sound;
    sound.set("sound", true).set("volume", 0.5);
    // The first Sound turns sound on at half volume and the second turns it off at full volume. No
    // reply is awaited, and the stream must still reach its end.
    QVERIFY(client.send(MessageType::Sound, 2, 7, sound));
    sound.set("sound", false).set("volume", 1.0);
    QVERIFY(client.send(MessageType::Sound, 2, 7, sound));
    // A file ends, and says so once.
    Received ended;
    QVERIFY(client.waitFor(MediaProcessClient::event("ended", 2), &ended));
    // The end of a file is not final: the flag is false.
    QCOMPARE(ended.fields.flag("final"), false);
    // Nothing more would reach a recording: it is refused, not left waiting.
    const UniqueFd none(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    QVERIFY(client.send(MessageType::RecordStart, 2, 8, Fields(), none.get()));
    Received refused;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 2), &refused));
    QCOMPARE(refused.fields.text("state"), std::string("failed"));
    // Stop, then Quit to the whole process; a clean exit returns 0.
    QVERIFY(client.send(MessageType::Stop, 2, 7));
    QVERIFY(client.send(MessageType::Quit, MediaIpc::kWholeProcess, 0));
    QCOMPARE(client.waitExit(), 0);
}

void TestMediaProcess::badPlayIsLost_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("final");
    // The library opens local files itself and passes them: the process opens no path.
    QTest::newRow("a path as a url") << "file:///etc/passwd"
                                     << "failed" << true;
    QTest::newRow("no scheme") << "camera"
                               << "failed" << true;
    // Port 1 on loopback has no listener, so the stream is unreachable, and the loss is not final
    // because a server may come later.
    QTest::newRow("nobody listens") << "rtsp://127.0.0.1:1/none"
                                    << "unreachable" << false;
}

// Play without a descriptor, with connectMs 2000 bounding the wait; the lost event must carry the
// row's reason and final flag, and run tag 1.
void TestMediaProcess::badPlayIsLost()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    QFETCH(bool, final);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    Fields play;
    play.set("url", url.toStdString()).set("connectMs", 2000);
    QVERIFY(client.send(MessageType::Play, 0, 1, play));
    Received lost;
    QVERIFY(client.waitFor(MediaProcessClient::event("lost", 0), &lost));
    QCOMPARE(QString::fromStdString(lost.fields.text("reason")), reason);
    QCOMPARE(lost.fields.flag("final"), final);
    QCOMPARE(lost.tag, 1U);
}

// Each row is a file, a snapshot format, and the colour expected at the picture's centre.
void TestMediaProcess::snapshotHasTheColour_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::addColumn<quint32>("colour");
    QTest::newRow("jpeg of H.264") << "red.mp4"
                                   << "jpeg" << kRed;
    QTest::newRow("png of MJPEG") << "blue.mkv"
                                  << "png" << kBlue;
}

// Takes a snapshot into a file the test creates, named after the data tag, then checks the reply's
// size, the decoded file's size and its centre colour.
void TestMediaProcess::snapshotHasTheColour()
{
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(quint32, colour);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    QVERIFY(playFile(&client, 0, 3, media(file)));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    const QString path =
        m_dir.filePath("snapshot-" + QString::fromLatin1(QTest::currentDataTag()) + "." + format);
    {
        // Created with mode 0600; the block closes this side's descriptor after the send.
        const UniqueFd out(
            ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        QVERIFY(out.get() >= 0);
        Fields snapshot;
        snapshot.set("format", format.toStdString());
        QVERIFY(client.send(MessageType::Snapshot, 0, 41, snapshot, out.get()));
    }
    Received done;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::SnapshotDone, 0), &done));
    // The tag 41 sent with Snapshot comes back in SnapshotDone.
    QCOMPARE(done.tag, 41U);
    QVERIFY2(done.fields.flag("ok"), done.fields.text("message").c_str());
    QCOMPARE(done.fields.integer("width"), std::int64_t(kPictureSize.width()));
    QCOMPARE(done.fields.integer("height"), std::int64_t(kPictureSize.height()));
    const QImage picture(path, format.toLatin1().constData());
    QCOMPARE(picture.size(), kPictureSize);
    const QRgb centre = picture.pixel(picture.width() / 2, picture.height() / 2);
    QVERIFY2(near(centre, colour), qPrintable(describe(centre)));
}

// Cell 5 never played, so there is no picture to snapshot: ok is false with the message "no
// picture yet".
void TestMediaProcess::snapshotBeforeAPicture()
{
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    const UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    Fields snapshot;
    snapshot.set("format", "png");
    QVERIFY(client.send(MessageType::Snapshot, 5, 9, snapshot, out.get()));
    Received done;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::SnapshotDone, 5), &done));
    QVERIFY(!done.fields.flag("ok"));
    QCOMPARE(done.fields.text("message"), std::string("no picture yet"));
}

// maxPixels is 320 × 240 − 1 = 76799. The 76800-pixel file must be lost with reason "tooLarge",
// marked final, and no firstFrame may appear anywhere in the log.
void TestMediaProcess::tooLargeIsRefused()
{
    MediaProcessClient client;
    // One pixel fewer than the test media's pictures: refused before a picture is decoded.
    QVERIFY(client.startAndGreet(helloWith(std::int64_t(kPictureSize.width()) * kPictureSize.height() - 1)));
    QVERIFY(playFile(&client, 1, 4, media("red.mp4")));
    Received lost;
    QVERIFY(client.waitFor(MediaProcessClient::event("lost", 1), &lost));
    QCOMPARE(lost.fields.text("reason"), std::string("tooLarge"));
    QVERIFY(lost.fields.flag("final"));
    for (const Received& message : client.received())
        QVERIFY(!(message.type == MessageType::Event && message.fields.text("event") == "firstFrame"));
}

// Each row is a container and whether page output is on; the page row checks that recording works
// alongside page output.
void TestMediaProcess::recordingDecodes_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<bool>("page");
    QTest::newRow("Matroska") << "mkv" << false;
    QTest::newRow("fragmented MP4") << "mp4" << false;
    // The page gets the coded video; the recording branches off the same tee.
    QTest::newRow("Matroska in page output") << "mkv" << true;
}

void TestMediaProcess::recordingDecodes()
{
    QFETCH(QString, container);
    QFETCH(bool, page);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    Fields play;
    if (page)
        play.set("page", true).set("delivery", "webcodecs").set("pageVideo", "h264");
    QVERIFY(playFile(&client, 0, 1, media("long.mp4"), play));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    // Held while the recording starts, so a slow machine records as much as a fast one.
    QVERIFY(client.send(MessageType::Pause, 0, 1));
    const QString path =
        m_dir.filePath(QStringLiteral("recording-%1.%2").arg(QTest::currentDataTag()).arg(container));
    {
        const UniqueFd out(
            ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        Fields start;
        // The container name is sent as given, "mkv" or "mp4".
        start.set("container", container.toStdString());
        QVERIFY(client.send(MessageType::RecordStart, 0, 11, start, out.get()));
    }
    Received started;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &started));
    QCOMPARE(started.fields.text("state"), std::string("started"));
    QCOMPARE(started.tag, 11U);
    // Resumed only after Record reports "started", so the recording covers the rest of the stream.
    QVERIFY(client.send(MessageType::Resume, 0, 1));
    // The stream's end ends the recording, whole.
    Received finished;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &finished));
    QCOMPARE(finished.fields.text("state"), std::string("finished"));
    QVERIFY(finished.fields.flag("whole"));
    const MediaFile::Decoded decoded = MediaFile::decode(path);
    QVERIFY2(decoded.complete, qPrintable(decoded.error));
    QCOMPARE(decoded.size, kPictureSize);
    // Recorded from the first key frame after the start to the stream's end. Page output paces the
    // file at its appsink behind a queue, so the tee, and the recording, run that far ahead.
    const qint64 shortest = page ? 200 : 600;
    // 2000 ms is all of long.mp4, so no recording of it can be longer.
    QVERIFY2(decoded.durationMs >= shortest && decoded.durationMs <= 2000,
             qPrintable(QString::number(decoded.durationMs)));
}

// Stops a recording by request on longer.mp4 while it still plays, then checks that a second stop,
// with nothing running, fails.
void TestMediaProcess::recordingStopsOnRequest()
{
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    QVERIFY(playFile(&client, 0, 1, media("longer.mp4")));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    const QString path = m_dir.filePath("stopped.mkv");
    {
        const UniqueFd out(
            ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        Fields start;
        start.set("container", "mkv");
        QVERIFY(client.send(MessageType::RecordStart, 0, 12, start, out.get()));
    }
    Received started;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &started));
    QCOMPARE(started.fields.text("state"), std::string("started"));
    // Past a key frame (one in ten pictures), then paused: the end still reaches the file.
    QVERIFY(waitForMorePictures(&client, 25));
    QVERIFY(client.send(MessageType::Pause, 0, 1));
    // RecordStop follows Pause at once, so the recording must end while the pipeline is paused.
    QVERIFY(client.send(MessageType::RecordStop, 0, 12));
    Received finished;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &finished));
    // The process's message is shown when the state is not "finished".
    QVERIFY2(finished.fields.text("state") == "finished", finished.fields.text("message").c_str());
    QVERIFY(finished.fields.flag("whole"));
    const MediaFile::Decoded decoded = MediaFile::decode(path);
    QVERIFY2(decoded.complete, qPrintable(decoded.error));
    // Only checks that some pictures were recorded, since the count depends on machine speed.
    QVERIFY(decoded.frames > 0);
    // A second stop has nothing to stop.
    QVERIFY(client.send(MessageType::RecordStop, 0, 12));
    Received again;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &again));
    QCOMPARE(again.fields.text("state"), std::string("failed"));
}

// Two descriptors whose writes fail in different ways: a pipe whose read end is closed, and
// /dev/full, where writes fail for lack of space.
void TestMediaProcess::recordingIntoUnwritableFileFails_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("a pipe whose reader left") << true;
    QTest::newRow("a full device") << false;
}

// A recording whose writes fail must end with Record "failed" and a message, while the stream
// plays on: more than five further pictures, no lost event, and recording false.
void TestMediaProcess::recordingIntoUnwritableFileFails()
{
    QFETCH(bool, pipe);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    QVERIFY(playFile(&client, 0, 1, media("longer.mp4")));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    int ends[2] = {-1, -1};
    // The read end is closed at once, so writes to the pipe fail.
    if (pipe) {
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
    } else {
        ends[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    }
    // UniqueFd owns the write end and closes it when the test ends.
    const UniqueFd out(ends[1]);
    Fields start;
    start.set("container", "mkv");
    QVERIFY(client.send(MessageType::RecordStart, 0, 13, start, out.get()));
    Received record;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &record));
    // The failure can come before or after a "started" report, so one "started" is skipped.
    if (record.fields.text("state") == "started")
        QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &record));
    QCOMPARE(record.fields.text("state"), std::string("failed"));
    QVERIFY(!record.fields.text("message").empty());
    // The picture goes on: more frames, and no loss.
    Received before;
    // A baseline State on cell 0, taken after the failure.
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::State, 0), &before));
    Received later;
    QVERIFY(client.waitFor(
        [&before](const Received& message) {
            return message.type == MessageType::State &&
                   message.fields.integer("frames") > before.fields.integer("frames") + 5;
        },
        &later));
    QCOMPARE(later.fields.text("state"), std::string("playing"));
    QCOMPARE(later.fields.flag("recording"), false);
    for (const Received& message : client.received())
        QVERIFY(!(message.type == MessageType::Event && message.fields.text("event") == "lost"));
}

// The two server behaviours: one accepts and never answers, the other answers 200 and then sends
// header lines without end.
void TestMediaProcess::stopOfHostileRtspStaysResponsive_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("accepts and never answers") << int(HostileRtspServer::Mode::Silent);
    QTest::newRow("200 then endless header lines") << int(HostileRtspServer::Mode::EndlessHeader);
}

// Stop must not hang on a stalled RTSP connection. After it, the process keeps sending heartbeats,
// plays another cell, and the stopped cell stays silent.
void TestMediaProcess::stopOfHostileRtspStaysResponsive()
{
    QFETCH(int, mode);
    HostileRtspServer server{HostileRtspServer::Mode(mode)};
    QVERIFY(server.port() > 0);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    Fields play;
    play.set("url", "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/camera").set("transport", "tcp");
    QVERIFY(client.send(MessageType::Play, 0, 1, play));
    // Stop is sent only once the server has a connection, so the source is already held by it.
    QTRY_VERIFY_WITH_TIMEOUT(server.accepted() > 0, MediaProcessClient::kWaitMs);
    QVERIFY(client.send(MessageType::Stop, 0, 1));
    // An answer after the Stop: what follows it was sent after the Stop was handled.
    const UniqueFd none(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    QVERIFY(client.send(MessageType::Snapshot, 9, 1, Fields(), none.get()));
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::SnapshotDone, 9)));
    // Messages from this index on were sent after the Stop was handled; only these are checked
    // below.
    const std::size_t seen = client.received().size();
    // Heartbeats go on and another cell plays.
    for (int beat = 0; beat < 3; ++beat)
        QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Heartbeat)));
    // Cell 1 plays red.mp4 as run 2 while cell 0's source may still be held.
    QVERIFY(playFile(&client, 1, 2, media("red.mp4")));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 1)));
    // The stopped cell says nothing more.
    for (std::size_t index = seen; index < client.received().size(); ++index) {
        const Received& message = client.received()[index];
        // Any message on cell 0 after the marker fails the test, printed with its type and text
        // field.
        QVERIFY2(message.cell != 0,
                 qPrintable(QStringLiteral("message %1: %2")
                                .arg(int(message.type))
                                .arg(QString::fromStdString(message.fields.text("text")))));
    }
    // Quit ends the process even while a source holds its pipeline.
    QVERIFY(client.send(MessageType::Quit, MediaIpc::kWholeProcess, 0));
    // Any exit status is accepted, as long as the process exits.
    QVERIFY(client.waitExit() >= 0);
}

// Pauses long.mp4, seeks to 1000 ms while paused, steps one picture to 1040 ms, then resumes to
// the end.
void TestMediaProcess::pauseSeekAndStep()
{
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    QVERIFY(playFile(&client, 0, 1, media("long.mp4")));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    QVERIFY(client.send(MessageType::Pause, 0, 1));
    QVERIFY(client.waitFor([](const Received& message) {
        return message.type == MessageType::State && message.fields.text("state") == "paused";
    }));
    // Sent to one second in while paused: that picture is shown, and a State says so.
    Fields seek;
    seek.set("positionMs", 1000);
    QVERIFY(client.send(MessageType::Seek, 0, 1, seek));
    Received shown;
    QVERIFY(client.waitFor(
        [](const Received& message) {
            // Exact equality: the paused seek must land on the picture at one second.
            return message.type == MessageType::State && message.fields.integer("streamTimeMs") == 1000;
        },
        &shown));
    QCOMPARE(shown.fields.text("state"), std::string("paused"));
    // One step: the next picture, 40 ms on at 25 pictures a second.
    Fields step;
    step.set("step", true);
    QVERIFY(client.send(MessageType::Seek, 0, 1, step));
    QVERIFY(client.waitFor([](const Received& message) {
        return message.type == MessageType::State && message.fields.integer("streamTimeMs") == 1040;
    }));
    QVERIFY(client.send(MessageType::Resume, 0, 1));
    QVERIFY(client.waitFor(MediaProcessClient::event("ended", 0)));
}

// Seeks to 1500 ms at rate −1 and follows streamTimeMs downward: first into the range (1000,
// 1500], then more than 200 ms below that, then to 0.
void TestMediaProcess::playsBackwards()
{
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    QVERIFY(playFile(&client, 0, 1, media("long.mp4")));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    Fields seek;
    seek.set("positionMs", 1500).set("rate", -1.0);
    QVERIFY(client.send(MessageType::Seek, 0, 1, seek));
    // Pictures from before the position come, later ones first, down to the start.
    Received first;
    QVERIFY(client.waitFor(
        [](const Received& message) {
            // States without streamTimeMs read as −1 and so never match.
            const std::int64_t shown = message.fields.integer("streamTimeMs", -1);
            return message.type == MessageType::State && shown > 1000 && shown <= 1500;
        },
        &first));
    // Example: a first picture at 1480 ms waits for one below 1280 ms.
    const std::int64_t earlier = first.fields.integer("streamTimeMs") - 200;
    QVERIFY(client.waitFor([earlier](const Received& message) {
        const std::int64_t shown = message.fields.integer("streamTimeMs", -1);
        return message.type == MessageType::State && shown >= 0 && shown < earlier;
    }));
    QVERIFY(client.waitFor([](const Received& message) {
        return message.type == MessageType::State && message.fields.integer("streamTimeMs", -1) == 0;
    }));
}

// With the probe variable set, the process reports its sandbox layers in Ready and then one
// ProbeResult per act it tried. Every act must be refused, and the confined process must still
// play a file handed to it.
void TestMediaProcess::sandboxProbeRefusesEveryAct()
{
    MediaProcessClient client;
    Fields ready;
    QVERIFY(
        client.startAndGreet(helloWith(), &ready, {QStringLiteral("LOCALSERVICE_MEDIA_SANDBOX_PROBE=1")}));
    // A kernel that lacks a layer names it in "missing", and the test is skipped rather than
    // failed.
    if (!ready.text("missing").empty())
        QSKIP(qPrintable("this kernel lacks " + QString::fromStdString(ready.text("missing"))));
    const QStringList layers = QString::fromStdString(ready.text("sandbox")).split(QLatin1Char(','));
    for (const char* layer : {"no_new_privs", "seccomp", "landlock"})
        QVERIFY2(layers.contains(QLatin1String(layer)), layer);
    Received probe;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::ProbeResult), &probe));
    // acts counts the first result. The loop runs until no ProbeResult comes within 500 ms, and
    // ++acts, always non-zero, only counts each further result.
    int acts = 1;
    do {
        QVERIFY2(probe.fields.flag("refused"),
                 qPrintable(
                     QString::fromStdString(probe.fields.text("act") + ": " + probe.fields.text("detail"))));
    } while (client.waitFor(MediaProcessClient::of(MessageType::ProbeResult), &probe, 500) && ++acts);
    // At least four acts must have been probed and refused.
    QVERIFY(acts >= 4);
    // Confined, it still plays a file it was handed.
    QVERIFY(playFile(&client, 0, 1, media("red.mp4")));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
}

// Each row sets fill, an optional zoom rectangle, and the colour expected at the window's left
// side.
void TestMediaProcess::drawsIntoWindow_data()
{
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QString>("zoom");
    QTest::addColumn<quint32>("side");
    // A 4:3 picture in a wide cell: kept in its aspect it leaves black sides; filled, it covers them.
    QTest::newRow("keep aspect") << false << "" << 0x000000U;
    QTest::newRow("fill") << true << "" << kRed;
    // Zoomed into the middle quarter and filled, the solid red picture still reaches the sides.
    QTest::newRow("zoomed") << true << "0.25,0.25,0.5,0.5" << kRed;
}

// The 320x120 cell at 40,40 is wider than 4:3, so a picture kept in its aspect is 160 wide from x
// 80, and a point 10 pixels in from the left falls in the black band.
void TestMediaProcess::drawsIntoWindow()
{
    QFETCH(bool, fill);
    QFETCH(QString, zoom);
    QFETCH(quint32, side);
    if (!XvfbSession::isInstalled())
        QSKIP("Xvfb is not installed");
    XvfbSession xvfb;
    QVERIFY2(xvfb.isRunning(), qPrintable(xvfb.errorString()));
    X11TestClient x11(xvfb.display());
    QVERIFY(x11.isOpen());
    const QRect cell(40, 40, 320, 120);
    const unsigned long window = x11.createTopLevel(QStringLiteral("cell"), QStringLiteral("cell"), cell);
    x11.sync();

    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith(), nullptr, {QStringLiteral("DISPLAY=") + xvfb.display()}));
    Fields view;
    view.set("window", std::to_string(window))
        .set("width", cell.width())
        .set("height", cell.height())
        .set("fill", fill)
        .set("zoom", zoom.toStdString());
    QVERIFY(playFile(&client, 0, 1, media("longer.mp4"), view));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    QVERIFY(client.waitFor([](const Received& message) {
        // More than five pictures are counted before the grab.
        return message.type == MessageType::State && message.fields.integer("frames") > 5;
    }));
    const QImage screen = x11.grabScreen();
    // The geometry is read back, and the centre and edge points are taken from it in screen
    // coordinates.
    const QRect placed = x11.geometry(window);
    const QRgb centre = screen.pixel(placed.center());
    QVERIFY2(near(centre, kRed), qPrintable(describe(centre)));
    const QRgb edge = screen.pixel(placed.left() + 10, placed.center().y());
    QVERIFY2(near(edge, side), qPrintable(describe(edge)));
}

// Either a window too small at first or no window at all, then the full cell given by a View
// message.
void TestMediaProcess::viewResizesThePicture_data()
{
    QTest::addColumn<bool>("windowAtStart");
    QTest::newRow("a small window grows") << true;
    QTest::newRow("a window given later") << false;
}

// After View changes the window or size at run time, the picture must cover the whole 320x240
// cell, checked 5 pixels in from the bottom-right corner.
void TestMediaProcess::viewResizesThePicture()
{
    if (!XvfbSession::isInstalled())
        QSKIP("Xvfb is not installed");
    XvfbSession xvfb;
    QVERIFY2(xvfb.isRunning(), qPrintable(xvfb.errorString()));
    X11TestClient x11(xvfb.display());
    QVERIFY(x11.isOpen());
    const QRect cell(0, 0, 320, 240);
    const unsigned long window = x11.createTopLevel(QStringLiteral("cell"), QStringLiteral("cell"), cell);
    x11.sync();
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith(), nullptr, {QStringLiteral("DISPLAY=") + xvfb.display()}));
    QFETCH(bool, windowAtStart);
    Fields view;
    // With a window at start the view is 80x60; without one, Play has no view fields at all.
    if (windowAtStart)
        view.set("window", std::to_string(window)).set("width", 80).set("height", 60);
    QVERIFY(playFile(&client, 0, 1, media("longer.mp4"), view));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    // The cell grew, or got its window: the picture follows at run time and covers it.
    view.set("window", std::to_string(window)).set("width", cell.width()).set("height", cell.height());
    QVERIFY(client.send(MessageType::View, 0, 1, view));
    // Waits for a State on cell 0 after View, before the screen is polled.
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::State, 0)));
    const QRect placed = x11.geometry(window);
    QTRY_VERIFY_WITH_TIMEOUT(near(x11.grabScreen().pixel(placed.bottomRight() - QPoint(5, 5)), kRed),
                             MediaProcessClient::kWaitMs);
}

// Stop on the cell, without RecordStop, must still finish the recording whole, leaving a decodable
// file with more than five pictures.
void TestMediaProcess::stopWhileRecordingKeepsTheFile()
{
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    QVERIFY(playFile(&client, 0, 1, media("longer.mp4")));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    const QString path = m_dir.filePath("cut.mkv");
    {
        const UniqueFd out(
            ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        Fields start;
        start.set("container", "mkv");
        QVERIFY(client.send(MessageType::RecordStart, 0, 14, start, out.get()));
    }
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0)));
    // 25 more pictures, so the recording is past a key frame before Stop.
    QVERIFY(waitForMorePictures(&client, 25));
    QVERIFY(client.send(MessageType::Stop, 0, 1));
    Received finished;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &finished));
    // Record "finished" carries the recording's tag 14, not the run's.
    QCOMPARE(finished.tag, 14U);
    QCOMPARE(finished.fields.text("state"), std::string("finished"));
    QVERIFY(finished.fields.flag("whole"));
    const MediaFile::Decoded decoded = MediaFile::decode(path);
    QVERIFY2(decoded.complete, qPrintable(decoded.error));
    QVERIFY(decoded.frames > 5);
}

// Page output on cell 3, run 5, at 160x120: the process sends Media messages with the coded video,
// which are counted once the file has ended.
void TestMediaProcess::pageOutputSendsMedia()
{
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    Fields page;
    page.set("page", true)
        .set("delivery", "webcodecs")
        .set("pageVideo", "h264")
        .set("width", 160)
        .set("height", 120);
    QVERIFY(playFile(&client, 3, 5, media("red.mp4"), page));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 3)));
    // The page gets the cell's coded video: a CONFIG, then pictures, all of this run.
    QVERIFY(client.waitFor(MediaProcessClient::event("ended", 3)));
    int configs = 0;
    int pictures = 0;
    for (const Received& message : client.received()) {
        if (message.type != MessageType::Media)
            continue;
        QCOMPARE(message.cell, std::uint16_t(3));
        QCOMPARE(message.tag, 5U);
        // Kind 0 counts configurations and kind 1 counts pictures; every Media message must carry
        // cell 3 and tag 5.
        configs += message.media.kind == 0 ? 1 : 0;
        pictures += message.media.kind == 1 ? 1 : 0;
    }
    QVERIFY(configs >= 1);
    // More than ten of red.mp4's 25 pictures must arrive.
    QVERIFY(pictures > 10);
}

// A server that accepts and never answers: with connectMs 300, the play is lost as unreachable and
// not final.
void TestMediaProcess::silentSourceIsLostAfterConnectMs()
{
    HostileRtspServer server(HostileRtspServer::Mode::Silent);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    Fields play;
    play.set("url", "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/camera")
        .set("transport", "tcp")
        .set("connectMs", 300);
    QVERIFY(client.send(MessageType::Play, 0, 1, play));
    Received lost;
    QVERIFY(client.waitFor(MediaProcessClient::event("lost", 0), &lost));
    QCOMPARE(lost.fields.text("reason"), std::string("unreachable"));
    QCOMPARE(lost.fields.flag("final"), false);
}

// A recording whose end cannot be written is cut. RecordStop gives "finished" with whole false,
// and the stream goes on playing without recording.
void TestMediaProcess::recordingThatCannotFinishIsCutAtTheBound()
{
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    QVERIFY(playFile(&client, 0, 1, media("noise.mp4")));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    // A reader that never reads, on the smallest pipe: the file's end cannot reach it.
    int ends[2] = {-1, -1};
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    // The read end stays open and is never read, so writes block rather than fail, unlike the
    // closed pipe in recordingIntoUnwritableFileFails.
    const UniqueFd reader(ends[0]);
    // The write end's pipe is shrunk to 4096 bytes before it is sent.
    const UniqueFd writer(ends[1]);
    ::fcntl(writer.get(), F_SETPIPE_SZ, 4096);
    Fields start;
    start.set("container", "mkv");
    QVERIFY(client.send(MessageType::RecordStart, 0, 15, start, writer.get()));
    Received record;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &record));
    QCOMPARE(record.fields.text("state"), std::string("started"));
    // Fifteen pictures of noise, enough to fill the pipe, before stopping.
    QVERIFY(waitForMorePictures(&client, 15));
    QVERIFY(client.send(MessageType::RecordStop, 0, 15));
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::Record, 0), &record));
    QCOMPARE(record.fields.text("state"), std::string("finished"));
    QCOMPARE(record.fields.flag("whole"), false);
    // The picture went on meanwhile, and goes on.
    Received playing;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::State, 0), &playing));
    QCOMPARE(playing.fields.text("state"), std::string("playing"));
    QCOMPARE(playing.fields.flag("recording"), false);
}

// Serves blue.mkv's bytes from a local HTTP server; Play carries only the url.
void TestMediaProcess::httpPlays()
{
    QFile file(media("blue.mkv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    FileHttpServer server(file.readAll());
    QVERIFY(server.port() > 0);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    Fields play;
    play.set("url", "http://127.0.0.1:" + std::to_string(server.port()) + "/blue.mkv");
    QVERIFY(client.send(MessageType::Play, 0, 1, play));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    Received state;
    // Waits for a State that carries a picture width.
    QVERIFY(client.waitFor(
        [](const Received& message) {
            return message.type == MessageType::State && message.fields.integer("width") > 0;
        },
        &state));
    QCOMPARE(state.fields.text("codec"), std::string("MJPEG"));
    QCOMPARE(state.fields.integer("height"), std::int64_t(kPictureSize.height()));
    // A file over HTTP has a length: its end is a file's end, not a loss to try again.
    Received ended;
    QVERIFY(client.waitFor(MediaProcessClient::event("ended", 0), &ended));
    // The reason "ended" together with final false marks the end of a file with a length.
    QCOMPARE(ended.fields.text("reason"), std::string("ended"));
    QCOMPARE(ended.fields.flag("final"), false);
}

// Plays large.mp4 with page output while the test reads nothing for 3.5 s, then checks what the
// process queued meanwhile: pictures were dropped, but never so that a picture arrives after a
// missing reference.
void TestMediaProcess::slowLibraryGetsBoundedMedia()
{
    const qint64 coded = QFileInfo(media("large.mp4")).size();
    // The file must be more than twice the queue bound, so not all of it can wait.
    QVERIFY(coded > qint64(2 * MediaProcess::MediaServer::kMaxQueuedMediaBytes));
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    Fields page;
    page.set("page", true).set("delivery", "webcodecs").set("pageVideo", "h264");
    QVERIFY(playFile(&client, 0, 1, media("large.mp4"), page));
    // The library reads nothing while the whole file plays.
    QThread::msleep(3500);
    QVERIFY(client.waitFor(MediaProcessClient::event("ended", 0)));
    std::size_t bytes = 0;
    int keyFrames = 0;
    int deltaFrames = 0;
    QVector<std::int64_t> times;
    QVector<bool> keys;
    for (const Received& message : client.received()) {
        if (message.type != MessageType::Media || message.media.kind != 1)
            continue;
        // bytes sums the payload sizes of coded pictures only.
        bytes += message.bytes;
        (message.media.keyFrame ? keyFrames : deltaFrames) += 1;
        times << message.media.timestampUs;
        keys << message.media.keyFrame;
    }
    // A picture that went takes the rest of its group with it: what arrives after a key frame has no
    // hole, or the page would decode from a missing reference.
    std::int64_t step = std::numeric_limits<std::int64_t>::max();
    // step is the smallest rise between consecutive timestamps, one picture's time; for example,
    // 40000 us at 25 a second.
    for (int index = 1; index < times.size(); ++index) {
        if (times.at(index) > times.at(index - 1))
            step = std::min(step, times.at(index) - times.at(index - 1));
    }
    // Each non-key picture must follow the one before it by exactly step, so any gap before it
    // fails.
    for (int index = 1; index < times.size(); ++index) {
        if (!keys.at(index))
            QVERIFY2(times.at(index) - times.at(index - 1) == step,
                     qPrintable(QStringLiteral("a hole before the picture at %1 us").arg(times.at(index))));
    }
    // What waited stayed near the bound: pictures between key frames went, key frames never.
    QVERIFY2(qint64(bytes) < coded * 3 / 4, qPrintable(QStringLiteral("%1 of %2").arg(bytes).arg(coded)));
    // large.mp4 has 60 pictures with a key frame every ten, and all six key frames must arrive.
    QCOMPARE(keyFrames, 6);
    // 54 is the number of non-key pictures in the file; fewer arriving shows some were dropped.
    QVERIFY(deltaFrames < 54);
}

// codec is the server's --codec argument, and label is the name State reports for it.
void TestMediaProcess::rtspPlays_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("label");
    QTest::newRow("H.264") << "h264"
                           << "H.264";
    QTest::newRow("H.265") << "h265"
                           << "H.265";
    QTest::newRow("MJPEG") << "mjpeg"
                           << "MJPEG";
}

// For each codec over RTSP from the test server, State must report that codec and not seekable,
// and a PNG snapshot must be red in the middle. Stopping the server must then lose the stream with
// final false.
void TestMediaProcess::rtspPlays()
{
    QFETCH(QString, codec);
    QFETCH(QString, label);
    if (!QFile::exists(RtspServerProcess::program()))
        QSKIP("the test RTSP server is not built");
    RtspServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--codec"), codec, QStringLiteral("--pattern"),
                           QStringLiteral("red"), QStringLiteral("--size"), QStringLiteral("320x240")}),
             qPrintable(server.errorString()));
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloWith()));
    Fields play;
    play.set("url", server.url().toStdString()).set("transport", "tcp");
    QVERIFY(client.send(MessageType::Play, 0, 1, play));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    Received state;
    QVERIFY(client.waitFor(
        [](const Received& message) {
            return message.type == MessageType::State && message.fields.text("state") == "playing" &&
                   message.fields.integer("width") > 0;
        },
        &state));
    QCOMPARE(QString::fromStdString(state.fields.text("codec")), label);
    QCOMPARE(state.fields.integer("width"), std::int64_t(kPictureSize.width()));
    QCOMPARE(state.fields.flag("seekable"), false);
    const QString path = m_dir.filePath("rtsp-" + codec + ".png");
    {
        const UniqueFd out(
            ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        Fields snapshot;
        snapshot.set("format", "png");
        QVERIFY(client.send(MessageType::Snapshot, 0, 2, snapshot, out.get()));
    }
    Received done;
    QVERIFY(client.waitFor(MediaProcessClient::of(MessageType::SnapshotDone, 0), &done));
    QVERIFY2(done.fields.flag("ok"), done.fields.text("message").c_str());
    const QImage picture(path, "png");
    const QRgb centre = picture.pixel(picture.width() / 2, picture.height() / 2);
    QVERIFY2(near(centre, kRed), qPrintable(describe(centre)));
    // The camera goes away: the stream is lost, and trying again may help.
    server.stop();
    Received lost;
    QVERIFY(client.waitFor(MediaProcessClient::event("lost", 0), &lost));
    QCOMPARE(lost.fields.flag("final"), false);
}

QTEST_GUILESS_MAIN(TestMediaProcess)
#include "tst_mediaprocess.moc"
