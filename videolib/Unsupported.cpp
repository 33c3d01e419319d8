#include "video/VideoControl.h"

#include "videolib/Replies.h"

// Functions this library does not offer: each answers a failure that names it and, where it is
// known, why it cannot be offered; never a success.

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
#define REFUSED_WIDGET_PARAMS(name, reason)                                                                  \
    QJsonDocument* name(QWidget*, const QJsonDocument*)                                                      \
    {                                                                                                        \
        return Replies::failure(#name, QStringLiteral(reason));                                              \
    }
#define REFUSED_PARAMS(name, reason)                                                                         \
    QJsonDocument* name(const QJsonDocument*)                                                                \
    {                                                                                                        \
        return Replies::failure(#name, QStringLiteral(reason));                                              \
    }
#define UNSUPPORTED_WIDGET(name)                                                                             \
    QJsonDocument* name(QWidget*)                                                                            \
    {                                                                                                        \
        return Replies::unsupported(#name);                                                                  \
    }

REFUSED_WIDGET_PARAMS(
    VC_SetWndResolution,
    "each sub-window shows the picture at its own size; there is no separate display resolution to set")
REFUSED_WIDGET_PARAMS(
    VC_SetHttps, "the URL of each command chooses HTTPS (https:, rtsps:); there is no switch apart from it")
UNSUPPORTED_WIDGET_PARAMS(VC_SetPicInfoToPlayer)
REFUSED_WIDGET_PARAMS(VC_SetLPHPInfo,
                      "LPHP settings belong to the vendor's player and have no open equivalent")
REFUSED_WIDGET_PARAMS(VC_SetFrequencyInfo,
                      "frequency settings belong to the vendor's player and have no open equivalent")
UNSUPPORTED_WIDGET_PARAMS(VC_EnableIVS)
REFUSED_WIDGET_PARAMS(
    VC_SRInit,
    "the SR view is driven through the vendor's device protocol, which this library does not speak")
REFUSED_WIDGET_PARAMS(
    VC_SRPTZ, "the SR view is driven through the vendor's device protocol, which this library does not speak")
REFUSED_WIDGET_PARAMS(
    VC_StartAlarmChan,
    "alarm channels are the vendor's private device protocol, which this library does not speak")
REFUSED_PARAMS(VC_StopAlarmChan,
               "alarm channels are the vendor's private device protocol, which this library does not speak")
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
REFUSED_PARAMS(VC_GetIpcImportErrorInfo,
               "this library imports no camera lists, so it has no import error to report")
REFUSED_PARAMS(VC_SetSecretKey,
               "the secret-key functions belong to the vendor's encryption and have no open equivalent")
REFUSED_PARAMS(VC_GetEncryptString,
               "the string encryption belongs to the vendor's encryption and has no open equivalent")
REFUSED_PARAMS(VC_GetDecryptString,
               "the string encryption belongs to the vendor's encryption and has no open equivalent")
REFUSED_PARAMS(VC_SetOriginalString,
               "the string encryption belongs to the vendor's encryption and has no open equivalent")
REFUSED_PARAMS(VC_LoginUSBDefaultDevice, "USB cards are a vendor device this library cannot reach")
REFUSED_PARAMS(VC_LogoutUSBDevice, "USB cards are a vendor device this library cannot reach")
REFUSED_PARAMS(VC_GetUSBCardSerial, "USB cards are a vendor device this library cannot reach")
