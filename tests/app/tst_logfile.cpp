/*
 * Tests a size-bounded log writer (LogFile) that keeps one predecessor file, and a sink (LogSink)
 * that sends Qt log messages into such a file. Each test makes a QTemporaryDir, builds a path
 * inside it, opens the writer with open(&error) or openFile before writing, writes lines, then
 * reads the files back with contentOf and compares bytes. The tests cover rotation into
 * predecessorPath, cutting of long lines, appending to existing content, owner-only permissions,
 * folder creation and failure reporting. They also check the sink's line format and that lines
 * from several threads stay whole.
 */
#include "app/LogFile.h"
#include "app/LogSink.h"

#include <QtTest>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace
{

// The sink tests expect this category name to appear in each written line, as in " debug
// localservice.test: ...".
Q_LOGGING_CATEGORY(lcTest, "localservice.test")

const QFileDevice::Permissions kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Returns an empty array when the file cannot be opened, so a missing predecessor compares as
// empty; rotatesAtTheBound relies on that when no rotation happened.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QFileDevice::Permissions permissionsOf(const QString& path)
{
    // Qt adds the "user" bits as a copy of the owner bits; only owner, group and other matter here.
    return QFile::permissions(path) &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT
private slots:
    void rotatesAtTheBound_data();
    void rotatesAtTheBound();
    void longLineIsCut();
    void boundBeyondOneLineKeepsTheLine();
    void keepsWhatWasThere();
    void userOnlyPermissions();
    void createsItsFolder();
    void unwritablePathIsAnError();
    void sinkWritesTimeLevelAndCategory();
    void sinkLinesStayWholeAcrossThreads();
};

// Each line is "line " plus four digits plus a newline, 10 bytes. With 64 bytes six lines fit (60)
// and the seventh rotates; 40 lines rotate several times. With 20 bytes two lines fill the file
// exactly, and that must not rotate. With 1000 bytes ten lines (100 bytes) never rotate.
void TestLogFile::rotatesAtTheBound_data()
{
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("lineCount");
    QTest::newRow("a few rotations") << 64 << 40;
    QTest::newRow("exactly full") << 20 << 2;
    QTest::newRow("no rotation yet") << 1000 << 10;
}

void TestLogFile::rotatesAtTheBound()
{
    QFETCH(int, maxBytes);
    QFETCH(int, lineCount);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.log"));
    LogFile log(path, maxBytes);
    QString error;
    QVERIFY2(log.open(&error), qPrintable(error));
    QByteArrayList written;
    for (int i = 0; i < lineCount; ++i) {
        // Zero padding keeps every line the same length, which the lineBytes check below depends
        // on.
        written << QByteArray("line ") + QByteArray::number(i).rightJustified(4, '0');
        log.writeLine(written.last());
    }

    const QByteArray current = contentOf(path);
    const QByteArray predecessor = contentOf(LogFile::predecessorPath(path));
    QVERIFY(current.size() <= maxBytes);
    QVERIFY(predecessor.size() <= maxBytes);
    // Rotation must leave no second-generation file with a ".2" suffix beside the log.
    QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
    // Together the two files hold the newest lines, in order, without a gap.
    const QByteArray both = predecessor + current;
    QVERIFY(both.endsWith(written.last() + '\n'));
    // trimmed drops the final newline so split yields no empty last element; matching the tail of
    // written shows that no kept line was lost or reordered.
    const QByteArrayList kept = both.trimmed().split('\n');
    QCOMPARE(kept, written.mid(written.size() - kept.size()));
    // The newer file starts only when the older one could take no further line.
    const int lineBytes = written.first().size() + 1;
    if (!predecessor.isEmpty())
        QVERIFY(predecessor.size() + lineBytes > maxBytes);
    else
        QCOMPARE(kept.size(), lineCount);
}

// With a 16-byte bound the 100-byte line is cut to 15 bytes plus its newline, exactly 16. Since 6
// + 16 > 16, "short\n" is moved to the predecessor first.
void TestLogFile::longLineIsCut()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.log"));
    LogFile log(path, 16);
    QString error;
    QVERIFY(log.open(&error));
    log.writeLine("short");
    log.writeLine(QByteArray(100, 'x'));
    QCOMPARE(contentOf(path), QByteArray(15, 'x') + '\n');
    QCOMPARE(contentOf(LogFile::predecessorPath(path)), QByteArray("short\n"));
}

// A bound larger than any line (past the range of int) must not cut lines at all.
void TestLogFile::boundBeyondOneLineKeepsTheLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.log"));
    // 1 << 32 does not fit in an int; the 11-byte line must still be written unchanged.
    LogFile log(path, qint64{1} << 32);
    QString error;
    QVERIFY(log.open(&error));
    log.writeLine("whole line");
    QCOMPARE(contentOf(path), QByteArray("whole line\n"));
}

void TestLogFile::keepsWhatWasThere()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.log"));
    {
        LogFile first(path, 1000);
        QString error;
        QVERIFY(first.open(&error));
        first.writeLine("first run");
    }
    LogFile second(path, 1000);
    QString error;
    QVERIFY(second.open(&error));
    second.writeLine("second run");
    QCOMPARE(contentOf(path), QByteArray("first run\nsecond run\n"));
}

// older.log is made beforehand with group and other read bits, so reusing it must narrow the mode.
// The fresh log has a 10-byte bound: each "12345678\n" is 9 bytes, and since 9 + 9 > 10 the second
// write rotates. Both files must then be owner only.
void TestLogFile::userOnlyPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.log"));
    const QString older = dir.filePath(QStringLiteral("older.log"));
    {
        QFile file(older);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions(kUserOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    QString error;
    LogFile fresh(path, 10);
    QVERIFY(fresh.open(&error));
    QCOMPARE(permissionsOf(path), kUserOnly);
    fresh.writeLine("12345678");
    fresh.writeLine("12345678");
    QCOMPARE(permissionsOf(LogFile::predecessorPath(path)), kUserOnly);
    QCOMPARE(permissionsOf(path), kUserOnly);

    LogFile reused(older);
    QVERIFY(reused.open(&error));
    QCOMPARE(permissionsOf(older), kUserOnly);
}

void TestLogFile::createsItsFolder()
{
    QTemporaryDir dir;
    // None of these folders exist yet inside the temporary directory, so open must create the
    // whole chain.
    const QString path = dir.filePath(QStringLiteral("state/LocalService/service.log"));
    LogFile log(path);
    QString error;
    QVERIFY2(log.open(&error), qPrintable(error));
    log.writeLine("hello");
    QCOMPARE(contentOf(path), QByteArray("hello\n"));
}

void TestLogFile::unwritablePathIsAnError()
{
    QTemporaryDir dir;
    // A regular file sits where a folder would have to be, so no path beneath it can be created.
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    LogFile log(blocker + QStringLiteral("/service.log"));
    QString error;
    QVERIFY(!log.open(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!log.isOpen());
    // Called on an unopened writer only to show that it returns without crashing the test.
    log.writeLine("goes nowhere");
}

void TestLogFile::sinkWritesTimeLevelAndCategory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.log"));
    {
        // The sink receives messages only while it exists; the qDebug after this scope must not
        // reach the file, hence exactly two lines.
        LogSink sink;
        QString error;
        QVERIFY(sink.openFile(path, LogFile::kDefaultMaxBytes, &error));
        QCOMPARE(sink.filePath(), path);
        qCDebug(lcTest) << "server start begin";
        // A message without a category is written under the name "default".
        qWarning("plain warning");
    }
    qDebug("after the sink is gone");
    const QByteArrayList lines = contentOf(path).trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // Each line starts with a date, a time with milliseconds and a space, followed by level,
    // category, a colon and the message.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QByteArray& line : lines)
        QVERIFY2(time.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QVERIFY2(lines.at(0).endsWith(" debug localservice.test: server start begin"), lines.at(0).constData());
    QVERIFY2(lines.at(1).endsWith(" warning default: plain warning"), lines.at(1).constData());
}

void TestLogFile::sinkLinesStayWholeAcrossThreads()
{
    // 4 threads times 200 lines gives 800 lines. Each line must end with its own full message, so
    // writes from different threads never interleave within one line.
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("service.log"));
    {
        LogSink sink;
        QString error;
        QVERIFY(sink.openFile(path, LogFile::kDefaultMaxBytes, &error));
        // Turns on debug output for the test category explicitly before the threads log through
        // it.
        QLoggingCategory::setFilterRules(QStringLiteral("localservice.test.debug=true"));
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < kLinesEach; ++i)
                    qCDebug(lcTest).noquote() << QStringLiteral("thread %1 line %2 end").arg(t).arg(i);
            }));
            threads.back()->start();
        }
        // Waits up to 30 seconds per thread; the threads finish and are destroyed before the sink
        // leaves scope.
        for (auto& thread : threads)
            QVERIFY(thread->wait(30000));
    }
    const QByteArrayList lines = contentOf(path).trimmed().split('\n');
    QCOMPARE(lines.size(), kThreads * kLinesEach);
    const QRegularExpression whole(QStringLiteral(" localservice\\.test: thread \\d line \\d+ end$"));
    for (const QByteArray& line : lines)
        QVERIFY2(whole.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
