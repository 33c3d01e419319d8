// A talk's bounds without the process around it: what waits for the encoder stays within
// kMaxTalkQueueMs when the server stops reading, and nothing waits before the session plays.
#include "mediaprocess/MainContextPost.h"
#include "mediaprocess/Reaper.h"
#include "mediaprocess/TalkEngine.h"
#include "tests/videolib/RtspServerProcess.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

using MediaIpc::Fields;
using MediaIpc::Message;
using MediaProcess::TalkEngine;

namespace
{

constexpr int kSampleRate = 8000;
// A little more than 20 ms, so the bound is not a whole number of chunks and a queue that lets one
// chunk past it shows.
constexpr int kChunkBytes = (kSampleRate * 20 / 1000 + 7) * 2;
constexpr int kEventTimeoutMs = 15000;
// Long enough that a stalled server is not given up on while the test fills the queue.
constexpr int kStalledConnectMs = 60000;
// Far more than loopback's socket buffers hold, encoded: the server's stall reaches the encoder.
constexpr qint64 kMaxPushedBytes = qint64(256) << 20;
// A server that says nothing is given up on after this.
constexpr int kSilentConnectMs = 300;

std::string chunk()
{
    return std::string(kChunkBytes, '\x10');
}

// One engine on the main loop, as the process runs it, and the messages it sends.
class EngineFixture
{
public:
    explicit EngineFixture(const Fields& fields)
    {
        TalkEngine::Context context;
        context.reaper = &m_reaper;
        context.send = [this](Message message) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            Fields decoded;
            Fields::decode(message.payload, &decoded);
            m_states.push_back(decoded.text("state") + ":" + decoded.text("reason"));
        };
        context.toEngine = [this](std::function<void(TalkEngine&)> task) {
            MediaProcess::MainContextPost::post([this, task = std::move(task)] {
                if (m_engine)
                    task(*m_engine);
            });
        };
        m_engine = std::make_unique<TalkEngine>(std::move(context), 1, fields);
        m_engine->start();
    }

    ~EngineFixture()
    {
        m_engine.reset();
        // The pipeline ends on a thread of its own; a test that ends first leaves it behind.
        static_cast<void>(QTest::qWaitFor([this] { return m_reaper.pending() == 0; }, kEventTimeoutMs));
    }

    TalkEngine& engine() { return *m_engine; }

    std::vector<std::string> states()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }

    bool waitForState(const std::string& state)
    {
        return QTest::qWaitFor(
            [&] {
                const std::vector<std::string> all = states();
                return !all.empty() && all.back() == state;
            },
            kEventTimeoutMs);
    }

private:
    MediaProcess::Reaper m_reaper;
    std::unique_ptr<TalkEngine> m_engine;
    std::mutex m_mutex;
    std::vector<std::string> m_states;
};

Fields talkFields(const QString& url, int connectMs)
{
    Fields fields;
    fields.set("url", url.toStdString())
        .set("transport", "tcp")
        .set("sampleRate", kSampleRate)
        .set("connectMs", connectMs);
    return fields;
}

} // namespace

class TestTalkEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }
    void queueStaysBoundedWhenTheServerStopsReading();
    void nothingQueuesBeforeTheSessionPlays();
};

void TestTalkEngine::queueStaysBoundedWhenTheServerStopsReading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RtspServerProcess server;
    QVERIFY2(server.start({QStringLiteral("--size"), QStringLiteral("160x120"),
                           QStringLiteral("--backchannel"), QStringLiteral("pcmu"),
                           QStringLiteral("--backchannel-file"), dir.filePath(QStringLiteral("heard.pcm"))}),
             qPrintable(server.errorString()));
    EngineFixture fixture(talkFields(server.url(), kStalledConnectMs));
    TalkEngine& engine = fixture.engine();
    QVERIFY(QTest::qWaitFor(
        [&] {
            engine.audio(chunk());
            return !fixture.states().empty();
        },
        kEventTimeoutMs));
    QCOMPARE(fixture.states().back(), std::string("started:"));
    const std::uint64_t bound = engine.maxQueuedBytes();
    QCOMPARE(bound, std::uint64_t(kSampleRate) * 2 * TalkEngine::kMaxTalkQueueMs / 1000);

    QCOMPARE(::kill(pid_t(server.processId()), SIGSTOP), 0);
    std::uint64_t highest = 0;
    qint64 pushed = 0;
    // Faster than real time, until the queue is full: the encoder waits for the stalled server.
    while (pushed < kMaxPushedBytes && highest + kChunkBytes <= bound) {
        engine.audio(chunk());
        pushed += kChunkBytes;
        highest = std::max(highest, engine.queuedBytes());
        QVERIFY2(engine.queuedBytes() <= bound, qPrintable(QString::number(engine.queuedBytes())));
        if (pushed % (qint64(1) << 20) == 0)
            QTest::qWait(1);
    }
    QVERIFY2(highest + kChunkBytes > bound, "the queue never filled: the server's stall did not reach it");
    // Full, it takes no more, however much comes.
    for (int i = 0; i < 1000; ++i) {
        engine.audio(chunk());
        QVERIFY(engine.queuedBytes() <= bound);
    }

    // The server reads again: the queue drains and the talk goes on.
    QCOMPARE(::kill(pid_t(server.processId()), SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.queuedBytes() < bound / 2, kEventTimeoutMs);
    QCOMPARE(fixture.states(), std::vector<std::string>{"started:"});
}

void TestTalkEngine::nothingQueuesBeforeTheSessionPlays()
{
    // Accepts the connection and never answers: the session never plays.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    EngineFixture fixture(
        talkFields(QStringLiteral("rtsp://127.0.0.1:%1/test").arg(silent.serverPort()), kSilentConnectMs));
    TalkEngine& engine = fixture.engine();
    QVERIFY(silent.waitForNewConnection(kEventTimeoutMs));
    for (int i = 0; i < 1000; ++i)
        engine.audio(chunk());
    QCOMPARE(engine.queuedBytes(), std::uint64_t(0));
    QVERIFY(fixture.waitForState("failed:unreachable"));
}

QTEST_GUILESS_MAIN(TestTalkEngine)
#include "tst_talkengine.moc"
