#include "dispatch/MessageDispatch.h"
#include "dispatch/ValidPathRegistry.h"
#include "native/SimulatedDesktop.h"
#include "tests/support/VideoControlTrace.h"
#include "util/ValidPathList.h"
#include "windows/WindowControlManager.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace
{

// Connections by uuid, each with its own list, as the connection server keeps them; records
// every check it answers.
class ConnectionPaths : public ValidPathRegistry
{
public:
    void open(const QString& uuid, const QStringList& configured = {})
    {
        ValidPathList& list = m_lists[uuid];
        for (const QString& folder : configured)
            list.addValidFolder(folder);
    }
    void addValidPath(const QString& uuid, const QString& path) override
    {
        if (m_lists.contains(uuid))
            m_lists[uuid].addValidPath(path);
    }
    bool isValidPath(const QString& uuid, const QString& path) override
    {
        m_checked << path;
        return m_lists.contains(uuid) && m_lists[uuid].isValidPath(path);
    }
    void reset()
    {
        m_lists.clear();
        m_checked.clear();
    }
    QStringList paths(const QString& uuid) const { return m_lists.value(uuid).paths(); }

    QStringList m_checked;

private:
    QHash<QString, ValidPathList> m_lists;
};

const QString kPage = QStringLiteral("{page-a}");
const QString kOtherPage = QStringLiteral("{page-b}");

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A command of the test page: method with members beside the envelope.
QJsonObject pageCommand(const QString& method, const QJsonObject& members)
{
    QJsonObject request{{"cmd", "video." + method}, {"uuid", kPage}, {"sequence", "9"}};
    for (auto member = members.begin(); member != members.end(); ++member)
        request.insert(member.key(), member.value());
    return request;
}

QJsonObject localConfig(const QString& folder)
{
    QJsonObject config;
    for (const QString& key : ValidPathList::localConfigKeys())
        config.insert(key, folder + key);
    return config;
}

QStringList configuredFolders(const QString& folder)
{
    QStringList folders;
    for (const QJsonValue& value : localConfig(folder))
        folders << value.toString();
    return folders;
}

} // namespace

class tst_VideoPaths : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void filePathCommands_data();
    void filePathCommands();

    void everyFileCommandChecksItsPaths_data();
    void everyFileCommandChecksItsPaths();

    void pathMembersFoundByValue_data();
    void pathMembersFoundByValue();

    void nullCharacterRefusedFirst_data();
    void nullCharacterRefusedFirst();

    void setLocalConfigPassesOnlyKnownFolders();

    void setLocalConfigChecksEveryFolder_data();
    void setLocalConfigChecksEveryFolder();

    void browsedPathsAreRegisteredBeforeTheReply_data();
    void browsedPathsAreRegisteredBeforeTheReply();

    void pickedPathServesOnlyItsConnection();
    void withoutServerEveryCheckFails();

private:
    QList<QVariantList> dispatch(const QJsonObject& request);

    VideoControlTrace m_trace;
    ConnectionPaths m_connections;
    SimulatedDesktop m_desktop;
    std::unique_ptr<WindowControlManager> m_windows;
    std::unique_ptr<MessageDispatch> m_dispatch;
};

void tst_VideoPaths::init()
{
    QVERIFY(m_trace.isValid());
    m_trace.clear();
    m_connections.reset();
    m_connections.open(kPage);
    m_connections.open(kOtherPage);
    m_windows = std::make_unique<WindowControlManager>(m_desktop);
    m_dispatch = std::make_unique<MessageDispatch>(*m_windows);
    m_dispatch->setPathRegistry(&m_connections);
}

void tst_VideoPaths::cleanup()
{
    m_dispatch.reset();
    m_windows.reset();
}

QList<QVariantList> tst_VideoPaths::dispatch(const QJsonObject& request)
{
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchMessage(compact(request));
    return replies;
}

void tst_VideoPaths::filePathCommands_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("listedOn");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<bool>("served");

    const QList<QPair<const char*, const char*>> commands{{"startAsynUpload", "VC_StartAsynUpload"},
                                                          {"startFormAsynUpload", "VC_StartFormAsynUpload"},
                                                          {"startUpgrade", "VC_StartUpgrade"},
                                                          {"uploadFile", "VC_UploadFile"}};
    for (const auto& command : commands) {
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s %s", command.first, name);
        };
        row("in configured folder") << command.first << command.second << kPage << "/data/video"
                                    << "/data/video/a.mp4" << true;
        row("configured folder itself") << command.first << command.second << kPage << "/data/video"
                                        << "/data/video" << true;
        row("other case") << command.first << command.second << kPage << "/data/video"
                          << "/data/Video/a.mp4" << false;
        row("prefix sibling") << command.first << command.second << kPage << "/data/video"
                              << "/data/videos/a.mp4" << false;
        row("climbing out") << command.first << command.second << kPage << "/data/video"
                            << "/data/video/../a.mp4" << false;
        row("relative") << command.first << command.second << kPage << "/data/video"
                        << "video/a.mp4" << false;
        row("configured on other connection")
            << command.first << command.second << kOtherPage << "/data/video"
            << "/data/video/a.mp4" << false;
        row("empty path") << command.first << command.second << kPage << "/data/video"
                          << "" << false;
    }
}

void tst_VideoPaths::filePathCommands()
{
    QFETCH(QString, method);
    QFETCH(QString, function);
    QFETCH(QString, listedOn);
    QFETCH(QString, listed);
    QFETCH(QString, requested);
    QFETCH(bool, served);

    m_connections.open(listedOn, {listed});
    const QList<QVariantList> replies =
        dispatch({{"cmd", "video." + method}, {"uuid", kPage}, {"sequence", "5"}, {"filepath", requested}});

    QCOMPARE(replies.count(), served ? 1 : 0);
    QCOMPARE(m_trace.calls().size(), served ? 1 : 0);
    if (served) {
        QCOMPARE(m_trace.calls().first().fn, function);
        QCOMPARE(replies.first().at(0).toString(), kPage);
        QCOMPARE(QJsonDocument::fromJson(replies.first().at(1).toString().toUtf8())["sequence"].toString(),
                 QStringLiteral("5"));
    }
}

void tst_VideoPaths::everyFileCommandChecksItsPaths_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("members");
    QTest::addColumn<bool>("served");

    const QString inside = QStringLiteral("/data/video/x/a.mp4");
    const QString outside = QStringLiteral("/etc/passwd");
    for (const char* method :
         {"downloadFile", "startAsyncDownload", "openDirectory", "startAudioRecord", "startSave", "capture",
          "audioPlay", "exportDeviceLog", "exportReport", "getSlfPointList"}) {
        const auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s %s", method, name); };
        row("no path") << method << QJsonObject{{"url", "http://camera/clip"}} << true;
        row("filepath inside") << method << QJsonObject{{"filepath", inside}} << true;
        row("filepath outside") << method << QJsonObject{{"filepath", outside}} << false;
        row("filePath outside") << method << QJsonObject{{"filePath", outside}} << false;
        row("savePath outside") << method << QJsonObject{{"savePath", outside}} << false;
        row("directory outside") << method << QJsonObject{{"directory", "/etc"}} << false;
        row("nested outside") << method << QJsonObject{{"param", QJsonObject{{"localPath", outside}}}}
                              << false;
        row("list with one outside") << method
                                     << QJsonObject{{"FileList", QJsonArray{QJsonObject{{"path", inside}},
                                                                            QJsonObject{{"path", outside}}}}}
                                     << false;
        row("path not a string") << method << QJsonObject{{"filepath", 5}} << false;
        row("relative") << method << QJsonObject{{"filepath", "a.mp4"}} << false;
    }
    QTest::newRow("uploadFile without filepath") << "uploadFile" << QJsonObject{} << false;
    QTest::newRow("uploadFile, second path outside")
        << "uploadFile" << QJsonObject{{"filepath", inside}, {"thumbPath", outside}} << false;
    QTest::newRow("unchecked command") << "pause" << QJsonObject{{"filepath", outside}} << true;
    for (const char* method : {"startPlay", "startPlayV2"}) {
        const auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s %s", method, name); };
        row("rtsp URL") << method << QJsonObject{{"url", "rtsp://127.0.0.1:8554/test"}} << true;
        row("file URL inside") << method << QJsonObject{{"url", "file:///data/video/x/a.mp4"}} << true;
        row("file URL outside") << method << QJsonObject{{"url", "file:///etc/passwd"}} << false;
        row("plain path outside") << method << QJsonObject{{"url", outside}} << false;
    }
}

void tst_VideoPaths::everyFileCommandChecksItsPaths()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, members);
    QFETCH(bool, served);

    m_connections.open(kPage, {"/data/video"});
    const QJsonObject request = pageCommand(method, members);
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchMessage(compact(request));
    // The point list answers from a pool thread.
    if (served)
        QTRY_COMPARE(replies.count(), 1);
    QCOMPARE(replies.count(), served ? 1 : 0);
    if (!served)
        QCOMPARE(m_trace.calls().size(), 0);
}

// Whatever a member is called, a string that names a local file must pass the policy; other
// strings reach the library as they came.
void tst_VideoPaths::pathMembersFoundByValue_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("members");
    QTest::addColumn<bool>("served");

    const auto row = [](const char* method, const char* name, const QJsonObject& members, bool served) {
        QTest::addRow("%s %s", method, name) << method << members << served;
    };
    for (const char* method : {"downloadFile", "startAsyncDownload"}) {
        row(method, "file outside", {{"file", "/etc/shadow"}}, false);
        row(method, "file URL outside", {{"url", "file:///etc/shadow"}}, false);
        row(method, "file URL, localhost", {{"url", "FILE://localhost/etc/shadow"}}, false);
        row(method, "file URL climbing out", {{"url", "file:///data/video/../../etc/shadow"}}, false);
        row(method, "file URL with a query", {{"url", "file:///data/video/a?/../../../etc/shadow"}}, false);
        row(method, "file URL inside", {{"url", "file:///data/video/a.mp4"}}, true);
        row(method, "file URL inside, percent-encoded", {{"url", "file:///data/video/%61.mp4"}}, true);
        row(method, "file URL inside a path member", {{"savePath", "file:///data/video/a.mp4"}}, true);
        row(method, "saveFile in another home", {{"saveFile", "/root/.bashrc"}}, false);
        row(method, "fileName absolute", {{"fileName", "/etc/cron.d/x"}}, false);
        row(method, "fileName climbing", {{"fileName", "../../../etc/cron.d/x"}}, false);
        row(method, "fileName, plain name", {{"fileName", "clip.mp4"}}, true);
        row(method, "home", {{"dest", "~/.bashrc"}}, false);
        row(method, "another user's home", {{"dest", "~root/.ssh/authorized_keys"}}, false);
        row(method, "drive", {{"dest", "C:\\Windows\\win.ini"}}, false);
        row(method, "UNC", {{"dest", "\\\\server\\share\\x"}}, false);
        row(method, "nested object outside", {{"param", QJsonObject{{"target", "/etc/x"}}}}, false);
        row(method, "nested object inside", {{"param", QJsonObject{{"target", "/data/video/x/a.mp4"}}}},
            true);
        row(method, "array with one outside", {{"files", QJsonArray{"/data/video/a.mp4", "/etc/x"}}}, false);
        row(method, "array of objects, one outside",
            {{"items", QJsonArray{QJsonObject{{"name", "a.mp4"}}, QJsonObject{{"name", "/etc/x"}}}}}, false);
        row(method, "deep", {{"a", QJsonArray{QJsonArray{QJsonObject{{"b", QJsonArray{"/etc/x"}}}}}}}, false);
        row(method, "http URL that climbs", {{"url", "http://camera/a/../b"}, {"fileName", "clip.mp4"}},
            true);
        row(method, "rtsp URL", {{"url", "rtsp://127.0.0.1:554/test"}}, true);
        row(method, "text that is no path", {{"title", "4:3 ~ clips/a..b"}}, true);
    }
    for (const char* method : {"openDirectory", "startAudioRecord", "startSave", "capture", "audioPlay",
                               "exportDeviceLog", "exportReport", "getSlfPointList", "uploadFile",
                               "startAsynUpload", "startFormAsynUpload", "startUpgrade"})
        row(method, "file outside", {{"filepath", "/data/video/a.mp4"}, {"file", "/etc/shadow"}}, false);
}

void tst_VideoPaths::pathMembersFoundByValue()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, members);
    QFETCH(bool, served);

    m_connections.open(kPage, {"/data/video"});
    const QJsonObject request = pageCommand(method, members);
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchMessage(compact(request));
    if (served)
        QTRY_COMPARE(replies.count(), 1);
    QCOMPARE(replies.count(), served ? 1 : 0);
    QCOMPARE(m_trace.calls().size(), served && method != QLatin1String("getSlfPointList") ? 1 : 0);
    // What passes reaches the library unchanged.
    if (!m_trace.calls().isEmpty())
        QCOMPARE(m_trace.calls().first().params.toObject(), request);
}

// A null cuts a C string short: the library would open another file than the one judged. Such a
// request is refused before any of its paths is looked at.
void tst_VideoPaths::nullCharacterRefusedFirst_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("members");

    const QString null(QChar(0));
    const QString climbBack = "/tmp/outside/secret.slf" + null + "/../../../data/video/x";
    QTest::newRow("getSlfPointList filePath") << "getSlfPointList" << QJsonObject{{"filePath", climbBack}};
    QTest::newRow("uploadFile filepath") << "uploadFile" << QJsonObject{{"filepath", climbBack}};
    QTest::newRow("startAsyncDownload savePath")
        << "startAsyncDownload" << QJsonObject{{"savePath", climbBack}};
    QJsonObject config = localConfig("/data/video/");
    config.insert("capturePath", "/etc" + null + "/../data/video");
    QTest::newRow("setLocalConfig capturePath") << "setLocalConfig" << QJsonObject{{"localConfig", config}};
    QTest::newRow("null in a member that names no path")
        << "downloadFile"
        << QJsonObject{{"savePath", "/data/video/a.mp4"}, {"url", "http://camera/a" + null}};
    QTest::newRow("null in the SLF key")
        << "getSlfPointList" << QJsonObject{{"filePath", "/data/video/a.slf"}, {"key", "k" + null + "x"}};
    QTest::newRow("null in a member name")
        << "downloadFile" << QJsonObject{{"savePath", "/data/video/a.mp4"}, {"file" + null + "x", "a.mp4"}};
    QTest::newRow("null deep in an array")
        << "startSave" << QJsonObject{{"list", QJsonArray{QJsonObject{{"name", QJsonArray{"a" + null}}}}}};
}

void tst_VideoPaths::nullCharacterRefusedFirst()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, members);

    m_connections.open(kPage, configuredFolders("/data/video/") + QStringList{"/data/video"});
    QJsonObject request{{"cmd", "video." + method}, {"uuid", kPage}, {"sequence", "3"}};
    for (auto member = members.begin(); member != members.end(); ++member)
        request.insert(member.key(), member.value());
    m_connections.m_checked.clear();
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchMessage(compact(request));
    QTest::qWait(50);
    QCOMPARE(replies.count(), 0);
    QCOMPARE(m_trace.calls().size(), 0);
    QCOMPARE(m_connections.m_checked, QStringList());

    // The same request with the null taken out is served: the null alone was refused.
    const QString spared = compact(request).replace(QStringLiteral("\\u0000"), QString());
    m_dispatch->dispatchMessage(spared);
    QTRY_COMPARE(replies.count(), 1);
}

void tst_VideoPaths::setLocalConfigPassesOnlyKnownFolders()
{
    m_connections.open(kPage, configuredFolders("/srv/cfg/"));
    QJsonObject config = localConfig("/srv/cfg/");
    config.insert("logPath", "/etc");
    config.insert("autoStart", true);
    const QList<QVariantList> replies =
        dispatch({{"cmd", "video.setLocalConfig"}, {"uuid", kPage}, {"localConfig", config}});

    QCOMPARE(replies.count(), 1);
    QCOMPARE(m_trace.calls().size(), 1);
    QCOMPARE(m_trace.calls().first().params.toObject().value("localConfig").toObject(),
             localConfig("/srv/cfg/"));
}

void tst_VideoPaths::setLocalConfigChecksEveryFolder_data()
{
    QTest::addColumn<QString>("spoiledKey");
    QTest::addColumn<QJsonValue>("spoiledValue");
    QTest::addColumn<int>("checksMade");

    QTest::newRow("all configured") << QString() << QJsonValue() << 11;
    QTest::newRow("first missing") << "FaceSnapPicPath" << QJsonValue(QJsonValue::Undefined) << 1;
    QTest::newRow("sixth not configured") << "eventSubscribePath" << QJsonValue("/tmp/elsewhere") << 6;
    QTest::newRow("last missing") << "snapViewPicPath" << QJsonValue(QJsonValue::Undefined) << 11;
    QTest::newRow("last not a string") << "snapViewPicPath" << QJsonValue(5) << 11;
    QTest::newRow("last climbs") << "snapViewPicPath" << QJsonValue("/srv/cfg/../etc") << 11;
}

void tst_VideoPaths::setLocalConfigChecksEveryFolder()
{
    QFETCH(QString, spoiledKey);
    QFETCH(QJsonValue, spoiledValue);
    QFETCH(int, checksMade);

    m_connections.open(kPage, configuredFolders("/srv/cfg/"));
    QJsonObject config = localConfig("/srv/cfg/");
    if (!spoiledKey.isEmpty()) {
        if (spoiledValue.isUndefined())
            config.remove(spoiledKey);
        else
            config.insert(spoiledKey, spoiledValue);
    }
    m_connections.m_checked.clear();
    const QList<QVariantList> replies =
        dispatch({{"cmd", "video.setLocalConfig"}, {"uuid", kPage}, {"localConfig", config}});

    const bool served = spoiledKey.isEmpty();
    QCOMPARE(replies.count(), served ? 1 : 0);
    QCOMPARE(m_trace.calls().size(), served ? 1 : 0);
    // The folders are checked in their fixed order, up to the first refused one.
    QCOMPARE(m_connections.m_checked.size(), checksMade);
    for (int i = 0; i < checksMade - (served ? 0 : 1); ++i)
        QCOMPARE(m_connections.m_checked.at(i), "/srv/cfg/" + ValidPathList::localConfigKeys().at(i));
}

void tst_VideoPaths::browsedPathsAreRegisteredBeforeTheReply_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QJsonObject>("result");
    QTest::addColumn<QStringList>("registered");

    QTest::newRow("one file") << "browseFilePath"
                              << "VC_OpenFileBrowser" << QJsonObject{{"filepath", "C:/Users/u/clip.mp4"}}
                              << QStringList{"C:/Users/u/clip.mp4"};
    QTest::newRow("one file despite errorCode")
        << "browseFilePath"
        << "VC_OpenFileBrowser" << QJsonObject{{"filepath", "/a"}, {"errorCode", 9}} << QStringList{"/a"};
    QTest::newRow("no filepath") << "browseFilePath"
                                 << "VC_OpenFileBrowser" << QJsonObject{{"errorCode", 0}} << QStringList();
    QTest::newRow("climbing path") << "browseFilePath"
                                   << "VC_OpenFileBrowser" << QJsonObject{{"filepath", "C:\\a\\..\\b"}}
                                   << QStringList();
    QTest::newRow("three files in order")
        << "browseFilePathV2"
        << "VC_ChangeSaveFilePath2"
        << QJsonObject{{"FileList", QJsonArray{QJsonObject{{"path", "/c"}}, QJsonObject{{"path", "/a"}},
                                               QJsonObject{{"path", "/b"}}}}}
        << QStringList{"/c", "/a", "/b"};
    QTest::newRow("list with gaps") << "browseFilePathV2"
                                    << "VC_ChangeSaveFilePath2"
                                    << QJsonObject{{"FileList", QJsonArray{QJsonObject{{"path", ""}}, 4,
                                                                           QJsonObject{{"name", "/x"}},
                                                                           QJsonObject{{"path", "/d"}}}}}
                                    << QStringList{"/d"};
    QTest::newRow("no list") << "browseFilePathV2"
                             << "VC_ChangeSaveFilePath2" << QJsonObject{} << QStringList();
}

void tst_VideoPaths::browsedPathsAreRegisteredBeforeTheReply()
{
    QFETCH(QString, method);
    QFETCH(QString, function);
    QFETCH(QJsonObject, result);
    QFETCH(QStringList, registered);

    m_trace.writeScript({{function, QJsonObject{{"result", result}}}});
    QStringList registeredAtReply;
    connect(m_dispatch.get(), &MessageDispatch::messageResponse, this,
            [&] { registeredAtReply = m_connections.paths(kPage); });
    const QList<QVariantList> replies = dispatch({{"cmd", "video." + method}, {"uuid", kPage}});
    m_trace.writeScript({});

    QCOMPARE(replies.count(), 1);
    QCOMPARE(replies.first().at(0).toString(), kPage);
    QCOMPARE(m_trace.calls().size(), 1);
    QCOMPARE(m_trace.calls().first().fn, function);
    QCOMPARE(registeredAtReply, registered);
    QCOMPARE(m_connections.paths(kOtherPage), QStringList());
}

void tst_VideoPaths::pickedPathServesOnlyItsConnection()
{
    const QString picked = QStringLiteral("/home/u/firmware.bin");
    const QJsonObject upload{{"cmd", "video.startUpgrade"}, {"uuid", kPage}, {"filepath", picked}};
    QCOMPARE(dispatch(upload).count(), 0);

    m_trace.writeScript({{"VC_OpenFileBrowser", QJsonObject{{"result", QJsonObject{{"filepath", picked}}}}}});
    QCOMPARE(dispatch({{"cmd", "video.browseFilePath"}, {"uuid", kPage}}).count(), 1);
    m_trace.writeScript({});

    QCOMPARE(dispatch(upload).count(), 1);
    QJsonObject elsewhere = upload;
    elsewhere.insert("uuid", kOtherPage);
    QCOMPARE(dispatch(elsewhere).count(), 0);
    elsewhere.insert("uuid", "{never-connected}");
    QCOMPARE(dispatch(elsewhere).count(), 0);
}

void tst_VideoPaths::withoutServerEveryCheckFails()
{
    m_dispatch->setPathRegistry(nullptr);
    m_trace.writeScript({{"VC_OpenFileBrowser", QJsonObject{{"result", QJsonObject{{"filepath", "/x"}}}}}});
    QCOMPARE(dispatch({{"cmd", "video.browseFilePath"}, {"uuid", kPage}}).count(), 1);
    m_trace.writeScript({});
    m_trace.clear();
    QCOMPARE(dispatch({{"cmd", "video.uploadFile"}, {"uuid", kPage}, {"filepath", "/x"}}).count(), 0);
    QCOMPARE(dispatch({{"cmd", "video.setLocalConfig"}, {"uuid", kPage}, {"localConfig", localConfig("/")}})
                 .count(),
             0);
    QCOMPARE(m_trace.calls().size(), 0);
}

QTEST_MAIN(tst_VideoPaths)
#include "tst_VideoPaths.moc"
