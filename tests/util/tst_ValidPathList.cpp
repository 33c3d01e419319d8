/*
 * Qt Test cases for ValidPathList: which strings addValidPath admits, how isValidPath treats
 * entries added as folders versus single picked paths, what reaches the debug log, and how
 * addPathsFromLocalConfig reads a JSON reply. DebugLog installs a static message handler for its
 * lifetime so a test can compare the exact debug lines, and configReply wraps members under the
 * localConfig key. Each slot builds a fresh list, so no state carries from one row to the next.
 */
#include "util/ValidPathList.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace
{

// Collects the debug lines written while it lives.
class DebugLog
{
public:
    // Clears the shared static store so lines from an earlier instance do not count, and keeps the
    // replaced handler to restore later; because the store and saved handler are static, instances
    // must not overlap.
    DebugLog()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&DebugLog::collect);
    }
    ~DebugLog() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Static because qInstallMessageHandler takes a plain function pointer; only debug-level
    // messages are kept, and nothing is passed on to the previous handler.
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtDebugMsg) {
            s_lines << message;
        }
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Builds the text addPathsFromLocalConfig reads, e.g. {"localConfig": {"downloadPath":
// "/srv/video"}}.
QString configReply(const QJsonObject& localConfig)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("localConfig"), localConfig}}).toJson());
}

} // namespace

class TestValidPathList : public QObject
{
    Q_OBJECT

private slots:
    void addFilters_data();
    void addFilters();
    void foldersAdmitBeneathPickedPathsAlone_data();
    void foldersAdmitBeneathPickedPathsAlone();
    void duplicateAddedAndLoggedOnce();
    void refusalIsLogged();
    void localConfigInKeyOrder();
    void localConfigSkipsUnusableMembers();
    void localConfigUnreadable_data();
    void localConfigUnreadable();
};

// A '..' step between separators of either kind, or at the start, is refused, while '..' inside a
// name, a trailing '..' with nothing after it, and '.' steps are admitted. The last row must be
// refused even though the text before the zero character is a plain path.
void TestValidPathList::addFilters_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("folder") << QStringLiteral("D:/video") << true;
    QTest::newRow("parent step, slashes") << QStringLiteral("C:/a/../b") << false;
    QTest::newRow("parent step, backslashes") << QStringLiteral("C:\\a\\..\\b") << false;
    QTest::newRow("parent step, mixed") << QStringLiteral("C:/a/..\\b") << false;
    QTest::newRow("leading parent step") << QStringLiteral("../b") << false;
    QTest::newRow("leading parent step, backslash") << QStringLiteral("..\\b") << false;
    QTest::newRow("dots inside a name") << QStringLiteral("C:/a..b") << true;
    QTest::newRow("trailing dots, no separator after") << QStringLiteral("C:/a/..") << true;
    QTest::newRow("single dot step") << QStringLiteral("C:/a/./b") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("null character") << QStringLiteral("C:/a") + QChar(0) + QStringLiteral("/../../b")
                                    << false;
}

void TestValidPathList::addFilters()
{
    QFETCH(QString, path);
    QFETCH(bool, admitted);
    DebugLog log;
    ValidPathList list;
    list.addValidPath(path);
    // An admitted path is stored exactly as given, with no normalising of separators or dots.
    QCOMPARE(list.paths(), admitted ? QStringList{path} : QStringList());
    // A refused path leaves no trace in the log.
    QCOMPARE(log.lines().size(), admitted ? 1 : 0);
}

// The list holds folder /srv/video and picked file /home/u/clip.mp4: a folder admits itself and
// anything beneath it, case-sensitively and only at a separator boundary, so /srv/videos fails; a
// picked path admits only itself, not its siblings or its folder.
void TestValidPathList::foldersAdmitBeneathPickedPathsAlone_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::newRow("configured folder") << QStringLiteral("/srv/video") << true;
    QTest::newRow("file in the folder") << QStringLiteral("/srv/video/a.mp4") << true;
    QTest::newRow("folder with trailing separator") << QStringLiteral("/srv/video/") << true;
    QTest::newRow("other case") << QStringLiteral("/srv/Video/a.mp4") << false;
    QTest::newRow("prefix sibling") << QStringLiteral("/srv/videos") << false;
    QTest::newRow("picked file") << QStringLiteral("/home/u/clip.mp4") << true;
    QTest::newRow("beside the picked file") << QStringLiteral("/home/u/other.mp4") << false;
    QTest::newRow("folder of the picked file") << QStringLiteral("/home/u") << false;
    QTest::newRow("relative") << QStringLiteral("srv/video") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestValidPathList::foldersAdmitBeneathPickedPathsAlone()
{
    QFETCH(QString, path);
    QFETCH(bool, valid);
    ValidPathList list;
    list.addValidFolder(QStringLiteral("/srv/video"));
    list.addValidPath(QStringLiteral("/home/u/clip.mp4"));
    QCOMPARE(list.isValidPath(path), valid);
}

// Re-adding C:/x keeps first-insertion order and logs nothing the second time; each log line
// quotes the path, as qDebug does when given a QString.
void TestValidPathList::duplicateAddedAndLoggedOnce()
{
    DebugLog log;
    ValidPathList list;
    list.addValidPath(QStringLiteral("C:/x"));
    list.addValidPath(QStringLiteral("C:/y"));
    list.addValidPath(QStringLiteral("C:/x"));
    QCOMPARE(list.paths(), (QStringList{QStringLiteral("C:/x"), QStringLiteral("C:/y")}));
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("add valid path: \"C:/x\""),
                                       QStringLiteral("add valid path: \"C:/y\"")}));
}

void TestValidPathList::refusalIsLogged()
{
    ValidPathList list;
    list.addValidPath(QStringLiteral("/x"));
    // Opened after the add so only the checks are caught: a passing check logs nothing and a
    // failing one logs one line.
    DebugLog log;
    QVERIFY(list.isValidPath(QStringLiteral("/x")));
    QVERIFY(!list.isValidPath(QStringLiteral("/z")));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("the path: \"/z\"  is invalid")});
}

void TestValidPathList::localConfigInKeyOrder()
{
    // Members written in reverse order; the list follows the fixed key order.
    QJsonObject config;
    QStringList expected;
    const QStringList& keys = ValidPathList::localConfigKeys();
    QCOMPARE(keys.size(), 11);
    for (int i = keys.size() - 1; i >= 0; --i) {
        config.insert(keys.at(i), QStringLiteral("C:/folders/%1").arg(keys.at(i)));
    }
    for (const QString& key : keys) {
        expected << QStringLiteral("C:/folders/%1").arg(key);
    }
    // A member outside localConfigKeys, so C:/other must not appear in paths().
    config.insert(QStringLiteral("otherPath"), QStringLiteral("C:/other"));
    ValidPathList list;
    list.addPathsFromLocalConfig(configReply(config));
    // A QJsonObject keeps its members sorted by name whatever the insertion order, so this match
    // shows the order comes from localConfigKeys.
    QCOMPARE(list.paths(), expected);
    QCOMPARE(keys.first(), QStringLiteral("FaceSnapPicPath"));
    QCOMPARE(keys.last(), QStringLiteral("snapViewPicPath"));
}

// An empty string, a number and a path with a '..' step are skipped, and a repeated folder is kept
// once. Members read from localConfig become folders, not picked paths, so files beneath
// /srv/video pass while /b, where /a/../b leads, does not.
void TestValidPathList::localConfigSkipsUnusableMembers()
{
    const QJsonObject config{
        {QStringLiteral("downloadPath"), QStringLiteral("/srv/video")},
        {QStringLiteral("snapViewPicPath"), QString()},
        {QStringLiteral("recordPath"), 42},
        {QStringLiteral("capturePath"), QStringLiteral("/a/../b")},
        {QStringLiteral("playbackFilePath"), QStringLiteral("/srv/video")},
    };
    ValidPathList list;
    list.addPathsFromLocalConfig(configReply(config));
    QCOMPARE(list.folders(), QStringList{QStringLiteral("/srv/video")});
    QVERIFY(list.pickedPaths().isEmpty());
    QVERIFY(list.isValidPath(QStringLiteral("/srv/video/a.mp4")));
    QVERIFY(!list.isValidPath(QStringLiteral("/b")));
}

// Nothing is added unless the reply is a JSON object holding an object under localConfig.
void TestValidPathList::localConfigUnreadable_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("empty") << QString();
    QTest::newRow("not JSON") << QStringLiteral("{\"localConfig\": {\"downloadPath\": \"D:/video\"");
    QTest::newRow("no localConfig") << QStringLiteral("{\"downloadPath\": \"D:/video\"}");
    QTest::newRow("localConfig not an object") << QStringLiteral("{\"localConfig\": \"D:/video\"}");
    QTest::newRow("array") << QStringLiteral("[{\"localConfig\": {\"downloadPath\": \"D:/video\"}}]");
}

void TestValidPathList::localConfigUnreadable()
{
    QFETCH(QString, reply);
    ValidPathList list;
    list.addPathsFromLocalConfig(reply);
    QVERIFY(list.paths().isEmpty());
}

QTEST_GUILESS_MAIN(TestValidPathList)
#include "tst_ValidPathList.moc"
