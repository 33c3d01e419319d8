/*
 * Tests SlfPointList::run, which takes a parsed JSON command, does the work off the caller's
 * thread and hands one JSON reply to a callback on the caller's thread through a receiver object.
 * Each test resets FakeLibrary and SlfLibrary in init. It then either lets SlfLibrary load the
 * real library from the bin folder, or injects FakeLibrary::webProcess with setWebProcess to
 * choose the result code, point count and delay. runCommand starts one command and serves events
 * until a reply arrives or five seconds pass, so most tests read replies as if the call were
 * synchronous. DebugLog swaps the Qt message handler to capture the debug lines the code under
 * test prints.
 */
#include "slf/SlfLibrary.h"
#include "slf/SlfPointList.h"
#include "slf/SlfResultBlock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <cstring>

namespace
{

// Collects debug lines from every thread while it lives.
class DebugLog
{
public:
    DebugLog()
    {
        // Clears lines left by an earlier instance, then installs collect and keeps the old
        // handler so the destructor can put it back.
        QMutexLocker locker(&s_lock);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&DebugLog::collect);
    }
    ~DebugLog() { qInstallMessageHandler(s_previous); }
    QStringList lines() const
    {
        QMutexLocker locker(&s_lock);
        return s_lines;
    }

private:
    // Called on whatever thread logs, so it appends under s_lock. Other message types are dropped
    // and are not passed on to the previous handler.
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtDebugMsg) {
            QMutexLocker locker(&s_lock);
            s_lines << message;
        }
    }
    // Static because a QtMessageHandler is a plain function pointer with no object to reach.
    static inline QMutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// One callback invocation. onCallerThread records whether the callback ran on the thread that
// started the command.
struct Reply {
    QString uuid;
    QString text;
    bool onCallerThread = false;
};

// Upper bound on waiting for a reply. A test that times out sees an empty list rather than
// hanging.
constexpr int kReplyWaitMs = 5000;

// Starts one command, serves the caller's events until its reply is back, and returns it.
QList<Reply> runCommand(const QString& command)
{
    QList<Reply> replies;
    QObject receiver;
    // Kept so the callback can compare its own thread against the starting thread.
    QThread* const caller = QThread::currentThread();
    // Malformed JSON parses to an empty object, which is still passed to run.
    SlfPointList::run(QJsonDocument::fromJson(command.toUtf8()).object(), &receiver,
                      [&](QString uuid, QString message) {
                          replies.append({uuid, message, QThread::currentThread() == caller});
                      });
    // qWait serves events in 1 ms steps so a queued reply can be delivered. The loop stops at the
    // first reply, so size checks count only replies delivered by then.
    QDeadlineTimer deadline(kReplyWaitMs);
    while (replies.isEmpty() && !deadline.hasExpired())
        QTest::qWait(1);
    return replies;
}

QString command(const QJsonObject& members)
{
    // Defaults for cmd, uuid and sequence. Sequence is deliberately a string, "12". A member with
    // the same key overwrites a default; for example {uuid: "slow"} replaces {page-1}.
    QJsonObject object{{QStringLiteral("cmd"), QStringLiteral("video.getSlfPointList")},
                       {QStringLiteral("uuid"), QStringLiteral("{page-1}")},
                       {QStringLiteral("sequence"), QStringLiteral("12")}};
    for (auto it = members.begin(); it != members.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString commandForFile(const QString& path)
{
    // The key stays fixed; only filePath varies between callers.
    return command({{QStringLiteral("filePath"), path}, {QStringLiteral("key"), QStringLiteral("k")}});
}

QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QJsonObject point(float x, float y, float p, float t, float z)
{
    // Each float is widened to double before it is stored. So point(0.1f, …) holds
    // 0.10000000149011612, matching what the reply carries, not 0.1.
    return {{QStringLiteral("x"), double(x)},
            {QStringLiteral("y"), double(y)},
            {QStringLiteral("p"), double(p)},
            {QStringLiteral("t"), double(t)},
            {QStringLiteral("z"), double(z)}};
}

// An in-process stand-in of the library whose behaviour each test sets.
struct FakeLibrary {
    // Return code of webProcess. Only 1 is expected to count as success.
    static inline std::atomic<int> result{1};
    // Written into the block's count as is, so it may exceed kMaxPoints.
    static inline std::atomic<quint32> count{0};
    // Read once per call, before the block is filled, so changing it affects only later calls.
    static inline std::atomic<int> delayMs{0};
    // Atomic because webProcess runs on worker threads while tests poll it.
    static inline std::atomic<int> calls{0};
    // Written by the worker. Tests read lastPath and lastKey only after a reply has come back.
    static inline QByteArray lastPath;
    static inline QByteArray lastKey;

    static void reset()
    {
        result = 1;
        count = 0;
        delayMs = 0;
        calls = 0;
    }

    // Fills every slot of the block, not just count. Point i holds x, y, p, t, z = i, i+0.1,
    // i+0.2, i+0.3, i+0.4. Slot 0's x is then set to 0.1, so a one-point reply reads x 0.1, y 0.1,
    // p 0.2, t 0.3, z 0.4.
    static int webProcess(const char* filePath, const char* key, void* block)
    {
        ++calls;
        lastPath = filePath;
        lastKey = key;
        QThread::msleep(static_cast<unsigned long>(delayMs.load()));
        auto* results = static_cast<SlfResultBlock*>(block);
        results->count = count;
        for (int i = 0; i < SlfResultBlock::kMaxPoints; ++i) {
            for (int j = 0; j < SlfResultBlock::kFloatsPerPoint; ++j) {
                results->points[i][j] = static_cast<float>(i) + static_cast<float>(j) / 10.0f;
            }
        }
        results->points[0][0] = 0.1f;
        return result;
    }
};

QString binFolder()
{
    // LOCALSERVICE_BIN_DIR overrides where the built libraries are looked for. Otherwise the test
    // executable's own folder is used.
    const QString folder = qEnvironmentVariable("LOCALSERVICE_BIN_DIR");
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

} // namespace

class TestSlfPointList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pointFiles_data();
    void pointFiles();
    void successReplyLayout();
    void fastFailureDoesNotHang();
    void libraryResults_data();
    void libraryResults();
    void countAboveBlockIsCut();
    void floatsWidenedExactly();
    void membersReadAsStrings();
    void nullCharacterNeverReachesTheLibrary_data();
    void nullCharacterNeverReachesTheLibrary();
    void libraryUnavailable_data();
    void libraryUnavailable();
    void callerKeepsServingEvents();
    void laterFasterCommandIsAnsweredFirst();
    void replyForAGoneReceiverIsDropped();

private:
    // A fresh temporary folder per test, removed with its files in cleanup.
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestSlfPointList::init()
{
    // Clearing the injected function makes SlfLibrary fall back to the candidate list, here the
    // slf library beside the test binary. Tests that want FakeLibrary inject it after this.
    FakeLibrary::reset();
    SlfLibrary::setWebProcess(nullptr);
    SlfLibrary::setCandidates({QDir(binFolder()).filePath(QStringLiteral("slf"))});
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void TestSlfPointList::cleanup()
{
    // Drops the injection so nothing after this test calls into FakeLibrary.
    SlfLibrary::setWebProcess(nullptr);
    m_files.reset();
}

void TestSlfPointList::pointFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QJsonArray>("points");
    // These rows go through the real library. A file starts with an SLF1 line and holds five
    // numbers per further line. A short line or a missing header yields -1 and no points.
    QTest::newRow("three points") << QByteArray("SLF1\n1 2 3 4 5\n0.5 -1.25 0 1000 7\n10 20 30 40 50\n") << 0
                                  << QJsonArray{point(1, 2, 3, 4, 5), point(0.5f, -1.25f, 0, 1000, 7),
                                                point(10, 20, 30, 40, 50)};
    QTest::newRow("header only") << QByteArray("SLF1\n") << 0 << QJsonArray();
    QTest::newRow("malformed") << QByteArray("SLF1\n1 2 3\n") << -1 << QJsonArray();
    QTest::newRow("no header") << QByteArray("1 2 3 4 5\n") << -1 << QJsonArray();
}

void TestSlfPointList::pointFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, errorCode);
    QFETCH(QJsonArray, points);
    const QString path = m_files->filePath(QStringLiteral("points.slf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const QList<Reply> replies = runCommand(commandForFile(path));
    QCOMPARE(replies.size(), 1);
    const QJsonObject reply = parse(replies.first().text);
    // toInt(99) makes a missing or non-integer member fail the comparison instead of reading as 0.
    QCOMPARE(reply.value(QStringLiteral("errorCode")).toInt(99), errorCode);
    QCOMPARE(reply.value(QStringLiteral("errorModule")).toInt(99), 0);
    // points appears exactly on success. On failure the absent member converts to an empty array,
    // which matches the empty expected one.
    QCOMPARE(reply.contains(QStringLiteral("points")), errorCode == 0);
    QCOMPARE(reply.value(QStringLiteral("points")).toArray(), points);
}

void TestSlfPointList::successReplyLayout()
{
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    FakeLibrary::count = 1;
    DebugLog log;
    const QList<Reply> replies = runCommand(commandForFile(QStringLiteral("C:/a.slf")));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().uuid, QStringLiteral("{page-1}"));
    // The work ran on another thread, yet the callback still runs on the test's thread.
    QVERIFY(replies.first().onCallerThread);
    // Indented output, keys sorted as QJsonObject keeps them, each float widened to double with
    // all its digits.
    const QString expected = QStringLiteral("{\n"
                                            "    \"errorCode\": 0,\n"
                                            "    \"errorModule\": 0,\n"
                                            "    \"points\": [\n"
                                            "        {\n"
                                            "            \"p\": 0.20000000298023224,\n"
                                            "            \"t\": 0.30000001192092896,\n"
                                            "            \"x\": 0.10000000149011612,\n"
                                            "            \"y\": 0.10000000149011612,\n"
                                            "            \"z\": 0.4000000059604645\n"
                                            "        }\n"
                                            "    ],\n"
                                            "    \"sequence\": \"12\",\n"
                                            "    \"uuid\": \"{page-1}\"\n"
                                            "}\n");
    QCOMPARE(replies.first().text, expected);
    // Exactly two lines bracket the library call, and the second carries the raw return value 1.
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("TAVSLF_WebProcess begin"),
                                       QStringLiteral("TAVSLF_WebProcess return 1")}));
}

void TestSlfPointList::fastFailureDoesNotHang()
{
    // The library gives up on an empty path at once, often before the caller's loop runs.
    for (int i = 0; i < 200; ++i) {
        // An empty path fails at once. Repeating 200 times checks that a reply posted before
        // runCommand starts waiting is still delivered.
        const QList<Reply> replies = runCommand(commandForFile(QString()));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(parse(replies.first().text).value(QStringLiteral("errorCode")).toInt(), -1);
    }
}

void TestSlfPointList::libraryResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("points");
    // Only a return value of 1 counts as success. 0, 2 and negatives all give -1 with no points,
    // whatever count says.
    QTest::newRow("success, no points") << 1 << 0 << 0;
    QTest::newRow("success, three points") << 1 << 0 << 3;
    QTest::newRow("cannot open") << 0 << -1 << 3;
    QTest::newRow("other failure") << -5 << -1 << 3;
    QTest::newRow("two") << 2 << -1 << 3;
}

void TestSlfPointList::libraryResults()
{
    QFETCH(int, result);
    QFETCH(int, errorCode);
    QFETCH(int, points);
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    FakeLibrary::result = result;
    FakeLibrary::count = static_cast<quint32>(points);
    const QList<Reply> replies = runCommand(commandForFile(QStringLiteral("C:/a.slf")));
    QCOMPARE(replies.size(), 1);
    const QJsonObject reply = parse(replies.first().text);
    QCOMPARE(reply.value(QStringLiteral("errorCode")).toInt(99), errorCode);
    QCOMPARE(reply.value(QStringLiteral("errorModule")).toInt(99), 0);
    QCOMPARE(reply.value(QStringLiteral("uuid")).toString(), QStringLiteral("{page-1}"));
    QCOMPARE(reply.value(QStringLiteral("sequence")).toString(), QStringLiteral("12"));
    QCOMPARE(reply.contains(QStringLiteral("points")), errorCode == 0);
    if (errorCode == 0) {
        const QJsonArray list = reply.value(QStringLiteral("points")).toArray();
        QCOMPARE(list.size(), points);
        // Starts at 1 because FakeLibrary overwrites x of slot 0.
        for (int i = 1; i < list.size(); ++i) {
            QCOMPARE(list.at(i).toObject(), point(i, i + 0.1f, i + 0.2f, i + 0.3f, i + 0.4f));
        }
    }
}

void TestSlfPointList::countAboveBlockIsCut()
{
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    // Far above the block's capacity, so the list must be clamped to kMaxPoints and read no
    // further. The last kept point is 499, so kMaxPoints is 500 here.
    FakeLibrary::count = 100000;
    const QList<Reply> replies = runCommand(commandForFile(QStringLiteral("C:/a.slf")));
    QCOMPARE(replies.size(), 1);
    const QJsonArray list = parse(replies.first().text).value(QStringLiteral("points")).toArray();
    QCOMPARE(list.size(), SlfResultBlock::kMaxPoints);
    QCOMPARE(list.last().toObject(), point(499, 499.1f, 499.2f, 499.3f, 499.4f));
}

void TestSlfPointList::floatsWidenedExactly()
{
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    FakeLibrary::count = 1;
    const QList<Reply> replies = runCommand(commandForFile(QStringLiteral("C:/a.slf")));
    QCOMPARE(replies.size(), 1);
    // The text check catches output rounded back to 0.1. The parsed value must equal double(0.1f)
    // exactly, which differs from 0.1.
    QVERIFY(replies.first().text.contains(QStringLiteral("\"x\": 0.10000000149011612")));
    const double x = parse(replies.first().text)
                         .value(QStringLiteral("points"))
                         .toArray()
                         .first()
                         .toObject()
                         .value(QStringLiteral("x"))
                         .toDouble();
    QCOMPARE(x, double(0.1f));
}

void TestSlfPointList::membersReadAsStrings()
{
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    FakeLibrary::result = 0;
    // sequence is a number and uuid is absent. Both come back as empty strings, showing that
    // members are read only as strings. The non-ASCII path and key reach the library encoded as
    // UTF-8.
    const QString text = QStringLiteral("{\"cmd\":\"video.getSlfPointList\",\"sequence\":7,\"filePath\":"
                                        "\"C:/S\u00fcd/f.slf\",\"key\":\"geheim \u00e9\"}");
    const QList<Reply> replies = runCommand(text);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().uuid, QString());
    const QJsonObject reply = parse(replies.first().text);
    QCOMPARE(reply.value(QStringLiteral("sequence")), QJsonValue(QString()));
    QCOMPARE(reply.value(QStringLiteral("uuid")), QJsonValue(QString()));
    QCOMPARE(FakeLibrary::lastPath, QStringLiteral("C:/S\u00fcd/f.slf").toUtf8());
    QCOMPARE(FakeLibrary::lastKey, QStringLiteral("geheim \u00e9").toUtf8());

    // A number and an array in place of strings reach the library as empty strings. Only the
    // library's arguments are checked, not this reply.
    runCommand(command({{QStringLiteral("filePath"), 5}, {QStringLiteral("key"), QJsonArray{}}}));
    QCOMPARE(FakeLibrary::lastPath, QByteArray());
    QCOMPARE(FakeLibrary::lastKey, QByteArray());
}

// The library reads C strings: a null would make it open a file other than the one named.
void TestSlfPointList::nullCharacterNeverReachesTheLibrary_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("key");
    const QString null(QChar(0));
    // Each row puts a U+0000 inside one member. The command must fail with -1 before the library
    // runs, which calls staying at 0 proves.
    QTest::newRow("path, then a climb") << "/tmp/outside/secret.slf" + null + "/../../x.slf"
                                        << "k";
    QTest::newRow("path ending in a null") << "/srv/a.slf" + null << "k";
    QTest::newRow("key") << "/srv/a.slf"
                         << "k" + null + "x";
}

void TestSlfPointList::nullCharacterNeverReachesTheLibrary()
{
    QFETCH(QString, filePath);
    QFETCH(QString, key);
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    FakeLibrary::count = 1;
    const QList<Reply> replies =
        runCommand(command({{QStringLiteral("filePath"), filePath}, {QStringLiteral("key"), key}}));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(parse(replies.first().text).value(QStringLiteral("errorCode")).toInt(99), -1);
    QCOMPARE(FakeLibrary::calls.load(), 0);
}

void TestSlfPointList::libraryUnavailable_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("reason");
    // reason is a fragment the log line must contain: the missing folder for an absent library, or
    // the entry-point message for a library that loads without it.
    QTest::newRow("missing") << QStringLiteral("/nonexistent/folder/slf")
                             << QStringLiteral("/nonexistent/folder/");
    QTest::newRow("no entry point") << QDir(binFolder()).filePath(QStringLiteral("slf_without_function"))
                                    << QStringLiteral("has no TAVSLF_WebProcess");
}

void TestSlfPointList::libraryUnavailable()
{
    QFETCH(QString, candidate);
    QFETCH(QString, reason);
    SlfLibrary::setCandidates({candidate});
    DebugLog log;
    const QList<Reply> replies = runCommand(commandForFile(QStringLiteral("C:/a.slf")));
    QCOMPARE(replies.size(), 1);
    const QJsonObject reply = parse(replies.first().text);
    QCOMPARE(reply.value(QStringLiteral("errorCode")).toInt(), -1);
    QCOMPARE(reply.value(QStringLiteral("uuid")).toString(), QStringLiteral("{page-1}"));
    QVERIFY(!reply.contains(QStringLiteral("points")));
    const QStringList lines = log.lines();
    // One line only. The library is never called, so no begin or return lines appear.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("SLF library not available:")),
             qPrintable(lines.first()));
    // Windows names the library in its own separators.
    QVERIFY2(lines.first().contains(reason) || lines.first().contains(QDir::toNativeSeparators(reason)),
             qPrintable(lines.first()));
}

void TestSlfPointList::callerKeepsServingEvents()
{
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    // The delay keeps the job running after run returns, so the empty check below sees the reply
    // still pending.
    FakeLibrary::delayMs = 100;
    QObject receiver;
    QList<Reply> replies;
    SlfPointList::run(parse(commandForFile(QStringLiteral("C:/a.slf"))), &receiver,
                      [&](QString uuid, QString message) {
                          replies.append({uuid, message, true});
                      });
    // Back at once: the reply arrives later, as a queued call, while events are served.
    QVERIFY(replies.isEmpty());
    bool served = false;
    // A zero-delay timer fires only if the caller's event loop runs while it waits for the reply.
    QTimer::singleShot(0, this, [&served] { served = true; });
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, kReplyWaitMs);
    QVERIFY(served);
}

void TestSlfPointList::laterFasterCommandIsAnsweredFirst()
{
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    FakeLibrary::delayMs = 200;
    QObject receiver;
    QStringList order;
    const auto collect = [&order](QString uuid, QString) { order << uuid; };
    SlfPointList::run(parse(command({{QStringLiteral("uuid"), QStringLiteral("slow")}})), &receiver, collect);
    // Waits until the slow job has entered webProcess.
    QTRY_COMPARE_WITH_TIMEOUT(FakeLibrary::calls.load(), 1, kReplyWaitMs);
    // The slow job has read its delay by now.
    QTest::qWait(20);
    // delayMs is read per call, so the second job sleeps 0 ms and ends first. Replies arrive in
    // completion order, not start order.
    FakeLibrary::delayMs = 0;
    SlfPointList::run(parse(command({{QStringLiteral("uuid"), QStringLiteral("fast")}})), &receiver, collect);
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, kReplyWaitMs);
    QCOMPARE(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
}

void TestSlfPointList::replyForAGoneReceiverIsDropped()
{
    SlfLibrary::setWebProcess(&FakeLibrary::webProcess);
    FakeLibrary::delayMs = 50;
    bool called = false;
    {
        // The receiver is destroyed while the job still sleeps, so the queued reply has no target
        // and the callback must not run.
        QObject receiver;
        SlfPointList::run(parse(commandForFile(QStringLiteral("C:/a.slf"))), &receiver,
                          [&called](QString, QString) { called = true; });
    }
    // Waits for the job to finish, then serves events briefly so a stray queued reply would
    // already have been delivered.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(kReplyWaitMs));
    QTest::qWait(20);
    QVERIFY(!called);
}

// Runs with a QCoreApplication only; no GUI is created.
QTEST_GUILESS_MAIN(TestSlfPointList)
#include "tst_SlfPointList.moc"
