/*
 * Declares the entry points of the video control library, which the rest of the program drives
 * with JSON documents. Window-bound calls take a QWidget plus, usually, a parameter document;
 * window-less calls take only the parameter document, and both return a result document. Events
 * come back through one handler per kind, installed with VC_InstallEventCallback. Page output
 * comes back through the single media handler once VC_SetPageOutput enables it for a widget. The
 * command-table macros route most functions here by name; the set-up, layout, page-output, release
 * and USB calls are not listed there.
 */
#pragma once

// Interface of the video control library. Every document function returns a newly allocated
// QJsonDocument (or null) that belongs to the caller and is freed with VC_Release. Parameter
// documents are only read during the call.

#include <QtGlobal>

// Forward declarations keep this header free of Qt's JSON and widget headers, so a caller that
// reads a returned document must include QJsonDocument itself.
class QJsonDocument;
class QString;
class QWidget;

#if defined(VIDEO_CONTROL_BUILD)
// Defined only when building the library, so its symbols are exported; every other file that
// includes this header takes the import form in the else branch.
#define VIDEO_CONTROL_EXPORT Q_DECL_EXPORT
#else
#define VIDEO_CONTROL_EXPORT Q_DECL_IMPORT
#endif

// Every value is written out, so reordering the list does not change the numbers the library sees.
// VideoEventHandlers::installAll registers a handler for each kind except VC_EVENT_RESERVED, and
// gives draw-changed and draw-removed the same handler.
enum VC_EventType {
    VC_EVENT_WINDOW_SELECTED = 0,
    VC_EVENT_WINDOW_DOUBLE_CLICKED = 1,
    VC_EVENT_DRAW_END = 2,
    VC_EVENT_NET_STREAM = 3,
    VC_EVENT_FISHEYE_PTZ = 4,
    VC_EVENT_MOUSE = 5,
    VC_EVENT_RESERVED = 6,
    VC_EVENT_DRAW_CHANGED = 7,
    VC_EVENT_DRAW_REMOVED = 8,
    VC_EVENT_VOICE_INFO = 9,
    VC_EVENT_AUDIO_INFO = 10,
    VC_EVENT_UPLOAD_ALARM_INFO = 11,
    // Counts the twelve kinds above, 0 through 11, and is not itself an event.
    VC_EVENT_TYPE_COUNT = 12
};

// May be called on any thread; the document is read during the call only.
typedef void (*VC_EventHandler)(VC_EventType type, QWidget* widget, const QJsonDocument* event);

// Page output: media a widget hands out instead of painting it.
enum VC_MediaKind {
    // CONFIG and LAYOUT packets carry JSON text, not media, and a LAYOUT packet uses
    // VC_LAYOUT_CELL instead of a real window index.
    VC_MEDIA_CONFIG = 0,
    VC_MEDIA_VIDEO = 1,
    VC_MEDIA_AUDIO = 2,
    VC_MEDIA_END = 3,
    VC_MEDIA_LAYOUT = 4,
    VC_MEDIA_OVERLAY = 5
};

// Video and container formats use 1 to 5 and audio formats start at 16, so the two groups can be
// told apart by range.
enum VC_MediaFormat {
    VC_FORMAT_NONE = 0,
    VC_FORMAT_H264 = 1,       // one Annex B access unit; key frames carry SPS/PPS in band
    VC_FORMAT_H265 = 2,       // one Annex B access unit; key frames carry VPS/SPS/PPS
    VC_FORMAT_FMP4_INIT = 3,  // ftyp+moov of a fragmented MP4 (H.264 video only)
    VC_FORMAT_FMP4_MEDIA = 4, // one or more moof+mdat
    VC_FORMAT_JPEG = 5,       // one JPEG picture, already at the cell's size
    VC_FORMAT_AAC = 16,       // one raw AAC frame (mp4a.40.2); its config has "description"
    VC_FORMAT_OPUS = 17,      // one Opus packet
    VC_FORMAT_PCM = 18        // signed 16-bit little-endian interleaved samples
};

// data points at memory that is read only during the handler call, so a receiver that keeps the
// payload must copy size bytes of it before returning.
struct VC_MediaPacket {
    int cell; // wndIndex; 255 for VC_MEDIA_LAYOUT
    VC_MediaKind kind;
    VC_MediaFormat format;
    bool keyFrame;      // video: a decoder can start here; audio/config/end/layout: always true
    qint64 timestampUs; // presentation time in microseconds, -1 unknown
    qint64 durationUs;  // -1 unknown
    const char* data;   // payload; UTF-8 JSON for CONFIG and LAYOUT
    qint64 size;
    // It is the only member with a default, so an aggregate initializer that stops before it
    // leaves it false.
    bool decodeOnly =
        false; // video: decoded for the pictures after it, never shown (the way to a seek's target)
};

// Matches the cell of layout packets, so receivers can compare against a name instead of the
// literal 255.
constexpr int VC_LAYOUT_CELL = 255;

// May be called on any thread; the packet is read during the call only.
typedef void (*VC_MediaHandler)(QWidget* widget, const VC_MediaPacket* packet);

// Library set-up, layout and sub-windows
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Initialize(QWidget* widget);
// Installs one handler per event kind; installAll ignores the handler value this returns.
VIDEO_CONTROL_EXPORT VC_EventHandler VC_InstallEventCallback(VC_EventType type, VC_EventHandler handler);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetLayout(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT int VC_WindowCount(QWidget* widget);
VIDEO_CONTROL_EXPORT void VC_ShowWindow(QWidget* widget, int index);
VIDEO_CONTROL_EXPORT void VC_HideWindow(QWidget* widget, int index);
VIDEO_CONTROL_EXPORT bool VC_IsWindowHidden(QWidget* widget, int index);
VIDEO_CONTROL_EXPORT bool VC_IsWindowPlaying(QWidget* widget, int index);
// Takes no widget, so the colours it sets cannot be limited to one video widget through this call.
VIDEO_CONTROL_EXPORT void VC_SetWndColor(const QString& background, const QString& subBackground,
                                         const QString& border, const QString& selectedBorder);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SelectPlayWindow(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_DestroyedWnd(QWidget* widget);
// The parameter is void*, so the compiler does not check that a pointer passed here came from this
// library.
VIDEO_CONTROL_EXPORT void VC_Release(void* result);

// Page output. params {"enable":bool, "delivery":"webcodecs"|"mse", "video":["h264","h265"],
// "audio":["aac","opus","pcm"]}: while enabled the widget's cells stop painting and hand their media to
// the media callback. A null widget with {"query":true} answers what the library can deliver.
VIDEO_CONTROL_EXPORT VC_MediaHandler VC_InstallMediaCallback(VC_MediaHandler handler);
// One media handler serves every widget, and the widget argument of each callback tells which one
// produced the packet.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetPageOutput(QWidget* widget, const QJsonDocument* params);

// Live view, playback and stream settings
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Play(QWidget* widget, const QJsonDocument* params);
// Backs the startPlayV2 pass-through in the command table, while VC_Play is left to the startPlay
// command.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Play2(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Stop(QWidget* widget, const QJsonDocument* params);
// Takes only the widget and has no pass-through entry in the command table.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopRealPlayAll(QWidget* widget);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ReversePlay(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Pause(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Resume(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Slow(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Fast(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_FrameForward(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetTrsPlayBackParam(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_QueryPlayStatus(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetOSDTime(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetPictureSize(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ArrangeWindow(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetWndResolution(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetWndRatioMode(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetHttps(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetReconnectInfo(QWidget* widget, const QJsonDocument* params);
// Takes no widget even though it sits with the stream settings; the table lists it as the
// window-less getEngineSupport.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetEngineSupport(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetPicInfoToPlayer(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetLPHPInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetFrequencyInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_EnableIVS(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SRInit(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SRPTZ(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartAlarmChan(QWidget* widget, const QJsonDocument* params);
// Unlike VC_StartAlarmChan it takes no widget, so stopAlarmChan uses the Request form while
// startAlarmChan uses WidgetRequest.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopAlarmChan(const QJsonDocument* params);

// Recording, snapshot and zoom
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartSave(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopSave(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Snapshot(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_EnableEZoom(QWidget* widget, const QJsonDocument* params);
// Takes no parameter document, which is why disableZoom uses the Widget form.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_DisableEZoom(QWidget* widget);

// Sound, talk and audio files
VIDEO_CONTROL_EXPORT QJsonDocument* VC_OpenSound(QWidget* widget, const QJsonDocument* params);
// Takes nothing, so closing sound cannot name a widget; closeSound uses the NoArgs form.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_CloseSound();
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetVolume(QWidget* widget, const QJsonDocument* params);
// Talk start and stop take no widget but are listed among the window-bound commands with the
// Request form. A page reaches them through a window, yet the library sees only the document.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartVoiceTalk(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopVoiceTalk(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_AudioPlay(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopAudioPlay(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_AudioPlayPasue(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_AudioPlayResume(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetAudioPlayedTime(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetAudioVolume(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetAudioPlayStatus(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetAudioPlayWin(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartAudioRecord(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopAudioSave(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SycVideoAndAudio(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopSycVideoAndAudio(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetSycVideoAndAudioStatus(const QJsonDocument* params);
// Unlike VC_SycVideoAndAudio and its stop and status calls above, these two take a widget and are
// routed as window commands.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartSycAudioPlay(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopSycAudioPlay(QWidget* widget, const QJsonDocument* params);

// Drawing
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetDrawStatus(QWidget* widget, const QJsonDocument* params);
// Widget only, with no parameter document; the table maps clearRegion to it.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ClearGraphics(QWidget* widget);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetDrawShapeInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetDrawCallback(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SelectShape(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ClearShapeByType(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetGridInfo(QWidget* widget, const QJsonDocument* params);
// The grid, line, point and text-overlay getters take only the widget, while the rect and polygon
// getters also take a parameter document; the forms in the table follow these signatures.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetGridInfo(QWidget* widget);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetRectInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetRectInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetPolygonInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetPolygonInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetLineInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetLineInfo(QWidget* widget);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetPointInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetPointInfo(QWidget* widget);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetTextOverlay(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetTextOverlay(QWidget* widget);

// Fisheye
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetCorrectionType(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetPlaceType(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetFishWndProperty(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ArrangeFECWindow(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartFishListener(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopFishListener(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetFishBoxListInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetFishBoxListInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ClearAllWndFishBoxInfo(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_FishEyePTZ(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_FishEyeZoomIn(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_FishEyeZoomOut(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_FishEyeGetPreset(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_FishEyeSetPreset(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartFECScan(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopFECScan(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartFECCruise(QWidget* widget, const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopFECCruise(QWidget* widget, const QJsonDocument* params);

// Files, transfers, upgrade and local configuration
VIDEO_CONTROL_EXPORT QJsonDocument* VC_OpenFileBrowser(const QJsonDocument* params);
// browseFilePathV2 maps here and browseFilePath maps to VC_OpenFileBrowser, both as chooser
// commands.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ChangeSaveFilePath2(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_OpenDirectory(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_UploadFile(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartAsynUpload(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopAsynUpload(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetUploadErrorInfo(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetIpcImportErrorInfo(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartFormAsynUpload(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopFormAsynUpload(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetFormUploadErrorInfo(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_Download(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartDownload(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopDownload(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetDownloadStatus(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetDownloadProgress(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetDownFilePath(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StartUpgrade(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_StopUpgrade(const QJsonDocument* params);
// getUpgradeStatus and getUpgradeProgress map to these two functions, whose names drop the Get.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_UpgradeStatus(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_UpgradeProgress(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ExportDeviceLog(const QJsonDocument* params);
// The table's exportReport command maps to this function.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_ExportDeviceConfig(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetLocalConfig(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetLocalConfig(const QJsonDocument* params);

// Strings and keys
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetSecretKey(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetEncryptString(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetDecryptString(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_SetOriginalString(const QJsonDocument* params);

// USB device
VIDEO_CONTROL_EXPORT QJsonDocument* VC_LoginUSBDefaultDevice(const QJsonDocument* params);
// No command table lists the USB calls, so the table macros route no command name to them.
VIDEO_CONTROL_EXPORT QJsonDocument* VC_LogoutUSBDevice(const QJsonDocument* params);
VIDEO_CONTROL_EXPORT QJsonDocument* VC_GetUSBCardSerial(const QJsonDocument* params);
