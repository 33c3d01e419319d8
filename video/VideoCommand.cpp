/*
 * Maps page method names to pass-through library calls and forwards one request. A static table of
 * rows is built on first use; find searches it one row at a time and methods lists it. Each row
 * holds one of four function pointer kinds, chosen by constructor overload, or none. forward logs
 * selected methods, wraps the request in a JSON document, calls whichever pointer is set and
 * passes the returned document, with the request, to BridgeReply::fromResult.
 */
#include "video/VideoCommand.h"

#include "video/BridgeReply.h"
#include "video/VideoControl.h"
#include "video/VideoLog.h"

#include <QDebug>
#include <QJsonDocument>

#include <cstring>

namespace
{

using Needs = VideoCommand::Needs;

// The pass-through video commands. Commands that do more than one library call (startPlay,
// setPlayBackType, stopAll, fullScreen, setFullScreenCapability, setLocalConfig's folders,
// deleteDownloadFile, getSlfPointList) are routed by the video dispatcher; their rows, where
// they have one, still make the call.
const QList<VideoCommand>& table()
{
    // A function-local static, built on the first call; C++ runs that initialization once even
    // when several threads make the first call. find returns the first row whose name matches, so
    // a name listed twice would reach only its first row.
    static const QList<VideoCommand> rows{
        {"startPlayV2", VC_Play2, Needs::Window},
        {"stop", VC_Stop, Needs::Window},
        {"reversePlay", VC_ReversePlay, Needs::Window},
        {"pause", VC_Pause, Needs::Window},
        {"resume", VC_Resume, Needs::Window},
        {"slow", VC_Slow, Needs::Window},
        {"fast", VC_Fast, Needs::Window},
        {"frame", VC_FrameForward, Needs::Window},
        {"setTrsPlayBackParam", VC_SetTrsPlayBackParam, Needs::Window},
        {"getPlayInfo", VC_QueryPlayStatus, Needs::Window},
        {"getOSDTime", VC_GetOSDTime, Needs::Window},
        {"getPictureSize", VC_GetPictureSize, Needs::Window},
        {"arrangeWindow", VC_ArrangeWindow, Needs::Window},
        {"setWndResolution", VC_SetWndResolution, Needs::Window},
        {"setWndRatioMode", VC_SetWndRatioMode, Needs::Window},
        {"setIsHttps", VC_SetHttps, Needs::Window},
        {"setReconnectInfo", VC_SetReconnectInfo, Needs::Window},
        {"setPicInfoToPlayer", VC_SetPicInfoToPlayer, Needs::Window},
        {"setLPHPInfo", VC_SetLPHPInfo, Needs::Window},
        {"setFrequencyInfo", VC_SetFrequencyInfo, Needs::Window},
        {"enableIVS", VC_EnableIVS, Needs::Window},
        {"SRInit", VC_SRInit, Needs::Window},
        {"SRPTZ", VC_SRPTZ, Needs::Window},
        {"startAlarmChan", VC_StartAlarmChan, Needs::Window},
        {"stopAlarmChan", VC_StopAlarmChan, Needs::Window},
        {"startSave", VC_StartSave, Needs::Window},
        {"stopSave", VC_StopSave, Needs::Window},
        {"capture", VC_Snapshot, Needs::Window},
        {"enableZoom", VC_EnableEZoom, Needs::Window},
        {"disableZoom", VC_DisableEZoom, Needs::Window},
        {"openSound", VC_OpenSound, Needs::Window},
        {"closeSound", VC_CloseSound, Needs::Window},
        {"setVolume", VC_SetVolume, Needs::Window},
        {"startTalk", VC_StartVoiceTalk, Needs::Window},
        {"stopTalk", VC_StopVoiceTalk, Needs::Window},
        {"audioPlay", VC_AudioPlay, Needs::Window},
        {"stopAudioPlay", VC_StopAudioPlay, Needs::Window},
        {"setAudioPlayWin", VC_SetAudioPlayWin, Needs::Window},
        {"startSycAudioPlay", VC_StartSycAudioPlay, Needs::Window},
        {"stopSycAudioPlay", VC_StopSycAudioPlay, Needs::Window},
        {"setDrawStatus", VC_SetDrawStatus, Needs::Window},
        {"clearRegion", VC_ClearGraphics, Needs::Window},
        {"setDrawShapeInfo", VC_SetDrawShapeInfo, Needs::Window},
        {"setDrawCallback", VC_SetDrawCallback, Needs::Window},
        {"chooseShape", VC_SelectShape, Needs::Window},
        {"clearShapeByType", VC_ClearShapeByType, Needs::Window},
        {"setGridInfo", VC_SetGridInfo, Needs::Window},
        {"getGridInfo", VC_GetGridInfo, Needs::Window},
        {"setRectInfo", VC_SetRectInfo, Needs::Window},
        {"getRectInfo", VC_GetRectInfo, Needs::Window},
        {"setPolygonInfo", VC_SetPolygonInfo, Needs::Window},
        {"getPolygonInfo", VC_GetPolygonInfo, Needs::Window},
        {"setLineInfo", VC_SetLineInfo, Needs::Window},
        {"getLineInfo", VC_GetLineInfo, Needs::Window},
        {"setPointInfo", VC_SetPointInfo, Needs::Window},
        {"getPointInfo", VC_GetPointInfo, Needs::Window},
        {"setTextOverlay", VC_SetTextOverlay, Needs::Window},
        {"getTextOverlay", VC_GetTextOverlay, Needs::Window},
        {"setCorrectionType", VC_SetCorrectionType, Needs::Window},
        {"setPlaceType", VC_SetPlaceType, Needs::Window},
        {"setFishWndProperty", VC_SetFishWndProperty, Needs::Window},
        {"arrangeFECWindow", VC_ArrangeFECWindow, Needs::Window},
        {"startFishListener", VC_StartFishListener, Needs::Window},
        {"stopFishListener", VC_StopFishListener, Needs::Window},
        {"setFishBoxListInfo", VC_SetFishBoxListInfo, Needs::Window},
        {"getFishBoxListInfo", VC_GetFishBoxListInfo, Needs::Window},
        {"clearAllWndFishBoxInfo", VC_ClearAllWndFishBoxInfo, Needs::Window},
        {"fishEyePTZ", VC_FishEyePTZ, Needs::Window},
        {"fishEyeZoomIn", VC_FishEyeZoomIn, Needs::Window},
        {"fishEyeZoomOut", VC_FishEyeZoomOut, Needs::Window},
        {"fishEyeGetPreset", VC_FishEyeGetPreset, Needs::Window},
        {"fishEyeSetPreset", VC_FishEyeSetPreset, Needs::Window},
        {"startFECScan", VC_StartFECScan, Needs::Window},
        {"stopFECScan", VC_StopFECScan, Needs::Window},
        {"startFECCruise", VC_StartFECCruise, Needs::Window},
        {"stopFECCruise", VC_StopFECCruise, Needs::Window},
        {"setPlaybackDrawType", nullptr, Needs::Window},
        {"setPlayMode", nullptr, Needs::Window},
        {"enablePDC", nullptr, Needs::Window},
        {"setPTZCtrlEnable", nullptr, Needs::Window},
        {"getEngineSupport", VC_GetEngineSupport, Needs::Nothing},
        {"audioPlayPasue", VC_AudioPlayPasue, Needs::Nothing},
        {"audioPlayResume", VC_AudioPlayResume, Needs::Nothing},
        {"getAudioPlayedTime", VC_GetAudioPlayedTime, Needs::Nothing},
        {"setAudioVolume", VC_SetAudioVolume, Needs::Nothing},
        {"setAudioPlayStatus", VC_SetAudioPlayStatus, Needs::Nothing},
        {"startAudioRecord", VC_StartAudioRecord, Needs::Nothing},
        {"stopAudioSave", VC_StopAudioSave, Needs::Nothing},
        {"startSycVA", VC_SycVideoAndAudio, Needs::Nothing},
        {"stopSycVA", VC_StopSycVideoAndAudio, Needs::Nothing},
        {"getSycVAStatus", VC_GetSycVideoAndAudioStatus, Needs::Nothing},
        {"openDirectory", VC_OpenDirectory, Needs::Nothing},
        {"uploadFile", VC_UploadFile, Needs::Nothing},
        {"startAsynUpload", VC_StartAsynUpload, Needs::Nothing},
        {"stopAsynUpload", VC_StopAsynUpload, Needs::Nothing},
        {"getUploadErrorInfo", VC_GetUploadErrorInfo, Needs::Nothing},
        {"getIpcImportErrorInfo", VC_GetIpcImportErrorInfo, Needs::Nothing},
        {"startFormAsynUpload", VC_StartFormAsynUpload, Needs::Nothing},
        {"stopFormAsynUpload", VC_StopFormAsynUpload, Needs::Nothing},
        {"getFormUploadErrorInfo", VC_GetFormUploadErrorInfo, Needs::Nothing},
        {"downloadFile", VC_Download, Needs::Nothing},
        {"startAsyncDownload", VC_StartDownload, Needs::Nothing},
        {"stopAsyncDownload", VC_StopDownload, Needs::Nothing},
        {"getDownloadStatus", VC_GetDownloadStatus, Needs::Nothing},
        {"getDownloadProgress", VC_GetDownloadProgress, Needs::Nothing},
        {"getDownFilePath", VC_GetDownFilePath, Needs::Nothing},
        {"startUpgrade", VC_StartUpgrade, Needs::Nothing},
        {"stopUpgrade", VC_StopUpgrade, Needs::Nothing},
        {"getUpgradeStatus", VC_UpgradeStatus, Needs::Nothing},
        {"getUpgradeProgress", VC_UpgradeProgress, Needs::Nothing},
        {"exportDeviceLog", VC_ExportDeviceLog, Needs::Nothing},
        {"exportReport", VC_ExportDeviceConfig, Needs::Nothing},
        {"getLocalConfig", VC_GetLocalConfig, Needs::Nothing},
        {"setLocalConfig", VC_SetLocalConfig, Needs::Nothing},
        {"setSecretKey", VC_SetSecretKey, Needs::Nothing},
        {"getEncryptString", VC_GetEncryptString, Needs::Nothing},
        {"getDecryptString", VC_GetDecryptString, Needs::Nothing},
        {"setOriginalString", VC_SetOriginalString, Needs::Nothing},
        {"browseFilePath", VC_OpenFileBrowser, Needs::Chooser},
        {"browseFilePathV2", VC_ChangeSaveFilePath2, Needs::Chooser},
        {"getLastError", nullptr, Needs::Nothing},
    };
    // A reference to the static, so the row pointers that find returns stay valid for the rest of
    // the program.
    return rows;
}

// The calls worth seeing in a field log: audio, alarms, the engine and the configuration.
bool isLogged(const char* method)
{
    // Compared by content with strcmp, so a method name that is equal but stored at another
    // address still counts.
    static const char* const logged[] = {"audioPlay",      "getEngineSupport", "getLocalConfig",
                                         "startAlarmChan", "startAudioRecord", "stopAlarmChan",
                                         "stopAudioPlay",  "stopAudioSave"};
    for (const char* name : logged) {
        if (std::strcmp(name, method) == 0)
            return true;
    }
    return false;
}

} // namespace

// Rows written with nullptr come here. A bare nullptr would match all four function-pointer
// constructors and be ambiguous; this overload leaves every pointer null, so forward answers the
// empty text.
VideoCommand::VideoCommand(const char* method, std::nullptr_t, Needs needs)
    : m_method(method)
    , m_needs(needs)
{
}

// Each VC_ function picks the constructor whose pointer type matches its signature exactly. Each
// constructor sets only its own pointer, so at most one is non-null.
VideoCommand::VideoCommand(const char* method, WidgetRequestFunction function, Needs needs)
    : m_method(method)
    , m_needs(needs)
    , m_widgetRequest(function)
{
}

VideoCommand::VideoCommand(const char* method, WidgetFunction function, Needs needs)
    : m_method(method)
    , m_needs(needs)
    , m_widget(function)
{
}

VideoCommand::VideoCommand(const char* method, RequestFunction function, Needs needs)
    : m_method(method)
    , m_needs(needs)
    , m_request(function)
{
}

VideoCommand::VideoCommand(const char* method, NoArgsFunction function, Needs needs)
    : m_method(method)
    , m_needs(needs)
    , m_noArgs(function)
{
}

const VideoCommand* VideoCommand::find(const QString& method)
{
    for (const VideoCommand& row : table()) {
        // Exact and case-sensitive: "Stop" does not find the "stop" row.
        if (method == QLatin1String(row.m_method))
            return &row;
    }
    // Null for any name not in the table, the empty name included.
    return nullptr;
}

QStringList VideoCommand::methods()
{
    QStringList names;
    // Names come out in table order.
    for (const VideoCommand& row : table())
        names << row.method();
    return names;
}

QString VideoCommand::forward(QWidget* widget, const QJsonObject& request) const
{
    // Only the method name is logged, never the parameters.
    if (isLogged(m_method))
        qCDebug(lcVideo) << m_method;
    // params lives only until forward returns; the library function receives its address.
    const QJsonDocument params(request);
    QJsonDocument* result = nullptr;
    // Since at most one pointer is set, this chain calls exactly the function of the row. result
    // stays null if that function returns null, and fromResult gets it either way.
    if (m_widgetRequest)
        result = m_widgetRequest(widget, &params);
    else if (m_widget)
        result = m_widget(widget);
    else if (m_request)
        result = m_request(&params);
    else if (m_noArgs)
        result = m_noArgs();
    else
        return QString();
    // Reached only when a function was called. Rows without one, such as "setPlayMode", returned
    // the empty text above without a bridge reply.
    return BridgeReply::fromResult(request, result);
}
