/*
 * Tests ServicePaths, which works out where the service looks for its configuration file, where it
 * writes its log and where it loads the slf library from. The lookups use the application folder
 * and the XDG_CONFIG_HOME, XDG_CONFIG_DIRS and XDG_STATE_HOME variables. init points those
 * variables at subfolders of one temporary directory before each test, so results can be compared
 * with known paths. Config candidates run from beside the executable, to the user folder, to the
 * system folder, and the default config file is the first of them that exists.
 */
#include "app/ServicePaths.h"

#include <QtTest>

#include <QTemporaryDir>

namespace
{

// Creates the parent folders first, because the XDG subfolders under the temporary directory do
// not exist yet.
void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{}");
}

} // namespace

class TestServicePaths : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void configFileOfUserBeforeSystem();
    void noConfigFileAnywhere();
    void logFile_data();
    void logFile();
    void slfLibraryBesideThenInstalledThenByName();

private:
    // Created once for the whole test object and shared by every test, so files a test creates
    // must be removed before noConfigFileAnywhere runs.
    QTemporaryDir m_dir;
};

// Runs before each test function, and the logFile test then replaces XDG_STATE_HOME for each data
// row.
void TestServicePaths::init()
{
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("user")).toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", m_dir.filePath(QStringLiteral("system")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toLocal8Bit());
}

void TestServicePaths::configFileOfUserBeforeSystem()
{
    const QString system = m_dir.filePath(QStringLiteral("system/LocalService/LocalServiceConfig.json"));
    const QString user = m_dir.filePath(QStringLiteral("user/LocalService/LocalServiceConfig.json"));
    const QStringList candidates = ServicePaths::configCandidates();
    // The file beside the executable comes first; the user candidate follows it, and the system
    // candidate comes after the user one.
    QCOMPARE(candidates.value(0),
             QDir(QCoreApplication::applicationDirPath()).filePath("LocalServiceConfig.json"));
    QVERIFY(candidates.indexOf(user) > 0);
    QVERIFY(candidates.indexOf(system) > candidates.indexOf(user));

    // With only the system file present it is chosen; once the user file exists it wins, matching
    // the candidate order.
    writeFile(system);
    QCOMPARE(ServicePaths::defaultConfigFile(), system);
    writeFile(user);
    QCOMPARE(ServicePaths::defaultConfigFile(), user);
    QVERIFY(QFile::remove(user) && QFile::remove(system));
}

void TestServicePaths::noConfigFileAnywhere()
{
    QCOMPARE(ServicePaths::defaultConfigFile(), QString());
}

void TestServicePaths::logFile_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");
    const QString home = QDir::homePath();
    const QString state = m_dir.filePath(QStringLiteral("state"));
    // Empty setting gives an empty path. A relative setting goes under <state>/LocalService and is
    // cleaned, so "a/../b/x.log" becomes "b/x.log". An absolute setting is kept as given. An empty
    // XDG_STATE_HOME falls back to ~/.local/state.
    QTest::newRow("none") << state.toLocal8Bit() << QString() << QString();
    QTest::newRow("relative") << state.toLocal8Bit() << "LocalService.log"
                              << state + "/LocalService/LocalService.log";
    QTest::newRow("relative folder") << state.toLocal8Bit() << "a/../b/x.log"
                                     << state + "/LocalService/b/x.log";
    QTest::newRow("absolute") << state.toLocal8Bit() << "/var/tmp/x.log"
                              << "/var/tmp/x.log";
    QTest::newRow("no state home") << QByteArray() << "x.log" << home + "/.local/state/LocalService/x.log";
    // XDG_STATE_HOME counts only when absolute; a relative one falls back to the default.
    QTest::newRow("relative state home")
        << QByteArray("rel") << "x.log" << home + "/.local/state/LocalService/x.log";
}

void TestServicePaths::logFile()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, setting);
    qputenv("XDG_STATE_HOME", stateHome);
    QTEST(ServicePaths::configuredLogFile(setting), "expected");
}

void TestServicePaths::slfLibraryBesideThenInstalledThenByName()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    const QStringList candidates = ServicePaths::slfCandidates();
    // Exactly three candidates: beside the executable, then ../lib/localservice relative to it
    // (compared after cleanPath because it may hold ".."), then the bare name.
    QCOMPARE(candidates.size(), 3);
    QCOMPARE(candidates.at(0), bin.filePath(QStringLiteral("slf")));
    QCOMPARE(QDir::cleanPath(candidates.at(1)),
             QDir::cleanPath(bin.filePath(QStringLiteral("../lib/localservice/slf"))));
    QCOMPARE(candidates.at(2), QStringLiteral("slf"));
}

QTEST_GUILESS_MAIN(TestServicePaths)
#include "tst_servicepaths.moc"
