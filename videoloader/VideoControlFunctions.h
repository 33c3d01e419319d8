#pragma once

// Every function of video/VideoControl.h, for the executable's forwarders: return type, name, the
// library's exported symbol (Itanium C++ ABI), parameters and the arguments that pass them on.
// A function added to the header without a row here leaves the executable with an undefined symbol,
// and a row whose symbol the libraries do not export fails every load: neither goes unnoticed.

// clang-format off
#define LOCALSERVICE_VIDEO_CONTROL_FUNCTIONS(X) \
    X(QJsonDocument*, VC_Initialize, "_Z13VC_InitializeP7QWidget", (QWidget* widget), (widget)) \
    X(VC_EventHandler, VC_InstallEventCallback, "_Z23VC_InstallEventCallback12VC_EventTypePFvS_P7QWidgetPK13QJsonDocumentE", (VC_EventType type, VC_EventHandler handler), (type, handler)) \
    X(QJsonDocument*, VC_SetLayout, "_Z12VC_SetLayoutP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(int, VC_WindowCount, "_Z14VC_WindowCountP7QWidget", (QWidget* widget), (widget)) \
    X(void, VC_ShowWindow, "_Z13VC_ShowWindowP7QWidgeti", (QWidget* widget, int index), (widget, index)) \
    X(void, VC_HideWindow, "_Z13VC_HideWindowP7QWidgeti", (QWidget* widget, int index), (widget, index)) \
    X(bool, VC_IsWindowHidden, "_Z17VC_IsWindowHiddenP7QWidgeti", (QWidget* widget, int index), (widget, index)) \
    X(bool, VC_IsWindowPlaying, "_Z18VC_IsWindowPlayingP7QWidgeti", (QWidget* widget, int index), (widget, index)) \
    X(void, VC_SetWndColor, "_Z14VC_SetWndColorRK7QStringS1_S1_S1_", (const QString& background, const QString& subBackground, const QString& border, const QString& selectedBorder), (background, subBackground, border, selectedBorder)) \
    X(QJsonDocument*, VC_SelectPlayWindow, "_Z19VC_SelectPlayWindowP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_DestroyedWnd, "_Z15VC_DestroyedWndP7QWidget", (QWidget* widget), (widget)) \
    X(void, VC_Release, "_Z10VC_ReleasePv", (void* result), (result)) \
    X(VC_MediaHandler, VC_InstallMediaCallback, "_Z23VC_InstallMediaCallbackPFvP7QWidgetPK14VC_MediaPacketE", (VC_MediaHandler handler), (handler)) \
    X(QJsonDocument*, VC_SetPageOutput, "_Z16VC_SetPageOutputP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_Play, "_Z7VC_PlayP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_Play2, "_Z8VC_Play2P7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_Stop, "_Z7VC_StopP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StopRealPlayAll, "_Z18VC_StopRealPlayAllP7QWidget", (QWidget* widget), (widget)) \
    X(QJsonDocument*, VC_ReversePlay, "_Z14VC_ReversePlayP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_Pause, "_Z8VC_PauseP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_Resume, "_Z9VC_ResumeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_Slow, "_Z7VC_SlowP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_Fast, "_Z7VC_FastP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_FrameForward, "_Z15VC_FrameForwardP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetTrsPlayBackParam, "_Z22VC_SetTrsPlayBackParamP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_QueryPlayStatus, "_Z18VC_QueryPlayStatusP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetOSDTime, "_Z13VC_GetOSDTimeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetPictureSize, "_Z17VC_GetPictureSizeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_ArrangeWindow, "_Z16VC_ArrangeWindowP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetWndResolution, "_Z19VC_SetWndResolutionP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetWndRatioMode, "_Z18VC_SetWndRatioModeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetHttps, "_Z11VC_SetHttpsP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetReconnectInfo, "_Z19VC_SetReconnectInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetEngineSupport, "_Z19VC_GetEngineSupportPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_SetPicInfoToPlayer, "_Z21VC_SetPicInfoToPlayerP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetLPHPInfo, "_Z14VC_SetLPHPInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetFrequencyInfo, "_Z19VC_SetFrequencyInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_EnableIVS, "_Z12VC_EnableIVSP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SRInit, "_Z9VC_SRInitP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SRPTZ, "_Z8VC_SRPTZP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StartAlarmChan, "_Z17VC_StartAlarmChanP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StopAlarmChan, "_Z16VC_StopAlarmChanPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StartSave, "_Z12VC_StartSaveP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StopSave, "_Z11VC_StopSaveP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_Snapshot, "_Z11VC_SnapshotP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_EnableEZoom, "_Z14VC_EnableEZoomP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_DisableEZoom, "_Z15VC_DisableEZoomP7QWidget", (QWidget* widget), (widget)) \
    X(QJsonDocument*, VC_OpenSound, "_Z12VC_OpenSoundP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_CloseSound, "_Z13VC_CloseSoundv", (), ()) \
    X(QJsonDocument*, VC_SetVolume, "_Z12VC_SetVolumeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StartVoiceTalk, "_Z17VC_StartVoiceTalkPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StopVoiceTalk, "_Z16VC_StopVoiceTalkPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_AudioPlay, "_Z12VC_AudioPlayP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StopAudioPlay, "_Z16VC_StopAudioPlayPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_AudioPlayPasue, "_Z17VC_AudioPlayPasuePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_AudioPlayResume, "_Z18VC_AudioPlayResumePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetAudioPlayedTime, "_Z21VC_GetAudioPlayedTimePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_SetAudioVolume, "_Z17VC_SetAudioVolumePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_SetAudioPlayStatus, "_Z21VC_SetAudioPlayStatusPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_SetAudioPlayWin, "_Z18VC_SetAudioPlayWinP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StartAudioRecord, "_Z19VC_StartAudioRecordPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StopAudioSave, "_Z16VC_StopAudioSavePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_SycVideoAndAudio, "_Z19VC_SycVideoAndAudioPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StopSycVideoAndAudio, "_Z23VC_StopSycVideoAndAudioPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetSycVideoAndAudioStatus, "_Z28VC_GetSycVideoAndAudioStatusPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StartSycAudioPlay, "_Z20VC_StartSycAudioPlayP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StopSycAudioPlay, "_Z19VC_StopSycAudioPlayP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetDrawStatus, "_Z16VC_SetDrawStatusP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_ClearGraphics, "_Z16VC_ClearGraphicsP7QWidget", (QWidget* widget), (widget)) \
    X(QJsonDocument*, VC_SetDrawShapeInfo, "_Z19VC_SetDrawShapeInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetDrawCallback, "_Z18VC_SetDrawCallbackP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SelectShape, "_Z14VC_SelectShapeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_ClearShapeByType, "_Z19VC_ClearShapeByTypeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetGridInfo, "_Z14VC_SetGridInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetGridInfo, "_Z14VC_GetGridInfoP7QWidget", (QWidget* widget), (widget)) \
    X(QJsonDocument*, VC_SetRectInfo, "_Z14VC_SetRectInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetRectInfo, "_Z14VC_GetRectInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetPolygonInfo, "_Z17VC_SetPolygonInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetPolygonInfo, "_Z17VC_GetPolygonInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetLineInfo, "_Z14VC_SetLineInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetLineInfo, "_Z14VC_GetLineInfoP7QWidget", (QWidget* widget), (widget)) \
    X(QJsonDocument*, VC_SetPointInfo, "_Z15VC_SetPointInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetPointInfo, "_Z15VC_GetPointInfoP7QWidget", (QWidget* widget), (widget)) \
    X(QJsonDocument*, VC_SetTextOverlay, "_Z17VC_SetTextOverlayP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetTextOverlay, "_Z17VC_GetTextOverlayP7QWidget", (QWidget* widget), (widget)) \
    X(QJsonDocument*, VC_SetCorrectionType, "_Z20VC_SetCorrectionTypeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetPlaceType, "_Z15VC_SetPlaceTypeP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetFishWndProperty, "_Z21VC_SetFishWndPropertyP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_ArrangeFECWindow, "_Z19VC_ArrangeFECWindowP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StartFishListener, "_Z20VC_StartFishListenerP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StopFishListener, "_Z19VC_StopFishListenerP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_SetFishBoxListInfo, "_Z21VC_SetFishBoxListInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_GetFishBoxListInfo, "_Z21VC_GetFishBoxListInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_ClearAllWndFishBoxInfo, "_Z25VC_ClearAllWndFishBoxInfoP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_FishEyePTZ, "_Z13VC_FishEyePTZP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_FishEyeZoomIn, "_Z16VC_FishEyeZoomInP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_FishEyeZoomOut, "_Z17VC_FishEyeZoomOutP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_FishEyeGetPreset, "_Z19VC_FishEyeGetPresetP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_FishEyeSetPreset, "_Z19VC_FishEyeSetPresetP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StartFECScan, "_Z15VC_StartFECScanP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StopFECScan, "_Z14VC_StopFECScanP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StartFECCruise, "_Z17VC_StartFECCruiseP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_StopFECCruise, "_Z16VC_StopFECCruiseP7QWidgetPK13QJsonDocument", (QWidget* widget, const QJsonDocument* params), (widget, params)) \
    X(QJsonDocument*, VC_OpenFileBrowser, "_Z18VC_OpenFileBrowserPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_ChangeSaveFilePath2, "_Z22VC_ChangeSaveFilePath2PK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_OpenDirectory, "_Z16VC_OpenDirectoryPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_UploadFile, "_Z13VC_UploadFilePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StartAsynUpload, "_Z18VC_StartAsynUploadPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StopAsynUpload, "_Z17VC_StopAsynUploadPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetUploadErrorInfo, "_Z21VC_GetUploadErrorInfoPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetIpcImportErrorInfo, "_Z24VC_GetIpcImportErrorInfoPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StartFormAsynUpload, "_Z22VC_StartFormAsynUploadPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StopFormAsynUpload, "_Z21VC_StopFormAsynUploadPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetFormUploadErrorInfo, "_Z25VC_GetFormUploadErrorInfoPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_Download, "_Z11VC_DownloadPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StartDownload, "_Z16VC_StartDownloadPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StopDownload, "_Z15VC_StopDownloadPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetDownloadStatus, "_Z20VC_GetDownloadStatusPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetDownloadProgress, "_Z22VC_GetDownloadProgressPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetDownFilePath, "_Z18VC_GetDownFilePathPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StartUpgrade, "_Z15VC_StartUpgradePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_StopUpgrade, "_Z14VC_StopUpgradePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_UpgradeStatus, "_Z16VC_UpgradeStatusPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_UpgradeProgress, "_Z18VC_UpgradeProgressPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_ExportDeviceLog, "_Z18VC_ExportDeviceLogPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_ExportDeviceConfig, "_Z21VC_ExportDeviceConfigPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetLocalConfig, "_Z17VC_GetLocalConfigPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_SetLocalConfig, "_Z17VC_SetLocalConfigPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_SetSecretKey, "_Z15VC_SetSecretKeyPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetEncryptString, "_Z19VC_GetEncryptStringPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetDecryptString, "_Z19VC_GetDecryptStringPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_SetOriginalString, "_Z20VC_SetOriginalStringPK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_LoginUSBDefaultDevice, "_Z24VC_LoginUSBDefaultDevicePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_LogoutUSBDevice, "_Z18VC_LogoutUSBDevicePK13QJsonDocument", (const QJsonDocument* params), (params)) \
    X(QJsonDocument*, VC_GetUSBCardSerial, "_Z19VC_GetUSBCardSerialPK13QJsonDocument", (const QJsonDocument* params), (params))
// clang-format on
