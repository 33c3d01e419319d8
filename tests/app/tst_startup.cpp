/*
 * Runs the LocalService binary as a child process and checks its start-up from the outside:
 * command line options, configuration errors, choice of port, the single-instance marker, the
 * order of library initialisation, logging, the open-file limit and the ending on SIGINT and
 * SIGTERM. Service writes a configuration file into its own temporary folder, starts the binary
 * with it, gathers stderr into a log and ends the process when it goes out of scope. The tests
 * wait for the "server start end" line before probing ports. Each test takes a block of free
 * loopback ports from freeLoopbackPorts and a fresh instance key, so processes of different tests
 * never share a port or a marker.
 */
#include "LocalServiceVersion.h"
#include "tests/support/LocalPorts.h"

#include <QtTest>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <memory>

namespace
{

constexpr int kStartTimeoutMs = 15000;

// When LOCALSERVICE_BIN_DIR is unset, the empty directory stands for the current one.
QString serviceBinary()
{
    return QDir(qEnvironmentVariable("LOCALSERVICE_BIN_DIR")).filePath(QStringLiteral("LocalService"));
}

QString uniqueKey()
{
    // A fresh key per service keeps instances of different tests and runs from blocking each
    // other.
    return QStringLiteral("localservice-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // True only when a connection is made within 2 s.
    return socket.waitForConnected(2000);
}

// One service process with a configuration file of its own.
class Service
{
public:
    explicit Service(const QByteArray& config)
    {
        m_configPath = m_dir.filePath(QStringLiteral("config.json"));
        QFile file(m_configPath);
        // The service reads this file through --config when it starts.
        if (file.open(QIODevice::WriteOnly))
            file.write(config);
        // Keeps stderr apart from stdout, because waitForLog reads only stderr.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("LOCALSERVICE_VIDEO_LIBRARY"), QStringLiteral("standin"));
    }
    ~Service()
    {
        // A clean end releases the instance marker; a killed instance would leave it to the next start.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            // The same 15 s as a start is allowed; only then is the process killed.
            if (!m_process.waitForFinished(kStartTimeoutMs)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

    // E.g. config(40000, 40001, "k") gives
    // {"ServicePortStart":40000,"ServicePortEnd":40001,"SingleInstance":"k"}; moreMembers lands
    // just before the closing brace, so it must begin with a comma. Filling %3 and %4 in one arg
    // call keeps a "%" inside the key from being replaced again.
    static QByteArray config(int first, int end, const QString& key, const QByteArray& moreMembers = {})
    {
        return QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"%3"%4})")
            .arg(first)
            .arg(end)
            .arg(key, QString::fromUtf8(moreMembers))
            .toUtf8();
    }

    // Takes effect only for a start made after it, since start and startWithOpenFileLimit apply
    // the environment then.
    void setEnvironment(const QString& name, const QString& value) { m_environment.insert(name, value); }
    void start(const QStringList& arguments = {})
    {
        m_process.setProcessEnvironment(m_environment);
        m_process.start(serviceBinary(), QStringList{QStringLiteral("--config"), m_configPath} + arguments);
    }
    QString folder() const { return m_dir.path(); }
    // Started with a low soft limit of open files, as some desktops set it.
    void startWithOpenFileLimit(int softLimit)
    {
        m_process.setProcessEnvironment(m_environment);
        m_process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("ulimit -S -n %1 && exec \"$0\" \"$@\"").arg(softLimit),
             QFileInfo(serviceBinary()).absoluteFilePath(), QStringLiteral("--config"), m_configPath});
    }
    // A line of /proc/<pid>/<file> that starts with field, split at white space; empty when none.
    QList<QByteArray> procFields(const QString& file, const QByteArray& field) const
    {
        QFile proc(QStringLiteral("/proc/%1/%2").arg(m_process.processId()).arg(file));
        if (!proc.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : proc.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(field.size()).simplified().split(' ');
        }
        return {};
    }

    // Reads stderr in steps of at most 100 ms until the text appears, 15 s pass or the process has
    // ended, then collects whatever is left. The match is on a substring, so waitForLog("\n")
    // after the process has ended just gathers its output.
    bool waitForLog(const QByteArray& line)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_log.contains(line) && timer.elapsed() < kStartTimeoutMs) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(100);
            m_log += m_process.readAllStandardError();
        }
        m_log += m_process.readAllStandardError();
        return m_log.contains(line);
    }

    // Trimmed so that the final newline does not yield an empty last line.
    QList<QByteArray> logLines() const { return m_log.trimmed().split('\n'); }
    // The lines that contain text.
    QList<QByteArray> linesWith(const QByteArray& text) const
    {
        QList<QByteArray> found;
        for (const QByteArray& line : logLines())
            if (line.contains(text))
                found << line;
        return found;
    }
    // What a failed wait shows: how the process ended and what it wrote.
    QByteArray describe() const
    {
        // State and error are printed as the numbers of their QProcess enums.
        return "state " + QByteArray::number(m_process.state()) + ", exit code " +
               QByteArray::number(m_process.exitCode()) + ", error " + QByteArray::number(m_process.error()) +
               ", log:\n" + m_log;
    }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QString m_configPath;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_log;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void missingConfigIsAUserError();
    void listensOnFirstFreePort_data();
    void listensOnFirstFreePort();
    void secondInstanceExitsWithoutTouchingAPort();
    void secondInstanceNamesConfigProblemsFirst();
    void libraryIsInitialisedBeforeTheInstanceCheck_data();
    void libraryIsInitialisedBeforeTheInstanceCheck();
    void emptyKeyAlwaysExits();
    void wrongKeyTypeWarnsOnce();
    void logFile_data();
    void logFile();
    void loggingRulesSilenceACategory();
    void twoKeysBothRun();
    void markerOfAKilledInstanceDoesNotBlock();
    void idlePagesShareOneThreadPastTheSoftFileLimit();
    void terminationSignalEndsCleanly_data();
    void terminationSignalEndsCleanly();
};

void TestStartup::commandLine_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("version") << "--version" << QStringList{LOCALSERVICE_VERSION};
    // The help text must name all four options.
    QTest::newRow("help") << "--help" << QStringList{"--config", "--log", "--help", "--version"};
}

void TestStartup::commandLine()
{
    QFETCH(QString, option);
    QFETCH(QStringList, expected);
    QProcess process;
    process.start(serviceBinary(), {option});
    QVERIFY(process.waitForFinished(kStartTimeoutMs));
    // Both options print and exit with success, without needing a configuration.
    QCOMPARE(process.exitCode(), 0);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString& text : expected)
        QVERIFY2(output.contains(text), qPrintable(output));
}

// The soft limit is raised to the hard one at start, and every connection lives on the one thread.
void TestStartup::idlePagesShareOneThreadPastTheSoftFileLimit()
{
    // 100 idle sockets plus one page need more descriptors than a soft limit of 64 allows, so the
    // page is answered only if the service raised its limit.
    constexpr int kLowFileLimit = 64;
    constexpr int kIdleConnections = 100;
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    Service service(Service::config(first, first + 1, uniqueKey()));
    service.startWithOpenFileLimit(kLowFileLimit);
    QVERIFY2(service.waitForLog("server start end"), service.describe().constData());
    const QList<QByteArray> limits = service.procFields(QStringLiteral("limits"), "Max open files");
    QVERIFY(limits.size() >= 2);
    // Soft and hard limit equal shows that the soft one was raised to the hard one.
    QCOMPARE(limits.at(0), limits.at(1));
    // The thread count at rest, compared after all connections are open.
    const QByteArray threadsBefore = service.procFields(QStringLiteral("status"), "Threads:").value(0);

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, first);
        QVERIFY(idle.back()->waitForConnected(kStartTimeoutMs));
    }
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, first);
    QVERIFY(page.waitForConnected(kStartTimeoutMs));
    // A page's connect command; the answer with "version":"1.0" shows the service still serves
    // requests with every idle socket open.
    const QByteArray body = "{\"cmd\":\"system.webconnect\"}";
    page.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n\r\n" + body);
    QByteArray answer;
    while (!answer.contains("\"version\":\"1.0\"") && page.waitForReadyRead(kStartTimeoutMs))
        answer += page.readAll();
    QVERIFY2(answer.contains("\"version\":\"1.0\""), answer.constData());
    // An unchanged thread count means no connection got a thread of its own.
    QCOMPARE(service.procFields(QStringLiteral("status"), "Threads:").value(0), threadsBefore);
}

void TestStartup::missingConfigIsAUserError()
{
    QProcess process;
    const QString missing = QStringLiteral("/nonexistent/localservice.json");
    process.start(serviceBinary(), {QStringLiteral("--config"), missing});
    QVERIFY(process.waitForFinished(kStartTimeoutMs));
    // Exit code 2 marks a problem the user can fix, as opposed to 255 for another instance
    // running.
    QCOMPARE(process.exitCode(), 2);
    // Qt may add warnings of its own; ours is exactly one line.
    QList<QByteArray> ours;
    // Only lines with the service's own prefix are counted, since Qt may add warnings of its own.
    for (const QByteArray& line : process.readAllStandardError().split('\n'))
        if (line.startsWith("LocalService:"))
            ours.append(line);
    QCOMPARE(ours.size(), 1);
    QVERIFY2(ours.first().contains(missing.toUtf8()), ours.first().constData());
}

void TestStartup::listensOnFirstFreePort_data()
{
    QTest::addColumn<bool>("firstPortBusy");
    QTest::newRow("first port free") << false;
    QTest::newRow("first port busy") << true;
}

void TestStartup::listensOnFirstFreePort()
{
    QFETCH(bool, firstPortBusy);
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    QTcpServer occupant;
    // The occupant holds the first port, so the service must move on to first + 1.
    if (firstPortBusy)
        QVERIFY(occupant.listen(QHostAddress::LocalHost, first));

    Service service(Service::config(first, first + 3, uniqueKey()));
    service.start();
    QVERIFY2(service.waitForLog("server start end"), service.describe().constData());
    const quint16 expected = firstPortBusy ? first + 1 : first;
    QVERIFY(accepts(expected));
    // Only one port of the range is taken.
    QVERIFY(!accepts(expected + 1));

    const QList<QByteArray> lines = service.logLines();
    // The first port of the range is logged as a line on its own even when it is busy, followed
    // directly by the begin and end lines.
    const int portLine = lines.indexOf(QByteArray::number(first));
    QVERIFY2(portLine >= 0, service.logLines().join('|').constData());
    QCOMPARE(lines.value(portLine + 1), QByteArray("server start begin"));
    QCOMPARE(lines.value(portLine + 2), QByteArray("server start end"));
    // The port actually used, not only the first one probed.
    QCOMPARE(service.linesWith("listening on"),
             QList<QByteArray>{"listening on 127.0.0.1:" + QByteArray::number(expected)});
}

void TestStartup::secondInstanceExitsWithoutTouchingAPort()
{
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    const QString key = uniqueKey();
    Service running(Service::config(first, first + 1, key));
    running.start();
    QVERIFY2(running.waitForLog("server start end"), running.describe().constData());

    QTcpServer watcher;
    // The second instance's range starts at this port; no connection must reach it, and the
    // instance must not start a server.
    QVERIFY(watcher.listen(QHostAddress::LocalHost, first + 1));
    Service second(Service::config(first + 1, first + 2, key));
    second.start();
    QVERIFY(second.process().waitForFinished(kStartTimeoutMs));
    // 255 marks an instance that ended because another one runs with the same key.
    QCOMPARE(second.process().exitCode(), 255);
    // The process has already ended, so this returns at once with whatever it wrote.
    QVERIFY(!second.waitForLog("server start begin"));
    QVERIFY(!watcher.waitForNewConnection(200));
    const QList<QByteArray> ours = second.linesWith("LocalService");
    QCOMPARE(ours.size(), 1);
    QCOMPARE(ours.first(), "LocalService is already running (instance key \"" + key.toUtf8() + "\")");
}

// What is wrong with the configuration is worth knowing even when another instance runs.
void TestStartup::secondInstanceNamesConfigProblemsFirst()
{
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    const QString key = uniqueKey();
    Service running(Service::config(first, first + 1, key));
    running.start();
    QVERIFY2(running.waitForLog("server start end"), running.describe().constData());

    // A misspelt extra member, which should give a "did you mean" warning.
    Service second(Service::config(first, first + 1, key, R"(,"ServicePortStrat":1)"));
    second.start();
    QVERIFY(second.process().waitForFinished(kStartTimeoutMs));
    QCOMPARE(second.process().exitCode(), 255);
    // Only gathers the output of the ended process.
    second.waitForLog("\n");
    const QList<QByteArray> lines = second.logLines();
    const auto typo = std::find_if(lines.begin(), lines.end(), [](const QByteArray& line) {
        return line.contains("\"ServicePortStrat\"") && line.contains("did you mean \"ServicePortStart\"");
    });
    QVERIFY2(typo != lines.end(), second.describe().constData());
    const auto alreadyRunning = std::find_if(
        lines.begin(), lines.end(), [](const QByteArray& line) { return line.contains("already running"); });
    // The typo warning must come before the "already running" line, and that line must exist.
    QVERIFY2(typo < alreadyRunning && alreadyRunning != lines.end(), second.describe().constData());
}

void TestStartup::libraryIsInitialisedBeforeTheInstanceCheck_data()
{
    QTest::addColumn<bool>("secondInstance");
    QTest::newRow("the running instance") << false;
    QTest::newRow("a second instance") << true;
}

// The video control library is initialised, with no window, before anything else of the library
// and before the instance check: a second instance does it too, then ends "already running".
void TestStartup::libraryIsInitialisedBeforeTheInstanceCheck()
{
    QFETCH(bool, secondInstance);
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    const QString key = uniqueKey();
    QTemporaryDir traceDir;
    QVERIFY(traceDir.isValid());
    const QString tracePath = traceDir.filePath(QStringLiteral("trace.jsonl"));

    Service running(Service::config(first, first + 1, key));
    // Only the instance under test writes a trace, so the file's first line comes from that
    // instance.
    if (!secondInstance)
        running.setEnvironment(QStringLiteral("VIDEO_CONTROL_TRACE"), tracePath);
    running.start();
    QVERIFY2(running.waitForLog("server start end"), running.describe().constData());
    // Built in both rows but started only in the second; the destructor ends only a process that
    // runs.
    Service second(Service::config(first + 1, first + 2, key));
    if (secondInstance) {
        second.setEnvironment(QStringLiteral("VIDEO_CONTROL_TRACE"), tracePath);
        second.start();
        QVERIFY(second.process().waitForFinished(kStartTimeoutMs));
        QCOMPARE(second.process().exitCode(), 255);
        QVERIFY2(second.waitForLog("already running"), second.describe().constData());
    }

    QFile trace(tracePath);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QJsonObject firstCall = QJsonDocument::fromJson(trace.readLine()).object();
    QCOMPARE(firstCall.value(QStringLiteral("fn")).toString(), QStringLiteral("VC_Initialize"));
    // The first traced call is VC_Initialize with a null widget.
    QVERIFY(firstCall.value(QStringLiteral("widget")).isNull());
}

void TestStartup::emptyKeyAlwaysExits()
{
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    Service service(Service::config(first, first + 1, QString()));
    service.start();
    QVERIFY(service.process().waitForFinished(kStartTimeoutMs));
    // An empty key cannot make a marker, so the service ends with 255 and listens on no port.
    QCOMPARE(service.process().exitCode(), 255);
    QVERIFY(!accepts(first));
    service.waitForLog("\n");
    const QList<QByteArray> ours = service.linesWith("LocalService");
    QCOMPARE(ours.size(), 1);
    QVERIFY2(ours.first().startsWith("LocalService cannot create its instance marker (instance key \"\")"),
             ours.first().constData());
}

void TestStartup::wrongKeyTypeWarnsOnce()
{
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    // LogFile given as a number instead of a string.
    Service service(Service::config(first, first + 1, uniqueKey(), R"(,"LogFile":5)"));
    service.start();
    QVERIFY2(service.waitForLog("server start end"), service.describe().constData());
    const QList<QByteArray> warnings = service.linesWith("LogFile");
    QCOMPARE(warnings.size(), 1);
    // One warning names the wrong type and the default used in its place, and the service starts
    // anyway.
    QVERIFY2(warnings.first().contains("a number") && warnings.first().contains("default \"\""),
             warnings.first().constData());
    QVERIFY(accepts(first));
}

void TestStartup::logFile_data()
{
    QTest::addColumn<bool>("onCommandLine");
    QTest::newRow("--log") << true;
    QTest::newRow("LogFile in the state folder") << false;
}

void TestStartup::logFile()
{
    QFETCH(bool, onCommandLine);
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    QTemporaryDir state;
    // A relative LogFile, resolved under the state folder, e.g. logs/service.log becomes
    // <XDG_STATE_HOME>/LocalService/logs/service.log.
    const QByteArray member = onCommandLine ? QByteArray() : QByteArray(R"(,"LogFile":"logs/service.log")");
    Service service(Service::config(first, first + 1, uniqueKey(), member));
    service.setEnvironment(QStringLiteral("XDG_STATE_HOME"), state.path());
    const QString path = onCommandLine ? QDir(service.folder()).filePath(QStringLiteral("given.log"))
                                       : state.filePath(QStringLiteral("LocalService/logs/service.log"));
    service.start(onCommandLine ? QStringList{QStringLiteral("--log"), path} : QStringList());
    QVERIFY2(service.waitForLog("server start end"), service.describe().constData());
    // stderr keeps its plain lines.
    QVERIFY(service.logLines().contains("server start begin"));

    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    // The log file must not be readable by the group or by others.
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QVERIFY2(lines.size() >= 3, lines.join('|').constData());
    // A file line looks like "<date>T<time> debug localservice.app: server start begin".
    const QRegularExpression startLine(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+ debug localservice\\.app: server start begin$"));
    bool found = false;
    for (const QByteArray& line : lines)
        found = found || startLine.match(QString::fromUtf8(line)).hasMatch();
    QVERIFY2(found, lines.join('|').constData());
}

void TestStartup::loggingRulesSilenceACategory()
{
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    Service service(Service::config(first, first + 1, uniqueKey()));
    service.setEnvironment(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("localservice.app.debug=false"));
    service.start();
    // The log line cannot show the start here, since it is silenced, so the open port is the sign
    // that the service is up.
    QTRY_VERIFY_WITH_TIMEOUT(accepts(first), kStartTimeoutMs);
    service.waitForLog("\n");
    // The rule silenced every "server start" line.
    QVERIFY2(service.linesWith("server start").isEmpty(), service.describe().constData());
}

void TestStartup::twoKeysBothRun()
{
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    // Two keys with the same range: the first service takes the first port and the second takes
    // the next.
    Service one(Service::config(first, first + 3, uniqueKey()));
    one.start();
    QVERIFY2(one.waitForLog("server start end"), one.describe().constData());
    Service two(Service::config(first, first + 3, uniqueKey()));
    two.start();
    QVERIFY2(two.waitForLog("server start end"), two.describe().constData());
    QVERIFY(accepts(first));
    QVERIFY(accepts(first + 1));
    QCOMPARE(one.process().state(), QProcess::Running);
    QCOMPARE(two.process().state(), QProcess::Running);
}

void TestStartup::markerOfAKilledInstanceDoesNotBlock()
{
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    const QString key = uniqueKey();
    {
        Service crashed(Service::config(first, first + 1, key));
        crashed.start();
        QVERIFY2(crashed.waitForLog("server start end"), crashed.describe().constData());
        // SIGKILL gives the process no chance to remove its marker.
        crashed.process().kill();
        QVERIFY(crashed.process().waitForFinished());
    }
    Service next(Service::config(first, first + 1, key));
    next.start();
    QVERIFY2(next.waitForLog("server start end"), next.describe().constData());
    QVERIFY(accepts(first));
}

void TestStartup::terminationSignalEndsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestStartup::terminationSignalEndsCleanly()
{
    QFETCH(int, signalNumber);
    const quint16 first = freeLoopbackPorts(3);
    QVERIFY(first != 0);
    const QString key = uniqueKey();
    Service service(Service::config(first, first + 1, key));
    service.start();
    QVERIFY2(service.waitForLog("server start end"), service.describe().constData());
    // Sent with ::kill, since QProcess can send SIGTERM but not SIGINT.
    QVERIFY(::kill(static_cast<pid_t>(service.process().processId()), signalNumber) == 0);
    QVERIFY(service.process().waitForFinished(kStartTimeoutMs));
    QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
    // A normal exit with code 0 means the signal was handled, not that it ended the process.
    QCOMPARE(service.process().exitCode(), 0);

    // The marker went with the process: the same key starts again.
    Service again(Service::config(first, first + 1, key));
    again.start();
    QVERIFY2(again.waitForLog("server start end"), again.describe().constData());
}

// The test drives processes and sockets only, so no display is needed.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
