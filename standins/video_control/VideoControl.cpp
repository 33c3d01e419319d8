/*
 * Implements the VC_ entry points with one convention: each function builds a LibraryCall from its
 * own name, widget and parameters, and most pass it a lambda whose returned QJsonDocument, or
 * null, becomes the result. Cell layout, selection, hidden and playing state live in the
 * LayoutRegistry singleton, keyed by widget. After a change that alters cells, the widget's
 * PageFeed is synced. Failures come back as a heap document with errorCode -1 and a message, and
 * VC_Release deletes any document these functions return. Functions made by the three macros only
 * return the LibraryCall's nullResult, while local configuration and the capture folder come from
 * one process-wide LocalConfigStore.
 */
#include "video/VideoControl.h"

#include "standins/video_control/EventScheduler.h"
#include "standins/video_control/LayoutRegistry.h"
#include "standins/video_control/LibraryCall.h"
#include "standins/video_control/MediaOutlet.h"
#include "standins/video_control/PageFeed.h"
#include "videoshared/FileBrowser.h"
#include "videoshared/LocalConfigStore.h"
#include "videoshared/PageOutputSettings.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QWidget>

using VideoControlStandIn::EventScheduler;
using VideoControlStandIn::LayoutRegistry;
using VideoControlStandIn::LibraryCall;
using VideoControlStandIn::MediaOutlet;
using VideoControlStandIn::PageFeed;
using VideoShared::FileBrowser;
using VideoShared::LocalConfigStore;
using VideoShared::PageOutputSettings;

namespace
{

// JSON member names that requests and replies share: the cell index, the play group echoed back, a
// written file's path and the local configuration object.
const QString kWndIndex = QStringLiteral("wndIndex");
const QString kPlayGroup = QStringLiteral("playGroup");
const QString kFilePath = QStringLiteral("filepath");
const QString kLocalConfig = QStringLiteral("localConfig");
// The errorCode of every reply built by failure(); success replies carry no errorCode member at
// all.
const int kFailure = -1;

// A function-local static, built on first use and shared by snapshot, VC_GetLocalConfig and
// VC_SetLocalConfig, so a configuration set through one is the one the others read.
LocalConfigStore& configStore()
{
    static LocalConfigStore store;
    return store;
}

QJsonObject paramsObject(const QJsonDocument* params)
{
    // A null params pointer reads as an empty object, so the lookups in requestedCell, play and
    // VC_SetLocalConfig get an undefined value instead of dereferencing null.
    return params ? params->object() : QJsonObject();
}

// The cell a request names by "wndIndex", or -1 for the selected one.
int requestedCell(const QJsonDocument* params)
{
    const QJsonValue index = paramsObject(params).value(kWndIndex);
    // Only a JSON number counts, and qMax folds every negative index to -1: {"wndIndex":3} gives
    // 3, {"wndIndex":-7} gives -1, and {"wndIndex":"2"} as a string gives -1.
    return index.isDouble() ? qMax(-1, index.toInt(-1)) : -1;
}

QJsonDocument* failure(const QString& message)
{
    // The caller owns the new document; errorModule carries the message, which names the failing
    // VC_ function.
    return new QJsonDocument(
        QJsonObject{{QStringLiteral("errorCode"), kFailure}, {QStringLiteral("errorModule"), message}});
}

// Page output hears at once of cells that stopped and of a changed layout.
void syncPageFeed(QWidget* widget)
{
    // When the widget has no feed attached, PageFeed::of gives null and nothing is synced.
    if (PageFeed* feed = PageFeed::of(widget))
        feed->sync();
}

// Shared by VC_Play and VC_Play2; function only names the caller in error messages.
QJsonDocument* play(const char* function, QWidget* widget, const QJsonDocument* params)
{
    if (!widget)
        return failure(QStringLiteral("%1: no video widget").arg(QLatin1String(function)));
    const int requested = requestedCell(params);
    // The registry reports the cell it started, or a negative value when none, and the requested
    // -1 is passed on unchanged. For params {"wndIndex":2,"playGroup":"g"} the reply is
    // {"wndIndex":<played>,"playGroup":"g"}.
    const int played = LayoutRegistry::instance().play(widget, requested);
    if (played < 0)
        return failure(QStringLiteral("%1: no sub-window %2").arg(QLatin1String(function)).arg(requested));
    QJsonObject result{{kWndIndex, played}};
    const QJsonObject request = paramsObject(params);
    // playGroup is echoed only when the request has it, copied as whatever JSON value it was.
    if (request.contains(kPlayGroup))
        result.insert(kPlayGroup, request.value(kPlayGroup));
    return new QJsonDocument(result);
}

QString snapshotFileName()
{
    // The atomic counter keeps names distinct when two snapshots fall within the same millisecond:
    // the first gets suffix _0, the next _1, since fetchAndAddRelaxed returns the value before the
    // increment.
    static QAtomicInt sequence;
    return QStringLiteral("snapshot_%1_%2.png")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss_zzz")))
        .arg(sequence.fetchAndAddRelaxed(1));
}

QJsonDocument* snapshot(QWidget* widget)
{
    if (!widget)
        return failure(QStringLiteral("VC_Snapshot: no video widget"));
    // An empty capturePath fails before anything touches the disk.
    const QString folder = configStore().folder(QStringLiteral("capturePath"));
    if (folder.isEmpty())
        return failure(QStringLiteral("VC_Snapshot: no capture folder configured"));
    const QString path = QDir(folder).filePath(snapshotFileName());
    // mkpath creates missing parent folders; if it fails, the short-circuit skips grabbing the
    // widget. Otherwise the widget is rendered to a pixmap and saved as PNG, and either failure
    // reports the intended path.
    if (!QDir().mkpath(folder) || !widget->grab().save(path, "PNG"))
        return failure(QStringLiteral("VC_Snapshot: cannot write %1").arg(path));
    // The success reply names the written file under "filepath".
    return new QJsonDocument(QJsonObject{{kFilePath, path}});
}

QJsonDocument* fileList(const QStringList& paths)
{
    // Each path becomes {"path": ...} under "FileList"; no chosen files give {"FileList": []}.
    QJsonArray list;
    for (const QString& path : paths)
        list.append(QJsonObject{{QStringLiteral("path"), path}});
    return new QJsonDocument(QJsonObject{{QStringLiteral("FileList"), list}});
}

} // namespace

// Functions whose default is an empty result.
#define STANDIN_NULL_WIDGET_PARAMS(name)                                                                     \
    QJsonDocument* name(QWidget* widget, const QJsonDocument* params)                                        \
    {                                                                                                        \
        return LibraryCall(#name, widget, params).nullResult();                                              \
    }
// The same as the macro above for functions that take only params; LibraryCall gets a null widget.
#define STANDIN_NULL_PARAMS(name)                                                                            \
    QJsonDocument* name(const QJsonDocument* params)                                                         \
    {                                                                                                        \
        return LibraryCall(#name, nullptr, params).nullResult();                                             \
    }
// For functions that take only a widget; LibraryCall is built without params.
#define STANDIN_NULL_WIDGET(name)                                                                            \
    QJsonDocument* name(QWidget* widget)                                                                     \
    {                                                                                                        \
        return LibraryCall(#name, widget).nullResult();                                                      \
    }

// Library set-up, layout and sub-windows

QJsonDocument* VC_Initialize(QWidget* widget)
{
    // Registration happens only for a non-null widget: the registry gets a layout for it and the
    // scheduler records it as the last initialized widget. The lambda itself always yields a null
    // document.
    LibraryCall call("VC_Initialize", widget);
    return call.result([widget] {
        if (widget) {
            LayoutRegistry::instance().ensure(widget);
            EventScheduler::instance().setLastInitialized(widget);
        }
        return static_cast<QJsonDocument*>(nullptr);
    });
}

VC_EventHandler VC_InstallEventCallback(VC_EventType type, VC_EventHandler handler)
{
    // The LibraryCall is only constructed, with the event type as a one-element int array; the
    // handler itself goes to the shared EventScheduler, whose return value is passed straight
    // back.
    LibraryCall call("VC_InstallEventCallback", nullptr, nullptr, QJsonArray{int(type)});
    return EventScheduler::instance().install(type, handler);
}

QJsonDocument* VC_SetLayout(QWidget* widget, const QJsonDocument* params)
{
    LibraryCall call("VC_SetLayout", widget, params);
    return call.result([widget, params] {
        // The layout changes only when both widget and params are given, yet the page feed is
        // synced either way.
        if (widget && params)
            LayoutRegistry::instance().setLayout(widget, *params);
        syncPageFeed(widget);
        return static_cast<QJsonDocument*>(nullptr);
    });
}

int VC_WindowCount(QWidget* widget)
{
    LibraryCall call("VC_WindowCount", widget);
    // The count comes straight from the registry; no result document is involved.
    return LayoutRegistry::instance().count(widget);
}

void VC_ShowWindow(QWidget* widget, int index)
{
    LibraryCall call("VC_ShowWindow", widget, nullptr, QJsonArray{index});
    // Show and hide differ only in this flag; the feed is synced so page output reflects the
    // change.
    LayoutRegistry::instance().setHidden(widget, index, false);
    syncPageFeed(widget);
}

void VC_HideWindow(QWidget* widget, int index)
{
    LibraryCall call("VC_HideWindow", widget, nullptr, QJsonArray{index});
    LayoutRegistry::instance().setHidden(widget, index, true);
    syncPageFeed(widget);
}

bool VC_IsWindowHidden(QWidget* widget, int index)
{
    LibraryCall call("VC_IsWindowHidden", widget, nullptr, QJsonArray{index});
    return LayoutRegistry::instance().isHidden(widget, index);
}

bool VC_IsWindowPlaying(QWidget* widget, int index)
{
    LibraryCall call("VC_IsWindowPlaying", widget, nullptr, QJsonArray{index});
    return LayoutRegistry::instance().isPlaying(widget, index);
}

void VC_SetWndColor(const QString& background, const QString& subBackground, const QString& border,
                    const QString& selectedBorder)
{
    LibraryCall call("VC_SetWndColor", nullptr, nullptr,
                     QJsonArray{background, subBackground, border, selectedBorder});
    // A missing '#' is prefixed, so "ff0000" parses as "#ff0000"; text that does not parse, such
    // as "zz", keeps the current colour of that slot.
    auto colour = [](const QString& hex, const QColor& fallback) {
        const QColor parsed(hex.startsWith(QLatin1Char('#')) ? hex : QLatin1Char('#') + hex);
        return parsed.isValid() ? parsed : fallback;
    };
    // A read-modify-write of all four colours: each argument replaces only its own slot, and the
    // whole set is stored back at once.
    VideoControlStandIn::CellColors colours = LayoutRegistry::instance().colors();
    colours.background = colour(background, colours.background);
    colours.subBackground = colour(subBackground, colours.subBackground);
    colours.border = colour(border, colours.border);
    colours.selectedBorder = colour(selectedBorder, colours.selectedBorder);
    LayoutRegistry::instance().setColors(colours);
}

QJsonDocument* VC_SelectPlayWindow(QWidget* widget, const QJsonDocument* params)
{
    LibraryCall call("VC_SelectPlayWindow", widget, params);
    return call.result([widget, params] {
        // With no wndIndex in params, -1 is passed to select.
        LayoutRegistry::instance().select(widget, requestedCell(params));
        syncPageFeed(widget);
        return static_cast<QJsonDocument*>(nullptr);
    });
}

// Only the LibraryCall result; the registry keeps whatever it holds for the widget.
STANDIN_NULL_WIDGET(VC_DestroyedWnd)

VC_MediaHandler VC_InstallMediaCallback(VC_MediaHandler handler)
{
    LibraryCall call("VC_InstallMediaCallback");
    // The handler goes to the shared MediaOutlet, and the value its install returns is passed
    // back.
    return MediaOutlet::instance().install(handler);
}

QJsonDocument* VC_SetPageOutput(QWidget* widget, const QJsonDocument* params)
{
    LibraryCall call("VC_SetPageOutput", widget, params);
    return call.result([widget, params]() -> QJsonDocument* {
        const QJsonObject request = paramsObject(params);
        // A capability query is answered before the widget is checked, so it works with a null
        // widget; it lists jpeg as the only format.
        if (PageOutputSettings::isQuery(request))
            return new QJsonDocument(PageOutputSettings::capabilities({QStringLiteral("jpeg")}, {}, {}));
        if (!widget)
            return failure(QStringLiteral("VC_SetPageOutput: no video widget"));
        PageOutputSettings settings;
        QString error;
        // parse fills error on failure, and the message is appended to the reply.
        if (!PageOutputSettings::parse(request, &settings, &error))
            return failure(QStringLiteral("VC_SetPageOutput: %1").arg(error));
        // The widget gets its layout entry before its feed is switched.
        LayoutRegistry::instance().ensure(widget);
        // A false return from setEnabled is reported as a call off the widget's thread.
        if (!PageFeed::setEnabled(widget, settings.enabled()))
            return failure(QStringLiteral("VC_SetPageOutput: called off the widget's thread"));
        // Success returns no document.
        return nullptr;
    });
}

void VC_Release(void* result)
{
    // The pointer must be a QJsonDocument from one of these functions; deleting null does nothing.
    delete static_cast<QJsonDocument*>(result);
}

// Live view, playback and stream settings

QJsonDocument* VC_Play(QWidget* widget, const QJsonDocument* params)
{
    LibraryCall call("VC_Play", widget, params);
    // Identical to VC_Play2 apart from the name reported in messages.
    return call.result([widget, params] { return play("VC_Play", widget, params); });
}

QJsonDocument* VC_Play2(QWidget* widget, const QJsonDocument* params)
{
    LibraryCall call("VC_Play2", widget, params);
    return call.result([widget, params] { return play("VC_Play2", widget, params); });
}

QJsonDocument* VC_Stop(QWidget* widget, const QJsonDocument* params)
{
    LibraryCall call("VC_Stop", widget, params);
    return call.result([widget, params] {
        // Without wndIndex, -1 is passed to stop.
        LayoutRegistry::instance().stop(widget, requestedCell(params));
        syncPageFeed(widget);
        return static_cast<QJsonDocument*>(nullptr);
    });
}

QJsonDocument* VC_StopRealPlayAll(QWidget* widget)
{
    LibraryCall call("VC_StopRealPlayAll", widget);
    return call.result([widget] {
        // Every cell of the widget is stopped, and then the feed is synced.
        LayoutRegistry::instance().stopAll(widget);
        syncPageFeed(widget);
        return static_cast<QJsonDocument*>(nullptr);
    });
}

// Each of these functions only returns the LibraryCall's nullResult for its name, widget and
// params.
STANDIN_NULL_WIDGET_PARAMS(VC_ReversePlay)
STANDIN_NULL_WIDGET_PARAMS(VC_Pause)
STANDIN_NULL_WIDGET_PARAMS(VC_Resume)
STANDIN_NULL_WIDGET_PARAMS(VC_Slow)
STANDIN_NULL_WIDGET_PARAMS(VC_Fast)
STANDIN_NULL_WIDGET_PARAMS(VC_FrameForward)
STANDIN_NULL_WIDGET_PARAMS(VC_SetTrsPlayBackParam)
STANDIN_NULL_WIDGET_PARAMS(VC_QueryPlayStatus)
STANDIN_NULL_WIDGET_PARAMS(VC_GetOSDTime)
STANDIN_NULL_WIDGET_PARAMS(VC_GetPictureSize)
STANDIN_NULL_WIDGET_PARAMS(VC_ArrangeWindow)
STANDIN_NULL_WIDGET_PARAMS(VC_SetWndResolution)
STANDIN_NULL_WIDGET_PARAMS(VC_SetWndRatioMode)
STANDIN_NULL_WIDGET_PARAMS(VC_SetHttps)
STANDIN_NULL_WIDGET_PARAMS(VC_SetReconnectInfo)
STANDIN_NULL_PARAMS(VC_GetEngineSupport)
STANDIN_NULL_WIDGET_PARAMS(VC_SetPicInfoToPlayer)
STANDIN_NULL_WIDGET_PARAMS(VC_SetLPHPInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_SetFrequencyInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_EnableIVS)
STANDIN_NULL_WIDGET_PARAMS(VC_SRInit)
STANDIN_NULL_WIDGET_PARAMS(VC_SRPTZ)
STANDIN_NULL_WIDGET_PARAMS(VC_StartAlarmChan)
STANDIN_NULL_PARAMS(VC_StopAlarmChan)

// Recording, snapshot and zoom

STANDIN_NULL_WIDGET_PARAMS(VC_StartSave)
STANDIN_NULL_WIDGET_PARAMS(VC_StopSave)

QJsonDocument* VC_Snapshot(QWidget* widget, const QJsonDocument* params)
{
    LibraryCall call("VC_Snapshot", widget, params);
    // params reach only the LibraryCall; the snapshot itself uses the widget alone.
    return call.result([widget] { return snapshot(widget); });
}

STANDIN_NULL_WIDGET_PARAMS(VC_EnableEZoom)
STANDIN_NULL_WIDGET(VC_DisableEZoom)

// Sound, talk and audio files

STANDIN_NULL_WIDGET_PARAMS(VC_OpenSound)

QJsonDocument* VC_CloseSound()
{
    // Takes no widget and no params.
    return LibraryCall("VC_CloseSound").nullResult();
}

STANDIN_NULL_WIDGET_PARAMS(VC_SetVolume)
STANDIN_NULL_PARAMS(VC_StartVoiceTalk)
STANDIN_NULL_PARAMS(VC_StopVoiceTalk)
STANDIN_NULL_WIDGET_PARAMS(VC_AudioPlay)
STANDIN_NULL_PARAMS(VC_StopAudioPlay)
STANDIN_NULL_PARAMS(VC_AudioPlayPasue)
STANDIN_NULL_PARAMS(VC_AudioPlayResume)
STANDIN_NULL_PARAMS(VC_GetAudioPlayedTime)
STANDIN_NULL_PARAMS(VC_SetAudioVolume)
STANDIN_NULL_PARAMS(VC_SetAudioPlayStatus)
STANDIN_NULL_WIDGET_PARAMS(VC_SetAudioPlayWin)
STANDIN_NULL_PARAMS(VC_StartAudioRecord)
STANDIN_NULL_PARAMS(VC_StopAudioSave)
STANDIN_NULL_PARAMS(VC_SycVideoAndAudio)
STANDIN_NULL_PARAMS(VC_StopSycVideoAndAudio)
STANDIN_NULL_PARAMS(VC_GetSycVideoAndAudioStatus)
STANDIN_NULL_WIDGET_PARAMS(VC_StartSycAudioPlay)
STANDIN_NULL_WIDGET_PARAMS(VC_StopSycAudioPlay)

// Drawing

STANDIN_NULL_WIDGET_PARAMS(VC_SetDrawStatus)
STANDIN_NULL_WIDGET(VC_ClearGraphics)
STANDIN_NULL_WIDGET_PARAMS(VC_SetDrawShapeInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_SetDrawCallback)
STANDIN_NULL_WIDGET_PARAMS(VC_SelectShape)
STANDIN_NULL_WIDGET_PARAMS(VC_ClearShapeByType)
STANDIN_NULL_WIDGET_PARAMS(VC_SetGridInfo)
STANDIN_NULL_WIDGET(VC_GetGridInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_SetRectInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_GetRectInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_SetPolygonInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_GetPolygonInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_SetLineInfo)
STANDIN_NULL_WIDGET(VC_GetLineInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_SetPointInfo)
STANDIN_NULL_WIDGET(VC_GetPointInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_SetTextOverlay)
STANDIN_NULL_WIDGET(VC_GetTextOverlay)

// Fisheye

STANDIN_NULL_WIDGET_PARAMS(VC_SetCorrectionType)
STANDIN_NULL_WIDGET_PARAMS(VC_SetPlaceType)
STANDIN_NULL_WIDGET_PARAMS(VC_SetFishWndProperty)
STANDIN_NULL_WIDGET_PARAMS(VC_ArrangeFECWindow)
STANDIN_NULL_WIDGET_PARAMS(VC_StartFishListener)
STANDIN_NULL_WIDGET_PARAMS(VC_StopFishListener)
STANDIN_NULL_WIDGET_PARAMS(VC_SetFishBoxListInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_GetFishBoxListInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_ClearAllWndFishBoxInfo)
STANDIN_NULL_WIDGET_PARAMS(VC_FishEyePTZ)
STANDIN_NULL_WIDGET_PARAMS(VC_FishEyeZoomIn)
STANDIN_NULL_WIDGET_PARAMS(VC_FishEyeZoomOut)
STANDIN_NULL_WIDGET_PARAMS(VC_FishEyeGetPreset)
STANDIN_NULL_WIDGET_PARAMS(VC_FishEyeSetPreset)
STANDIN_NULL_WIDGET_PARAMS(VC_StartFECScan)
STANDIN_NULL_WIDGET_PARAMS(VC_StopFECScan)
STANDIN_NULL_WIDGET_PARAMS(VC_StartFECCruise)
STANDIN_NULL_WIDGET_PARAMS(VC_StopFECCruise)

// Files, transfers, upgrade and local configuration

QJsonDocument* VC_OpenFileBrowser(const QJsonDocument* params)
{
    LibraryCall call("VC_OpenFileBrowser", nullptr, params);
    // The chosen file goes back under "filepath", whatever chooseFile returns.
    return call.result([] { return new QJsonDocument(QJsonObject{{kFilePath, FileBrowser::chooseFile()}}); });
}

QJsonDocument* VC_ChangeSaveFilePath2(const QJsonDocument* params)
{
    LibraryCall call("VC_ChangeSaveFilePath2", nullptr, params);
    // The chosen files come back as a FileList of {"path": ...} objects.
    return call.result([] { return fileList(FileBrowser::chooseFiles()); });
}

STANDIN_NULL_PARAMS(VC_OpenDirectory)
STANDIN_NULL_PARAMS(VC_UploadFile)
STANDIN_NULL_PARAMS(VC_StartAsynUpload)
STANDIN_NULL_PARAMS(VC_StopAsynUpload)
STANDIN_NULL_PARAMS(VC_GetUploadErrorInfo)
STANDIN_NULL_PARAMS(VC_GetIpcImportErrorInfo)
STANDIN_NULL_PARAMS(VC_StartFormAsynUpload)
STANDIN_NULL_PARAMS(VC_StopFormAsynUpload)
STANDIN_NULL_PARAMS(VC_GetFormUploadErrorInfo)
STANDIN_NULL_PARAMS(VC_Download)
STANDIN_NULL_PARAMS(VC_StartDownload)
STANDIN_NULL_PARAMS(VC_StopDownload)
STANDIN_NULL_PARAMS(VC_GetDownloadStatus)
STANDIN_NULL_PARAMS(VC_GetDownloadProgress)
STANDIN_NULL_PARAMS(VC_GetDownFilePath)
STANDIN_NULL_PARAMS(VC_StartUpgrade)
STANDIN_NULL_PARAMS(VC_StopUpgrade)
STANDIN_NULL_PARAMS(VC_UpgradeStatus)
STANDIN_NULL_PARAMS(VC_UpgradeProgress)
STANDIN_NULL_PARAMS(VC_ExportDeviceLog)
STANDIN_NULL_PARAMS(VC_ExportDeviceConfig)

QJsonDocument* VC_GetLocalConfig(const QJsonDocument* params)
{
    LibraryCall call("VC_GetLocalConfig", nullptr, params);
    return call.result([] {
        // The store's current configuration goes back under "localConfig".
        return new QJsonDocument(QJsonObject{{kLocalConfig, configStore().localConfig()}});
    });
}

QJsonDocument* VC_SetLocalConfig(const QJsonDocument* params)
{
    LibraryCall call("VC_SetLocalConfig", nullptr, params);
    return call.result([params]() -> QJsonDocument* {
        // The member must be a JSON object; {"localConfig":"x"} or a missing member fails without
        // writing.
        const QJsonValue config = paramsObject(params).value(kLocalConfig);
        if (!config.isObject())
            return failure(QStringLiteral("VC_SetLocalConfig: no localConfig object"));
        // A false return from the store is reported as a failed write.
        if (!configStore().setLocalConfig(config.toObject()))
            return failure(QStringLiteral("VC_SetLocalConfig: cannot write the configuration"));
        return nullptr;
    });
}

// Strings and keys

STANDIN_NULL_PARAMS(VC_SetSecretKey)
STANDIN_NULL_PARAMS(VC_GetEncryptString)
STANDIN_NULL_PARAMS(VC_GetDecryptString)
STANDIN_NULL_PARAMS(VC_SetOriginalString)

// USB device: none attached

STANDIN_NULL_PARAMS(VC_LoginUSBDefaultDevice)
STANDIN_NULL_PARAMS(VC_LogoutUSBDevice)
STANDIN_NULL_PARAMS(VC_GetUSBCardSerial)
