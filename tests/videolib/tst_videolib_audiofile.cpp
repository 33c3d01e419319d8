// Sound files, microphone recordings and sound played against a cell's clock, through the open
// library's interface: what the widget's sound output is given, what lands in the page's folders,
// what the page hears.
#include "tests/videolib/CellGridInspector.h"
#include "tests/videolib/HttpTestServer.h"
#include "tests/videolib/MediaFile.h"
#include "tests/videolib/RecordingSoundSink.h"
#include "tests/videolib/StreamEvents.h"

#include "video/VideoControl.h"
#include "videolib/AudioRecording.h"
#include "videolib/LibraryContext.h"
#include "videolib/SoundFiles.h"
#include "videolib/SoundSync.h"
#include "videolib/WavFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QtEndian>

#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>

namespace
{

using WindowFunction = QJsonDocument* (*)(const QJsonDocument*);
using WidgetFunction = QJsonDocument* (*)(QWidget*, const QJsonDocument*);

// Object name given to each test's widget; the replies and events checked below carry it back as
// their "uuid".
const QString kWindow = QStringLiteral("{audiofile-test}");
// Upper bound on every qWaitFor and waitFor in the tests, so a library that never answers fails
// the test instead of hanging it.
constexpr int kWaitMs = 15000;
// Sample rate of the generated tones, and the rate the sink must report for a file played at its
// own rate; at mono 16-bit, 2 * kRate bytes is one second of sound.
constexpr int kRate = 16000;
// Frequency of the generated tones and of the test microphone set in initTestCase, so the same
// tolerance check applies to played files and to recordings.
constexpr int kToneHz = 440;
// Length of the tone played to its end; 1500 ms at 16000 Hz is 24000 samples, or 48000 bytes of
// PCM.
constexpr int kShortMs = 1500;
// Length of the long tone and of the picture-only clip, so a seek to 5000 ms lands inside both and
// the sound keeps running through pauses and stops.
constexpr int kLongMs = 12000;
// How close a tone's measured frequency must come.
constexpr double kFrequencyTolerance = 0.03;
// Sound still on its way when a pause answers has arrived by then.
constexpr int kSettleMs = 400;

// A mono WAV of a sine tone.
QByteArray toneWav(int hz, int ms, int amplitude = 12000)
{
    // The multiply comes before the divide so short lengths round as little as possible; 1500 ms
    // gives 16000 * 1500 / 1000 = 24000 samples, and 12000 ms gives 192000 samples.
    const int samples = kRate * ms / 1000;
    // Two bytes per 16-bit mono sample; every byte is written by the loop, so no initialisation is
    // needed.
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int index = 0; index < samples; ++index) {
        // Sample index over rate is the time in seconds; the default amplitude 12000 stays below
        // the qint16 limit of 32767, so the rounded value never overflows.
        const auto value = qint16(std::lround(amplitude * std::sin(2 * M_PI * hz * index / kRate)));
        // WAV PCM is little-endian whatever the host order.
        qToLittleEndian(value, data.data() + 2 * index);
    }
    // The header from WavFile::header takes the rate, one channel and the PCM byte count, so the
    // file is exactly kHeaderBytes followed by data.
    return OpenVideo::WavFile::header(kRate, 1, quint32(data.size())) + data;
}

// Reads the sample at a sample index, not a byte offset; the caller keeps index below pcm.size() /
// 2.
qint16 sampleAt(const QByteArray& pcm, int index)
{
    return qFromLittleEndian<qint16>(pcm.constData() + 2 * index);
}

// The frequency of a mono tone, from its rising zero crossings.
double frequency(const QByteArray& pcm, int sampleRate)
{
    // A trailing odd byte is ignored by the integer divide.
    const int samples = pcm.size() / 2;
    int first = -1;
    int last = -1;
    int crossings = 0;
    // Starts at 1 because each test looks at the previous sample; a tone that starts at zero and
    // rises does not count its own start.
    for (int index = 1; index < samples; ++index) {
        // Only negative-to-non-negative steps count, so each cycle of the tone adds one crossing.
        if (sampleAt(pcm, index - 1) < 0 && sampleAt(pcm, index) >= 0) {
            if (first < 0)
                first = index;
            last = index;
            ++crossings;
        }
    }
    // With fewer than two crossings there is no whole cycle to measure, and 0 is returned; that
    // fails every tolerance check against kToneHz.
    if (crossings < 2)
        return 0;
    // Crossings minus one is the number of whole cycles between the first and last crossing; for
    // example, 11 crossings over 363 samples at 16000 Hz give 10 * 16000 / 363 ≈ 440.8 Hz.
    return double(crossings - 1) * sampleRate / double(last - first);
}

int peak(const QByteArray& pcm)
{
    // The result is the largest absolute sample value; the int cast lets -32768 become 32768
    // without overflowing qint16.
    int highest = 0;
    for (int index = 0; index < pcm.size() / 2; ++index)
        highest = qMax(highest, std::abs(int(sampleAt(pcm, index))));
    return highest;
}

// Returns true only when the file opened and every byte was written; a short write counts as
// failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as an empty array, which the size checks then reject.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the library's reply, copies its object out, then hands the document back through
// VC_Release, so callers never keep a pointer into a released document; a null reply becomes an
// empty object.
QJsonObject reply(QJsonDocument* document)
{
    const QJsonObject result = document ? document->object() : QJsonObject();
    VC_Release(document);
    return result;
}

// Wraps the params in a document that lives only for the call; the library gets a pointer to it
// and must not keep that pointer past its return.
QJsonObject call(WindowFunction function, const QJsonObject& params)
{
    const QJsonDocument document(params);
    return reply(function(&document));
}

// Same as the window form, for calls that also take the widget whose grid they act on.
QJsonObject call(WidgetFunction function, QWidget* widget, const QJsonObject& params)
{
    const QJsonDocument document(params);
    return reply(function(widget, &document));
}

// A reply with no "errorCode" reads as 0, the same value every success check below compares
// against.
int errorCode(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("errorCode")).toInt();
}

// The library's error text comes back under "errorModule"; tests match on its prefix or on a word
// in it.
QString errorText(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("errorModule")).toString();
}

// The page's sound events (kind 10) whose "event" is name.
QList<QJsonObject> audioEvents(const QString& name)
{
    // Scans every event recorded since init cleared the list, so the result only holds events from
    // the current test, in the order they arrived.
    QList<QJsonObject> found;
    for (const StreamEvents::Event& event : StreamEvents::instance().all()) {
        // Both the kind and the name must match; other events of the same kind, such as
        // "audioRecord", are left out.
        if (event.type == VC_EVENT_AUDIO_INFO && event.body.value(QStringLiteral("event")).toString() == name)
            found.append(event.body);
    }
    return found;
}

} // namespace

// Each test gets a fresh widget and a fresh sink; the sound and record folders, the tone files and
// the local config are set up once for the whole run.
class TestVideoLibAudioFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playsTheFilesTone_data();
    void playsTheFilesTone();
    void playedTimeHoldsWhilePaused();
    void volumeReachesTheOutput();
    void volumeOutOfRangeIsRefused_data();
    void volumeOutOfRangeIsRefused();
    void stopEndsTheSound();
    void refusesSoundItMayNotPlay_data();
    void refusesSoundItMayNotPlay();
    void brokenFileFailsWithReason();
    void recordsTheMicrophoneToANewWav();
    void recordingEndsAtItsBound();
    void recordingOutsideTheFoldersIsRefused();
    void recordingsAtOnceAreBounded();
    void syncedSoundFollowsTheCell();
    void syncedSoundOutlivesTheMediaProcess_data();
    void syncedSoundOutlivesTheMediaProcess();

private:
    // A picture-only clip of kLongMs in the sound folder, played in cell 0 until its first picture.
    void playClip();
    // Asks the library for the synced sound of cell 0 in the test window.
    QJsonObject syncStatus();
    // Starts a sound file on the test widget; any "url" already in extra is replaced by source.
    QJsonObject playSound(const QString& source, const QJsonObject& extra = QJsonObject());
    // Gives -1 when the library answers with an error, such as for a stopped or unknown id.
    qint64 playedTime(int audioId);
    // Returns a copy of what the sink has been handed, so a size read now does not change as more
    // sound arrives.
    QByteArray heard() const { return m_heard->bytes; }

    // Holds the config file, the sound and record folders, and an "outside" folder that playing
    // and recording must be refused in.
    QTemporaryDir m_dir;
    QString m_sounds;
    QString m_records;
    QString m_shortTone;
    QString m_longTone;
    // Recreated in each init, so every test starts with its own grid and sound output.
    std::unique_ptr<QWidget> m_widget;
    // Shared with the RecordingSoundSink: the sink fills it, and the test reads bytes, rate,
    // channels, volume and open count from it.
    std::shared_ptr<RecordingSoundSink::Heard> m_heard;
};

void TestVideoLibAudioFile::initTestCase()
{
    // Every path below lives in the temporary folder, so the run cannot start without it.
    QVERIFY(m_dir.isValid());
    // Both variables are set before any VC_ call in the run, so the library finds its config file
    // and the test microphone tone from the start.
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath(QStringLiteral("config.json")).toLocal8Bit());
    // The test microphone is asked for a kToneHz tone, which recordsTheMicrophoneToANewWav later
    // measures in the saved file.
    qputenv("LOCALSERVICE_TEST_MICROPHONE", QByteArray::number(kToneHz));
    m_sounds = m_dir.filePath(QStringLiteral("sounds"));
    // The records folder is only named here; recordsTheMicrophoneToANewWav creates it itself
    // before placing a file in it.
    m_records = m_dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(m_sounds));
    // Target of the copies and paths that the refusal tests point outside both configured folders.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("outside"))));
    m_shortTone = m_sounds + QStringLiteral("/short.wav");
    m_longTone = m_sounds + QStringLiteral("/long.wav");
    // The tone files are written once and shared by all tests; nothing modifies them.
    QVERIFY(writeFile(m_shortTone, toneWav(kToneHz, kShortMs)));
    QVERIFY(writeFile(m_longTone, toneWav(kToneHz, kLongMs)));
    // Installed once for the run; each init only clears what it recorded.
    StreamEvents::instance().install();
    // Points the library's playback folder at the sounds folder and its record folder at records,
    // which the refusal tests and the file-path checks rely on.
    const QJsonObject folders{{QStringLiteral("playbackFilePath"), m_sounds},
                              {QStringLiteral("audioRecordPath"), m_records}};
    const QJsonDocument config(QJsonObject{{QStringLiteral("localConfig"), folders}});
    VC_Release(VC_SetLocalConfig(&config));
}

void TestVideoLibAudioFile::init()
{
    // Cleared first so audioEvents and waitFor in this test never see events from an earlier one.
    StreamEvents::instance().clear();
    m_widget = std::make_unique<QWidget>();
    // The name is set before VC_Initialize, which the "uuid" checks rely on.
    m_widget->setObjectName(kWindow);
    m_widget->resize(320, 240);
    // Gives the widget a cell grid; LibraryContext::grid returns it only after this call.
    VC_Release(VC_Initialize(m_widget.get()));
    // A new record each test, so sizes, volume and open count start from empty.
    m_heard = std::make_shared<RecordingSoundSink::Heard>();
    OpenVideo::CellGrid* grid = OpenVideo::LibraryContext::instance().grid(m_widget.get());
    QVERIFY(grid);
    // Replaces the output's sink, so every byte the output is given lands in m_heard instead of a
    // sound device.
    CellGridInspector(*grid).soundOutput()->setSink(std::make_unique<RecordingSoundSink>(m_heard));
}

void TestVideoLibAudioFile::cleanup()
{
    // Stops all playback on the widget before it is destroyed.
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

QJsonObject TestVideoLibAudioFile::playSound(const QString& source, const QJsonObject& extra)
{
    QJsonObject params = extra;
    // The source goes in as "url", over any url in extra.
    params.insert(QStringLiteral("url"), source);
    return call(VC_AudioPlay, m_widget.get(), params);
}

qint64 TestVideoLibAudioFile::playedTime(int audioId)
{
    const QJsonObject status = call(VC_GetAudioPlayedTime, {{QStringLiteral("audioId"), audioId}});
    // Played time is read as a double and truncated to whole milliseconds.
    return errorCode(status) == 0 ? qint64(status.value(QStringLiteral("playedTime")).toDouble()) : -1;
}

void TestVideoLibAudioFile::playsTheFilesTone_data()
{
    QTest::addColumn<bool>("overHttp");
    QTest::newRow("local file") << false;
    QTest::newRow("http") << true;
}

void TestVideoLibAudioFile::playsTheFilesTone()
{
    QFETCH(bool, overHttp);
    // The server is started in both rows, but only the http row points the library at it.
    HttpTestServer server;
    server.setPayload(readAll(m_shortTone));
    QVERIFY(server.listen());
    // Over http the file's bytes come from the server's payload, which is the same short tone as
    // the local file.
    const QJsonObject started = playSound(overHttp ? server.url(QStringLiteral("/tone.wav")) : m_shortTone);
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    const int id = started.value(QStringLiteral("audioId")).toInt();
    QCOMPARE(started.value(QStringLiteral("uuid")).toString(), kWindow);

    // The first "audioPlay" event for this sound is its end; the test waits for it before checking
    // what was heard.
    QVERIFY(QTest::qWaitFor([] { return !audioEvents(QStringLiteral("audioPlay")).isEmpty(); }, kWaitMs));
    const QJsonObject end = audioEvents(QStringLiteral("audioPlay")).constFirst();
    QCOMPARE(end.value(QStringLiteral("state")).toString(), QStringLiteral("ended"));
    QCOMPARE(end.value(QStringLiteral("audioId")).toInt(), id);
    QCOMPARE(end.value(QStringLiteral("uuid")).toString(), kWindow);
    // The whole file, at its own rate, and its tone.
    QCOMPARE(m_heard->sampleRate, kRate);
    QCOMPARE(m_heard->channels, 1);
    // Everything after the header reaches the output: 48000 bytes for the 1500 ms tone.
    QCOMPARE(heard().size(), readAll(m_shortTone).size() - OpenVideo::WavFile::kHeaderBytes);
    const double measured = frequency(heard(), kRate);
    QVERIFY2(std::abs(measured - kToneHz) < kToneHz * kFrequencyTolerance,
             qPrintable(QString::number(measured)));
    // Played time after the end equals the file's length, 1500 ms.
    QCOMPARE(playedTime(id), qint64(kShortMs));
}

void TestVideoLibAudioFile::playedTimeHoldsWhilePaused()
{
    const QJsonObject started = playSound(m_longTone);
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    const int id = started.value(QStringLiteral("audioId")).toInt();
    // Waits until some sound has played, so the pause below stops a sound that has already
    // started.
    QVERIFY(QTest::qWaitFor([&] { return playedTime(id) >= 300; }, kWaitMs));

    QCOMPARE(errorCode(call(VC_AudioPlayPasue, {{QStringLiteral("audioId"), id}})), 0);
    // The first wait lets sound already in flight arrive, so the two readings after it compare a
    // fully paused state.
    QTest::qWait(kSettleMs);
    const qint64 paused = playedTime(id);
    const int heardWhenPaused = heard().size();
    QTest::qWait(kSettleMs);
    // Neither played time nor the bytes heard move during the second wait.
    QCOMPARE(playedTime(id), paused);
    QCOMPARE(heard().size(), heardWhenPaused);
    QCOMPARE(call(VC_GetAudioPlayedTime, {{QStringLiteral("audioId"), id}})
                 .value(QStringLiteral("state"))
                 .toString(),
             QStringLiteral("paused"));

    // setAudioPlayStatus resumes it as well as audioPlayResume does.
    QCOMPARE(errorCode(call(VC_SetAudioPlayStatus,
                            {{QStringLiteral("audioId"), id}, {QStringLiteral("status"), 1}})),
             0);
    // Played time must pass the paused point by 300 ms, which shows status 1 restarted the sound.
    QVERIFY(QTest::qWaitFor([&] { return playedTime(id) >= paused + 300; }, kWaitMs));
    // The played time is the sound given to the output, nothing more.
    QVERIFY(qAbs(playedTime(id) - heard().size() * 1000 / (2 * kRate)) <= 50);
}

void TestVideoLibAudioFile::volumeReachesTheOutput()
{
    // Volume is given on a 0 to 100 scale and reaches the sink as a 0 to 1 factor: 50 becomes 0.5.
    const QJsonObject started = playSound(m_longTone, {{QStringLiteral("volume"), 50}});
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    // Waits for sound to reach the sink, so the sink has been opened and holds a volume.
    QVERIFY(QTest::qWaitFor([&] { return !heard().isEmpty(); }, kWaitMs));
    QCOMPARE(m_heard->volume, 0.5);
    // Without an id, the newest sound file of the window the uuid names.
    QCOMPARE(errorCode(call(VC_SetAudioVolume,
                            {{QStringLiteral("uuid"), kWindow}, {QStringLiteral("volume"), 20}})),
             0);
    QCOMPARE(m_heard->volume, 0.2);
    // With neither id nor uuid the call still succeeds and sets the volume of the sound started
    // above, down to 0.
    QCOMPARE(errorCode(call(VC_SetAudioVolume, {{QStringLiteral("volume"), 0}})), 0);
    QCOMPARE(m_heard->volume, 0.0);
}

void TestVideoLibAudioFile::volumeOutOfRangeIsRefused_data()
{
    // Each row is a volume value the library must refuse.
    QTest::addColumn<QJsonValue>("volume");
    QTest::newRow("negative") << QJsonValue(-1);
    QTest::newRow("over 100") << QJsonValue(101);
    QTest::newRow("text") << QJsonValue(QStringLiteral("loud"));
    // A null value stands for a missing field: the test below leaves "volume" out of the params
    // when the value is null.
    QTest::newRow("missing") << QJsonValue();
}

void TestVideoLibAudioFile::volumeOutOfRangeIsRefused()
{
    QFETCH(QJsonValue, volume);
    // A valid start at 40 gives the refusal something to leave unchanged.
    QVERIFY(errorCode(playSound(m_longTone, {{QStringLiteral("volume"), 40}})) == 0);
    QJsonObject params{{QStringLiteral("uuid"), kWindow}};
    if (!volume.isNull())
        params.insert(QStringLiteral("volume"), volume);
    const QJsonObject refused = call(VC_SetAudioVolume, params);
    // The refusal reports -1 and names the volume field in its text.
    QCOMPARE(errorCode(refused), -1);
    QVERIFY(errorText(refused).contains(QLatin1String("volume")));
    // Waits until the sink has been opened, so the volume read below is the one it was given.
    QVERIFY(QTest::qWaitFor([&] { return m_heard->opens > 0; }, kWaitMs));
    // The volume is still 0.4 from the start, so a refused call changes nothing.
    QCOMPARE(m_heard->volume, 0.4);
}

void TestVideoLibAudioFile::stopEndsTheSound()
{
    const QJsonObject started = playSound(m_longTone);
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    const int id = started.value(QStringLiteral("audioId")).toInt();
    // More than kRate bytes is more than half a second of sound, so the stop interrupts a sound
    // that is playing.
    QVERIFY(QTest::qWaitFor([&] { return heard().size() > kRate; }, kWaitMs));
    QCOMPARE(errorCode(call(VC_StopAudioPlay, {{QStringLiteral("audioId"), id}})), 0);
    const int heardWhenStopped = heard().size();
    // Sound still in flight after the stop must not reach the output during the wait.
    QTest::qWait(kSettleMs);
    QCOMPARE(heard().size(), heardWhenStopped);
    // Gone: no end event, and nothing more to ask it.
    QVERIFY(audioEvents(QStringLiteral("audioPlay")).isEmpty());
    // playedTime gives -1 because the library answers with an error for an id it no longer has.
    QCOMPARE(playedTime(id), qint64(-1));
    QCOMPARE(errorCode(call(VC_AudioPlayResume, {{QStringLiteral("audioId"), id}})), -1);
}

void TestVideoLibAudioFile::refusesSoundItMayNotPlay_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("outsideCopy");
    // An empty source here means the test uses the absolute path of the copy in the outside
    // folder.
    QTest::newRow("outside the folders") << QString() << QStringLiteral("outside/tone.wav");
    QTest::newRow("through .. out of the folder")
        << QStringLiteral("sounds/../outside/tone.wav") << QStringLiteral("outside/tone.wav");
    QTest::newRow("missing file") << QStringLiteral("sounds/missing.wav") << QString();
    QTest::newRow("rtsp") << QStringLiteral("rtsp://127.0.0.1/tone") << QString();
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/tone.wav") << QString();
    // With neither source nor copy, the url is an empty string.
    QTest::newRow("nothing named") << QString() << QString();
}

void TestVideoLibAudioFile::refusesSoundItMayNotPlay()
{
    QFETCH(QString, source);
    QFETCH(QString, outsideCopy);
    if (!outsideCopy.isEmpty()) {
        // An earlier row may have left the copy behind, and QFile::copy fails when the target
        // exists.
        QFile::remove(m_dir.filePath(outsideCopy));
        QVERIFY(QFile::copy(m_shortTone, m_dir.filePath(outsideCopy)));
        if (source.isEmpty())
            source = m_dir.filePath(outsideCopy);
    }
    // Only plain relative paths are joined to the temporary folder; urls and absolute paths pass
    // as they are.
    if (!source.isEmpty() && !source.contains(QLatin1String("://")) && QDir::isRelativePath(source))
        source = m_dir.filePath(source);
    const QJsonObject refused = playSound(source);
    QCOMPARE(errorCode(refused), -1);
    // Each refusal text begins with the name of the call that refused.
    QVERIFY(errorText(refused).startsWith(QLatin1String("VC_AudioPlay: ")));
    // The wait gives a wrongly started sound time to reach the output before the check.
    QTest::qWait(kSettleMs);
    QVERIFY(heard().isEmpty());
}

void TestVideoLibAudioFile::brokenFileFailsWithReason()
{
    const QString broken = m_sounds + QStringLiteral("/broken.wav");
    // 4096 bytes with no WAV header: the start is accepted, and the failure comes later as an
    // event.
    QVERIFY(writeFile(broken, QByteArray(4096, 'x')));
    const QJsonObject started = playSound(broken);
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    QVERIFY(QTest::qWaitFor([] { return !audioEvents(QStringLiteral("audioPlay")).isEmpty(); }, kWaitMs));
    const QJsonObject end = audioEvents(QStringLiteral("audioPlay")).constFirst();
    QCOMPARE(end.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    // The end event carries the failure reason, and nothing reaches the output.
    QCOMPARE(end.value(QStringLiteral("reason")).toString(), QStringLiteral("unsupportedCodec"));
    QVERIFY(heard().isEmpty());
}

void TestVideoLibAudioFile::recordsTheMicrophoneToANewWav()
{
    // A file that is there already is never replaced.
    QVERIFY(QDir().mkpath(m_records));
    // The requested name is taken, so the recording must go under another name.
    const QString taken = m_records + QStringLiteral("/talk.wav");
    QVERIFY(writeFile(taken, "keep"));
    const QJsonObject started =
        call(VC_StartAudioRecord, {{QStringLiteral("uuid"), kWindow}, {QStringLiteral("filepath"), taken}});
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    const QString path = started.value(QStringLiteral("filepath")).toString();
    // The returned path is canonical, so the expected one is built from the canonical folder path;
    // the first free name adds "_1" before the extension.
    QCOMPARE(path, QFileInfo(m_records).canonicalFilePath() + QStringLiteral("/talk_1.wav"));
    // The existing file still holds its own four bytes.
    QCOMPARE(readAll(taken), QByteArray("keep"));

    // About one second of microphone sound before the stop; the length check below allows 500 to
    // 5000 ms.
    QTest::qWait(1000);
    const QJsonObject stopped =
        call(VC_StopAudioSave, {{QStringLiteral("recordId"), started.value(QStringLiteral("recordId"))}});
    QCOMPARE(errorCode(stopped), 0);
    // Stop reports the same path that start chose.
    QCOMPARE(stopped.value(QStringLiteral("filepath")).toString(), path);
    QCOMPARE(stopped.value(QStringLiteral("state")).toString(), QStringLiteral("finished"));

    const QByteArray wav = readAll(path);
    QVERIFY(wav.size() > OpenVideo::WavFile::kHeaderBytes);
    const QByteArray pcm = wav.mid(OpenVideo::WavFile::kHeaderBytes);
    // The header must match one built for exactly the PCM that follows, at the microphone's rate,
    // mono.
    QCOMPARE(wav.left(OpenVideo::WavFile::kHeaderBytes),
             OpenVideo::WavFile::header(OpenVideo::Microphone::kSampleRate, 1, quint32(pcm.size())));
    // Bytes to milliseconds at two bytes per mono sample; the reported duration must agree with
    // it.
    const qint64 lengthMs = pcm.size() * 1000 / (2 * OpenVideo::Microphone::kSampleRate);
    QCOMPARE(qint64(stopped.value(QStringLiteral("duration")).toDouble()), lengthMs);
    QVERIFY2(lengthMs >= 500 && lengthMs <= 5000, qPrintable(QString::number(lengthMs)));
    const double measured = frequency(pcm, OpenVideo::Microphone::kSampleRate);
    QVERIFY2(std::abs(measured - kToneHz) < kToneHz * kFrequencyTolerance,
             qPrintable(QString::number(measured)));
    // A peak above 1000 shows real sound was recorded.
    QVERIFY(peak(pcm) > 1000);
    // Once stopped it is gone.
    QCOMPARE(errorCode(call(VC_StopAudioSave,
                            {{QStringLiteral("recordId"), started.value(QStringLiteral("recordId"))}})),
             -1);
}

void TestVideoLibAudioFile::recordingEndsAtItsBound()
{
    // The recording ends on its own after this many milliseconds, with no stop call.
    constexpr int kBoundMs = 300;
    const QJsonObject started = call(
        VC_StartAudioRecord, {{QStringLiteral("uuid"), kWindow}, {QStringLiteral("maxDuration"), kBoundMs}});
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    // Into the configured folder, under a name of its own.
    const QString path = started.value(QStringLiteral("filepath")).toString();
    // With no filepath given, the library picks a .wav name inside the canonical records folder.
    QVERIFY(path.startsWith(QFileInfo(m_records).canonicalFilePath() + QLatin1Char('/')));
    QVERIFY(path.endsWith(QLatin1String(".wav")));
    QVERIFY(QTest::qWaitFor([] { return !audioEvents(QStringLiteral("audioRecord")).isEmpty(); }, kWaitMs));
    const QJsonObject end = audioEvents(QStringLiteral("audioRecord")).constFirst();
    // Reason "limit" marks an end reached through maxDuration.
    QCOMPARE(end.value(QStringLiteral("reason")).toString(), QStringLiteral("limit"));
    QCOMPARE(end.value(QStringLiteral("uuid")).toString(), kWindow);
    QCOMPARE(end.value(QStringLiteral("filepath")).toString(), path);
    // Header plus exactly the bound's worth of PCM: at rate r, 300 ms is 300 * r * 2 / 1000 bytes.
    QCOMPARE(readAll(path).size(),
             OpenVideo::WavFile::kHeaderBytes + kBoundMs * OpenVideo::Microphone::kSampleRate * 2 / 1000);
    // A bound past the library's own is refused.
    const QJsonObject refused =
        call(VC_StartAudioRecord,
             {{QStringLiteral("maxDuration"), double(OpenVideo::AudioRecording::kMaxAudioRecordMs + 1)}});
    // One millisecond past the library's own bound is enough to be refused.
    QCOMPARE(errorCode(refused), -1);
    // A stop with no recordId is answered with success.
    QCOMPARE(errorCode(call(VC_StopAudioSave, QJsonObject())), 0);
}

void TestVideoLibAudioFile::recordingOutsideTheFoldersIsRefused()
{
    const QString outside = m_dir.filePath(QStringLiteral("outside/talk.wav"));
    // Three paths: an absolute one outside, one that leaves the records folder through "..", and a
    // bare relative name.
    for (const QString& path :
         {outside, m_records + QStringLiteral("/../outside/talk.wav"), QStringLiteral("talk.wav")}) {
        const QJsonObject refused = call(VC_StartAudioRecord, {{QStringLiteral("filepath"), path}});
        QCOMPARE(errorCode(refused), -1);
        QVERIFY(errorText(refused).startsWith(QLatin1String("VC_StartAudioRecord: ")));
    }
    // The refusals create no file in the outside folder.
    QVERIFY(!QFileInfo::exists(outside));
}

void TestVideoLibAudioFile::recordingsAtOnceAreBounded()
{
    QList<int> ids;
    // Starts as many recordings as the library allows at once; each must succeed.
    for (int index = 0; index < OpenVideo::SoundFiles::kMaxRecordings; ++index) {
        const QJsonObject started = call(VC_StartAudioRecord, QJsonObject());
        QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
        ids.append(started.value(QStringLiteral("recordId")).toInt());
    }
    // One more than the limit is refused, and the error text names the limit.
    const QJsonObject refused = call(VC_StartAudioRecord, QJsonObject());
    QCOMPARE(errorCode(refused), -1);
    QVERIFY(errorText(refused).contains(QLatin1String("at most")));
    // One stopped makes room for another.
    QCOMPARE(errorCode(call(VC_StopAudioSave, {{QStringLiteral("recordId"), ids.takeFirst()}})), 0);
    const QJsonObject another = call(VC_StartAudioRecord, QJsonObject());
    QCOMPARE(errorCode(another), 0);
    ids.append(another.value(QStringLiteral("recordId")).toInt());
    // Stops every remaining recording; ids holds exactly kMaxRecordings of them after the swap.
    for (int id : qAsConst(ids))
        QCOMPARE(errorCode(call(VC_StopAudioSave, {{QStringLiteral("recordId"), id}})), 0);
}

void TestVideoLibAudioFile::playClip()
{
    // The clip sits in the sounds folder, which lies inside the playback folder the library
    // allows.
    const QString video = m_sounds + QStringLiteral("/clip.mkv");
    QString error;
    // The clip is made once and reused by later tests; at 25 frames per second each frame is 40
    // ms, so kLongMs / 40 = 300 frames make 12 s.
    QVERIFY2(
        QFile::exists(video) ||
            MediaFile::make(QStringLiteral("videotestsrc num-buffers=%1 ! video/x-raw,width=160,height=120,"
                                           "framerate=25/1 ! jpegenc ! matroskamux ! filesink "
                                           "location=\"%2\"")
                                .arg(kLongMs / 40)
                                .arg(video),
                            &error),
        qPrintable(error));
    // Starts the clip in cell 0 of the test widget.
    QVERIFY(errorCode(call(VC_Play, m_widget.get(),
                           {{QStringLiteral("url"), video}, {QStringLiteral("wndIndex"), 0}})) == 0);
    // Returns only after cell 0 shows its first picture, so synced sound starts against a running
    // clock; QVERIFY here leaves only this helper, which is why callers check currentTestFailed.
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("firstFrame"), 0, kWaitMs));
}

QJsonObject TestVideoLibAudioFile::syncStatus()
{
    // Reports the synced sound's state, sound position, picture position, rate and correction
    // count for cell 0.
    return call(VC_GetSycVideoAndAudioStatus,
                {{QStringLiteral("uuid"), kWindow}, {QStringLiteral("wndIndex"), 0}});
}

void TestVideoLibAudioFile::syncedSoundFollowsTheCell()
{
    playClip();
    // A failure inside playClip only returned from the helper, so the test stops here itself.
    if (QTest::currentTestFailed())
        return;

    const QJsonObject started = call(VC_StartSycAudioPlay, m_widget.get(),
                                     {{QStringLiteral("url"), m_longTone}, {QStringLiteral("wndIndex"), 0}});
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    // The library must hold a sync object for cell 0 of this widget once the start succeeds.
    OpenVideo::SoundSync* sync = OpenVideo::LibraryContext::instance().soundFiles().sync(m_widget.get(), 0);
    QVERIFY(sync);
    const auto status = [this] { return syncStatus(); };
    // Half a second of sound heard before the cell is paused.
    QVERIFY(QTest::qWaitFor([&] { return heard().size() > kRate; }, kWaitMs));

    // Paused with the cell: nothing more is heard.
    QCOMPARE(errorCode(call(VC_Pause, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})), 0);
    // Waits for the synced sound to report paused, then the settle wait lets in-flight sound
    // arrive before the count is taken.
    QVERIFY(QTest::qWaitFor(
        [&] { return status().value(QStringLiteral("state")).toString() == QLatin1String("paused"); },
        kWaitMs));
    QTest::qWait(kSettleMs);
    const int heardWhenPaused = heard().size();
    QTest::qWait(kSettleMs);
    // No bytes arrive over a full settle wait while the cell is paused.
    QCOMPARE(heard().size(), heardWhenPaused);

    // Resumed with it, and moved where the cell seeks to.
    QCOMPARE(errorCode(call(VC_Resume, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})), 0);
    // Sound resumes with the cell, shown by new bytes reaching the output.
    QVERIFY(QTest::qWaitFor([&] { return heard().size() > heardWhenPaused; }, kWaitMs));
    // The seek target lies inside both the 12 s clip and the 12 s tone.
    constexpr int kSeekMs = 5000;
    QCOMPARE(errorCode(call(VC_SetTrsPlayBackParam, m_widget.get(),
                            {{QStringLiteral("wndIndex"), 0}, {QStringLiteral("position"), kSeekMs}})),
             0);
    // After the seek, the sound's position must reach 5000 ms and stay within kMaxSyncDriftMs of
    // the picture position.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject now = status();
            const double sound = now.value(QStringLiteral("position")).toDouble();
            const double picture = now.value(QStringLiteral("videoPosition")).toDouble();
            return sound >= kSeekMs && std::abs(sound - picture) <= OpenVideo::SoundSync::kMaxSyncDriftMs;
        },
        kWaitMs));
    // Following the seek took at least one correction of the sound's position.
    QVERIFY(status().value(QStringLiteral("corrections")).toInt() >= 1);

    // Faster with it, and still in step.
    QCOMPARE(errorCode(call(VC_Fast, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})), 0);
    // The cell's faster play shows up as a sound rate of 2.0.
    QVERIFY(
        QTest::qWaitFor([&] { return status().value(QStringLiteral("rate")).toDouble() == 2.0; }, kWaitMs));
    // Starting point for the check that the sound moves on at the faster rate.
    const double before = status().value(QStringLiteral("position")).toDouble();
    // The sound moves at least 1000 ms past that point while staying within drift of the pictures.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject now = status();
            const double sound = now.value(QStringLiteral("position")).toDouble();
            const double picture = now.value(QStringLiteral("videoPosition")).toDouble();
            return sound >= before + 1000 &&
                   std::abs(sound - picture) <= OpenVideo::SoundSync::kMaxSyncDriftMs;
        },
        kWaitMs));

    QCOMPARE(errorCode(call(VC_StopSycAudioPlay, m_widget.get(), {{QStringLiteral("wndIndex"), 0}})), 0);
    // After the stop the synced sound reports stopped.
    QCOMPARE(status().value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
}

void TestVideoLibAudioFile::syncedSoundOutlivesTheMediaProcess_data()
{
    QTest::addColumn<QJsonObject>("reconnect");
    QTest::newRow("the cell comes back")
        << QJsonObject{{QStringLiteral("intervalMs"), 100}, {QStringLiteral("maxIntervalMs"), 400}};
    // Reconnecting is turned off, so the cell stays gone.
    QTest::newRow("the cell does not come back") << QJsonObject{{QStringLiteral("enable"), false}};
}

void TestVideoLibAudioFile::syncedSoundOutlivesTheMediaProcess()
{
    QFETCH(QJsonObject, reconnect);
    // Only a reconnect object with "enable" false makes comesBack false; with no "enable" the
    // default true applies.
    const bool comesBack = reconnect.value(QStringLiteral("enable")).toBool(true);
    // Reconnect settings are given before the clip starts, so they hold when the media process
    // dies.
    QCOMPARE(errorCode(call(VC_SetReconnectInfo, m_widget.get(), reconnect)), 0);
    playClip();
    if (QTest::currentTestFailed())
        return;
    const QJsonObject started = call(VC_StartSycAudioPlay, m_widget.get(),
                                     {{QStringLiteral("url"), m_longTone}, {QStringLiteral("wndIndex"), 0}});
    QVERIFY2(errorCode(started) == 0, qPrintable(errorText(started)));
    // Half a second of synced sound heard before the media process is killed.
    QVERIFY(QTest::qWaitFor([&] { return heard().size() > kRate; }, kWaitMs));

    OpenVideo::CellGrid* grid = OpenVideo::LibraryContext::instance().grid(m_widget.get());
    // Id of the process that plays the cell's media; it must be a real process to be killed.
    const pid_t pid = CellGridInspector(*grid).mediaProcessId();
    QVERIFY(pid > 0);
    // SIGKILL ends the process at once, with no chance to shut down cleanly.
    QCOMPARE(::kill(pid, SIGKILL), 0);
    // The cell reports an "error" event for cell 0 once its process is gone.
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("error"), 0, kWaitMs));

    if (!comesBack) {
        // The sound cannot follow a cell that is gone: the page hears why it ended.
        QVERIFY(QTest::qWaitFor([] { return !audioEvents(QStringLiteral("audioPlay")).isEmpty(); }, kWaitMs));
        // The synced sound's end event carries reason "crashed" and the id start returned.
        const QJsonObject end = audioEvents(QStringLiteral("audioPlay")).constFirst();
        QCOMPARE(end.value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
        QCOMPARE(end.value(QStringLiteral("reason")).toString(), QStringLiteral("crashed"));
        QCOMPARE(end.value(QStringLiteral("audioId")).toInt(),
                 started.value(QStringLiteral("audioId")).toInt());
        // The status also reports failed after the cell is gone.
        QCOMPARE(syncStatus().value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
        return;
    }
    // The cell reports "reconnected", and its media now runs in a new process.
    QVERIFY(StreamEvents::instance().waitFor(QStringLiteral("reconnected"), 0, kWaitMs));
    QVERIFY(CellGridInspector(*grid).mediaProcessId() != pid);
    // Sound reaches the output again, in step with the cell's pictures, and the page heard of no end.
    const int heardBefore = heard().size();
    // More than 2 * kRate bytes is more than one second of new sound since the kill.
    QVERIFY(QTest::qWaitFor([&] { return heard().size() > heardBefore + 2 * kRate; }, kWaitMs));
    // Synced playback must be playing again with its position within drift of the pictures.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject now = syncStatus();
            const double sound = now.value(QStringLiteral("position")).toDouble();
            const double picture = now.value(QStringLiteral("videoPosition")).toDouble();
            return now.value(QStringLiteral("state")).toString() == QLatin1String("playing") && sound >= 0 &&
                   std::abs(sound - picture) <= OpenVideo::SoundSync::kMaxSyncDriftMs;
        },
        kWaitMs));
    // Only sound heard after the kill is measured, so the tone must come through the new process.
    const double measured = frequency(heard().mid(heardBefore), kRate);
    QVERIFY2(std::abs(measured - kToneHz) < kToneHz * kFrequencyTolerance,
             qPrintable(QString::number(measured)));
    // No "audioPlay" event was sent, so the synced sound never ended.
    QVERIFY(audioEvents(QStringLiteral("audioPlay")).isEmpty());
}

QTEST_MAIN(TestVideoLibAudioFile)
#include "tst_videolib_audiofile.moc"
