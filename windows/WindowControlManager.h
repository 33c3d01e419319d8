#pragma once

#include "windows/CNoncopyable.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class NativeDesktop;
class WindowControl;

// The registry of plug-in windows, keyed by the uuid that the page chose in createWnd. Every
// command that concerns a window or the video library reaches it as one operation that takes
// the whole request text and returns the reply text. Its windows live on the desktop it is given,
// which must outlive it; they go with it.
class WindowControlManager : public QObject, public Base::CNoncopyable
{
    Q_OBJECT

public:
    static constexpr int kFollowIntervalMs = 15;
    static constexpr int kTrackIntervalMs = 100;

    explicit WindowControlManager(NativeDesktop& desktop, QObject* parent = nullptr);
    ~WindowControlManager() override;

    // Window commands, answered with the window reply. Each has a form that takes the request
    // already parsed, used by the dispatchers.
    QString createWnd(const QString& text);
    QString createWnd(const QJsonObject& object);
    QString showWnd(const QString& text);
    QString showWnd(const QJsonObject& object);
    QString hideWnd(const QString& text);
    QString hideWnd(const QJsonObject& object);
    QString destroyWnd(const QString& text);
    QString destroyWnd(const QJsonObject& object);
    QString setWndGeometry(const QString& text);
    QString setWndGeometry(const QJsonObject& object);
    QString setWndZOrder(const QString& text);
    QString setWndZOrder(const QJsonObject& object);
    QString setWndCover(const QString& text);
    QString setWndCover(const QJsonObject& object);
    QString updateParentWnd(const QString& text);
    QString updateParentWnd(const QJsonObject& object);
    QString getLocalServiceVersion(const QString& text);
    QString getLocalServiceVersion(const QJsonObject& object);
    QString cuttingPartWindow(const QString& text);
    QString cuttingPartWindow(const QJsonObject& object);
    QString repairPartWindow(const QString& text);
    QString repairPartWindow(const QJsonObject& object);
    QString setWindowSelected(const QString& text);
    QString setWindowSelected(const QJsonObject& object);

    // Stops the window's video and sound and deletes it; no reply.
    void releaseWindow(const QString& uuid);

    // Full-screen video commands, answered with the bridge reply skeleton (empty text when the
    // text is not JSON or no window has the uuid).
    QString fullScreen(const QString& text);
    QString fullScreen(const QJsonObject& request);
    QString setFullScreenCapability(const QString& text);
    QString setFullScreenCapability(const QJsonObject& request);
    QString stopAll(const QString& text);
    QString stopAll(const QJsonObject& request);

    // Video commands, answered with the bridge reply skeleton. Window-bound operations answer the
    // empty text when the request is not JSON or no window is registered under its uuid;
    // window-less ones when the request is not JSON.
    // Window-bound, each handed to the window's video component:
    QString startPlayV2(const QString& text);
    QString startPlayV2(const QJsonObject& request);
    QString stop(const QString& text);
    QString stop(const QJsonObject& request);
    QString reversePlay(const QString& text);
    QString reversePlay(const QJsonObject& request);
    QString pause(const QString& text);
    QString pause(const QJsonObject& request);
    QString resume(const QString& text);
    QString resume(const QJsonObject& request);
    QString slow(const QString& text);
    QString slow(const QJsonObject& request);
    QString fast(const QString& text);
    QString fast(const QJsonObject& request);
    QString frame(const QString& text);
    QString frame(const QJsonObject& request);
    QString setTrsPlayBackParam(const QString& text);
    QString setTrsPlayBackParam(const QJsonObject& request);
    QString getPlayInfo(const QString& text);
    QString getPlayInfo(const QJsonObject& request);
    QString getOSDTime(const QString& text);
    QString getOSDTime(const QJsonObject& request);
    QString getPictureSize(const QString& text);
    QString getPictureSize(const QJsonObject& request);
    QString arrangeWindow(const QString& text);
    QString arrangeWindow(const QJsonObject& request);
    QString setWndResolution(const QString& text);
    QString setWndResolution(const QJsonObject& request);
    QString setWndRatioMode(const QString& text);
    QString setWndRatioMode(const QJsonObject& request);
    QString setIsHttps(const QString& text);
    QString setIsHttps(const QJsonObject& request);
    QString setReconnectInfo(const QString& text);
    QString setReconnectInfo(const QJsonObject& request);
    QString setPicInfoToPlayer(const QString& text);
    QString setPicInfoToPlayer(const QJsonObject& request);
    QString setLPHPInfo(const QString& text);
    QString setLPHPInfo(const QJsonObject& request);
    QString setFrequencyInfo(const QString& text);
    QString setFrequencyInfo(const QJsonObject& request);
    QString enableIVS(const QString& text);
    QString enableIVS(const QJsonObject& request);
    QString SRInit(const QString& text);
    QString SRInit(const QJsonObject& request);
    QString SRPTZ(const QString& text);
    QString SRPTZ(const QJsonObject& request);
    QString startAlarmChan(const QString& text);
    QString startAlarmChan(const QJsonObject& request);
    QString stopAlarmChan(const QString& text);
    QString stopAlarmChan(const QJsonObject& request);
    QString startSave(const QString& text);
    QString startSave(const QJsonObject& request);
    QString stopSave(const QString& text);
    QString stopSave(const QJsonObject& request);
    QString capture(const QString& text);
    QString capture(const QJsonObject& request);
    QString enableZoom(const QString& text);
    QString enableZoom(const QJsonObject& request);
    QString disableZoom(const QString& text);
    QString disableZoom(const QJsonObject& request);
    QString openSound(const QString& text);
    QString openSound(const QJsonObject& request);
    QString closeSound(const QString& text);
    QString closeSound(const QJsonObject& request);
    QString setVolume(const QString& text);
    QString setVolume(const QJsonObject& request);
    QString startTalk(const QString& text);
    QString startTalk(const QJsonObject& request);
    QString stopTalk(const QString& text);
    QString stopTalk(const QJsonObject& request);
    QString audioPlay(const QString& text);
    QString audioPlay(const QJsonObject& request);
    QString stopAudioPlay(const QString& text);
    QString stopAudioPlay(const QJsonObject& request);
    QString setAudioPlayWin(const QString& text);
    QString setAudioPlayWin(const QJsonObject& request);
    QString startSycAudioPlay(const QString& text);
    QString startSycAudioPlay(const QJsonObject& request);
    QString stopSycAudioPlay(const QString& text);
    QString stopSycAudioPlay(const QJsonObject& request);
    QString setDrawStatus(const QString& text);
    QString setDrawStatus(const QJsonObject& request);
    QString clearRegion(const QString& text);
    QString clearRegion(const QJsonObject& request);
    QString setDrawShapeInfo(const QString& text);
    QString setDrawShapeInfo(const QJsonObject& request);
    QString setDrawCallback(const QString& text);
    QString setDrawCallback(const QJsonObject& request);
    QString chooseShape(const QString& text);
    QString chooseShape(const QJsonObject& request);
    QString clearShapeByType(const QString& text);
    QString clearShapeByType(const QJsonObject& request);
    QString setGridInfo(const QString& text);
    QString setGridInfo(const QJsonObject& request);
    QString getGridInfo(const QString& text);
    QString getGridInfo(const QJsonObject& request);
    QString setRectInfo(const QString& text);
    QString setRectInfo(const QJsonObject& request);
    QString getRectInfo(const QString& text);
    QString getRectInfo(const QJsonObject& request);
    QString setPolygonInfo(const QString& text);
    QString setPolygonInfo(const QJsonObject& request);
    QString getPolygonInfo(const QString& text);
    QString getPolygonInfo(const QJsonObject& request);
    QString setLineInfo(const QString& text);
    QString setLineInfo(const QJsonObject& request);
    QString getLineInfo(const QString& text);
    QString getLineInfo(const QJsonObject& request);
    QString setPointInfo(const QString& text);
    QString setPointInfo(const QJsonObject& request);
    QString getPointInfo(const QString& text);
    QString getPointInfo(const QJsonObject& request);
    QString setTextOverlay(const QString& text);
    QString setTextOverlay(const QJsonObject& request);
    QString getTextOverlay(const QString& text);
    QString getTextOverlay(const QJsonObject& request);
    QString setCorrectionType(const QString& text);
    QString setCorrectionType(const QJsonObject& request);
    QString setPlaceType(const QString& text);
    QString setPlaceType(const QJsonObject& request);
    QString setFishWndProperty(const QString& text);
    QString setFishWndProperty(const QJsonObject& request);
    QString arrangeFECWindow(const QString& text);
    QString arrangeFECWindow(const QJsonObject& request);
    QString startFishListener(const QString& text);
    QString startFishListener(const QJsonObject& request);
    QString stopFishListener(const QString& text);
    QString stopFishListener(const QJsonObject& request);
    QString setFishBoxListInfo(const QString& text);
    QString setFishBoxListInfo(const QJsonObject& request);
    QString getFishBoxListInfo(const QString& text);
    QString getFishBoxListInfo(const QJsonObject& request);
    QString clearAllWndFishBoxInfo(const QString& text);
    QString clearAllWndFishBoxInfo(const QJsonObject& request);
    QString fishEyePTZ(const QString& text);
    QString fishEyePTZ(const QJsonObject& request);
    QString fishEyeZoomIn(const QString& text);
    QString fishEyeZoomIn(const QJsonObject& request);
    QString fishEyeZoomOut(const QString& text);
    QString fishEyeZoomOut(const QJsonObject& request);
    QString fishEyeGetPreset(const QString& text);
    QString fishEyeGetPreset(const QJsonObject& request);
    QString fishEyeSetPreset(const QString& text);
    QString fishEyeSetPreset(const QJsonObject& request);
    QString startFECScan(const QString& text);
    QString startFECScan(const QJsonObject& request);
    QString stopFECScan(const QString& text);
    QString stopFECScan(const QJsonObject& request);
    QString startFECCruise(const QString& text);
    QString startFECCruise(const QJsonObject& request);
    QString stopFECCruise(const QString& text);
    QString stopFECCruise(const QJsonObject& request);
    // Sends the window's play group along with the request.
    QString startPlay(const QString& text);
    QString startPlay(const QJsonObject& request);
    // Stores "type" as the window's play group; no library call.
    QString setPlayBackType(const QString& text);
    QString setPlayBackType(const QJsonObject& request);
    // Window-less, each one library call:
    QString getEngineSupport(const QString& text);
    QString getEngineSupport(const QJsonObject& request);
    QString audioPlayPasue(const QString& text);
    QString audioPlayPasue(const QJsonObject& request);
    QString audioPlayResume(const QString& text);
    QString audioPlayResume(const QJsonObject& request);
    QString getAudioPlayedTime(const QString& text);
    QString getAudioPlayedTime(const QJsonObject& request);
    QString setAudioVolume(const QString& text);
    QString setAudioVolume(const QJsonObject& request);
    QString setAudioPlayStatus(const QString& text);
    QString setAudioPlayStatus(const QJsonObject& request);
    QString startAudioRecord(const QString& text);
    QString startAudioRecord(const QJsonObject& request);
    QString stopAudioSave(const QString& text);
    QString stopAudioSave(const QJsonObject& request);
    QString startSycVA(const QString& text);
    QString startSycVA(const QJsonObject& request);
    QString stopSycVA(const QString& text);
    QString stopSycVA(const QJsonObject& request);
    QString getSycVAStatus(const QString& text);
    QString getSycVAStatus(const QJsonObject& request);
    QString openDirectory(const QString& text);
    QString openDirectory(const QJsonObject& request);
    QString uploadFile(const QString& text);
    QString uploadFile(const QJsonObject& request);
    QString startAsynUpload(const QString& text);
    QString startAsynUpload(const QJsonObject& request);
    QString stopAsynUpload(const QString& text);
    QString stopAsynUpload(const QJsonObject& request);
    QString getUploadErrorInfo(const QString& text);
    QString getUploadErrorInfo(const QJsonObject& request);
    QString getIpcImportErrorInfo(const QString& text);
    QString getIpcImportErrorInfo(const QJsonObject& request);
    QString startFormAsynUpload(const QString& text);
    QString startFormAsynUpload(const QJsonObject& request);
    QString stopFormAsynUpload(const QString& text);
    QString stopFormAsynUpload(const QJsonObject& request);
    QString getFormUploadErrorInfo(const QString& text);
    QString getFormUploadErrorInfo(const QJsonObject& request);
    QString downloadFile(const QString& text);
    QString downloadFile(const QJsonObject& request);
    QString startAsyncDownload(const QString& text);
    QString startAsyncDownload(const QJsonObject& request);
    QString stopAsyncDownload(const QString& text);
    QString stopAsyncDownload(const QJsonObject& request);
    QString getDownloadStatus(const QString& text);
    QString getDownloadStatus(const QJsonObject& request);
    QString getDownloadProgress(const QString& text);
    QString getDownloadProgress(const QJsonObject& request);
    QString getDownFilePath(const QString& text);
    QString getDownFilePath(const QJsonObject& request);
    QString startUpgrade(const QString& text);
    QString startUpgrade(const QJsonObject& request);
    QString stopUpgrade(const QString& text);
    QString stopUpgrade(const QJsonObject& request);
    QString getUpgradeStatus(const QString& text);
    QString getUpgradeStatus(const QJsonObject& request);
    QString getUpgradeProgress(const QString& text);
    QString getUpgradeProgress(const QJsonObject& request);
    QString exportDeviceLog(const QString& text);
    QString exportDeviceLog(const QJsonObject& request);
    QString exportReport(const QString& text);
    QString exportReport(const QJsonObject& request);
    QString getLocalConfig(const QString& text);
    QString getLocalConfig(const QJsonObject& request);
    QString setLocalConfig(const QString& text);
    QString setLocalConfig(const QJsonObject& request);
    QString setSecretKey(const QString& text);
    QString setSecretKey(const QJsonObject& request);
    QString getEncryptString(const QString& text);
    QString getEncryptString(const QJsonObject& request);
    QString getDecryptString(const QString& text);
    QString getDecryptString(const QJsonObject& request);
    QString setOriginalString(const QString& text);
    QString setOriginalString(const QJsonObject& request);
    // Window-less, each opening one of the library's choosers:
    QString browseFilePath(const QString& text);
    QString browseFilePath(const QJsonObject& request);
    QString browseFilePathV2(const QString& text);
    QString browseFilePathV2(const QJsonObject& request);
    // Accepted without effect:
    QString setPlaybackDrawType(const QString& text);
    QString setPlaybackDrawType(const QJsonObject& request);
    QString setPlayMode(const QString& text);
    QString setPlayMode(const QJsonObject& request);
    QString enablePDC(const QString& text);
    QString enablePDC(const QJsonObject& request);
    QString setPTZCtrlEnable(const QString& text);
    QString setPTZCtrlEnable(const QJsonObject& request);
    // Always the empty text.
    QString getLastError(const QString& text);
    QString getLastError(const QJsonObject& request);

    // The window registered under uuid, or null.
    WindowControl* window(const QString& uuid) const;
    QList<QString> windowUuids() const;

    // The two periodic steps, also callable directly. An interval of 0 stops that timer.
    void followBrowsers();
    void trackBrowsers();
    void setTimerIntervals(int followMs, int trackMs);

signals:
    void sigWindowSelected(const QString& event);
    void sigDrawEnd(const QString& event);
    void sigNetStreamEvent(const QString& event);
    void sigVoiceInfo(const QString& event);
    void sigAudioInfoEvent(const QString& event);
    void sigFisheyePTZEvent(const QString& event);
    void sigFullScreenChange(const QString& event);
    void sigMouseEvent(const QString& event);
    void sigUploadAlarmInfo(const QString& event);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Stops the window's video and sound, closes it and forgets it.
    void tearDown(const QString& uuid, bool notifyDestroyed);
    void connectWindow(WindowControl* window);
    void deleteLaterTracked(WindowControl* window);
    // The window named by the request's uuid, or null.
    WindowControl* windowOf(const QJsonObject& request) const;

    using Operation = QString (WindowControlManager::*)(const QJsonObject&);
    // The text forms: a window command answers text that is not JSON with the invalid-JSON window
    // reply, a video command with the empty text.
    QString answerWindowText(const QString& text, Operation operation);
    QString answerVideoText(const QString& text, Operation operation);
    // False when the request text is not JSON; otherwise its top-level object.
    static bool parseRequest(const QString& text, QJsonObject* request);

    // Windows delete themselves when closed; a window deleted behind the registry's back reads as null.
    QMap<QString, QPointer<WindowControl>> m_windows;
    // Closed windows awaiting their deferred deletion; deleted with the registry at the latest, while
    // the desktop they release their native windows on still exists.
    QList<QPointer<WindowControl>> m_closing;
    NativeDesktop& m_desktop;
    int m_followTimer = 0;
    int m_trackTimer = 0;
};
