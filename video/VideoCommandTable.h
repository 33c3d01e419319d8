#pragma once

// The video commands that pass straight through to one video library function, expanded in the
// source files that define or route them; the headers write each declaration out.
//
// Window-bound: X(method, library function, calling form). The forms are WidgetRequest
// (video widget and request document), Widget (video widget alone), Request (request
// document alone) and NoArgs. startPlay, setPlayBackType, stopAll, fullScreen and
// setFullScreenCapability do more than pass through and are not listed.
#define LOCALSERVICE_VIDEO_WINDOW_COMMANDS(X)                                                                \
    X(startPlayV2, VC_Play2, WidgetRequest)                                                                  \
    X(stop, VC_Stop, WidgetRequest)                                                                          \
    X(reversePlay, VC_ReversePlay, WidgetRequest)                                                            \
    X(pause, VC_Pause, WidgetRequest)                                                                        \
    X(resume, VC_Resume, WidgetRequest)                                                                      \
    X(slow, VC_Slow, WidgetRequest)                                                                          \
    X(fast, VC_Fast, WidgetRequest)                                                                          \
    X(frame, VC_FrameForward, WidgetRequest)                                                                 \
    X(setTrsPlayBackParam, VC_SetTrsPlayBackParam, WidgetRequest)                                            \
    X(getPlayInfo, VC_QueryPlayStatus, WidgetRequest)                                                        \
    X(getOSDTime, VC_GetOSDTime, WidgetRequest)                                                              \
    X(getPictureSize, VC_GetPictureSize, WidgetRequest)                                                      \
    X(arrangeWindow, VC_ArrangeWindow, WidgetRequest)                                                        \
    X(setWndResolution, VC_SetWndResolution, WidgetRequest)                                                  \
    X(setWndRatioMode, VC_SetWndRatioMode, WidgetRequest)                                                    \
    X(setIsHttps, VC_SetHttps, WidgetRequest)                                                                \
    X(setReconnectInfo, VC_SetReconnectInfo, WidgetRequest)                                                  \
    X(setPicInfoToPlayer, VC_SetPicInfoToPlayer, WidgetRequest)                                              \
    X(setLPHPInfo, VC_SetLPHPInfo, WidgetRequest)                                                            \
    X(setFrequencyInfo, VC_SetFrequencyInfo, WidgetRequest)                                                  \
    X(enableIVS, VC_EnableIVS, WidgetRequest)                                                                \
    X(SRInit, VC_SRInit, WidgetRequest)                                                                      \
    X(SRPTZ, VC_SRPTZ, WidgetRequest)                                                                        \
    X(startAlarmChan, VC_StartAlarmChan, WidgetRequest)                                                      \
    X(stopAlarmChan, VC_StopAlarmChan, Request)                                                              \
    X(startSave, VC_StartSave, WidgetRequest)                                                                \
    X(stopSave, VC_StopSave, WidgetRequest)                                                                  \
    X(capture, VC_Snapshot, WidgetRequest)                                                                   \
    X(enableZoom, VC_EnableEZoom, WidgetRequest)                                                             \
    X(disableZoom, VC_DisableEZoom, Widget)                                                                  \
    X(openSound, VC_OpenSound, WidgetRequest)                                                                \
    X(closeSound, VC_CloseSound, NoArgs)                                                                     \
    X(setVolume, VC_SetVolume, WidgetRequest)                                                                \
    X(startTalk, VC_StartVoiceTalk, Request)                                                                 \
    X(stopTalk, VC_StopVoiceTalk, Request)                                                                   \
    X(audioPlay, VC_AudioPlay, WidgetRequest)                                                                \
    X(stopAudioPlay, VC_StopAudioPlay, Request)                                                              \
    X(setAudioPlayWin, VC_SetAudioPlayWin, WidgetRequest)                                                    \
    X(startSycAudioPlay, VC_StartSycAudioPlay, WidgetRequest)                                                \
    X(stopSycAudioPlay, VC_StopSycAudioPlay, WidgetRequest)                                                  \
    X(setDrawStatus, VC_SetDrawStatus, WidgetRequest)                                                        \
    X(clearRegion, VC_ClearGraphics, Widget)                                                                 \
    X(setDrawShapeInfo, VC_SetDrawShapeInfo, WidgetRequest)                                                  \
    X(setDrawCallback, VC_SetDrawCallback, WidgetRequest)                                                    \
    X(chooseShape, VC_SelectShape, WidgetRequest)                                                            \
    X(clearShapeByType, VC_ClearShapeByType, WidgetRequest)                                                  \
    X(setGridInfo, VC_SetGridInfo, WidgetRequest)                                                            \
    X(getGridInfo, VC_GetGridInfo, Widget)                                                                   \
    X(setRectInfo, VC_SetRectInfo, WidgetRequest)                                                            \
    X(getRectInfo, VC_GetRectInfo, WidgetRequest)                                                            \
    X(setPolygonInfo, VC_SetPolygonInfo, WidgetRequest)                                                      \
    X(getPolygonInfo, VC_GetPolygonInfo, WidgetRequest)                                                      \
    X(setLineInfo, VC_SetLineInfo, WidgetRequest)                                                            \
    X(getLineInfo, VC_GetLineInfo, Widget)                                                                   \
    X(setPointInfo, VC_SetPointInfo, WidgetRequest)                                                          \
    X(getPointInfo, VC_GetPointInfo, Widget)                                                                 \
    X(setTextOverlay, VC_SetTextOverlay, WidgetRequest)                                                      \
    X(getTextOverlay, VC_GetTextOverlay, Widget)                                                             \
    X(setCorrectionType, VC_SetCorrectionType, WidgetRequest)                                                \
    X(setPlaceType, VC_SetPlaceType, WidgetRequest)                                                          \
    X(setFishWndProperty, VC_SetFishWndProperty, WidgetRequest)                                              \
    X(arrangeFECWindow, VC_ArrangeFECWindow, WidgetRequest)                                                  \
    X(startFishListener, VC_StartFishListener, WidgetRequest)                                                \
    X(stopFishListener, VC_StopFishListener, WidgetRequest)                                                  \
    X(setFishBoxListInfo, VC_SetFishBoxListInfo, WidgetRequest)                                              \
    X(getFishBoxListInfo, VC_GetFishBoxListInfo, WidgetRequest)                                              \
    X(clearAllWndFishBoxInfo, VC_ClearAllWndFishBoxInfo, WidgetRequest)                                      \
    X(fishEyePTZ, VC_FishEyePTZ, WidgetRequest)                                                              \
    X(fishEyeZoomIn, VC_FishEyeZoomIn, WidgetRequest)                                                        \
    X(fishEyeZoomOut, VC_FishEyeZoomOut, WidgetRequest)                                                      \
    X(fishEyeGetPreset, VC_FishEyeGetPreset, WidgetRequest)                                                  \
    X(fishEyeSetPreset, VC_FishEyeSetPreset, WidgetRequest)                                                  \
    X(startFECScan, VC_StartFECScan, WidgetRequest)                                                          \
    X(stopFECScan, VC_StopFECScan, WidgetRequest)                                                            \
    X(startFECCruise, VC_StartFECCruise, WidgetRequest)                                                      \
    X(stopFECCruise, VC_StopFECCruise, WidgetRequest)

// Window-less, each called with the request document alone: X(method, library function).
#define LOCALSERVICE_VIDEO_WINDOWLESS_COMMANDS(X)                                                            \
    X(getEngineSupport, VC_GetEngineSupport)                                                                 \
    X(audioPlayPasue, VC_AudioPlayPasue)                                                                     \
    X(audioPlayResume, VC_AudioPlayResume)                                                                   \
    X(getAudioPlayedTime, VC_GetAudioPlayedTime)                                                             \
    X(setAudioVolume, VC_SetAudioVolume)                                                                     \
    X(setAudioPlayStatus, VC_SetAudioPlayStatus)                                                             \
    X(startAudioRecord, VC_StartAudioRecord)                                                                 \
    X(stopAudioSave, VC_StopAudioSave)                                                                       \
    X(startSycVA, VC_SycVideoAndAudio)                                                                       \
    X(stopSycVA, VC_StopSycVideoAndAudio)                                                                    \
    X(getSycVAStatus, VC_GetSycVideoAndAudioStatus)                                                          \
    X(openDirectory, VC_OpenDirectory)                                                                       \
    X(uploadFile, VC_UploadFile)                                                                             \
    X(startAsynUpload, VC_StartAsynUpload)                                                                   \
    X(stopAsynUpload, VC_StopAsynUpload)                                                                     \
    X(getUploadErrorInfo, VC_GetUploadErrorInfo)                                                             \
    X(getIpcImportErrorInfo, VC_GetIpcImportErrorInfo)                                                       \
    X(startFormAsynUpload, VC_StartFormAsynUpload)                                                           \
    X(stopFormAsynUpload, VC_StopFormAsynUpload)                                                             \
    X(getFormUploadErrorInfo, VC_GetFormUploadErrorInfo)                                                     \
    X(downloadFile, VC_Download)                                                                             \
    X(startAsyncDownload, VC_StartDownload)                                                                  \
    X(stopAsyncDownload, VC_StopDownload)                                                                    \
    X(getDownloadStatus, VC_GetDownloadStatus)                                                               \
    X(getDownloadProgress, VC_GetDownloadProgress)                                                           \
    X(getDownFilePath, VC_GetDownFilePath)                                                                   \
    X(startUpgrade, VC_StartUpgrade)                                                                         \
    X(stopUpgrade, VC_StopUpgrade)                                                                           \
    X(getUpgradeStatus, VC_UpgradeStatus)                                                                    \
    X(getUpgradeProgress, VC_UpgradeProgress)                                                                \
    X(exportDeviceLog, VC_ExportDeviceLog)                                                                   \
    X(exportReport, VC_ExportDeviceConfig)                                                                   \
    X(getLocalConfig, VC_GetLocalConfig)                                                                     \
    X(setLocalConfig, VC_SetLocalConfig)                                                                     \
    X(setSecretKey, VC_SetSecretKey)                                                                         \
    X(getEncryptString, VC_GetEncryptString)                                                                 \
    X(getDecryptString, VC_GetDecryptString)                                                                 \
    X(setOriginalString, VC_SetOriginalString)

// Window-less commands that open one of the library's choosers: X(method, library function). Each is
// called with the request document alone, on behalf of a short-lived plug-in window.
#define LOCALSERVICE_VIDEO_CHOOSER_COMMANDS(X)                                                               \
    X(browseFilePath, VC_OpenFileBrowser)                                                                    \
    X(browseFilePathV2, VC_ChangeSaveFilePath2)

// Window-bound commands that are accepted and have no effect: X(method).
#define LOCALSERVICE_VIDEO_IGNORED_WINDOW_COMMANDS(X)                                                        \
    X(setPlaybackDrawType)                                                                                   \
    X(setPlayMode)                                                                                           \
    X(enablePDC)                                                                                             \
    X(setPTZCtrlEnable)
