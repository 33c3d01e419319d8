#include "tests/support/LocalPorts.h"

#include <QtTest>

#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

namespace
{

// This limit bounds waiting for a log line, waiting for the process to end, and the grace period
// between terminate and kill in the destructor.
constexpr int kStartTimeoutMs = 15000;
// The exit code the tests expect from the service when the chosen video library cannot be used.
constexpr int kVideoLibraryExitCode = 3;

QString binFolder()
{
    return QFileInfo(qEnvironmentVariable("LOCALSERVICE_BIN_DIR")).absoluteFilePath();
}

// The service on a port of its own with LOCALSERVICE_VIDEO_LIBRARY as given (a null setting: unset).
class Service
{
public:
    explicit Service(const QString& setting)
    {
        // The config's port range runs from this free loopback port to the one after it; accepts()
        // connects to the first.
        m_port = freeLoopbackPorts(1);
        const QString config = m_dir.filePath(QStringLiteral("config.json"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"%3"})")
                           .arg(m_port)
                           .arg(m_port + 1)
                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                           .toUtf8());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HOME points into the temporary folder, so the run keeps away from the real user's home.
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        // The inherited value is removed first so the test runner's environment never leaks in. A
        // null setting therefore means unset, while an empty QString would set the variable to
        // empty.
        environment.remove(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"));
        if (!setting.isNull())
            environment.insert(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"), setting);
        m_process.setProcessEnvironment(environment);
        m_process.start(binFolder() + QStringLiteral("/LocalService"), {QStringLiteral("--config"), config});
    }
    ~Service()
    {
        // If the process is still running, SIGTERM lets it shut down normally; kill is used only
        // when it has not ended after 15 s, and the last wait reaps it.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(kStartTimeoutMs))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Reads the log until it holds text or the service ends.
    bool waitForLog(const QByteArray& text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_log.contains(text) && m_process.state() != QProcess::NotRunning &&
               timer.elapsed() < kStartTimeoutMs) {
            // Waiting in 100 ms slices lets the loop notice that the process has ended or that the
            // time is up, and not only that new output has arrived.
            m_process.waitForReadyRead(100);
            m_log += m_process.readAllStandardError();
        }
        // One last read catches stderr written just before the process ended or the loop gave up.
        m_log += m_process.readAllStandardError();
        return m_log.contains(text);
    }
    bool waitForEnd()
    {
        const bool ended = m_process.waitForFinished(kStartTimeoutMs);
        m_log += m_process.readAllStandardError();
        return ended;
    }
    QList<QByteArray> linesWith(const QByteArray& text) const
    {
        QList<QByteArray> found;
        // Splitting on '\n' may leave a trailing empty part, but that part never contains a
        // non-empty search text.
        for (const QByteArray& line : m_log.split('\n'))
            if (line.contains(text))
                found << line;
        return found;
    }
    bool accepts() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        // True if a TCP connection to the service's port succeeds within 2 s.
        return socket.waitForConnected(2000);
    }
    QProcess& process() { return m_process; }
    const QByteArray& log() const { return m_log; }

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
    QByteArray m_log;
};

} // namespace

class TestVideoLibraryChoice : public QObject
{
    Q_OBJECT

private slots:
    void loadsTheChosenLibrary_data();
    void loadsTheChosenLibrary();
    void unusableChoiceEndsBeforeAnyPort_data();
    void unusableChoiceEndsBeforeAnyPort();
};

void TestVideoLibraryChoice::loadsTheChosenLibrary_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("file");
    const QString standIn = binFolder() + QStringLiteral("/libvideo_control.so");
    QTest::newRow("standin") << "standin" << standIn;
    QTest::newRow("absolute path") << standIn << standIn;
    const QString open = binFolder() + QStringLiteral("/libvideo_open.so");
    // The unset and "open" rows are added only if libvideo_open.so was built, since an unset
    // setting defaults to that library.
    if (QFileInfo::exists(open)) {
        QTest::newRow("unset") << QString() << open;
        QTest::newRow("open") << "open" << open;
    }
}

void TestVideoLibraryChoice::loadsTheChosenLibrary()
{
    QFETCH(QString, setting);
    QFETCH(QString, file);
    Service service(setting);
    // "server start end" marks a finished startup; if it never appears, the whole log is shown.
    QVERIFY2(service.waitForLog("server start end"), service.log().constData());
    QCOMPARE(service.linesWith("video control library"),
             QList<QByteArray>{"video control library loaded: " + file.toUtf8()});
    QVERIFY(service.accepts());
}

void TestVideoLibraryChoice::unusableChoiceEndsBeforeAnyPort_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("reason");
    QTest::newRow("relative path")
        << "libvideo_control.so"
        << "no video control library named by LOCALSERVICE_VIDEO_LIBRARY=\"libvideo_control.so\"";
    QTest::newRow("missing file") << "/nonexistent/libvideo.so"
                                  << "no video control library at /nonexistent/libvideo.so";
    QTest::newRow("not a video library") << QFileInfo(QStringLiteral(NOT_A_VIDEO_LIBRARY)).absoluteFilePath()
                                         << "lacks the function VC_Initialize";
    // Without libvideo_open.so, the unset default must fail with the same "no video control
    // library at" message.
    if (!QFileInfo::exists(binFolder() + QStringLiteral("/libvideo_open.so")))
        QTest::newRow("open library not built") << QString() << "no video control library at";
}

void TestVideoLibraryChoice::unusableChoiceEndsBeforeAnyPort()
{
    QFETCH(QString, setting);
    QFETCH(QString, reason);
    Service service(setting);
    QVERIFY(service.waitForEnd());
    QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
    // Exit code 3 with a normal exit shows the service chose to stop, rather than crashing or
    // being killed.
    QCOMPARE(service.process().exitCode(), kVideoLibraryExitCode);
    const QList<QByteArray> lines = service.linesWith("video control library");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(reason.toUtf8()), lines.first().constData());
    // No "server start begin" means the service stopped before it opened any port.
    QVERIFY2(!service.log().contains("server start begin"), service.log().constData());
}

QTEST_MAIN(TestVideoLibraryChoice)
#include "tst_videolibrarychoice.moc"
