#include "video/VideoControl.h"
#include "videoloader/VideoLibraryLoader.h"

#include <QtTest>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace
{

// The path comes from STANDIN_LIBRARY, set at build time. It is made absolute so that it can be
// compared exactly with loader.fileName(), which reports the file that was bound.
QString standIn()
{
    return QFileInfo(QStringLiteral(STANDIN_LIBRARY)).absoluteFilePath();
}

// What the bound library says about a widget it lays out in two rows of two cells; -1 with no answer.
int cellsAfterLayout(QWidget* widget)
{
    VC_Release(VC_Initialize(widget));
    // Two rows of two cell indices, so a library that honours the layout counts 2 × 2 = 4 cells.
    const QJsonDocument rows(QJsonArray{QJsonArray{0, 1}, QJsonArray{2, 3}});
    VC_Release(VC_SetLayout(widget, &rows));
    return VC_WindowCount(widget);
}

} // namespace

// QtTest runs these slots top to bottom, which keeps unboundFunctionsAnswerNothing ahead of any
// load in this process.
class TestVideoLibraryLoader : public QObject
{
    Q_OBJECT

private slots:
    // First: nothing is bound yet in this process.
    void unboundFunctionsAnswerNothing();
    void candidatesFollowTheSetting_data();
    void candidatesFollowTheSetting();
    void refusesSettingsThatNameNoLibrary_data();
    void refusesSettingsThatNameNoLibrary();
    void bindsTheStandIn();
    void failedLoadKeepsTheBinding_data();
    void failedLoadKeepsTheBinding();
};

// With nothing bound, each function returns its empty answer: a null document, 0 cells, false, and
// a failed callback install. VC_Release(nullptr) must simply return.
void TestVideoLibraryLoader::unboundFunctionsAnswerNothing()
{
    QWidget widget;
    QCOMPARE(VC_Initialize(&widget), nullptr);
    QCOMPARE(VC_WindowCount(&widget), 0);
    QCOMPARE(VC_IsWindowPlaying(&widget, 0), false);
    QVERIFY(!VC_InstallEventCallback(VC_EVENT_NET_STREAM, nullptr));
    VC_Release(nullptr);
}

void TestVideoLibraryLoader::candidatesFollowTheSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("expected");
    // When the setting is unset, or is the word "open", the result is libvideo_open.so in each
    // folder, in the order the folders were given.
    QTest::newRow("unset") << QString()
                           << QStringList{"/opt/ls/bin/libvideo_open.so",
                                          "/opt/ls/lib/localservice/libvideo_open.so"};
    QTest::newRow("open") << "open"
                          << QStringList{"/opt/ls/bin/libvideo_open.so",
                                         "/opt/ls/lib/localservice/libvideo_open.so"};
    QTest::newRow("standin") << "standin"
                             << QStringList{"/opt/ls/bin/libvideo_control.so",
                                            "/opt/ls/lib/localservice/libvideo_control.so"};
    // An absolute path is cleaned ("/vendor/lib/../lib" becomes "/vendor/lib") and is the only
    // candidate; the folders play no part.
    QTest::newRow("absolute path") << "/vendor/lib/../lib/libvendor.so"
                                   << QStringList{"/vendor/lib/libvendor.so"};
}

void TestVideoLibraryLoader::candidatesFollowTheSetting()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, expected);
    QString error;
    const QStringList folders{QStringLiteral("/opt/ls/bin"), QStringLiteral("/opt/ls/lib/localservice")};
    QCOMPARE(VideoLibraryLoader::candidates(setting, folders, &error), expected);
    // A setting that yields candidates leaves the error text untouched.
    QVERIFY(error.isEmpty());
}

void TestVideoLibraryLoader::refusesSettingsThatNameNoLibrary_data()
{
    QTest::addColumn<QString>("setting");
    // A path or file name without a leading slash is refused even though it names a library file.
    QTest::newRow("relative path") << "lib/libvideo_open.so";
    QTest::newRow("bare file name") << "libvideo_open.so";
    QTest::newRow("other word") << "gstreamer";
    // The words are matched case-sensitively, so "StandIn" is not "standin".
    QTest::newRow("other case") << "StandIn";
}

// A relative path would depend on the folder the service happens to start in.
void TestVideoLibraryLoader::refusesSettingsThatNameNoLibrary()
{
    QFETCH(QString, setting);
    QString error;
    // A refusal gives an empty list, and the error names both the variable and the rejected
    // setting.
    QVERIFY(VideoLibraryLoader::candidates(setting, {QStringLiteral("/opt")}, &error).isEmpty());
    QVERIFY2(error.contains(QLatin1String("LOCALSERVICE_VIDEO_LIBRARY")) && error.contains(setting),
             qPrintable(error));
}

void TestVideoLibraryLoader::bindsTheStandIn()
{
    VideoLibraryLoader loader;
    QString error;
    // A missing candidate is passed over for the next one.
    QVERIFY2(loader.load({QStringLiteral("/nonexistent/libvideo_control.so"), standIn()}, &error),
             qPrintable(error));
    // fileName is the candidate that actually loaded, here the second one, not the first one
    // tried.
    QCOMPARE(loader.fileName(), standIn());
    QWidget widget;
    QCOMPARE(cellsAfterLayout(&widget), 4);
    VC_Release(VC_DestroyedWnd(&widget));
}

void TestVideoLibraryLoader::failedLoadKeepsTheBinding_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    // Three kinds of failure: a file that does not exist, a file the dynamic loader cannot open,
    // and a library without VC_Initialize.
    QTest::newRow("missing") << "/nonexistent/libvideo_open.so"
                             << "no video control library at /nonexistent/";
    QTest::newRow("not a library") << "text"
                                   << "cannot load video control library";
    QTest::newRow("lacks the functions") << QFileInfo(QStringLiteral(NOT_A_VIDEO_LIBRARY)).absoluteFilePath()
                                         << "lacks the function VC_Initialize";
}

void TestVideoLibraryLoader::failedLoadKeepsTheBinding()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The "text" row gets a file written here, inside a fresh temporary folder, holding plain text
    // that is no shared object.
    if (file == QLatin1String("text")) {
        file = dir.filePath(QStringLiteral("libtext.so"));
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not an ELF file\n");
    }
    VideoLibraryLoader bound;
    QString error;
    QVERIFY2(bound.load({standIn()}, &error), qPrintable(error));

    VideoLibraryLoader loader;
    QVERIFY(!loader.load({file}, &error));
    QVERIFY2(error.contains(reason) && error.contains(file), qPrintable(error));
    // The error stays on one line and names both the reason and the file.
    QVERIFY(!error.contains(QLatin1Char('\n')));
    QVERIFY(loader.fileName().isEmpty());
    QWidget widget;
    QCOMPARE(cellsAfterLayout(&widget), 4);
    VC_Release(VC_DestroyedWnd(&widget));
}

QTEST_MAIN(TestVideoLibraryLoader)
#include "tst_VideoLibraryLoader.moc"
