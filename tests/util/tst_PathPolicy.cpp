#include "util/PathPolicy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A folder tree with links out of, within and into the configured folder:
//   cfg/ (configured)  cfg/sub/  cfg/escape -> outside  cfg/inner -> cfg/sub
//   cfg/broken -> nowhere  cfg/loop -> cfg/loop  cfgx/  outside/picked.mp4  via -> cfg
class TestPathPolicy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void allows_data();
    void allows();

    void resolve_data();
    void resolve();

    void folderGivenThroughALinkOrWithSlash_data();
    void folderGivenThroughALinkOrWithSlash();

private:
    QString at(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    QTemporaryDir m_dir;
    QString m_root;
};

void TestPathPolicy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The temporary folder may itself lie behind a link; every expectation uses its real place.
    m_root = QFileInfo(m_dir.path()).canonicalFilePath();
    QDir root(m_root);
    for (const char* folder : {"cfg/sub", "cfgx", "outside"})
        QVERIFY(root.mkpath(QLatin1String(folder)));
    QFile picked(at("outside/picked.mp4"));
    QVERIFY(picked.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(at("outside"), at("cfg/escape")));
    QVERIFY(QFile::link(at("cfg/sub"), at("cfg/inner")));
    QVERIFY(QFile::link(at("nowhere"), at("cfg/broken")));
    QVERIFY(QFile::link(at("cfg/loop"), at("cfg/loop")));
    QVERIFY(QFile::link(at("cfg"), at("via")));
}

void TestPathPolicy::allows_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("the folder") << "cfg" << true;
    QTest::newRow("trailing slash") << "cfg/" << true;
    QTest::newRow("doubled slashes") << "cfg//sub///a.mp4" << true;
    QTest::newRow("file in a subfolder") << "cfg/sub/a.mp4" << true;
    QTest::newRow("not yet existing folders") << "cfg/new/deeper/a.mp4" << true;
    QTest::newRow("dot steps") << "cfg/./sub/./a.mp4" << true;
    QTest::newRow("/.. at the end, staying inside") << "cfg/sub/.." << true;
    QTest::newRow("/.. at the end, leaving") << "cfg/.." << false;
    QTest::newRow(".. in the middle, staying inside") << "cfg/sub/../a.mp4" << true;
    QTest::newRow(".. in the middle, leaving") << "cfg/../outside/a.mp4" << false;
    QTest::newRow(".. through missing folders") << "cfg/missing/../../outside/a.mp4" << false;
    QTest::newRow(".. back into the folder") << "outside/../cfg/a.mp4" << true;
    QTest::newRow("prefix sibling") << "cfgx/a.mp4" << false;
    QTest::newRow("shorter prefix") << "cf" << false;
    QTest::newRow("link out of the folder") << "cfg/escape/a.mp4" << false;
    QTest::newRow("the link itself") << "cfg/escape" << false;
    QTest::newRow("parent of a link's target") << "cfg/escape/.." << false;
    QTest::newRow("link within the folder") << "cfg/inner/a.mp4" << true;
    QTest::newRow("folder reached through a link") << "via/sub/a.mp4" << true;
    QTest::newRow("broken link") << "cfg/broken" << false;
    QTest::newRow("through a broken link") << "cfg/broken/a.mp4" << false;
    QTest::newRow("link loop") << "cfg/loop/a.mp4" << false;
    QTest::newRow("picked file") << "outside/picked.mp4" << true;
    QTest::newRow("picked file, dot step") << "outside/./picked.mp4" << true;
    QTest::newRow("picked file through a link") << "cfg/escape/picked.mp4" << true;
    QTest::newRow("beside the picked file") << "outside/other.mp4" << false;
    QTest::newRow("folder of the picked file") << "outside" << false;
    QTest::newRow("inside the picked file") << "outside/picked.mp4/x" << false;
    QTest::newRow("other letter case") << "CFG/a.mp4" << false;
    QTest::newRow("backslash is a name, not a separator") << "cfg\\a.mp4" << false;
}

void TestPathPolicy::allows()
{
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    const QStringList folders{at("cfg")};
    const QStringList picked{at("outside/picked.mp4")};
    QCOMPARE(PathPolicy::allows(at(path), folders, picked), allowed);
}

void TestPathPolicy::resolve_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resolved");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("relative") << "cfg/a.mp4" << QString();
    QTest::newRow("dot relative") << "./cfg" << QString();
    QTest::newRow("parent relative") << "../cfg" << QString();
    QTest::newRow("drive letter") << "C:/cfg" << QString();
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("above the root") << "/../.."
                                    << "/";
    QTest::newRow("root with parent steps") << "/../tmp/.."
                                            << "/";
}

void TestPathPolicy::resolve()
{
    QFETCH(QString, path);
    QFETCH(QString, resolved);
    QCOMPARE(PathPolicy::resolve(path), resolved);
}

void TestPathPolicy::folderGivenThroughALinkOrWithSlash_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("folder through a link") << "via"
                                           << "cfg/a.mp4" << true;
    QTest::newRow("folder with trailing slash") << "cfg/"
                                                << "cfg/a.mp4" << true;
    QTest::newRow("folder with a parent step") << "outside/../cfg"
                                               << "cfg/a.mp4" << true;
    QTest::newRow("folder that does not exist yet") << "cfg/later"
                                                    << "cfg/later/a.mp4" << true;
    QTest::newRow("sibling of a missing folder") << "cfg/later"
                                                 << "cfg/laterx" << false;
    QTest::newRow("relative folder admits nothing") << "."
                                                    << "cfg/a.mp4" << false;
}

void TestPathPolicy::folderGivenThroughALinkOrWithSlash()
{
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    const QString configured = folder.startsWith(QLatin1Char('.')) ? folder : at(folder);
    QCOMPARE(PathPolicy::allows(at(path), {configured}, {}), allowed);
}

QTEST_GUILESS_MAIN(TestPathPolicy)
#include "tst_PathPolicy.moc"
