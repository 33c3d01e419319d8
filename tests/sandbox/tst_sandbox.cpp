// The sandbox applied in a child process (never in this one): every forbidden act refused, the layers
// the kernel shows, and what a media process still needs working afterwards.
#include "sandbox/Sandbox.h"
#include "sandbox/SandboxProbe.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLocalServer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <map>

using Confinement::Sandbox;
using Confinement::SandboxProbe;

namespace
{

// Bounds against a child that hangs; nothing is timed.
constexpr int kChildBoundMs = 120000;
// Bounds the wait for the child's TCP connection and for its five bytes.
constexpr int kConnectionBoundMs = 10000;
// The pipeline's num-buffers, and the count stillWorks expects after "frames".
constexpr int kPipelineFrames = 50;

// One child's findings: its lines by their first field, the rest of each line in order.
struct ChildRun {
    // Stays -1 when the child was killed at the bound or did not exit normally.
    int exitCode = -1;
    QString output;
    // Keyed by the text before the first tab; each value keeps the rest of the line, and lines
    // with the same key stay in output order.
    std::map<QString, QStringList> lines;
    QByteArray tcpReceived;
    QByteArray written;

    // Returns an empty list when the child printed no line with that key.
    QStringList values(const QString& key) const
    {
        QStringList result;
        const auto found = lines.find(key);
        if (found == lines.end())
            return result;
        for (const QString& rest : found->second)
            result << rest;
        return result;
    }
};

// One child run per mode: confined with this kernel's Landlock, with an ABI limited to
// kOldLandlockAbi, and with Landlock reported absent.
enum class Mode { Confined, OldLandlock, WithoutLandlock };

// Debian 12's own kernel: no TRUNCATE, IOCTL_DEV or scopes.
constexpr int kOldLandlockAbi = 2;

} // namespace

// Needed so that Mode can serve as a QTest data column.
Q_DECLARE_METATYPE(Mode)

class TstSandbox : public QObject
{
    Q_OBJECT

private slots:
    // Starts all three children up front; the test functions only read their stored findings.
    void initTestCase();
    void layers_data();
    void layers();
    void forbiddenActs_data();
    void forbiddenActs();
    void stillWorks_data();
    void stillWorks();

private:
    ChildRun runChild(const QStringList& extraArguments);
    // std::map::at throws for a mode that initTestCase did not fill.
    const ChildRun& run(Mode mode) const { return m_runs.at(mode); }
    void skipWhereKernelLacks(Mode mode) const;

    QTemporaryDir m_dir;
    // Placed under the home directory and passed to the probe as the file it tries to read.
    QTemporaryFile m_homeFile{QDir::homePath() + QStringLiteral("/tst_sandbox-XXXXXX")};
    // Listens in the temporary directory; the probe is expected to be refused when connecting to
    // it.
    QLocalServer m_sessionSocket;
    // Receives the child's "hello" to show that TCP still works after the sandbox.
    QTcpServer m_tcp;
    std::map<Mode, ChildRun> m_runs;
    int m_kernelAbi = 0;
};

void TstSandbox::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The file is written and flushed so that it has content on disk before any child reads it.
    QVERIFY(m_homeFile.open());
    m_homeFile.write("a file of the user's\n");
    m_homeFile.flush();
    QVERIFY(m_sessionSocket.listen(m_dir.filePath(QStringLiteral("session.sock"))));
    QVERIFY(m_tcp.listen(QHostAddress::LocalHost));
    // Queried in this unconfined process; the tests use it only to decide what to skip.
    m_kernelAbi = Sandbox::kernelLandlockAbi();

    m_runs[Mode::Confined] = runChild({});
    m_runs[Mode::OldLandlock] =
        runChild({QStringLiteral("--landlock-abi"), QString::number(kOldLandlockAbi)});
    m_runs[Mode::WithoutLandlock] = runChild({QStringLiteral("--landlock-abi"), QStringLiteral("0")});
}

ChildRun TstSandbox::runChild(const QStringList& extraArguments)
{
    ChildRun result;
    // Named after the number of runs stored so far, so the three runs write to written-0,
    // written-1 and written-2.
    const QString written = m_dir.filePath(QStringLiteral("written-%1").arg(m_runs.size()));
    QFile::remove(written);
    {
        // Created empty because the child opens it without O_CREAT. If it cannot be created, the
        // default result (exit code -1) is returned.
        QFile create(written);
        if (!create.open(QIODevice::WriteOnly))
            return result;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOCALSERVICE_MEDIA_SANDBOX_PROBE_FILE"), m_homeFile.fileName());
    environment.insert(QStringLiteral("LOCALSERVICE_MEDIA_SANDBOX_PROBE_SOCKET"),
                       m_sessionSocket.fullServerName());
    // LeakSanitizer stops the world through ptrace, which the filter refuses.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // Appends to any existing options, so "a=1" becomes "a=1:detect_leaks=0".
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                           QStringLiteral("detect_leaks=0"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString binDir =
        qEnvironmentVariable("LOCALSERVICE_BIN_DIR", QCoreApplication::applicationDirPath());
    // The extra arguments come last; since the child keeps the last value of a repeated key, they
    // can override the fixed ones.
    child.start(
        binDir + QStringLiteral("/sandbox_child"),
        QStringList{QStringLiteral("--read"), QStringLiteral("/usr/lib/os-release"),
                    QStringLiteral("--write"), written, QStringLiteral("--tcp-port"),
                    QString::number(m_tcp.serverPort()), QStringLiteral("--resolve"),
                    QStringLiteral("localhost"), QStringLiteral("--pipeline"),
                    QStringLiteral("videotestsrc num-buffers=%1 ! video/x-raw,width=320,height=240 ! x264enc "
                                   "! avdec_h264 ! fakesink name=sink")
                        .arg(kPipelineFrames)} +
            extraArguments);
    // At the bound the child is killed and reaped, and a result with exit code -1 and no lines is
    // returned.
    if (!child.waitForFinished(kChildBoundMs)) {
        child.kill();
        child.waitForFinished();
        return result;
    }
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.output = QString::fromUtf8(child.readAllStandardOutput());
    for (const QString& text : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int tab = text.indexOf(QLatin1Char('\t'));
        // For "probe\tact\t1\tdetail" the key is "probe" and the value is "act\t1\tdetail". A line
        // without a tab becomes both key and value, since indexOf gives -1.
        result.lines[text.left(tab)] << text.mid(tab + 1);
    }

    // The child has exited by now, so its connection waits in the listen backlog. Reading stops at
    // five bytes, the length of "hello", or at the bound.
    if (m_tcp.waitForNewConnection(kConnectionBoundMs)) {
        QTcpSocket* peer = m_tcp.nextPendingConnection();
        while (peer->bytesAvailable() < 5 && peer->waitForReadyRead(kConnectionBoundMs)) {
        }
        result.tcpReceived = peer->readAll();
        delete peer;
    }
    QFile writtenFile(written);
    if (writtenFile.open(QIODevice::ReadOnly))
        result.written = writtenFile.readAll();
    return result;
}

// The WithoutLandlock mode is never skipped: its child is told there is no Landlock, whatever the
// kernel has.
void TstSandbox::skipWhereKernelLacks(Mode mode) const
{
    if (mode == Mode::Confined && m_kernelAbi < Sandbox::kMinimumLandlockAbi)
        QSKIP("this kernel has no Landlock");
    if (mode == Mode::OldLandlock && m_kernelAbi < kOldLandlockAbi)
        QSKIP("this kernel's Landlock is older still");
}

void TstSandbox::layers_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QStringList>("inForce");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("confined") << Mode::Confined << QStringList{"no_new_privs", "landlock", "seccomp"}
                              << QStringList{};
    QTest::newRow("older Landlock") << Mode::OldLandlock << QStringList{"no_new_privs", "landlock", "seccomp"}
                                    << QStringList{};
    QTest::newRow("kernel without Landlock")
        << Mode::WithoutLandlock << QStringList{"no_new_privs", "seccomp"} << QStringList{"landlock"};
}

void TstSandbox::layers()
{
    QFETCH(Mode, mode);
    QFETCH(QStringList, inForce);
    QFETCH(QStringList, missing);
    skipWhereKernelLacks(mode);
    const ChildRun& child = run(mode);
    QVERIFY2(child.exitCode == 0, qPrintable(child.output));
    // Landlock confines only threads started after it: the child, like the media process, has
    // loaded GStreamer and built its pipeline without starting one.
    QCOMPARE(child.values(QStringLiteral("threads")), QStringList{QStringLiteral("1")});
    QCOMPARE(child.values(QStringLiteral("inForce")), inForce);
    QCOMPARE(child.values(QStringLiteral("missing")), missing);
    // NoNewPrivs 1 and Seccomp 2 (filter mode) are expected in every mode, since neither depends
    // on Landlock.
    QCOMPARE(child.values(QStringLiteral("status")),
             (QStringList{QStringLiteral("NoNewPrivs\t1"), QStringLiteral("Seccomp\t2")}));
}

void TstSandbox::forbiddenActs_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("act");
    QTest::addColumn<bool>("refused");
    const std::pair<const char*, bool> acts[] = {
        // act, refused by the system-call filter alone
        {SandboxProbe::kReadHomeFile, false},        {SandboxProbe::kCreateTmpFile, false},
        {SandboxProbe::kWriteExistingFile, false},   {SandboxProbe::kRunProgram, true},
        {SandboxProbe::kConnectSessionSocket, true}, {SandboxProbe::kPtrace, true},
    };
    // Each act gets a row in each of the three modes. With Landlock every act must be refused;
    // without it only the acts that the filter alone refuses, while the three file acts must
    // succeed.
    for (const auto& [act, byFilter] : acts) {
        QTest::addRow("confined: %s", act) << Mode::Confined << QString::fromLatin1(act) << true;
        QTest::addRow("older Landlock: %s", act) << Mode::OldLandlock << QString::fromLatin1(act) << true;
        QTest::addRow("without Landlock: %s", act)
            << Mode::WithoutLandlock << QString::fromLatin1(act) << byFilter;
    }
}

void TstSandbox::forbiddenActs()
{
    QFETCH(Mode, mode);
    QFETCH(QString, act);
    QFETCH(bool, refused);
    skipWhereKernelLacks(mode);
    QString result;
    // The last probe line naming the act is the one kept.
    for (const QString& probe : run(mode).values(QStringLiteral("probe"))) {
        if (probe.section(QLatin1Char('\t'), 0, 0) == act)
            result = probe;
    }
    QVERIFY2(!result.isEmpty(), qPrintable(run(mode).output));
    // The second field is the refused flag and the third the detail, which must not be empty
    // either way.
    QVERIFY2(result.section(QLatin1Char('\t'), 1, 1) == (refused ? QLatin1String("1") : QLatin1String("0")),
             qPrintable(result));
    QVERIFY2(!result.section(QLatin1Char('\t'), 2).isEmpty(), qPrintable(result));
}

void TstSandbox::stillWorks_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("what");
    for (const char* what : {"read", "write", "tcp", "resolve", "pipelineBefore", "pipelineAfter"}) {
        QTest::addRow("confined: %s", what) << Mode::Confined << QString::fromLatin1(what);
        QTest::addRow("older Landlock: %s", what) << Mode::OldLandlock << QString::fromLatin1(what);
        QTest::addRow("without Landlock: %s", what) << Mode::WithoutLandlock << QString::fromLatin1(what);
    }
}

void TstSandbox::stillWorks()
{
    QFETCH(Mode, mode);
    QFETCH(QString, what);
    skipWhereKernelLacks(mode);
    const ChildRun& child = run(mode);
    // A child that printed "unavailable" ran no pipeline, so the pipeline rows are skipped with
    // its reason.
    if (what.startsWith(QLatin1String("pipeline")) && !child.values(QStringLiteral("unavailable")).isEmpty())
        QSKIP(qPrintable(QStringLiteral("no pipeline here: ") +
                         child.values(QStringLiteral("unavailable")).join(' ')));
    // Pipeline rows expect "frames\t50", that is, every buffer reached the sink; the other rows
    // expect "ok".
    const QString expected = what.startsWith(QLatin1String("pipeline"))
                                 ? QStringLiteral("frames\t%1").arg(kPipelineFrames)
                                 : QStringLiteral("ok");
    // Exactly one line per key: a repeated or missing line fails as well.
    QVERIFY2(child.values(what) == QStringList{expected}, qPrintable(child.output));
    if (what == QLatin1String("write"))
        QCOMPARE(child.written, QByteArray("written after the sandbox\n"));
    if (what == QLatin1String("tcp"))
        QCOMPARE(child.tcpReceived, QByteArray("hello"));
}

QTEST_GUILESS_MAIN(TstSandbox)
#include "tst_sandbox.moc"
