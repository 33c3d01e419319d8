/*
 * Sends every video.* method through MessageDispatch and checks two things: which library call it
 * makes, as recorded by VideoControlTrace, and the exact reply text. kCommands gives each method
 * its function, calling form, window need and reply kind. everyMethod_data turns each entry into
 * two rows, one under a uuid that has a window and one under a uuid that never gets one.
 * AcceptingRegistry lets path-guarded commands reach the library. The trace script written in
 * initTestCase is shared by all slots; nullResultKeepsSkeleton replaces it briefly and restores
 * it. The window for kWindowUuid lives for the whole run.
 */
#include "dispatch/MessageDispatch.h"
#include "dispatch/ValidPathRegistry.h"
#include "dispatch/VideoMessageDispatch.h"
#include "native/SimulatedDesktop.h"
#include "tests/support/VideoControlTrace.h"
#include "windows/WindowControlManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <memory>

namespace
{

// Accepts every path, so that the path-guarded commands reach the library here; their checks
// have a test program of their own.
class AcceptingRegistry : public ValidPathRegistry
{
public:
    // Registrations are dropped; isValidPath answers true regardless.
    void addValidPath(const QString&, const QString&) override {}
    bool isValidPath(const QString&, const QString&) override { return true; }
};

// Per everyMethod, WidgetRequest passes the uuid as widget and the request as params, Widget
// passes only the widget, and Request passes only the params. NoArgs passes neither, and NoCall
// makes no library call at all.
enum Form { WidgetRequest, Widget, Request, NoArgs, NoCall };
enum WindowUse { Window, NoWindow };
// Bridge merges the library result into the reply skeleton and Skeleton sends the skeleton alone.
// Empty means the reply text is empty. FixedSuccess and PointList have fixed bodies with an empty
// sequence.
enum ReplyKind { Bridge, Empty, Skeleton, FixedSuccess, PointList };

struct CommandCase {
    const char* method;
    const char* function;
    Form form;
    WindowUse window;
    ReplyKind reply;
};

// Every video method: the library function it reaches, in which calling form, whether it needs
// the page's window, and what kind of reply it gets.
const CommandCase kCommands[] = {
    {"startPlay", "VC_Play", WidgetRequest, Window, Bridge},
    {"startPlayV2", "VC_Play2", WidgetRequest, Window, Bridge},
    {"stop", "VC_Stop", WidgetRequest, Window, Bridge},
    {"stopAll", "VC_StopRealPlayAll", Widget, Window, Bridge},
    {"reversePlay", "VC_ReversePlay", WidgetRequest, Window, Bridge},
    {"pause", "VC_Pause", WidgetRequest, Window, Bridge},
    {"resume", "VC_Resume", WidgetRequest, Window, Bridge},
    {"slow", "VC_Slow", WidgetRequest, Window, Bridge},
    {"fast", "VC_Fast", WidgetRequest, Window, Bridge},
    {"frame", "VC_FrameForward", WidgetRequest, Window, Bridge},
    {"setTrsPlayBackParam", "VC_SetTrsPlayBackParam", WidgetRequest, Window, Bridge},
    {"setPlayBackType", "", NoCall, Window, Skeleton},
    {"setPlaybackDrawType", "", NoCall, Window, Empty},
    {"setPlayMode", "", NoCall, Window, Empty},
    {"getPlayInfo", "VC_QueryPlayStatus", WidgetRequest, Window, Bridge},
    {"getOSDTime", "VC_GetOSDTime", WidgetRequest, Window, Bridge},
    {"getPictureSize", "VC_GetPictureSize", WidgetRequest, Window, Bridge},
    {"arrangeWindow", "VC_ArrangeWindow", WidgetRequest, Window, Bridge},
    {"setWndResolution", "VC_SetWndResolution", WidgetRequest, Window, Bridge},
    {"setWndRatioMode", "VC_SetWndRatioMode", WidgetRequest, Window, Bridge},
    {"setIsHttps", "VC_SetHttps", WidgetRequest, Window, Bridge},
    {"setReconnectInfo", "VC_SetReconnectInfo", WidgetRequest, Window, Bridge},
    {"getEngineSupport", "VC_GetEngineSupport", Request, NoWindow, Bridge},
    {"setPicInfoToPlayer", "VC_SetPicInfoToPlayer", WidgetRequest, Window, Bridge},
    {"setLPHPInfo", "VC_SetLPHPInfo", WidgetRequest, Window, Bridge},
    {"setFrequencyInfo", "VC_SetFrequencyInfo", WidgetRequest, Window, Bridge},
    {"enableIVS", "VC_EnableIVS", WidgetRequest, Window, Bridge},
    {"enablePDC", "", NoCall, Window, Empty},
    {"setPTZCtrlEnable", "", NoCall, Window, Empty},
    {"SRInit", "VC_SRInit", WidgetRequest, Window, Bridge},
    {"SRPTZ", "VC_SRPTZ", WidgetRequest, Window, Bridge},
    {"startAlarmChan", "VC_StartAlarmChan", WidgetRequest, Window, Bridge},
    {"stopAlarmChan", "VC_StopAlarmChan", Request, Window, Bridge},
    {"getLastError", "", NoCall, NoWindow, Empty},
    {"startSave", "VC_StartSave", WidgetRequest, Window, Bridge},
    {"stopSave", "VC_StopSave", WidgetRequest, Window, Bridge},
    {"capture", "VC_Snapshot", WidgetRequest, Window, Bridge},
    {"enableZoom", "VC_EnableEZoom", WidgetRequest, Window, Bridge},
    {"disableZoom", "VC_DisableEZoom", Widget, Window, Bridge},
    {"fullScreen", "", NoCall, Window, Skeleton},
    {"setFullScreenCapability", "", NoCall, Window, Skeleton},
    {"openSound", "VC_OpenSound", WidgetRequest, Window, Bridge},
    {"closeSound", "VC_CloseSound", NoArgs, Window, Bridge},
    {"setVolume", "VC_SetVolume", WidgetRequest, Window, Bridge},
    {"startTalk", "VC_StartVoiceTalk", Request, Window, Bridge},
    {"stopTalk", "VC_StopVoiceTalk", Request, Window, Bridge},
    {"audioPlay", "VC_AudioPlay", WidgetRequest, Window, Bridge},
    {"stopAudioPlay", "VC_StopAudioPlay", Request, Window, Bridge},
    {"audioPlayPasue", "VC_AudioPlayPasue", Request, NoWindow, Bridge},
    {"audioPlayResume", "VC_AudioPlayResume", Request, NoWindow, Bridge},
    {"getAudioPlayedTime", "VC_GetAudioPlayedTime", Request, NoWindow, Bridge},
    {"setAudioVolume", "VC_SetAudioVolume", Request, NoWindow, Bridge},
    {"setAudioPlayStatus", "VC_SetAudioPlayStatus", Request, NoWindow, Bridge},
    {"setAudioPlayWin", "VC_SetAudioPlayWin", WidgetRequest, Window, Bridge},
    {"startAudioRecord", "VC_StartAudioRecord", Request, NoWindow, Bridge},
    {"stopAudioSave", "VC_StopAudioSave", Request, NoWindow, Bridge},
    {"startSycVA", "VC_SycVideoAndAudio", Request, NoWindow, Bridge},
    {"stopSycVA", "VC_StopSycVideoAndAudio", Request, NoWindow, Bridge},
    {"getSycVAStatus", "VC_GetSycVideoAndAudioStatus", Request, NoWindow, Bridge},
    {"startSycAudioPlay", "VC_StartSycAudioPlay", WidgetRequest, Window, Bridge},
    {"stopSycAudioPlay", "VC_StopSycAudioPlay", WidgetRequest, Window, Bridge},
    {"setDrawStatus", "VC_SetDrawStatus", WidgetRequest, Window, Bridge},
    {"clearRegion", "VC_ClearGraphics", Widget, Window, Bridge},
    {"setDrawShapeInfo", "VC_SetDrawShapeInfo", WidgetRequest, Window, Bridge},
    {"setDrawCallback", "VC_SetDrawCallback", WidgetRequest, Window, Bridge},
    {"chooseShape", "VC_SelectShape", WidgetRequest, Window, Bridge},
    {"clearShapeByType", "VC_ClearShapeByType", WidgetRequest, Window, Bridge},
    {"setGridInfo", "VC_SetGridInfo", WidgetRequest, Window, Bridge},
    {"getGridInfo", "VC_GetGridInfo", Widget, Window, Bridge},
    {"setRectInfo", "VC_SetRectInfo", WidgetRequest, Window, Bridge},
    {"getRectInfo", "VC_GetRectInfo", WidgetRequest, Window, Bridge},
    {"setPolygonInfo", "VC_SetPolygonInfo", WidgetRequest, Window, Bridge},
    {"getPolygonInfo", "VC_GetPolygonInfo", WidgetRequest, Window, Bridge},
    {"setLineInfo", "VC_SetLineInfo", WidgetRequest, Window, Bridge},
    {"getLineInfo", "VC_GetLineInfo", Widget, Window, Bridge},
    {"setPointInfo", "VC_SetPointInfo", WidgetRequest, Window, Bridge},
    {"getPointInfo", "VC_GetPointInfo", Widget, Window, Bridge},
    {"setTextOverlay", "VC_SetTextOverlay", WidgetRequest, Window, Bridge},
    {"getTextOverlay", "VC_GetTextOverlay", Widget, Window, Bridge},
    {"setCorrectionType", "VC_SetCorrectionType", WidgetRequest, Window, Bridge},
    {"setPlaceType", "VC_SetPlaceType", WidgetRequest, Window, Bridge},
    {"setFishWndProperty", "VC_SetFishWndProperty", WidgetRequest, Window, Bridge},
    {"arrangeFECWindow", "VC_ArrangeFECWindow", WidgetRequest, Window, Bridge},
    {"startFishListener", "VC_StartFishListener", WidgetRequest, Window, Bridge},
    {"stopFishListener", "VC_StopFishListener", WidgetRequest, Window, Bridge},
    {"setFishBoxListInfo", "VC_SetFishBoxListInfo", WidgetRequest, Window, Bridge},
    {"getFishBoxListInfo", "VC_GetFishBoxListInfo", WidgetRequest, Window, Bridge},
    {"clearAllWndFishBoxInfo", "VC_ClearAllWndFishBoxInfo", WidgetRequest, Window, Bridge},
    {"fishEyePTZ", "VC_FishEyePTZ", WidgetRequest, Window, Bridge},
    {"fishEyeZoomIn", "VC_FishEyeZoomIn", WidgetRequest, Window, Bridge},
    {"fishEyeZoomOut", "VC_FishEyeZoomOut", WidgetRequest, Window, Bridge},
    {"fishEyeGetPreset", "VC_FishEyeGetPreset", WidgetRequest, Window, Bridge},
    {"fishEyeSetPreset", "VC_FishEyeSetPreset", WidgetRequest, Window, Bridge},
    {"startFECScan", "VC_StartFECScan", WidgetRequest, Window, Bridge},
    {"stopFECScan", "VC_StopFECScan", WidgetRequest, Window, Bridge},
    {"startFECCruise", "VC_StartFECCruise", WidgetRequest, Window, Bridge},
    {"stopFECCruise", "VC_StopFECCruise", WidgetRequest, Window, Bridge},
    {"browseFilePath", "VC_OpenFileBrowser", Request, NoWindow, Bridge},
    {"browseFilePathV2", "VC_ChangeSaveFilePath2", Request, NoWindow, Bridge},
    {"openDirectory", "VC_OpenDirectory", Request, NoWindow, Bridge},
    {"uploadFile", "VC_UploadFile", Request, NoWindow, Bridge},
    {"startAsynUpload", "VC_StartAsynUpload", Request, NoWindow, Bridge},
    {"stopAsynUpload", "VC_StopAsynUpload", Request, NoWindow, Bridge},
    {"getUploadErrorInfo", "VC_GetUploadErrorInfo", Request, NoWindow, Bridge},
    {"getIpcImportErrorInfo", "VC_GetIpcImportErrorInfo", Request, NoWindow, Bridge},
    {"startFormAsynUpload", "VC_StartFormAsynUpload", Request, NoWindow, Bridge},
    {"stopFormAsynUpload", "VC_StopFormAsynUpload", Request, NoWindow, Bridge},
    {"getFormUploadErrorInfo", "VC_GetFormUploadErrorInfo", Request, NoWindow, Bridge},
    {"downloadFile", "VC_Download", Request, NoWindow, Bridge},
    {"startAsyncDownload", "VC_StartDownload", Request, NoWindow, Bridge},
    {"stopAsyncDownload", "VC_StopDownload", Request, NoWindow, Bridge},
    {"getDownloadStatus", "VC_GetDownloadStatus", Request, NoWindow, Bridge},
    {"getDownloadProgress", "VC_GetDownloadProgress", Request, NoWindow, Bridge},
    {"getDownFilePath", "VC_GetDownFilePath", Request, NoWindow, Bridge},
    {"deleteDownloadFile", "", NoCall, NoWindow, FixedSuccess},
    {"startUpgrade", "VC_StartUpgrade", Request, NoWindow, Bridge},
    {"stopUpgrade", "VC_StopUpgrade", Request, NoWindow, Bridge},
    {"getUpgradeStatus", "VC_UpgradeStatus", Request, NoWindow, Bridge},
    {"getUpgradeProgress", "VC_UpgradeProgress", Request, NoWindow, Bridge},
    {"exportDeviceLog", "VC_ExportDeviceLog", Request, NoWindow, Bridge},
    {"exportReport", "VC_ExportDeviceConfig", Request, NoWindow, Bridge},
    {"getLocalConfig", "VC_GetLocalConfig", Request, NoWindow, Bridge},
    {"setLocalConfig", "VC_SetLocalConfig", Request, NoWindow, Bridge},
    {"getSlfPointList", "", NoCall, NoWindow, PointList},
    {"setSecretKey", "VC_SetSecretKey", Request, NoWindow, Bridge},
    {"getEncryptString", "VC_GetEncryptString", Request, NoWindow, Bridge},
    {"getDecryptString", "VC_GetDecryptString", Request, NoWindow, Bridge},
    {"setOriginalString", "VC_SetOriginalString", Request, NoWindow, Bridge},
};

// The first uuid gets a window in initTestCase; the second never does, so window-bound commands
// under it find nothing.
const QString kWindowUuid = QStringLiteral("{7d0c5a4e-0000-4000-8000-00000000a001}");
const QString kNoWindowUuid = QStringLiteral("{7d0c5a4e-0000-4000-8000-00000000a002}");

// Replies are compared byte for byte with this form; QJsonObject sorts keys, so insertion order in
// the expected objects does not matter.
QString indented(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A request that carries every member a path-guarded command reads, a numeric sequence (it
// must come back as a number in bridge replies) and a nested member the service never reads.
QJsonObject requestFor(const QString& method, const QString& uuid)
{
    // Each key maps to "/data/" plus its own name, for example capturePath to "/data/capturePath".
    QJsonObject localConfig;
    for (const char* key : {"FaceSnapPicPath", "audioDownloadPath", "audioRecordPath", "capturePath",
                            "downloadPath", "eventSubscribePath", "playbackFilePath", "playbackPicPath",
                            "recordPath", "snapScenePicPath", "snapViewPicPath"})
        localConfig.insert(QLatin1String(key), QStringLiteral("/data/") + QLatin1String(key));
    // everyMethod expects params equal to this whole object, so the null inside the nested array
    // must survive the trip to the library unchanged.
    return QJsonObject{
        {"cmd", QStringLiteral("video.") + method},
        {"uuid", uuid},
        {"sequence", 7},
        {"full", false},
        {"filepath", QStringLiteral("/data/upload.bin")},
        {"localConfig", localConfig},
        {"extra", QJsonObject{{"nested", QJsonArray{1, "two", QJsonValue::Null}}}},
    };
}

// The calls a command made, without the read-only queries of how many cells play, which the
// per-site bound asks before a stream starts.
QList<VideoControlTrace::Call> commandCalls(const VideoControlTrace& trace)
{
    // Works on a copy; erase-remove drops the two queries and leaves the other calls in order.
    QList<VideoControlTrace::Call> calls = trace.calls();
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const VideoControlTrace::Call& call) {
                                   return call.fn == QLatin1String("VC_WindowCount") ||
                                          call.fn == QLatin1String("VC_IsWindowPlaying");
                               }),
                calls.end());
    return calls;
}

} // namespace

Q_DECLARE_METATYPE(Form)
Q_DECLARE_METATYPE(ReplyKind)

class tst_VideoCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyMethod_data();
    void everyMethod();

    void nullResultKeepsSkeleton_data();
    void nullResultKeepsSkeleton();

    void playGroupFollowsSetPlayBackType();

    void unroutableTextsGetNoReply_data();
    void unroutableTextsGetNoReply();

private:
    void writeScriptForEveryFunction();
    QString createWindow(const QString& uuid);

    VideoControlTrace m_trace;
    AcceptingRegistry m_registry;
    SimulatedDesktop m_desktop;
    std::unique_ptr<WindowControlManager> m_windows;
    std::unique_ptr<MessageDispatch> m_dispatch;
};

void tst_VideoCommands::initTestCase()
{
    // A trace that cannot be set up would make every later check meaningless, so the run stops
    // here.
    QVERIFY(m_trace.isValid());
    writeScriptForEveryFunction();
    m_windows = std::make_unique<WindowControlManager>(m_desktop);
    m_dispatch = std::make_unique<MessageDispatch>(*m_windows);
    // Set before any message is sent, so even the first path-guarded command sees the accepting
    // registry.
    m_dispatch->setPathRegistry(&m_registry);
    // Every "with window" row reuses this one window.
    createWindow(kWindowUuid);
}

void tst_VideoCommands::cleanupTestCase()
{
    m_dispatch.reset();
    m_windows.reset();
}

// Each function answers with its own name and an errorCode of its own, so a reply shows which
// function produced it and that library members override the skeleton.
void tst_VideoCommands::writeScriptForEveryFunction()
{
    QJsonObject script;
    for (const CommandCase& command : kCommands) {
        // A non-empty name means the entry reaches the library; NoCall entries have "" and get no
        // script entry.
        if (*command.function)
            script.insert(QLatin1String(command.function),
                          QJsonObject{{"result", QJsonObject{{"errorCode", 3}, {"from", command.function}}}});
    }
    m_trace.writeScript(script);
}

QString tst_VideoCommands::createWindow(const QString& uuid)
{
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    // The window is 320 by 240 at the origin; sequence is a string here, and the reply is not
    // checked.
    m_dispatch->dispatchMessage(
        compact({{"cmd", "window.createWnd"},
                 {"uuid", uuid},
                 {"sequence", "1"},
                 {"rect", QJsonObject{{"left", 0}, {"top", 0}, {"width", 320}, {"height", 240}}}}));
    // QVERIFY returns from the enclosing function, which must return void; the lambda provides
    // one. A failure records the error but still lets createWindow return the uuid.
    [&] { QVERIFY(m_windows->window(uuid)); }();
    return uuid;
}

void tst_VideoCommands::everyMethod_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("function");
    QTest::addColumn<Form>("form");
    QTest::addColumn<ReplyKind>("replyKind");
    QTest::addColumn<QString>("uuid");

    for (const CommandCase& command : kCommands) {
        // Row names such as "startPlay with window".
        QTest::addRow("%s with window", command.method)
            << command.method << command.function << command.form << command.reply << kWindowUuid;
        // Without a window a window-bound command reaches nothing and gets the empty reply.
        const bool needsWindow = command.window == Window;
        // A command that needs no window keeps its function, form and reply under the windowless
        // uuid too.
        QTest::addRow("%s without window", command.method)
            << command.method << (needsWindow ? "" : command.function)
            << (needsWindow ? NoCall : command.form) << (needsWindow ? Empty : command.reply)
            << kNoWindowUuid;
    }
}

void tst_VideoCommands::everyMethod()
{
    QFETCH(QString, method);
    QFETCH(QString, function);
    QFETCH(Form, form);
    QFETCH(ReplyKind, replyKind);
    QFETCH(QString, uuid);

    const QJsonObject request = requestFor(method, uuid);
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    // Cleared so only this command's calls are counted.
    m_trace.clear();
    m_dispatch->dispatchMessage(compact(request));
    // Spins the event loop until one reply arrives or the default timeout passes, which covers
    // replies emitted after dispatchMessage returns.
    QTRY_COMPARE(replies.count(), 1);
    QCOMPARE(replies.at(0).at(0).toString(), uuid);
    const QString reply = replies.at(0).at(1).toString();

    const QList<VideoControlTrace::Call> calls = commandCalls(m_trace);
    if (form == NoCall) {
        QCOMPARE(calls.size(), 0);
    } else {
        QCOMPARE(calls.size(), 1);
        const VideoControlTrace::Call& call = calls.first();
        QCOMPARE(call.fn, function);
        // Widget-taking forms must pass the request's uuid as the widget; the others pass null.
        const bool withWidget = form == WidgetRequest || form == Widget;
        QCOMPARE(call.widget, withWidget ? QJsonValue(uuid) : QJsonValue(QJsonValue::Null));
        QJsonObject expectedParams = request;
        // startPlay precedes setPlayBackType in kCommands, so its row runs while startPlay still
        // adds playGroup -1 to the params.
        if (method == QLatin1String("startPlay"))
            expectedParams.insert("playGroup", -1);
        const bool withParams = form == WidgetRequest || form == Request;
        QCOMPARE(call.params, withParams ? QJsonValue(expectedParams) : QJsonValue(QJsonValue::Null));
        // No form in the table passes positional arguments.
        QCOMPARE(call.args, QJsonArray());
    }

    // Bridge replies keep sequence as the number 7, unlike the window and other modules, which
    // turn it into "".
    const QJsonObject skeleton{{"sequence", 7}, {"uuid", uuid}, {"errorCode", 0}, {"errorModule", ""}};
    switch (replyKind) {
    case Bridge: {
        QJsonObject expected = skeleton;
        expected.insert("errorCode", 3);
        // For stop this gives
        // {"errorCode":3,"errorModule":"","from":"VC_Stop","sequence":7,"uuid":...}.
        expected.insert("from", function);
        QCOMPARE(reply, indented(expected));
        break;
    }
    case Empty:
        QCOMPARE(reply, QString());
        break;
    case Skeleton:
        QCOMPARE(reply, indented(skeleton));
        break;
    case FixedSuccess:
        // Fixed body: the numeric sequence 7 is not echoed, only "".
        QCOMPARE(reply, indented({{"errorCode", 0}, {"errorModule", ""}, {"sequence", ""}, {"uuid", uuid}}));
        break;
    case PointList:
        // No "filePath": the library cannot open the empty path.
        QCOMPARE(reply, indented({{"errorCode", -1}, {"errorModule", 0}, {"sequence", ""}, {"uuid", uuid}}));
        break;
    }
}

void tst_VideoCommands::nullResultKeepsSkeleton_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("uuid");
    QTest::newRow("window-bound") << "stop"
                                  << "VC_Stop" << kWindowUuid;
    QTest::newRow("window-less") << "getEngineSupport"
                                 << "VC_GetEngineSupport" << kNoWindowUuid;
}

void tst_VideoCommands::nullResultKeepsSkeleton()
{
    QFETCH(QString, method);
    QFETCH(QString, function);
    QFETCH(QString, uuid);

    // A null result must leave the skeleton untouched.
    m_trace.writeScript({{function, QJsonObject{{"result", QJsonValue::Null}}}});
    QSignalSpy replies(m_dispatch.get(), &MessageDispatch::messageResponse);
    m_dispatch->dispatchMessage(compact({{"cmd", "video." + method}, {"uuid", uuid}}));
    // Restored before any check, so a failing comparison cannot leave later slots with the null
    // script.
    writeScriptForEveryFunction();

    QCOMPARE(replies.count(), 1);
    // No "sequence" in the request: none in the reply.
    QCOMPARE(replies.at(0).at(1).toString(),
             indented({{"uuid", uuid}, {"errorCode", 0}, {"errorModule", ""}}));
}

void tst_VideoCommands::playGroupFollowsSetPlayBackType()
{
    // A window of its own, so the playGroup changes do not touch the window the table rows use; it
    // is released at the end.
    const QString uuid = createWindow(QStringLiteral("{7d0c5a4e-0000-4000-8000-00000000a003}"));
    const auto playGroupSent = [&] {
        m_trace.clear();
        m_dispatch->dispatchMessage(compact({{"cmd", "video.startPlay"}, {"uuid", uuid}}));
        const QList<VideoControlTrace::Call> calls = commandCalls(m_trace);
        // Yields an undefined QJsonValue when startPlay did not make exactly one call, so the
        // comparisons below fail.
        return calls.size() == 1 ? calls.first().params.toObject().value("playGroup") : QJsonValue();
    };

    QCOMPARE(playGroupSent(), QJsonValue(-1));
    // A numeric type of 2 becomes playGroup 2 on the next startPlay.
    m_dispatch->dispatchMessage(compact({{"cmd", "video.setPlayBackType"}, {"uuid", uuid}, {"type", 2}}));
    QCOMPARE(playGroupSent(), QJsonValue(2));
    // The string "3" is not taken as a number; the next startPlay sends 0.
    m_dispatch->dispatchMessage(compact({{"cmd", "video.setPlayBackType"}, {"uuid", uuid}, {"type", "3"}}));
    QCOMPARE(playGroupSent(), QJsonValue(0));
    // After type 4 and then a request with no type at all, startPlay still sends 0.
    m_dispatch->dispatchMessage(compact({{"cmd", "video.setPlayBackType"}, {"uuid", uuid}, {"type", 4}}));
    m_dispatch->dispatchMessage(compact({{"cmd", "video.setPlayBackType"}, {"uuid", uuid}}));
    QCOMPARE(playGroupSent(), QJsonValue(0));
    // startPlayV2 adds nothing.
    m_trace.clear();
    m_dispatch->dispatchMessage(compact({{"cmd", "video.startPlayV2"}, {"uuid", uuid}}));
    QCOMPARE(commandCalls(m_trace).size(), 1);
    QVERIFY(!commandCalls(m_trace).first().params.toObject().contains("playGroup"));

    // Released so the extra window does not linger for later slots.
    m_windows->releaseWindow(uuid);
}

void tst_VideoCommands::unroutableTextsGetNoReply_data()
{
    QTest::addColumn<QString>("text");
    // Method names must match exactly, including case; truncated, non-object and empty texts yield
    // no command to act on.
    QTest::newRow("method in other case") << R"({"cmd":"video.StartPlay","uuid":"u"})";
    QTest::newRow("unknown method") << R"({"cmd":"video.startPlayV3","uuid":"u"})";
    QTest::newRow("empty method") << R"({"cmd":"video.","uuid":"u"})";
    QTest::newRow("module only") << R"({"cmd":"video","uuid":"u"})";
    QTest::newRow("cmd not a string") << R"({"cmd":7,"uuid":"u"})";
    QTest::newRow("truncated object") << R"({"cmd":"video.getLastError","uuid":"u")";
    QTest::newRow("array") << R"([{"cmd":"video.deleteDownloadFile"}])";
    QTest::newRow("empty text") << "";
}

void tst_VideoCommands::unroutableTextsGetNoReply()
{
    QFETCH(QString, text);
    // Uses VideoMessageDispatch directly over the same manager and feeds it Command::fromText,
    // bypassing MessageDispatch's module routing.
    VideoMessageDispatch dispatch(*m_windows);
    QSignalSpy replies(&dispatch, &VideoMessageDispatch::messageResponse);
    m_trace.clear();
    dispatch.dispatchCommand(Command::fromText(text.toUtf8()));
    QCOMPARE(replies.count(), 0);
    // Checks the raw call list rather than commandCalls, so not even the window-count queries may
    // happen.
    QCOMPARE(m_trace.calls().size(), 0);
}

QTEST_MAIN(tst_VideoCommands)
#include "tst_VideoCommands.moc"
