// Talk: the microphone's tone goes over a test RTSP server's ONVIF backchannel, and the microphone
// itself (its tone's frequency and pace).
#include "tests/videolib/RtspServerProcess.h"
#include "tests/videolib/StreamEvents.h"

#include "video/VideoControl.h"
#include "videolib/LibraryContext.h"
#include "videolib/Microphone.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QtEndian>

#include <cmath>
#include <memory>

using OpenVideo::Microphone;

namespace
{

// Bounds every wait on a library event or on growth of the server's file.
constexpr int kEventTimeoutMs = 15000;
constexpr int kToneHz = 440;
// The same rate as the microphone's PCM, so byte counts and the Goertzel coefficient match the
// tone.
constexpr int kRate = Microphone::kSampleRate;
// What the server writes after stopTalk may still be on its way for this long.
constexpr int kStopGraceMs = 700;
// How long the server must then stay quiet.
constexpr int kQuietMs = 1000;
// Enough received sound to tell its frequency.
constexpr int kHeardMs = 500;
// Set as the widget's object name in init; the VC_ calls find the window by this value in their
// "uuid" field.
const QString kUuid = QStringLiteral("{talk-test}");
// How long an RTSP client's session may receive nothing over UDP before the client gives up on UDP;
// a talk receives nothing at all.
constexpr int kSessionSilenceMs = 5000;

// Turns two-byte little-endian samples into doubles; an odd last byte is skipped because i + 1
// must be inside the buffer.
QVector<double> samplesOf(const QByteArray& bytes)
{
    QVector<double> samples;
    samples.reserve(bytes.size() / 2);
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        samples.append(qFromLittleEndian<qint16>(bytes.constData() + i));
    return samples;
}

// The power of one frequency in the samples (Goertzel).
double powerAt(const QVector<double>& samples, double hertz)
{
    // Goertzel's coefficient 2·cos(2πf/rate) for the probed frequency.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hertz / kRate);
    double previous = 0;
    double beforePrevious = 0;
    for (double sample : samples) {
        // Recurrence s[n] = x[n] + coefficient·s[n-1] − s[n-2], run over every sample.
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // Squared magnitude at the probed frequency, not normalised, so it can only be compared across
    // probes on the same samples, as done here.
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

// The strongest of the frequencies from 100 Hz to 3900 Hz in steps of 20 Hz.
int dominantHz(const QVector<double>& samples)
{
    int best = 0;
    double bestPower = -1;
    // A 20 Hz grid from 100 Hz up to half the rate; 440, 1000 and 3000 Hz all lie on it, e.g. 440
    // = 100 + 17 · 20.
    for (int hertz = 100; hertz < kRate / 2; hertz += 20) {
        const double power = powerAt(samples, hertz);
        // Strict comparison, so on a tie the lower frequency wins.
        if (power > bestPower) {
            bestPower = power;
            best = hertz;
        }
    }
    return best;
}

// Sends params as a JSON document to one VC_ function, copies the reply's object and releases the
// reply; a null reply gives an empty object.
QJsonObject call(QJsonDocument* (*function)(const QJsonDocument*), const QJsonObject& params)
{
    const QJsonDocument request(params);
    QJsonDocument* reply = function(&request);
    const QJsonObject result = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return result;
}

int errorCode(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("errorCode")).toInt();
}

QList<QJsonObject> voiceEvents()
{
    QList<QJsonObject> events;
    // Keeps only voice-info events, in the order StreamEvents recorded them.
    for (const StreamEvents::Event& event : StreamEvents::instance().all()) {
        if (event.type == VC_EVENT_VOICE_INFO)
            events.append(event.body);
    }
    return events;
}

QJsonObject lastVoiceEvent()
{
    const QList<QJsonObject> events = voiceEvents();
    // With no event yet the object is empty, so its state reads as an empty string and
    // waitForVoice keeps waiting.
    return events.isEmpty() ? QJsonObject() : events.last();
}

bool waitForVoice(const QString& state)
{
    // Only the latest voice event counts, so a "started" followed by "failed" no longer matches
    // "started".
    return QTest::qWaitFor(
        [&] { return lastVoiceEvent().value(QStringLiteral("state")).toString() == state; }, kEventTimeoutMs);
}

qint64 fileSize(const QString& path)
{
    // QFileInfo gives 0 for a file that does not exist yet, so polling works before the server
    // creates it.
    return QFileInfo(path).size();
}

} // namespace

class TestVideoLibTalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void toneHasItsFrequency_data();
    void toneHasItsFrequency();
    void toneKeepsRealTimePace();
    void refusesAFrequencyItCannotMake_data();
    void refusesAFrequencyItCannotMake();
    void toneFailsWhenToldTo();

    void talkSendsTheMicrophoneOverTheBackchannel_data();
    void talkSendsTheMicrophoneOverTheBackchannel();
    void talkOutlastsTheSilenceOfItsSession();
    void leavingTheWindowEndsTheTalk_data();
    void leavingTheWindowEndsTheTalk();
    void secondTalkInAWindowIsRefused();
    void stopWithoutTalkFails();
    void talkFailsWithItsReason_data();
    void talkFailsWithItsReason();
    void noMicrophoneFails();
    void microphoneLostMidTalkEndsIt();

private:
    QJsonObject startTalk(const QJsonObject& extra);
    QJsonObject playCell(const QString& url);

    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_widget;
};

void TestVideoLibTalk::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Points the library's configuration at the temporary directory; done once, before any test
    // calls the library.
    qputenv("VIDEO_CONTROL_CONFIG", m_dir.filePath(QStringLiteral("config.json")).toLocal8Bit());
    StreamEvents::instance().install();
}

void TestVideoLibTalk::init()
{
    // Each test sees only its own events and gets a fresh widget registered through VC_Initialize.
    StreamEvents::instance().clear();
    m_widget = std::make_unique<QWidget>();
    m_widget->setObjectName(kUuid);
    m_widget->resize(320, 240);
    VC_Release(VC_Initialize(m_widget.get()));
}

void TestVideoLibTalk::cleanup()
{
    // leavingTheWindowEndsTheTalk may already have destroyed the widget.
    if (!m_widget)
        return;
    // Ends any talk still running; when none runs the reply is -1, which is ignored here.
    call(VC_StopVoiceTalk, {{QStringLiteral("uuid"), kUuid}});
    VC_Release(VC_StopRealPlayAll(m_widget.get()));
    m_widget.reset();
}

QJsonObject TestVideoLibTalk::startTalk(const QJsonObject& extra)
{
    QJsonObject params = extra;
    params.insert(QStringLiteral("uuid"), kUuid);
    return call(VC_StartVoiceTalk, params);
}

QJsonObject TestVideoLibTalk::playCell(const QString& url)
{
    // Always plays in cell 0, the cell that talks with a wndIndex target refer to.
    const QJsonDocument request(QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("wndIndex"), 0}});
    QJsonDocument* reply = VC_Play(m_widget.get(), &request);
    const QJsonObject result = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return result;
}

void TestVideoLibTalk::toneHasItsFrequency_data()
{
    QTest::addColumn<int>("hertz");
    QTest::newRow("440 Hz") << 440;
    QTest::newRow("1000 Hz") << 1000;
    QTest::newRow("3000 Hz") << 3000;
}

void TestVideoLibTalk::toneHasItsFrequency()
{
    QFETCH(int, hertz);
    // The test variable sets the generated tone's frequency; it is put back to kToneHz before the
    // checks so later tests get the usual tone.
    qputenv(Microphone::kTestVariable, QByteArray::number(hertz));
    Microphone microphone(OpenVideo::LibraryContext::instance());
    qint64 now = 0;
    // A fake clock decides how much sound the microphone owes, so the amount is exact whatever the
    // timer's timing.
    microphone.setClock([&now] { return now; });
    QByteArray heard;
    connect(&microphone, &Microphone::pcm, this, [&heard](const QByteArray& samples) { heard += samples; });
    QString reason;
    QVERIFY2(microphone.start(&reason), qPrintable(reason));
    // In steps below the catch-up bound, so nothing is skipped.
    for (int step = 0; step < 5; ++step) {
        // Each step owes now * kRate / 1000 samples of two bytes in total; QTRY_COMPARE keeps the
        // event loop running until the timer has caught up.
        now += Microphone::kMaxCatchUpMs / 2;
        QTRY_COMPARE(heard.size(), int(now * kRate / 1000) * 2);
    }
    qputenv(Microphone::kTestVariable, QByteArray::number(kToneHz));
    const QVector<double> samples = samplesOf(heard);
    QCOMPARE(dominantHz(samples), hertz);
    // A continuous sine: no other frequency comes near it.
    QVERIFY(powerAt(samples, hertz) > 100 * powerAt(samples, hertz / 2));
}

void TestVideoLibTalk::toneKeepsRealTimePace()
{
    Microphone microphone(OpenVideo::LibraryContext::instance());
    qint64 now = 0;
    microphone.setClock([&now] { return now; });
    QList<QByteArray> chunks;
    connect(&microphone, &Microphone::pcm, this, [&chunks](const QByteArray& samples) { chunks += samples; });
    QString reason;
    QVERIFY2(microphone.start(&reason), qPrintable(reason));
    // No time passed: nothing to send, however often the timer fires.
    QTest::qWait(3 * Microphone::kChunkMs);
    QCOMPARE(chunks.size(), 0);
    now = 100;
    // 100 ms of clock yields 100 / kChunkMs chunks, each one exactly kChunkSamples samples long.
    QTRY_COMPARE(chunks.size(), 100 / Microphone::kChunkMs);
    for (const QByteArray& chunk : qAsConst(chunks))
        QCOMPARE(chunk.size(), Microphone::kChunkSamples * Microphone::kBytesPerSample);
    // A stall of the main thread: only the last kMaxCatchUpMs come, at once.
    chunks.clear();
    // A 5000 ms jump is capped: only kMaxCatchUpMs worth of chunks come, and more waiting adds
    // none because the clock stands still.
    now += 5000;
    QTRY_COMPARE(chunks.size(), Microphone::kMaxCatchUpMs / Microphone::kChunkMs);
    QTest::qWait(3 * Microphone::kChunkMs);
    QCOMPARE(chunks.size(), Microphone::kMaxCatchUpMs / Microphone::kChunkMs);
    // After stop, advancing the clock produces nothing.
    microphone.stop();
    now += 1000;
    QTest::qWait(3 * Microphone::kChunkMs);
    QCOMPARE(chunks.size(), Microphone::kMaxCatchUpMs / Microphone::kChunkMs);
    QVERIFY(!microphone.isActive());
}

void TestVideoLibTalk::refusesAFrequencyItCannotMake_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("setting");
    const QByteArray tone = Microphone::kTestVariable;
    const QByteArray failure = Microphone::kTestFailVariable;
    // Tone values it must refuse: text, zero, negative and half the rate, where no tone can be
    // made.
    QTest::newRow("not a number") << tone << QByteArrayLiteral("loud");
    QTest::newRow("zero") << tone << QByteArrayLiteral("0");
    QTest::newRow("negative") << tone << QByteArrayLiteral("-440");
    QTest::newRow("half the rate") << tone << QByteArray::number(kRate / 2);
    // Failure settings it must refuse: text and a negative time.
    QTest::newRow("failure after no number") << failure << QByteArrayLiteral("soon");
    QTest::newRow("failure before the start") << failure << QByteArrayLiteral("-1");
}

void TestVideoLibTalk::refusesAFrequencyItCannotMake()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, setting);
    // Set before the microphone is created so start() reads it.
    qputenv(variable.constData(), setting);
    Microphone microphone(OpenVideo::LibraryContext::instance());
    QString reason;
    const bool started = microphone.start(&reason);
    // Both variables are restored before the checks, because a failing QVERIFY returns from the
    // test at once.
    qputenv(Microphone::kTestVariable, QByteArray::number(kToneHz));
    qunsetenv(Microphone::kTestFailVariable);
    QVERIFY(!started);
    // The reason names the variable that was refused.
    QVERIFY2(reason.contains(QLatin1String(variable)), qPrintable(reason));
    QVERIFY(!microphone.isActive());
}

void TestVideoLibTalk::toneFailsWhenToldTo()
{
    constexpr int kFailsAfterMs = 4 * Microphone::kChunkMs;
    // The microphone fails after four chunks' worth of time, counted from start().
    qputenv(Microphone::kTestFailVariable, QByteArray::number(kFailsAfterMs));
    Microphone microphone(OpenVideo::LibraryContext::instance());
    // A clock starting at 1000 rather than 0 shows the failure time is measured from start().
    qint64 now = 1000;
    microphone.setClock([&now] { return now; });
    QByteArray heard;
    connect(&microphone, &Microphone::pcm, this, [&heard](const QByteArray& samples) { heard += samples; });
    QSignalSpy failed(&microphone, &Microphone::failed);
    QString reason;
    const bool started = microphone.start(&reason);
    // Unset right after start(), since start() is where the variable is read.
    qunsetenv(Microphone::kTestFailVariable);
    QVERIFY2(started, qPrintable(reason));
    // Counted from the start, not from the clock's zero.
    now += kFailsAfterMs / 2;
    // Half the time gives (kFailsAfterMs / 2) * kRate / 1000 samples of kBytesPerSample bytes, and
    // no failure yet.
    QTRY_COMPARE(heard.size(), kFailsAfterMs / 2 * kRate / 1000 * Microphone::kBytesPerSample);
    QCOMPARE(failed.count(), 0);
    QVERIFY(microphone.isActive());
    now += kFailsAfterMs / 2;
    // Reaching the full time emits failed exactly once, with a message, and deactivates the
    // microphone.
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(!failed.first().first().toString().isEmpty());
    QVERIFY(!microphone.isActive());
    // Nothing comes after the loss, however much time passes.
    const int atLoss = heard.size();
    now += 1000;
    QTest::qWait(3 * Microphone::kChunkMs);
    QCOMPARE(heard.size(), atLoss);
    QCOMPARE(failed.count(), 1);
}

void TestVideoLibTalk::talkSendsTheMicrophoneOverTheBackchannel_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("ownUrl");
    // With ownUrl false the talk targets cell 0 after it plays the server's stream; otherwise it
    // names the url itself.
    QTest::newRow("PCMU, the cell's stream") << QStringLiteral("pcmu") << false;
    QTest::newRow("PCMA, a url of its own") << QStringLiteral("pcma") << true;
    QTest::newRow("AAC, a url of its own") << QStringLiteral("aac") << true;
}

void TestVideoLibTalk::talkSendsTheMicrophoneOverTheBackchannel()
{
    QFETCH(QString, codec);
    QFETCH(bool, ownUrl);
    // One file per codec, so rows never read each other's sound.
    const QString heardFile = m_dir.filePath(QStringLiteral("heard-%1.pcm").arg(codec));
    // The server writes the sound it gets on the backchannel into heardFile, read here as two-byte
    // samples at kRate.
    RtspServerProcess server;
    QVERIFY2(
        server.start({QStringLiteral("--size"), QStringLiteral("160x120"), QStringLiteral("--backchannel"),
                      codec, QStringLiteral("--backchannel-file"), heardFile}),
        qPrintable(server.errorString()));
    QJsonObject target{{QStringLiteral("url"), server.url()}};
    if (!ownUrl) {
        QCOMPARE(errorCode(playCell(server.url())), 0);
        target = {{QStringLiteral("wndIndex"), 0}};
    }
    QCOMPARE(errorCode(startTalk(target)), 0);
    QVERIFY2(waitForVoice(QStringLiteral("started")),
             qPrintable(QJsonDocument(lastVoiceEvent()).toJson(QJsonDocument::Compact)));
    QCOMPARE(lastVoiceEvent().value(QStringLiteral("uuid")).toString(), kUuid);
    // The event reports the codec in capitals.
    QCOMPARE(lastVoiceEvent().value(QStringLiteral("codec")).toString(), codec.toUpper());
    // kHeardMs of two-byte samples, in bytes.
    const qint64 enough = qint64(kHeardMs) * kRate / 1000 * 2;
    QTRY_VERIFY_WITH_TIMEOUT(fileSize(heardFile) > enough, kEventTimeoutMs);
    QFile file(heardFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray heard = file.readAll();
    // Only the newest kHeardMs are analysed, and their dominant frequency must be the microphone's
    // tone.
    QCOMPARE(dominantHz(samplesOf(heard.right(int(enough)))), kToneHz);

    QCOMPARE(errorCode(call(VC_StopVoiceTalk, {{QStringLiteral("uuid"), kUuid}})), 0);
    // The stopped event is already there when the call returns: it is checked without waiting.
    QCOMPARE(lastVoiceEvent().value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    // After the grace time the file must not grow for kQuietMs more.
    QTest::qWait(kStopGraceMs);
    const qint64 atStop = fileSize(heardFile);
    QTest::qWait(kQuietMs);
    QCOMPARE(fileSize(heardFile), atStop);
}

void TestVideoLibTalk::talkOutlastsTheSilenceOfItsSession()
{
    const QString heardFile = m_dir.filePath(QStringLiteral("heard-long.pcm"));
    RtspServerProcess server;
    QVERIFY2(
        server.start({QStringLiteral("--size"), QStringLiteral("160x120"), QStringLiteral("--backchannel"),
                      QStringLiteral("pcmu"), QStringLiteral("--backchannel-file"), heardFile}),
        qPrintable(server.errorString()));
    QCOMPARE(errorCode(startTalk({{QStringLiteral("url"), server.url()}})), 0);
    QVERIFY(waitForVoice(QStringLiteral("started")));
    // Waits past the time a session may go without receiving over UDP; the file must still grow
    // afterwards and the talk must still be started.
    QTest::qWait(kSessionSilenceMs + kQuietMs);
    const qint64 before = fileSize(heardFile);
    QTRY_VERIFY_WITH_TIMEOUT(fileSize(heardFile) > before, kEventTimeoutMs);
    QCOMPARE(lastVoiceEvent().value(QStringLiteral("state")).toString(), QStringLiteral("started"));
}

void TestVideoLibTalk::leavingTheWindowEndsTheTalk_data()
{
    QTest::addColumn<bool>("destroyWidget");
    QTest::newRow("the page leaves (destroyWnd)") << false;
    QTest::newRow("the widget is destroyed") << true;
}

void TestVideoLibTalk::leavingTheWindowEndsTheTalk()
{
    QFETCH(bool, destroyWidget);
    const QString heardFile = m_dir.filePath(QStringLiteral("heard-leaving-%1.pcm").arg(int(destroyWidget)));
    RtspServerProcess server;
    QVERIFY2(
        server.start({QStringLiteral("--size"), QStringLiteral("160x120"), QStringLiteral("--backchannel"),
                      QStringLiteral("pcmu"), QStringLiteral("--backchannel-file"), heardFile}),
        qPrintable(server.errorString()));
    QCOMPARE(errorCode(startTalk({{QStringLiteral("url"), server.url()}})), 0);
    QVERIFY(waitForVoice(QStringLiteral("started")));
    QTRY_VERIFY_WITH_TIMEOUT(fileSize(heardFile) > 0, kEventTimeoutMs);
    // Either destroying the widget or VC_DestroyedWnd must end the talk.
    if (destroyWidget)
        m_widget.reset();
    else
        VC_Release(VC_DestroyedWnd(m_widget.get()));
    QTest::qWait(kStopGraceMs);
    const qint64 atStop = fileSize(heardFile);
    QTest::qWait(kQuietMs);
    QCOMPARE(fileSize(heardFile), atStop);
}

void TestVideoLibTalk::secondTalkInAWindowIsRefused()
{
    RtspServerProcess server;
    const QString heardFile = m_dir.filePath(QStringLiteral("heard-twice.pcm"));
    QVERIFY2(
        server.start({QStringLiteral("--size"), QStringLiteral("160x120"), QStringLiteral("--backchannel"),
                      QStringLiteral("pcmu"), QStringLiteral("--backchannel-file"), heardFile}),
        qPrintable(server.errorString()));
    const QJsonObject target{{QStringLiteral("url"), server.url()}};
    QCOMPARE(errorCode(startTalk(target)), 0);
    // A second start on the same window returns -1 with "already" in errorModule.
    const QJsonObject second = startTalk(target);
    QCOMPARE(errorCode(second), -1);
    QVERIFY(second.value(QStringLiteral("errorModule")).toString().contains(QLatin1String("already")));
    // The first talk goes on.
    QVERIFY(waitForVoice(QStringLiteral("started")));
}

void TestVideoLibTalk::stopWithoutTalkFails()
{
    QCOMPARE(errorCode(call(VC_StopVoiceTalk, {{QStringLiteral("uuid"), kUuid}})), -1);
    QCOMPARE(
        errorCode(call(VC_StopVoiceTalk, {{QStringLiteral("uuid"), QStringLiteral("{no-such-window}")}})),
        -1);
    QCOMPARE(
        errorCode(call(VC_StartVoiceTalk, {{QStringLiteral("uuid"), QStringLiteral("{no-such-window}")},
                                           {QStringLiteral("url"), QStringLiteral("rtsp://127.0.0.1:1/x")}})),
        -1);
    // A cell that plays nothing has no stream to talk to.
    QCOMPARE(errorCode(startTalk({{QStringLiteral("wndIndex"), 0}})), -1);
    // Refused calls emit no voice event at all.
    QVERIFY(voiceEvents().isEmpty());
}

void TestVideoLibTalk::talkFailsWithItsReason_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("reason");
    const QString heardFile = m_dir.filePath(QStringLiteral("heard-refused.pcm"));
    QTest::newRow("a stream without backchannel")
        << QStringList() << QString() << QStringLiteral("noBackchannel");
    // "none" marks the row where no server is started and the url points at port 1, where nothing
    // listens.
    QTest::newRow("nothing listens") << QStringList{QStringLiteral("none")} << QString()
                                     << QStringLiteral("unreachable");
    // The server accepts only admin with "right"; the test sends "wrong".
    QTest::newRow("a wrong password") << QStringList{QStringLiteral("--backchannel"),
                                                     QStringLiteral("pcmu"),
                                                     QStringLiteral("--backchannel-file"),
                                                     heardFile,
                                                     QStringLiteral("--user"),
                                                     QStringLiteral("admin"),
                                                     QStringLiteral("--password"),
                                                     QStringLiteral("right")}
                                      << QStringLiteral("admin") << QStringLiteral("unauthorized");
}

void TestVideoLibTalk::talkFailsWithItsReason()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, user);
    QFETCH(QString, reason);
    RtspServerProcess server;
    QString url = QStringLiteral("rtsp://127.0.0.1:1/test");
    if (serverArguments != QStringList{QStringLiteral("none")}) {
        QVERIFY2(
            server.start(QStringList{QStringLiteral("--size"), QStringLiteral("160x120")} + serverArguments),
            qPrintable(server.errorString()));
        url = server.url();
    }
    QJsonObject target{{QStringLiteral("url"), url}};
    if (!user.isEmpty()) {
        target.insert(QStringLiteral("user"), user);
        target.insert(QStringLiteral("password"), QStringLiteral("wrong"));
    }
    // The start itself is accepted; the failure arrives later as a voice event with its reason.
    QCOMPARE(errorCode(startTalk(target)), 0);
    QVERIFY(waitForVoice(QStringLiteral("failed")));
    QCOMPARE(lastVoiceEvent().value(QStringLiteral("reason")).toString(), reason);
    QVERIFY(!lastVoiceEvent().value(QStringLiteral("message")).toString().isEmpty());
    // The talk is over: nothing to stop, and a new one may start.
    QCOMPARE(errorCode(call(VC_StopVoiceTalk, {{QStringLiteral("uuid"), kUuid}})), -1);
    QCOMPARE(errorCode(startTalk(target)), 0);
}

void TestVideoLibTalk::noMicrophoneFails()
{
    // Without the test variable the microphone is real; a probe that starts means this machine
    // cannot test the missing-microphone case.
    qunsetenv(Microphone::kTestVariable);
    {
        Microphone probe(OpenVideo::LibraryContext::instance());
        QString reason;
        if (probe.start(&reason)) {
            // Restored before QSKIP, which returns at once.
            qputenv(Microphone::kTestVariable, QByteArray::number(kToneHz));
            QSKIP("this machine has a microphone");
        }
    }
    const QJsonObject reply = startTalk({{QStringLiteral("url"), QStringLiteral("rtsp://127.0.0.1:1/test")}});
    // Restored before the checks; the talk's microphone read the variable during startTalk.
    qputenv(Microphone::kTestVariable, QByteArray::number(kToneHz));
    QCOMPARE(errorCode(reply), 0);
    QVERIFY(waitForVoice(QStringLiteral("failed")));
    QCOMPARE(lastVoiceEvent().value(QStringLiteral("reason")).toString(), QStringLiteral("noMicrophone"));
}

void TestVideoLibTalk::microphoneLostMidTalkEndsIt()
{
    constexpr int kFailsAfterMs = 1500;
    const QString heardFile = m_dir.filePath(QStringLiteral("heard-lost.pcm"));
    RtspServerProcess server;
    QVERIFY2(
        server.start({QStringLiteral("--size"), QStringLiteral("160x120"), QStringLiteral("--backchannel"),
                      QStringLiteral("pcmu"), QStringLiteral("--backchannel-file"), heardFile}),
        qPrintable(server.errorString()));
    // Set only around startTalk, so this talk's microphone fails after 1500 ms and the second
    // talk's does not.
    qputenv(Microphone::kTestFailVariable, QByteArray::number(kFailsAfterMs));
    const QJsonObject target{{QStringLiteral("url"), server.url()}};
    const QJsonObject reply = startTalk(target);
    qunsetenv(Microphone::kTestFailVariable);
    QCOMPARE(errorCode(reply), 0);
    QVERIFY(waitForVoice(QStringLiteral("started")));
    QTRY_VERIFY_WITH_TIMEOUT(fileSize(heardFile) > 0, kEventTimeoutMs);
    QVERIFY2(waitForVoice(QStringLiteral("failed")),
             qPrintable(QJsonDocument(lastVoiceEvent()).toJson(QJsonDocument::Compact)));
    QCOMPARE(lastVoiceEvent().value(QStringLiteral("reason")).toString(), QStringLiteral("noMicrophone"));
    QCOMPARE(lastVoiceEvent().value(QStringLiteral("uuid")).toString(), kUuid);
    // The talk is over: the server hears nothing more, there is nothing to stop, a new talk may start.
    QTest::qWait(kStopGraceMs);
    const qint64 atLoss = fileSize(heardFile);
    QTest::qWait(kQuietMs);
    QCOMPARE(fileSize(heardFile), atLoss);
    QCOMPARE(errorCode(call(VC_StopVoiceTalk, {{QStringLiteral("uuid"), kUuid}})), -1);
    // Cleared so waitForVoice sees the new talk's "started", not the earlier one followed by
    // "failed".
    StreamEvents::instance().clear();
    QCOMPARE(errorCode(startTalk(target)), 0);
    QVERIFY(waitForVoice(QStringLiteral("started")));
    // The new talk sends sound again, growing the file past its size at the loss.
    QTRY_VERIFY_WITH_TIMEOUT(fileSize(heardFile) > atLoss, kEventTimeoutMs);
}

QTEST_MAIN(TestVideoLibTalk)
#include "tst_videolib_talk.moc"
