// Files in page output, the whole process spoken to over its socket: a file (passed, over HTTP, an
// HLS playlist) reaches the page at its playing pace and ends as a file does, a seek shows its target
// at once, and a DASH manifest that cannot play says so at once.
#include "mediaipc/MediaPacketHeader.h"
#include "tests/mediaprocess/FileHttpServer.h"
#include "tests/mediaprocess/MediaProcessClient.h"
#include "tests/videolib/MediaFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

using MediaIpc::Fields;
using MediaIpc::MessageType;
using Received = MediaProcessClient::Received;

namespace
{

constexpr int kFrameRate = 25;
constexpr int kFileFrames = 3 * kFrameRate;
// A whole file's frames may arrive a little short of the count: the last group of a segmented one.
constexpr int kFramesShort = 5;
constexpr int kVideo = 1;
constexpr std::int64_t kFrameUs = 1000000 / kFrameRate;
constexpr int kNeverMs = 600000;

Fields pageFields()
{
    Fields page;
    page.set("page", true)
        .set("delivery", "webcodecs")
        .set("pageVideo", "h264")
        .set("width", 320)
        .set("height", 240);
    return page;
}

Fields helloFields()
{
    Fields hello;
    hello.set("heartbeatMs", 200);
    return hello;
}

// Plays a local file as the service does: its descriptor passed with the request.
bool playLocalFile(MediaProcessClient* client, const QString& path, Fields fields)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    fields.set("file", true).set("url", "file://" + path.toStdString());
    const bool sent = client->send(MessageType::Play, 0, 1, fields, fd);
    ::close(fd);
    return sent;
}

bool isVideo(const Received& message)
{
    return message.type == MessageType::Media && message.media.kind == kVideo;
}

int videoCount(const MediaProcessClient& client)
{
    const std::vector<Received>& all = client.received();
    return int(std::count_if(all.begin(), all.end(), isVideo));
}

// Pumps the socket for a while, matching nothing.
void listen(MediaProcessClient* client, int ms)
{
    client->waitFor([](const Received&) { return false; }, nullptr, ms);
}

// A buffer for a decoding pipeline, with its time (-1: none).
struct TimedBytes {
    std::string_view bytes;
    qint64 timestampUs = -1;
};

// Pushes the buffers through `launch` (an appsrc "src" to an appsink "sink"); the decoded pictures' times.
QList<qint64> decodedTimes(const char* launch, const QList<TimedBytes>& buffers)
{
    GstElement* pipeline = gst_parse_launch(launch, nullptr);
    if (!pipeline)
        return {};
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (const TimedBytes& timed : buffers) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, timed.bytes.size(), nullptr);
        gst_buffer_fill(buffer, 0, timed.bytes.data(), timed.bytes.size());
        if (timed.timestampUs >= 0)
            GST_BUFFER_PTS(buffer) = GstClockTime(timed.timestampUs) * GST_USECOND;
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    QList<qint64> times;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
        times.append(qint64(GST_BUFFER_PTS(gst_sample_get_buffer(sample)) / GST_USECOND));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return times;
}

// Decodes access units as a page's decoder would.
QList<qint64> decodedTimes(const QList<const Received*>& units)
{
    QList<TimedBytes> buffers;
    for (const Received* unit : units)
        buffers.append({unit->body, unit->media.timestampUs});
    return decodedTimes(
        "appsrc name=src caps=\"video/x-h264,stream-format=byte-stream,alignment=au\" format=time ! "
        "h264parse ! avdec_h264 ! appsink name=sink sync=false",
        buffers);
}

// Decodes fragmented MP4 as a page's media source would.
QList<qint64> decodedFragmentTimes(const std::string& bytes)
{
    return decodedTimes("appsrc name=src caps=video/quicktime ! qtdemux ! h264parse ! avdec_h264 ! "
                        "appsink name=sink sync=false",
                        {{bytes}});
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMediaProcessPageFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filesReachThePageAtTheirPace_data();
    void filesReachThePageAtTheirPace();
    void seekSendsFromTheKeyFrameBeforeItsTarget_data();
    void seekSendsFromTheKeyFrameBeforeItsTarget();
    void mediaSourceSeekStartsAFreshStream_data();
    void mediaSourceSeekStartsAFreshStream();
    void dashThatCannotPlayFailsAtOnce();
    void dashWithoutItsDemuxerFailsAtOnce();

private:
    QString media(const QString& name) const { return m_dir.filePath(name); }
    bool play(MediaProcessClient* client, const QString& source, FileHttpServer** server);

    QTemporaryDir m_dir;
};

void TestMediaProcessPageFiles::initTestCase()
{
    gst_init(nullptr, nullptr);
    QVERIFY(QFile::exists(MediaProcessClient::program()));
    QVERIFY(m_dir.isValid());
    QString error;
    const QString frames = QStringLiteral("videotestsrc num-buffers=%1 pattern=ball ! "
                                          "video/x-raw,format=I420,width=320,height=240,framerate=%2/1 ! ")
                               .arg(kFileFrames)
                               .arg(kFrameRate);
    QVERIFY2(
        MediaFile::make(frames + QStringLiteral("x264enc key-int-max=25 speed-preset=ultrafast ! h264parse ! "
                                                "mp4mux ! filesink location=\"%1\"")
                                     .arg(media("three.mp4")),
                        &error),
        qPrintable(error));
    // One key frame only, at the start: a seek's target is far from any other.
    QVERIFY2(MediaFile::make(frames + QStringLiteral("x264enc key-int-max=%1 option-string=scenecut=0 "
                                                     "speed-preset=ultrafast ! h264parse ! mp4mux ! "
                                                     "filesink location=\"%2\"")
                                          .arg(kFileFrames)
                                          .arg(media("onekey.mp4")),
                             &error),
             qPrintable(error));
    QVERIFY(QDir(m_dir.path()).mkpath("hls"));
    QVERIFY2(
        MediaFile::make(frames + QStringLiteral("x264enc key-int-max=25 speed-preset=ultrafast ! h264parse ! "
                                                "hlssink2 target-duration=1 max-files=0 playlist-length=0 "
                                                "location=\"%1\" playlist-location=\"%2\"")
                                     .arg(media("hls/part%05d.ts"), media("hls/list.m3u8")),
                        &error),
        qPrintable(error));
    QVERIFY(QDir(m_dir.path()).mkpath("dash"));
    // DASH's muxing element is optional; without it the DASH row is skipped.
    if (GstElementFactory* dash = gst_element_factory_find("dashsink"))
        gst_object_unref(dash);
    else
        return;
    QVERIFY2(
        MediaFile::make(frames + QStringLiteral("x264enc key-int-max=25 speed-preset=ultrafast ! h264parse ! "
                                                "dashsink target-duration=1 mpd-filename=show.mpd "
                                                "mpd-root-path=\"%1\"")
                                     .arg(media("dash")),
                        &error),
        qPrintable(error));
}

bool TestMediaProcessPageFiles::play(MediaProcessClient* client, const QString& source,
                                     FileHttpServer** server)
{
    Fields fields = pageFields();
    if (source == "passed")
        return playLocalFile(client, media("three.mp4"), fields);
    std::string path;
    if (source == "http") {
        *server = new FileHttpServer(readAll(media("three.mp4")));
        path = "/three.mp4";
    } else {
        // A playlist and its parts, from the folder of the same name.
        QMap<QByteArray, QByteArray> files;
        for (const QString& name : QDir(media(source)).entryList(QDir::Files))
            files.insert(QStringLiteral("/%1/%2").arg(source, name).toUtf8(),
                         readAll(media(source + "/" + name)));
        *server = new FileHttpServer(files);
        path = source == "hls" ? "/hls/list.m3u8" : "/dash/show.mpd";
    }
    // As the library sends an HTTP address.
    fields.set("url", "http://127.0.0.1:" + std::to_string((*server)->port()) + path).set("live", true);
    return client->send(MessageType::Play, 0, 1, fields);
}

void TestMediaProcessPageFiles::filesReachThePageAtTheirPace_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("passed file") << "passed";
    QTest::newRow("mp4 over http") << "http";
    QTest::newRow("hls playlist over http") << "hls";
    QTest::newRow("dash manifest over http") << "dash";
}

void TestMediaProcessPageFiles::filesReachThePageAtTheirPace()
{
    QFETCH(QString, source);
    if (source == "dash" && !QFile::exists(media("dash/show.mpd")))
        QSKIP("no dashsink to make a DASH manifest with");
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields()));
    FileHttpServer* server = nullptr;
    QVERIFY(play(&client, source, &server));
    const std::unique_ptr<FileHttpServer> serving(server);
    QVERIFY(client.waitFor(isVideo));
    // Sent as fast as it is read, the whole file would be here within the second.
    listen(&client, 1000);
    const int firstSecond = videoCount(client);
    QVERIFY2(firstSecond <= kFileFrames / 2, qPrintable(QString::number(firstSecond)));
    // Its end is a file's end, once, and nothing starts it again.
    Received ended;
    QVERIFY(client.waitFor(MediaProcessClient::event("ended", 0), &ended));
    QCOMPARE(ended.fields.flag("final"), false);
    listen(&client, 500);
    QVERIFY(std::none_of(client.received().begin(), client.received().end(), [](const Received& message) {
        return message.type == MessageType::Event && message.fields.text("event") == "lost";
    }));
    QVERIFY2(videoCount(client) >= kFileFrames - kFramesShort,
             qPrintable(QString::number(videoCount(client))));
    // The times follow the file's, from its start.
    std::int64_t last = -1;
    for (const Received& message : client.received()) {
        if (!isVideo(message))
            continue;
        QVERIFY(message.media.timestampUs > last);
        last = message.media.timestampUs;
    }
    QVERIFY(last >= (kFileFrames - kFramesShort) * kFrameUs);
}

void TestMediaProcessPageFiles::seekSendsFromTheKeyFrameBeforeItsTarget_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("playing") << false;
    // A paused page shows the target too, and gets it once when playing goes on.
    QTest::newRow("paused") << true;
}

void TestMediaProcessPageFiles::seekSendsFromTheKeyFrameBeforeItsTarget()
{
    QFETCH(bool, paused);
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields()));
    QVERIFY(playLocalFile(&client, media("onekey.mp4"), pageFields()));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    if (paused) {
        QVERIFY(client.send(MessageType::Pause, 0, 1));
        listen(&client, 300);
    }
    const std::size_t before = client.received().size();
    const std::int64_t targetUs = 2000000;
    Fields seek;
    seek.set("positionMs", targetUs / 1000);
    QVERIFY(client.send(MessageType::Seek, 0, 1, seek));
    // The target's picture comes, and every picture it needs before it.
    QVERIFY(client.waitFor([targetUs](const Received& message) {
        return isVideo(message) && !message.media.decodeOnly && message.media.timestampUs >= targetUs;
    }));
    QList<const Received*> sent;
    bool shown = false;
    for (std::size_t index = before; index < client.received().size() && !shown; ++index) {
        const Received& message = client.received()[index];
        if (!isVideo(message))
            continue;
        if (message.media.decodeOnly && message.media.keyFrame)
            sent.clear();
        sent.append(&message);
        shown = !sent.first()->media.decodeOnly ? false : !message.media.decodeOnly;
    }
    QVERIFY(shown);
    QVERIFY(!sent.isEmpty());
    QVERIFY(sent.first()->media.keyFrame);
    QVERIFY(sent.first()->media.decodeOnly);
    QCOMPARE(sent.first()->media.timestampUs, std::int64_t(0));
    const Received* target = sent.last();
    QVERIFY(!target->media.decodeOnly);
    QVERIFY(qAbs(target->media.timestampUs - targetUs) < kFrameUs);
    for (const Received* before : sent.mid(0, sent.size() - 1)) {
        QVERIFY(before->media.decodeOnly);
        QVERIFY(before->media.timestampUs < targetUs);
    }
    // Decodable from the key frame on: the page's last picture is the target.
    const QList<qint64> decoded = decodedTimes(sent);
    QCOMPARE(decoded.size(), sent.size());
    QCOMPARE(decoded.last(), target->media.timestampUs);
    if (!paused)
        return;
    // Paused, the library hears where the picture on show is (a frame step goes on from there).
    const auto shownState = [targetUs](const Received& message) {
        return message.type == MessageType::State &&
               message.fields.integer("streamTimeMs") >= (targetUs - kFrameUs) / 1000;
    };
    QVERIFY(std::any_of(client.received().begin() + std::ptrdiff_t(before), client.received().end(),
                        shownState) ||
            client.waitFor(shownState));
    const std::int64_t shownUs = target->media.timestampUs;
    QVERIFY(client.send(MessageType::Resume, 0, 1));
    QVERIFY(client.waitFor([shownUs](const Received& message) {
        return isVideo(message) && message.media.timestampUs > shownUs + 2 * kFrameUs;
    }));
    const auto& all = client.received();
    QCOMPARE(std::count_if(all.begin() + std::ptrdiff_t(before), all.end(),
                           [shownUs](const Received& message) {
                               return isVideo(message) && message.media.timestampUs == shownUs;
                           }),
             std::ptrdiff_t(1));
}

void TestMediaProcessPageFiles::mediaSourceSeekStartsAFreshStream_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<double>("rate");
    QTest::newRow("playing") << false << 1.0;
    QTest::newRow("paused") << true << 1.0;
    // The fragments' times are the playing times: at twice the rate, half the file's.
    QTest::newRow("playing at twice the rate") << false << 2.0;
}

// Fragmented MP4 cannot go on across a seek: the page gets a new CONFIG and initialisation segment,
// the fragments from the key frame before the target marked decode only, and the target's fragment.
void TestMediaProcessPageFiles::mediaSourceSeekStartsAFreshStream()
{
    QFETCH(bool, paused);
    QFETCH(double, rate);
    constexpr int kFmp4Init = 3;
    constexpr int kFmp4Media = 4;
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields()));
    Fields fields = pageFields();
    fields.set("delivery", "mse");
    QVERIFY(playLocalFile(&client, media("onekey.mp4"), fields));
    QVERIFY(client.waitFor(MediaProcessClient::event("firstFrame", 0)));
    QVERIFY(client.waitFor([](const Received& message) {
        return message.type == MessageType::State && message.fields.flag("seekable");
    }));
    if (paused) {
        QVERIFY(client.send(MessageType::Pause, 0, 1));
        listen(&client, 300);
    }
    const std::size_t before = client.received().size();
    const std::int64_t targetUs = 2000000;
    Fields seek;
    seek.set("positionMs", targetUs / 1000).set("rate", rate);
    QVERIFY(client.send(MessageType::Seek, 0, 1, seek));
    QVERIFY(client.waitFor([](const Received& message) {
        return isVideo(message) && message.media.format == kFmp4Media && !message.media.decodeOnly;
    }));
    QVERIFY(std::none_of(client.received().begin() + std::ptrdiff_t(before), client.received().end(),
                         [](const Received& message) { return message.type == MessageType::Event; }));
    // What the page's media source gets from the new CONFIG on.
    std::vector<const Received*> sent;
    for (std::size_t index = before; index < client.received().size(); ++index) {
        const Received& message = client.received()[index];
        if (message.type != MessageType::Media)
            continue;
        if (message.media.kind == 0)
            sent.clear();
        sent.push_back(&message);
    }
    QVERIFY(sent.size() >= 4);
    QCOMPARE(int(sent.at(0)->media.kind), 0);
    QCOMPARE(int(sent.at(0)->media.format), kFmp4Init);
    // The configuration names the format its header gives.
    QVERIFY(sent.at(0)->body.find("\"format\":3,") != std::string::npos);
    QCOMPARE(int(sent.at(1)->media.format), kFmp4Init);
    QVERIFY(sent.at(2)->media.keyFrame);
    std::string stream = sent.at(1)->body;
    for (std::size_t index = 2; index < sent.size(); ++index) {
        QCOMPARE(int(sent.at(index)->media.format), kFmp4Media);
        QCOMPARE(sent.at(index)->media.decodeOnly, index + 1 < sent.size());
        stream += sent.at(index)->body;
    }
    // From the key frame up to the target, all there at once, even while paused.
    const QList<qint64> decoded = decodedFragmentTimes(stream);
    QVERIFY(!decoded.isEmpty());
    QCOMPARE(decoded.first(), qint64(0));
    const auto targetAtRate = qint64(double(targetUs) / rate);
    QVERIFY2(decoded.last() >= targetAtRate - kFrameUs && decoded.last() < targetAtRate + 4 * kFrameUs,
             qPrintable(QString::number(decoded.last())));
}

void TestMediaProcessPageFiles::dashThatCannotPlayFailsAtOnce()
{
    // A manifest whose one representation the server does not have.
    const QByteArray manifest =
        R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT3S" minBufferTime="PT1S"
     profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
 <Period><AdaptationSet mimeType="video/mp4" segmentAlignment="true">
  <Representation id="1" bandwidth="100000" codecs="avc1.42c01e" width="320" height="240">
   <BaseURL>missing.mp4</BaseURL><SegmentBase indexRange="0-100"/>
  </Representation>
 </AdaptationSet></Period>
</MPD>
)";
    FileHttpServer server(QMap<QByteArray, QByteArray>{{"/show.mpd", manifest}});
    MediaProcessClient client;
    QVERIFY(client.startAndGreet(helloFields()));
    Fields fields = pageFields();
    // Only the stream's own failure can end it within the test's wait.
    fields.set("url", "http://127.0.0.1:" + std::to_string(server.port()) + "/show.mpd")
        .set("live", true)
        .set("connectMs", kNeverMs);
    QVERIFY(client.send(MessageType::Play, 0, 1, fields));
    Received lost;
    QVERIFY(client.waitFor(MediaProcessClient::event("lost", 0), &lost));
    QVERIFY2(lost.fields.text("reason") != "unreachable" || !lost.fields.text("message").empty(),
             lost.fields.text("message").c_str());
    QVERIFY(!lost.fields.text("message").empty());
    QVERIFY(std::none_of(client.received().begin(), client.received().end(), isVideo));
}

void TestMediaProcessPageFiles::dashWithoutItsDemuxerFailsAtOnce()
{
    if (!QFile::exists(media("dash/show.mpd")))
        QSKIP("no dashsink to make a DASH manifest with");
    QMap<QByteArray, QByteArray> files;
    for (const QString& name : QDir(media("dash")).entryList(QDir::Files))
        files.insert("/dash/" + name.toUtf8(), readAll(media("dash/" + name)));
    FileHttpServer server(files);
    // As where GStreamer's DASH demuxers are not installed.
    qputenv("GST_PLUGIN_FEATURE_RANK", "dashdemux:NONE,dashdemux2:NONE");
    MediaProcessClient client;
    const bool started = client.startAndGreet(helloFields());
    qunsetenv("GST_PLUGIN_FEATURE_RANK");
    QVERIFY(started);
    Fields fields = pageFields();
    fields.set("url", "http://127.0.0.1:" + std::to_string(server.port()) + "/dash/show.mpd")
        .set("live", true)
        .set("connectMs", kNeverMs);
    QVERIFY(client.send(MessageType::Play, 0, 1, fields));
    Received lost;
    QVERIFY(client.waitFor(MediaProcessClient::event("lost", 0), &lost));
    QCOMPARE(lost.fields.text("reason"), std::string("unsupportedCodec"));
    QVERIFY(lost.fields.flag("final"));
    QVERIFY2(lost.fields.text("message").find("dash") != std::string::npos,
             lost.fields.text("message").c_str());
}

QTEST_GUILESS_MAIN(TestMediaProcessPageFiles)
#include "tst_mediaprocess_pagefiles.moc"
