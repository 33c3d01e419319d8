#include "video/VideoControl.h"

#include "videolib/Replies.h"

// Functions this library does not offer: each answers a failure that names it, never a success.

using OpenVideo::Replies;

#define UNSUPPORTED_WIDGET_PARAMS(name)                                                                      \
    QJsonDocument* name(QWidget*, const QJsonDocument*)                                                      \
    {                                                                                                        \
        return Replies::unsupported(#name);                                                                  \
    }
#define UNSUPPORTED_PARAMS(name)                                                                             \
    QJsonDocument* name(const QJsonDocument*)                                                                \
    {                                                                                                        \
        return Replies::unsupported(#name);                                                                  \
    }
#define UNSUPPORTED_WIDGET(name)                                                                             \
    QJsonDocument* name(QWidget*)                                                                            \
    {                                                                                                        \
        return Replies::unsupported(#name);                                                                  \
    }

UNSUPPORTED_WIDGET_PARAMS(VC_SetWndResolution)
UNSUPPORTED_WIDGET_PARAMS(VC_SetHttps)
UNSUPPORTED_PARAMS(VC_GetEngineSupport)
UNSUPPORTED_WIDGET_PARAMS(VC_SetPicInfoToPlayer)
UNSUPPORTED_WIDGET_PARAMS(VC_SetLPHPInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_SetFrequencyInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_EnableIVS)
UNSUPPORTED_WIDGET_PARAMS(VC_SRInit)
UNSUPPORTED_WIDGET_PARAMS(VC_SRPTZ)
UNSUPPORTED_WIDGET_PARAMS(VC_StartAlarmChan)
UNSUPPORTED_PARAMS(VC_StopAlarmChan)
UNSUPPORTED_PARAMS(VC_StartVoiceTalk)
UNSUPPORTED_PARAMS(VC_StopVoiceTalk)
UNSUPPORTED_WIDGET_PARAMS(VC_AudioPlay)
UNSUPPORTED_PARAMS(VC_StopAudioPlay)
UNSUPPORTED_PARAMS(VC_AudioPlayPasue)
UNSUPPORTED_PARAMS(VC_AudioPlayResume)
UNSUPPORTED_PARAMS(VC_GetAudioPlayedTime)
UNSUPPORTED_PARAMS(VC_SetAudioVolume)
UNSUPPORTED_PARAMS(VC_SetAudioPlayStatus)
UNSUPPORTED_WIDGET_PARAMS(VC_SetAudioPlayWin)
UNSUPPORTED_PARAMS(VC_StartAudioRecord)
UNSUPPORTED_PARAMS(VC_StopAudioSave)
UNSUPPORTED_PARAMS(VC_SycVideoAndAudio)
UNSUPPORTED_PARAMS(VC_StopSycVideoAndAudio)
UNSUPPORTED_PARAMS(VC_GetSycVideoAndAudioStatus)
UNSUPPORTED_WIDGET_PARAMS(VC_StartSycAudioPlay)
UNSUPPORTED_WIDGET_PARAMS(VC_StopSycAudioPlay)
UNSUPPORTED_WIDGET_PARAMS(VC_SetDrawStatus)
UNSUPPORTED_WIDGET(VC_ClearGraphics)
UNSUPPORTED_WIDGET_PARAMS(VC_SetDrawShapeInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_SetDrawCallback)
UNSUPPORTED_WIDGET_PARAMS(VC_SelectShape)
UNSUPPORTED_WIDGET_PARAMS(VC_ClearShapeByType)
UNSUPPORTED_WIDGET_PARAMS(VC_SetGridInfo)
UNSUPPORTED_WIDGET(VC_GetGridInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_SetRectInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_GetRectInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_SetPolygonInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_GetPolygonInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_SetLineInfo)
UNSUPPORTED_WIDGET(VC_GetLineInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_SetPointInfo)
UNSUPPORTED_WIDGET(VC_GetPointInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_SetTextOverlay)
UNSUPPORTED_WIDGET(VC_GetTextOverlay)
UNSUPPORTED_WIDGET_PARAMS(VC_SetCorrectionType)
UNSUPPORTED_WIDGET_PARAMS(VC_SetPlaceType)
UNSUPPORTED_WIDGET_PARAMS(VC_SetFishWndProperty)
UNSUPPORTED_WIDGET_PARAMS(VC_ArrangeFECWindow)
UNSUPPORTED_WIDGET_PARAMS(VC_StartFishListener)
UNSUPPORTED_WIDGET_PARAMS(VC_StopFishListener)
UNSUPPORTED_WIDGET_PARAMS(VC_SetFishBoxListInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_GetFishBoxListInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_ClearAllWndFishBoxInfo)
UNSUPPORTED_WIDGET_PARAMS(VC_FishEyePTZ)
UNSUPPORTED_WIDGET_PARAMS(VC_FishEyeZoomIn)
UNSUPPORTED_WIDGET_PARAMS(VC_FishEyeZoomOut)
UNSUPPORTED_WIDGET_PARAMS(VC_FishEyeGetPreset)
UNSUPPORTED_WIDGET_PARAMS(VC_FishEyeSetPreset)
UNSUPPORTED_WIDGET_PARAMS(VC_StartFECScan)
UNSUPPORTED_WIDGET_PARAMS(VC_StopFECScan)
UNSUPPORTED_WIDGET_PARAMS(VC_StartFECCruise)
UNSUPPORTED_WIDGET_PARAMS(VC_StopFECCruise)
UNSUPPORTED_PARAMS(VC_OpenDirectory)
UNSUPPORTED_PARAMS(VC_UploadFile)
UNSUPPORTED_PARAMS(VC_StartAsynUpload)
UNSUPPORTED_PARAMS(VC_StopAsynUpload)
UNSUPPORTED_PARAMS(VC_GetUploadErrorInfo)
UNSUPPORTED_PARAMS(VC_GetIpcImportErrorInfo)
UNSUPPORTED_PARAMS(VC_StartFormAsynUpload)
UNSUPPORTED_PARAMS(VC_StopFormAsynUpload)
UNSUPPORTED_PARAMS(VC_GetFormUploadErrorInfo)
UNSUPPORTED_PARAMS(VC_Download)
UNSUPPORTED_PARAMS(VC_StartDownload)
UNSUPPORTED_PARAMS(VC_StopDownload)
UNSUPPORTED_PARAMS(VC_GetDownloadStatus)
UNSUPPORTED_PARAMS(VC_GetDownloadProgress)
UNSUPPORTED_PARAMS(VC_GetDownFilePath)
UNSUPPORTED_PARAMS(VC_StartUpgrade)
UNSUPPORTED_PARAMS(VC_StopUpgrade)
UNSUPPORTED_PARAMS(VC_UpgradeStatus)
UNSUPPORTED_PARAMS(VC_UpgradeProgress)
UNSUPPORTED_PARAMS(VC_ExportDeviceLog)
UNSUPPORTED_PARAMS(VC_ExportDeviceConfig)
UNSUPPORTED_PARAMS(VC_SetSecretKey)
UNSUPPORTED_PARAMS(VC_GetEncryptString)
UNSUPPORTED_PARAMS(VC_GetDecryptString)
UNSUPPORTED_PARAMS(VC_SetOriginalString)
UNSUPPORTED_PARAMS(VC_LoginUSBDefaultDevice)
UNSUPPORTED_PARAMS(VC_LogoutUSBDevice)
UNSUPPORTED_PARAMS(VC_GetUSBCardSerial)
