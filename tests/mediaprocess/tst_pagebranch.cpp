// Page output of the media process in small pipelines of its own: what a page gets of a cell's
// video and sound, packet by packet, and that it plays.
#include "mediaipc/MediaPacketHeader.h"
#include "mediaprocess/MediaKinds.h"
#include "mediaprocess/PageBranch.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>

#include <atomic>
#include <memory>

using MediaProcess::MediaFormat;
using MediaProcess::MediaKind;
using MediaProcess::PageBranch;

namespace
{

// Upper bound for every wait in these tests: bus waits in playToEnd, log polling in
// SentLog::waitFor and the buffer and note counts. It is large so that slow encoders don't fail a
// run.
constexpr int kWaitMs = 30000;
// Each colour channel must differ from kColour by less than this. Encoding, scaling and YUV-to-RGB
// conversion shift a solid colour by a few steps per channel.
constexpr int kColourTolerance = 60;
// What the test sources draw: the colour a user must see, in any size.
const QColor kColour(0x20, 0xc0, 0x40);
// The %1 slot takes source options such as num-buffers or is-live, and %2 takes the frame rate.
// Both are filled in by source().
const char* const kSolid = "videotestsrc %1 pattern=solid-color foreground-color=0xff20c040 ! "
                           "video/x-raw,format=I420,width=320,height=240,framerate=%2/1";
// The %1 slot is the key frame interval in frames. source() fills it in only because the string
// contains a '%'.
const char* const kH264 = " ! x264enc key-int-max=%1 tune=zerolatency speed-preset=ultrafast ! h264parse";
const char* const kH265 = " ! x265enc key-int-max=%1 tune=zerolatency speed-preset=ultrafast ! h265parse";
// This has no slot, so source() appends it unchanged and keyInterval does not apply.
const char* const kMjpeg = " ! jpegenc ! jpegparse";

// Builds a pipeline description ending in the tee "t" that BranchRun::linkVideo looks up. For
// example, source("num-buffers=20", 25, kH264) gives "videotestsrc num-buffers=20 pattern=…
// framerate=25/1 ! x264enc key-int-max=10 … ! h264parse ! tee name=t".
QString source(const QString& options, int rate, const QString& coder, int keyInterval = 10)
{
    // Only the encoder strings carry a placeholder, so the JPEG string is passed through without
    // calling arg().
    const QString coding = coder.contains('%') ? coder.arg(keyInterval) : coder;
    return QString::fromLatin1(kSolid).arg(options).arg(rate) + coding + QStringLiteral(" ! tee name=t");
}

// One packet as the page would receive it: the raw header plus a copy of its payload bytes.
struct Sent {
    MediaIpc::MediaPacketHeader header;
    QByteArray data;

    // Converts the header's stored kind and format fields back to the enums the tests compare
    // against.
    MediaKind kind() const { return MediaKind(header.kind); }
    MediaFormat format() const { return MediaFormat(header.format); }
    // Config payloads are JSON objects. For other packets this is a parse of binary data, and the
    // tests only call it on configs.
    QJsonObject json() const { return QJsonDocument::fromJson(data).object(); }
};

// What the page would have been sent, from whatever thread.
class SentLog
{
public:
    // The returned callback captures this, so the log must outlive whatever holds the callback.
    // BranchRun keeps that rule by declaring m_log before m_branch.
    PageBranch::Send sender()
    {
        return [this](const MediaIpc::MediaPacketHeader& header, const char* data, std::size_t size) {
            const QMutexLocker lock(&m_mutex);
            // The payload is copied here because data only points into the sender's buffer for the
            // length of the call. The mutex guards the list because streaming threads append while
            // the test thread reads.
            m_sent.append({header, QByteArray(data, int(size))});
        };
    }
    // Returns a snapshot taken under the lock. Callers can iterate it while packets keep arriving.
    QList<Sent> all() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_sent;
    }
    // from indexes the whole log, not the packets of this kind. For example, of(Video, 7) returns
    // the video packets found at index 7 and later, such as the ones after a CONFIG found at index
    // 7.
    QList<Sent> of(MediaKind kind, int from = 0) const
    {
        QList<Sent> matching;
        const QList<Sent> sent = all();
        for (int index = from; index < sent.size(); ++index) {
            if (sent.at(index).kind() == kind)
                matching.append(sent.at(index));
        }
        return matching;
    }
    // Polls the log while processing events, until enough packets of the kind exist at or after
    // from. It returns false after kWaitMs.
    bool waitFor(MediaKind kind, int atLeast, int from = 0) const
    {
        return QTest::qWaitFor([&] { return of(kind, from).size() >= atLeast; }, kWaitMs);
    }

private:
    mutable QMutex m_mutex;
    QList<Sent> m_sent;
};

// One small pipeline ending in a tee "t" (or an audio element "a") with a PageBranch behind it.
class BranchRun
{
public:
    // The note callback may run on a streaming thread, which is why the fields it writes are
    // atomics. The final timestamp argument is ignored. m_log is declared before m_branch, so it
    // is already constructed when its sender is taken here.
    BranchRun(const QString& description, const PageBranch::Settings& settings)
        : m_branch(settings, m_log.sender(), [this](int width, int height, double frameRate, std::int64_t) {
            m_noteWidth = width;
            m_noteHeight = height;
            m_noteRate = frameRate;
            ++m_notes;
        })
    {
        GError* error = nullptr;
        // gst_parse_launch can return a pipeline even when it also sets an error. Such a pipeline
        // is kept and the error is only logged. A null pipeline makes linkVideo and linkAudio
        // return false.
        m_pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
        if (error) {
            qWarning() << error->message;
            g_clear_error(&error);
        }
    }
    // stop() runs before any member is destroyed, so no streaming thread calls into m_branch or
    // the probe after they are gone.
    ~BranchRun() { stop(); }
    BranchRun(const BranchRun&) = delete;
    BranchRun& operator=(const BranchRun&) = delete;

    PageBranch& branch() { return m_branch; }
    const SentLog& log() const { return m_log; }
    int notes() const { return m_notes; }
    // The width and height are read as two separate atomics, so a note arriving in between could
    // mix sizes. The tests read them only after the pipeline has ended or settled.
    QSize notedSize() const { return QSize(m_noteWidth, m_noteHeight); }
    double notedRate() const { return m_noteRate; }
    int sourceBuffers() const { return m_sourceBuffers; }

    // An element of the pipeline by its name, with a reference for the caller.
    GstElement* element(const char* name) const
    {
        return m_pipeline ? gst_bin_get_by_name(GST_BIN(m_pipeline), name) : nullptr;
    }
    bool linkVideo(const char* caps, const char* decoder)
    {
        // The tee's extra reference from gst_bin_get_by_name is dropped whether or not linking
        // succeeds.
        GstElement* tee = m_pipeline ? gst_bin_get_by_name(GST_BIN(m_pipeline), "t") : nullptr;
        const bool linked = tee && m_branch.linkVideo(m_pipeline, tee, caps, decoder);
        if (tee)
            gst_object_unref(tee);
        return linked;
    }
    // Also counts the buffers the branch is offered.
    bool linkAudio(const char* caps, const char* decoder)
    {
        GstElement* element = m_pipeline ? gst_bin_get_by_name(GST_BIN(m_pipeline), "a") : nullptr;
        if (!element)
            return false;
        // The probe sits on the source pad of "a" itself, so it counts every buffer produced
        // there, even while the branch forwards nothing to the page.
        GstPad* pad = gst_element_get_static_pad(element, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &BranchRun::countBuffer, this, nullptr);
        const bool linked = m_branch.linkAudio(m_pipeline, pad, caps, decoder);
        gst_object_unref(pad);
        gst_object_unref(element);
        return linked;
    }
    // Returns false only on an immediate failure of the state change. Asynchronous errors show up
    // on the bus, which only playToEnd reads.
    bool play() { return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    // Plays a source of a few buffers to its end.
    bool playToEnd()
    {
        if (!play())
            return false;
        GstBus* bus = gst_element_get_bus(m_pipeline);
        // Blocks for up to kWaitMs until end-of-stream or an error. A timeout gives a null
        // message, which counts as not ended.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, kWaitMs * GST_MSECOND,
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        if (message && !ended) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            qWarning() << "pipeline failed:" << (error ? error->message : "");
            g_clear_error(&error);
        }
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
        // The pipeline is torn down before returning, so the log and notes are final when a test
        // reads them. After this, element() returns null.
        stop();
        return ended;
    }
    void stop()
    {
        if (!m_pipeline)
            return;
        // The NULL state is set before the unref so the streaming threads stop first. The null
        // check makes repeated calls and the destructor call harmless.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }

private:
    // Runs on the streaming thread for each buffer. The counter is atomic and the buffer passes
    // through unchanged.
    static GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer run)
    {
        ++static_cast<BranchRun*>(run)->m_sourceBuffers;
        return GST_PAD_PROBE_OK;
    }

    SentLog m_log;
    std::atomic<int> m_notes{0};
    std::atomic<int> m_noteWidth{0};
    std::atomic<int> m_noteHeight{0};
    std::atomic<double> m_noteRate{0.0};
    std::atomic<int> m_sourceBuffers{0};
    // Constructed after m_log and the atomics because its constructor receives the sender and a
    // lambda writing them. Member order here is initialisation order.
    PageBranch m_branch;
    GstElement* m_pipeline = nullptr;
};

// Every test cell is 160 by 120. This is the size non-passthrough video is scaled to unless
// setCellSize changes it. Visibility and sound stay at the Settings defaults unless a test sets
// them.
PageBranch::Settings settings(const char* delivery, std::vector<std::string> video,
                              std::vector<std::string> audio = {"pcm"})
{
    PageBranch::Settings page;
    page.delivery = delivery;
    page.video = std::move(video);
    page.audio = std::move(audio);
    page.cellWidth = 160;
    page.cellHeight = 120;
    return page;
}

bool near(const QColor& seen, const QColor& expected)
{
    // Each channel is checked on its own with a strict bound. For example, green 0xc0 (192)
    // accepts 133 to 251.
    return qAbs(seen.red() - expected.red()) < kColourTolerance &&
           qAbs(seen.green() - expected.green()) < kColourTolerance &&
           qAbs(seen.blue() - expected.blue()) < kColourTolerance;
}

QColor centre(const QImage& image)
{
    // Samples the middle pixel, for example (80, 60) in a 160 by 120 picture, away from any edge
    // where scaling or block artefacts blur the colour.
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Pushes the buffers through the decoding pipeline as a page's decoder would get them, and answers
// its last picture.
QImage decodeLast(const QString& decoding, const QList<QByteArray>& buffers)
{
    // decoding is inserted right after "appsrc name=src". Its leading caps=… therefore sets the
    // appsrc caps, and the rest extends the chain. sync=false lets the sink take samples without
    // waiting on the clock, since the pushed buffers carry no timestamps.
    const QString description =
        QStringLiteral(
            "appsrc name=src %1 ! videoconvert ! video/x-raw,format=RGBx ! appsink name=sink sync=false")
            .arg(decoding);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // A parse error gives a null image. The callers' size checks then fail against QSize(0, 0).
    if (!pipeline || error) {
        qWarning() << (error ? error->message : "");
        g_clear_error(&error);
        return QImage();
    }
    GstElement* sourceElement = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Each payload becomes one buffer, the way the page's decoder receives one packet at a time.
    for (const QByteArray& bytes : buffers) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(bytes.size()), nullptr);
        gst_buffer_fill(buffer, 0, bytes.constData(), gsize(bytes.size()));
        gst_app_src_push_buffer(GST_APP_SRC(sourceElement), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(sourceElement));
    QImage last;
    // Pulls until the sink reports end-of-stream or 5 seconds pass without a sample. last keeps
    // only the final picture.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
        const GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int width = 0;
        int height = 0;
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The stride is width * 4 because RGBx rows are whole 4-byte pixels. copy() is needed
            // because the mapped memory is released by the unmap below.
            last = QImage(map.data, width, height, width * 4, QImage::Format_RGBX8888).copy();
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sourceElement);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return last;
}

// Keeps the payloads in log order and drops the headers, giving the byte stream a page decoder
// would be fed.
QList<QByteArray> payloads(const QList<Sent>& sent)
{
    QList<QByteArray> data;
    for (const Sent& packet : sent)
        data.append(packet.data);
    return data;
}

// Every picture after a configuration has the configuration's size and the source's colour.
void verifyPictures(const QList<Sent>& pictures, const QSize& size)
{
    // An empty list fails here, so a size change that produced no pictures cannot pass vacuously.
    QVERIFY(!pictures.isEmpty());
    for (const Sent& picture : pictures) {
        QCOMPARE(picture.format(), MediaFormat::Jpeg);
        // Each JPEG picture stands alone, so every one must be marked as a key frame.
        QVERIFY(picture.header.keyFrame);
        const QImage image = QImage::fromData(picture.data, "JPEG");
        QCOMPARE(image.size(), size);
        QVERIFY2(near(centre(image), kColour), qPrintable(centre(image).name()));
    }
}

// The index of the n-th configuration in the log, -1 when there are fewer.
int configIndex(const QList<Sent>& sent, int nth)
{
    for (int index = 0; index < sent.size(); ++index) {
        if (sent.at(index).kind() == MediaKind::Config && nth-- == 0)
            return index;
    }
    return -1;
}

} // namespace

class TestPageBranch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void codedVideoPassesWithConfigFirst_data();
    void codedVideoPassesWithConfigFirst();
    void mseSendsAnInitThenFragmentsThatPlay();
    void otherVideoComesAsPicturesOfTheCellsSize_data();
    void otherVideoComesAsPicturesOfTheCellsSize();
    void picturesFollowTheCellsSize();
    void codedVideoOfANewSizeStartsOverWithConfig();
    void hidingEndsTheCellAndShowingStartsOver();
    void nothingReachesThePage_data();
    void nothingReachesThePage();
    void soundGoesToThePage_data();
    void soundGoesToThePage();
    void soundOffSendsNothingAndOnAgainStartsWithConfig();
    void linkingFailsWithoutItsElements();
};

void TestPageBranch::initTestCase()
{
    // GStreamer must be initialised once before any pipeline is parsed or any element is created.
    gst_init(nullptr, nullptr);
}

void TestPageBranch::codedVideoPassesWithConfigFirst_data()
{
    QTest::addColumn<QString>("coder");
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("codecPrefix");
    QTest::addColumn<QString>("decoding");
    // codecPrefix is what the config's codec string must begin with. decoding is the appsrc caps
    // and decoder that decodeLast uses to play the forwarded packets back.
    QTest::newRow("H.264") << kH264 << QByteArray("video/x-h264") << int(MediaFormat::H264) << "avc1.42c0"
                           << "caps=\"video/x-h264,stream-format=byte-stream,alignment=au\" ! avdec_h264";
    QTest::newRow("H.265") << kH265 << QByteArray("video/x-h265") << int(MediaFormat::H265) << "hev1.1.6.L"
                           << "caps=\"video/x-h265,stream-format=byte-stream,alignment=au\" ! avdec_h265";
}

void TestPageBranch::codedVideoPassesWithConfigFirst()
{
    QFETCH(QString, coder);
    QFETCH(QByteArray, caps);
    QFETCH(int, format);
    QFETCH(QString, codecPrefix);
    QFETCH(QString, decoding);
    constexpr int kPictures = 20;
    // 20 pictures at 25 frames per second with a key frame interval of 10. Both codecs are in the
    // page's list, so the coded stream is forwarded rather than turned into pictures.
    BranchRun run(source(QStringLiteral("num-buffers=%1").arg(kPictures), 25, coder),
                  settings("webcodecs", {"h264", "h265"}));
    QVERIFY(run.linkVideo(caps.constData(), "avdec_h264"));
    QVERIFY(run.playToEnd());

    const QList<Sent> sent = run.log().all();
    QVERIFY(sent.size() > 2);
    // The first packet in the log must be the CONFIG, since nothing may reach the page before the
    // decoder is configured.
    const Sent& config = sent.first();
    QCOMPARE(config.kind(), MediaKind::Config);
    QCOMPARE(int(config.format()), format);
    QVERIFY(config.header.keyFrame);
    QCOMPARE(config.json().value("track").toString(), QStringLiteral("video"));
    QCOMPARE(config.json().value("format").toInt(), format);
    QVERIFY2(config.json().value("codec").toString().startsWith(codecPrefix), config.data.constData());
    // Passed-through video reports the stream's own 320 by 240, not the 160 by 120 cell.
    QCOMPARE(config.json().value("width").toInt(), 320);
    QCOMPARE(config.json().value("height").toInt(), 240);

    // Every picture, in order, each with its own time; the first a key frame.
    const QList<Sent> video = run.log().of(MediaKind::Video);
    QCOMPARE(video.size(), kPictures);
    QCOMPARE(sent.at(1).kind(), MediaKind::Video);
    QVERIFY(video.first().header.keyFrame);
    int keyFrames = 0;
    const std::int64_t start = video.first().header.timestampUs;
    QVERIFY(start >= 0);
    for (int index = 0; index < video.size(); ++index) {
        QCOMPARE(int(video.at(index).format()), format);
        // At 25 frames per second each picture lasts 40000 µs. For example, picture 3 must be
        // stamped 120000 µs after the first.
        QCOMPARE(video.at(index).header.timestampUs - start, std::int64_t(index) * 40000);
        QCOMPARE(video.at(index).header.durationUs, std::int64_t(40000));
        keyFrames += video.at(index).header.keyFrame ? 1 : 0;
    }
    // With key-int-max=10 and 20 pictures, the encoder places key frames at pictures 0 and 10.
    QCOMPARE(keyFrames, 2);
    QCOMPARE(run.log().of(MediaKind::Config).size(), 1);

    // Decoding every forwarded packet in order must give the source's picture at full size, which
    // shows the stream is complete from its first key frame.
    const QImage picture = decodeLast(decoding, payloads(video));
    QCOMPARE(picture.size(), QSize(320, 240));
    QVERIFY2(near(centre(picture), kColour), qPrintable(centre(picture).name()));
    QCOMPARE(run.notedSize(), QSize(320, 240));
    // The note callback reports the stream's size and rate from the 25/1 caps.
    QCOMPARE(run.notedRate(), 25.0);

    // The cell stopped: one END, and only one.
    run.branch().end();
    // The second end() must add nothing: the log grows by exactly one END packet.
    run.branch().end();
    const QList<Sent> ended = run.log().all();
    QCOMPARE(ended.size(), sent.size() + 1);
    QCOMPARE(ended.last().kind(), MediaKind::End);
    QCOMPARE(ended.last().format(), MediaFormat::None);
    QVERIFY(ended.last().data.isEmpty());
}

void TestPageBranch::mseSendsAnInitThenFragmentsThatPlay()
{
    // With "mse" delivery, H.264 is repackaged into fragmented MP4 rather than sent as raw access
    // units.
    BranchRun run(source(QStringLiteral("num-buffers=20"), 25, kH264), settings("mse", {"h264"}));
    QVERIFY(run.linkVideo("video/x-h264", "avdec_h264"));
    QVERIFY(run.playToEnd());

    const QList<Sent> sent = run.log().all();
    QVERIFY(sent.size() > 3);
    QCOMPARE(sent.at(0).kind(), MediaKind::Config);
    QCOMPARE(sent.at(0).format(), MediaFormat::Fmp4Init);
    // The codec field is a full MIME type with a quoted codecs parameter, as MediaSource expects.
    const QString codec = sent.at(0).json().value("codec").toString();
    QVERIFY2(codec.startsWith(QStringLiteral("video/mp4; codecs=\"avc1.42c0")) && codec.endsWith('"'),
             qPrintable(codec));
    QCOMPARE(sent.at(0).json().value("width").toInt(), 320);
    QCOMPARE(sent.at(1).kind(), MediaKind::Video);
    QCOMPARE(sent.at(1).format(), MediaFormat::Fmp4Init);
    QVERIFY(sent.at(1).header.keyFrame);
    // Bytes 4 to 7 of an MP4 box are its type after the 4-byte size. The init segment starts with
    // an ftyp box and each media fragment with a moof box.
    QCOMPARE(sent.at(1).data.mid(4, 4), QByteArray("ftyp"));
    QCOMPARE(sent.at(2).format(), MediaFormat::Fmp4Media);
    QVERIFY(sent.at(2).header.keyFrame);
    QByteArray file;
    // All packets after the config are video. The first is the init segment, and only the later
    // ones are media fragments.
    for (int index = 1; index < sent.size(); ++index) {
        QCOMPARE(sent.at(index).kind(), MediaKind::Video);
        if (index > 1)
            QCOMPARE(sent.at(index).format(), MediaFormat::Fmp4Media);
        QCOMPARE(sent.at(index).data.mid(4, 4), index > 1 ? QByteArray("moof") : QByteArray("ftyp"));
        file += sent.at(index).data;
    }

    const QImage picture =
        decodeLast(QStringLiteral("caps=video/quicktime ! qtdemux ! h264parse ! avdec_h264"), {file});
    QCOMPARE(picture.size(), QSize(320, 240));
    QVERIFY2(near(centre(picture), kColour), qPrintable(centre(picture).name()));
}

void TestPageBranch::otherVideoComesAsPicturesOfTheCellsSize_data()
{
    QTest::addColumn<QString>("coder");
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<QByteArray>("decoder");
    QTest::addColumn<QByteArray>("delivery");
    QTest::addColumn<QStringList>("video");
    // Each row leads to JPEG pictures: MJPEG is never passed through, H.264 is absent from the
    // page's list, and H.265 gets no MSE passthrough here.
    QTest::newRow("MJPEG") << kMjpeg << QByteArray("image/jpeg") << QByteArray("jpegdec")
                           << QByteArray("webcodecs") << QStringList{"h264", "h265"};
    QTest::newRow("H.264 the page does not take")
        << kH264 << QByteArray("video/x-h264") << QByteArray("avdec_h264") << QByteArray("webcodecs")
        << QStringList{"h265"};
    QTest::newRow("H.265 by MSE") << kH265 << QByteArray("video/x-h265") << QByteArray("avdec_h265")
                                  << QByteArray("mse") << QStringList{"h264", "h265"};
}

void TestPageBranch::otherVideoComesAsPicturesOfTheCellsSize()
{
    QFETCH(QString, coder);
    QFETCH(QByteArray, caps);
    QFETCH(QByteArray, decoder);
    QFETCH(QByteArray, delivery);
    QFETCH(QStringList, video);
    std::vector<std::string> codecs;
    for (const QString& name : video)
        codecs.push_back(name.toStdString());
    BranchRun run(source(QStringLiteral("num-buffers=10"), 25, coder),
                  settings(delivery.constData(), codecs));
    QVERIFY(run.linkVideo(caps.constData(), decoder.constData()));
    QVERIFY(run.playToEnd());

    const QList<Sent> sent = run.log().all();
    QVERIFY(sent.size() >= 2);
    QCOMPARE(sent.first().kind(), MediaKind::Config);
    QCOMPARE(sent.first().format(), MediaFormat::Jpeg);
    const QJsonObject config = sent.first().json();
    QCOMPARE(config.value("codec").toString(), QStringLiteral("jpeg"));
    QCOMPARE(config.value("format").toInt(), int(MediaFormat::Jpeg));
    // Pictures are scaled to the cell's 160 by 120, not the 320 by 240 of the source.
    QCOMPARE(config.value("width").toInt(), 160);
    QCOMPARE(config.value("height").toInt(), 120);
    QCOMPARE(run.log().of(MediaKind::Config).size(), 1);
    verifyPictures(run.log().of(MediaKind::Video), QSize(160, 120));
    // The stream's own size is what the cell reports.
    QCOMPARE(run.notedSize(), QSize(320, 240));
}

void TestPageBranch::picturesFollowTheCellsSize()
{
    // A live source at 50 frames per second keeps producing pictures while the cell size changes
    // underneath it.
    BranchRun run(source(QStringLiteral("is-live=true"), 50, kMjpeg), settings("webcodecs", {"h264"}));
    QVERIFY(run.linkVideo("image/jpeg", "jpegdec"));
    QVERIFY(run.play());
    QVERIFY(run.log().waitFor(MediaKind::Video, 2));

    // A new size: a new CONFIG, and the pictures after it have the size.
    run.branch().setCellSize(200, 100);
    // Each setCellSize is followed by waiting for its CONFIG and then for two pictures after it.
    // This makes sure the new size has reached the pictures before the next change.
    QVERIFY(run.log().waitFor(MediaKind::Config, 2));
    int second = configIndex(run.log().all(), 1);
    QVERIFY(run.log().waitFor(MediaKind::Video, 2, second));
    // A cell without a size gets the stream's.
    run.branch().setCellSize(0, 0);
    QVERIFY(run.log().waitFor(MediaKind::Config, 3));
    const int third = configIndex(run.log().all(), 2);
    QVERIFY(run.log().waitFor(MediaKind::Video, 2, third));
    // Stopping freezes the log, so the indexes found below stay valid for the slices taken from
    // it.
    run.stop();

    const QList<Sent> sent = run.log().all();
    second = configIndex(sent, 1);
    // Within the cell with the stream's aspect (no bars), give or take a pixel of rounding.
    const QSize fitted(sent.at(second).json().value("width").toInt(),
                       sent.at(second).json().value("height").toInt());
    QCOMPARE(fitted.height(), 100);
    // The 320 by 240 stream fitted to 200 by 100 is limited by height: 100 × 320 / 240 = 133.3,
    // which gives 133, with one pixel of slack for rounding.
    QVERIFY2(qAbs(fitted.width() - 133) <= 1, qPrintable(QString::number(fitted.width())));
    QCOMPARE(sent.at(third).json().value("width").toInt(), 320);
    QCOMPARE(sent.at(third).json().value("height").toInt(), 240);
    // Slicing from index 1 skips the first CONFIG at index 0 and stops just before the second
    // CONFIG, so each slice holds only the pictures of one size.
    verifyPictures(sent.mid(1, second - 1), QSize(160, 120));
    verifyPictures(sent.mid(second + 1, third - second - 1), fitted);
    verifyPictures(sent.mid(third + 1), QSize(320, 240));
}

void TestPageBranch::codedVideoOfANewSizeStartsOverWithConfig()
{
    // A named capsfilter sits before the encoder so that the test can change the raw picture size
    // while the pipeline plays.
    const QString description =
        QStringLiteral(
            "videotestsrc is-live=true pattern=solid-color foreground-color=0xff20c040 ! "
            "capsfilter name=size caps=video/x-raw,format=I420,width=320,height=240,framerate=50/1") +
        QString::fromLatin1(kH264).arg(5) + QStringLiteral(" ! tee name=t");
    BranchRun run(description, settings("webcodecs", {"h264"}));
    QVERIFY(run.linkVideo("video/x-h264", "avdec_h264"));
    QVERIFY(run.play());
    QVERIFY(run.log().waitFor(MediaKind::Video, 3));

    // The camera changes its picture size.
    GstElement* size = run.element("size");
    QVERIFY(size);
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420,width=160,height=120,framerate=50/1");
    // Setting new caps on the running capsfilter makes the source renegotiate to 160 by 120. The
    // encoder then emits a stream of the new size.
    g_object_set(size, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(size);
    QVERIFY(run.log().waitFor(MediaKind::Config, 2));
    const int second = configIndex(run.log().all(), 1);
    QVERIFY(run.log().waitFor(MediaKind::Video, 3, second));
    run.stop();

    const QList<Sent> sent = run.log().all();
    QCOMPARE(sent.at(second).json().value("width").toInt(), 160);
    QCOMPARE(sent.at(second).json().value("height").toInt(), 120);
    QCOMPARE(sent.at(second + 1).kind(), MediaKind::Video);
    // The first picture after the new CONFIG must be a key frame, or the page's reconfigured
    // decoder would have nothing to start from.
    QVERIFY(sent.at(second + 1).header.keyFrame);
    // What follows the new CONFIG decodes on its own, at the new size.
    const QImage picture = decodeLast(QStringLiteral("caps=\"video/x-h264,stream-format=byte-stream,"
                                                     "alignment=au\" ! avdec_h264"),
                                      payloads(run.log().of(MediaKind::Video, second)));
    QCOMPARE(picture.size(), QSize(160, 120));
    QVERIFY2(near(centre(picture), kColour), qPrintable(centre(picture).name()));
}

void TestPageBranch::hidingEndsTheCellAndShowingStartsOver()
{
    // A key frame interval of 5 at 50 frames per second, so a fresh key frame is at most five
    // pictures away when the cell is shown again.
    BranchRun run(source(QStringLiteral("is-live=true"), 50, kH264, 5), settings("webcodecs", {"h264"}));
    QVERIFY(run.linkVideo("video/x-h264", "avdec_h264"));
    QVERIFY(run.play());
    QVERIFY(run.log().waitFor(MediaKind::Video, 3));

    run.branch().setVisible(false);
    // Hiding twice must send only one END. The log's last packet is that END, and its size marks
    // where showing resumes.
    run.branch().setVisible(false);
    const int hiddenAt = run.log().all().size();
    QCOMPARE(run.log().all().last().kind(), MediaKind::End);
    // Pictures go on in the pipeline, none to the page.
    const int notes = run.notes();
    // Notes keep arriving while the cell is hidden, which shows the pipeline still runs. Waiting
    // for ten more gives the branch time to leak packets if it were going to.
    QVERIFY(QTest::qWaitFor([&] { return run.notes() >= notes + 10; }, kWaitMs));
    QCOMPARE(run.log().all().size(), hiddenAt);

    run.branch().setVisible(true);
    QVERIFY(run.log().waitFor(MediaKind::Video, 3, hiddenAt));
    run.stop();
    const QList<Sent> sent = run.log().all();
    // Showing again starts over like a new stream: a CONFIG with the same codec, then a key frame.
    QCOMPARE(sent.at(hiddenAt).kind(), MediaKind::Config);
    QCOMPARE(sent.at(hiddenAt).json().value("codec").toString(),
             sent.first().json().value("codec").toString());
    QCOMPARE(sent.at(hiddenAt + 1).kind(), MediaKind::Video);
    QVERIFY(sent.at(hiddenAt + 1).header.keyFrame);
    QCOMPARE(run.log().of(MediaKind::End).size(), 1);
    QCOMPARE(run.log().of(MediaKind::Config).size(), 2);
}

void TestPageBranch::nothingReachesThePage_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("muted");
    QTest::newRow("a cell hidden from the start") << true << false;
    QTest::newRow("a muted cell") << false << true;
}

void TestPageBranch::nothingReachesThePage()
{
    QFETCH(bool, hidden);
    QFETCH(bool, muted);
    PageBranch::Settings page = settings("webcodecs", {"h264"});
    // Sound is switched on in both rows, so only the hidden or muted state explains why nothing
    // reaches the page.
    page.visible = !hidden;
    page.sound = true;
    BranchRun run(source(QStringLiteral("num-buffers=10"), 25, kH264), page);
    QVERIFY(run.linkVideo("video/x-h264", "avdec_h264"));
    if (muted)
        run.branch().mute();
    QVERIFY(run.playToEnd());
    run.branch().end();
    // All 10 pictures are still noted, and not even end() sends a packet, because the page was
    // never sent anything that would need an END.
    QCOMPARE(run.notes(), 10);
    QCOMPARE(run.log().all().size(), 0);
}

void TestPageBranch::soundGoesToThePage_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<QByteArray>("decoder");
    QTest::addColumn<QStringList>("audio");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("rate");
    // parse names the AAC element "a", which is where linkAudio attaches and counts buffers.
    const QString aac = QStringLiteral("audiotestsrc num-buffers=30 ! audio/x-raw,rate=48000,channels=1 ! "
                                       "audioconvert ! avenc_aac ! aacparse name=a");
    QTest::newRow("AAC the page takes")
        << aac << QByteArray("audio/mpeg") << QByteArray("avdec_aac") << QStringList{"aac", "pcm"}
        << int(MediaFormat::Aac) << "mp4a.40.2" << 48000;
    // AAC the page cannot take, and A-law in the next row, are decoded and sent as 16-bit PCM
    // instead.
    QTest::newRow("AAC the page does not take")
        << aac << QByteArray("audio/mpeg") << QByteArray("avdec_aac") << QStringList{"pcm"}
        << int(MediaFormat::Pcm) << "pcm-s16" << 48000;
    QTest::newRow("A-law") << QStringLiteral(
                                  "audiotestsrc num-buffers=30 ! audio/x-raw,rate=8000,channels=1 ! "
                                  "alawenc name=a")
                           << QByteArray("audio/x-alaw") << QByteArray("alawdec") << QStringList{"aac", "pcm"}
                           << int(MediaFormat::Pcm) << "pcm-s16" << 8000;
}

void TestPageBranch::soundGoesToThePage()
{
    QFETCH(QString, description);
    QFETCH(QByteArray, caps);
    QFETCH(QByteArray, decoder);
    QFETCH(QStringList, audio);
    QFETCH(int, format);
    QFETCH(QString, codec);
    QFETCH(int, rate);
    std::vector<std::string> codecs;
    for (const QString& name : audio)
        codecs.push_back(name.toStdString());
    // The video list does not matter here. Only the audio list decides between passing AAC through
    // and sending PCM.
    PageBranch::Settings page = settings("webcodecs", {"h264"}, codecs);
    page.sound = true;
    BranchRun run(description, page);
    QVERIFY(run.linkAudio(caps.constData(), decoder.constData()));
    QVERIFY(run.playToEnd());

    const QList<Sent> sent = run.log().all();
    QVERIFY(sent.size() > 2);
    const QJsonObject config = sent.first().json();
    QCOMPARE(sent.first().kind(), MediaKind::Config);
    QCOMPARE(int(sent.first().format()), format);
    QCOMPARE(config.value("track").toString(), QStringLiteral("audio"));
    QCOMPARE(config.value("format").toInt(), format);
    QCOMPARE(config.value("codec").toString(), codec);
    QCOMPARE(config.value("sampleRate").toInt(), rate);
    QCOMPARE(config.value("channels").toInt(), 1);
    // The AudioSpecificConfig: AAC-LC, 48 kHz, one channel.
    if (format == int(MediaFormat::Aac))
        QVERIFY(
            QByteArray::fromBase64(config.value("description").toString().toLatin1()).startsWith("\x11\x88"));
    else
        QVERIFY(!config.contains("description"));
    QCOMPARE(run.log().of(MediaKind::Config).size(), 1);

    // Starting at -1 lets a first timestamp of 0 pass the strictly-increasing check.
    std::int64_t previous = -1;
    int loudest = 0;
    for (const Sent& packet : run.log().of(MediaKind::Audio)) {
        QCOMPARE(int(packet.format()), format);
        QVERIFY(packet.header.keyFrame);
        QVERIFY(packet.header.timestampUs > previous);
        previous = packet.header.timestampUs;
        if (format != int(MediaFormat::Pcm))
            continue;
        QCOMPARE(packet.data.size() % 2, 0);
        for (int index = 0; index + 1 < packet.data.size(); index += 2)
            loudest = qMax(loudest, qAbs(int(qint16(quint8(packet.data.at(index)) |
                                                    (quint8(packet.data.at(index + 1)) << 8)))));
    }
    // The test tone is heard, not silence.
    if (format == int(MediaFormat::Pcm))
        QVERIFY2(loudest > 4000, qPrintable(QString::number(loudest)));
}

void TestPageBranch::soundOffSendsNothingAndOnAgainStartsWithConfig()
{
    // A-law at 8000 Hz with 400 samples per buffer gives one buffer every 50 ms, so the waits for
    // five buffers below take about a quarter of a second.
    BranchRun run(QStringLiteral("audiotestsrc is-live=true samplesperbuffer=400 ! "
                                 "audio/x-raw,rate=8000,channels=1 ! alawenc name=a"),
                  settings("webcodecs", {"h264"}));
    QVERIFY(run.linkAudio("audio/x-alaw", "alawdec"));
    QVERIFY(run.play());
    // Buffers are flowing, yet the test expects the log to be empty until sound is turned on.
    QVERIFY(QTest::qWaitFor([&] { return run.sourceBuffers() >= 5; }, kWaitMs));
    QCOMPARE(run.log().all().size(), 0);

    run.branch().setSoundOn(true);
    QVERIFY(run.log().waitFor(MediaKind::Audio, 2));
    run.branch().setSoundOn(false);
    const int offAt = run.log().all().size();
    int buffers = run.sourceBuffers();
    // Five more source buffers pass after sound goes off, and the log must not grow in that time.
    QVERIFY(QTest::qWaitFor([&] { return run.sourceBuffers() >= buffers + 5; }, kWaitMs));
    QCOMPARE(run.log().all().size(), offAt);

    run.branch().setSoundOn(true);
    QVERIFY(run.log().waitFor(MediaKind::Audio, 2, offAt));
    run.stop();
    const QList<Sent> sent = run.log().all();
    // Each time sound comes on, the stream starts with a pcm-s16 CONFIG followed directly by
    // audio, both at the start of the log and at offAt.
    for (const int start : {0, offAt}) {
        QCOMPARE(sent.at(start).kind(), MediaKind::Config);
        QCOMPARE(sent.at(start).json().value("codec").toString(), QStringLiteral("pcm-s16"));
        QCOMPARE(sent.at(start + 1).kind(), MediaKind::Audio);
    }
    // Sound going off is no end of the cell.
    QCOMPARE(run.log().of(MediaKind::End).size(), 0);
}

// Each case gets its own scope so that its pipeline is stopped and freed before the next one is
// built.
void TestPageBranch::linkingFailsWithoutItsElements()
{
    {
        BranchRun run(source(QStringLiteral("num-buffers=1"), 25, kMjpeg), settings("webcodecs", {"h264"}));
        // Linking must fail when no decoder element is given, and in the next case when the name
        // matches no element factory.
        QVERIFY(!run.linkVideo("image/jpeg", nullptr));
    }
    {
        BranchRun run(source(QStringLiteral("num-buffers=1"), 25, kMjpeg), settings("webcodecs", {"h264"}));
        QVERIFY(!run.linkVideo("image/jpeg", "no-such-decoder"));
    }
    {
        BranchRun run(QStringLiteral("audiotestsrc num-buffers=1 ! alawenc name=a"),
                      settings("webcodecs", {}));
        // An audio link with no decoder must fail even though the pipeline has its "a" element.
        QVERIFY(!run.linkAudio("audio/x-alaw", nullptr));
    }
}

// Runs the tests with a non-GUI application object, whose event loop is what QTest::qWaitFor
// processes while polling.
QTEST_GUILESS_MAIN(TestPageBranch)
#include "tst_pagebranch.moc"
