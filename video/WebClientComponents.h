#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "video/VideoWidget.h"

class NativeDesktop;
class QWidget;

class VideoWidget;

// The video side of one plug-in window: creates the video widget, initialises the video library
// for it, forwards the video commands and relays the library's events.
class WebClientComponents : public QObject
{
    Q_OBJECT

public:
    // parent is the plug-in window (parent of the video widget) on desktop, name the window uuid.
    WebClientComponents(NativeDesktop& desktop, QWidget* parent, const QString& name);
    ~WebClientComponents() override;

    VideoWidget* videoWidget() const { return m_videoWidget; }

    // Unless the video widget is full screen.
    void resizeVideo(int x, int y, int width, int height);
    QRect videoGeometry() const;
    bool isVideoFullScreen() const;

    QString fullScreen(const QJsonObject& request);
    QString setFullScreenCapability(const QJsonObject& request);
    QString stopAll(const QJsonObject& request);
    // Selects a sub-window through the library; the result is dropped.
    void setWindowSelected(const QJsonObject& request);
    // Tells the library that the video widget goes away.
    void destroyedWnd();

    // Video command forwarding: each makes one library call for the video widget and returns the
    // bridge reply.
    QString startPlayV2(const QJsonObject& request);
    QString stop(const QJsonObject& request);
    QString reversePlay(const QJsonObject& request);
    QString pause(const QJsonObject& request);
    QString resume(const QJsonObject& request);
    QString slow(const QJsonObject& request);
    QString fast(const QJsonObject& request);
    QString frame(const QJsonObject& request);
    QString setTrsPlayBackParam(const QJsonObject& request);
    QString getPlayInfo(const QJsonObject& request);
    QString getOSDTime(const QJsonObject& request);
    QString getPictureSize(const QJsonObject& request);
    QString arrangeWindow(const QJsonObject& request);
    QString setWndResolution(const QJsonObject& request);
    QString setWndRatioMode(const QJsonObject& request);
    QString setIsHttps(const QJsonObject& request);
    QString setReconnectInfo(const QJsonObject& request);
    QString setPicInfoToPlayer(const QJsonObject& request);
    QString setLPHPInfo(const QJsonObject& request);
    QString setFrequencyInfo(const QJsonObject& request);
    QString enableIVS(const QJsonObject& request);
    QString SRInit(const QJsonObject& request);
    QString SRPTZ(const QJsonObject& request);
    QString startAlarmChan(const QJsonObject& request);
    QString stopAlarmChan(const QJsonObject& request);
    QString startSave(const QJsonObject& request);
    QString stopSave(const QJsonObject& request);
    QString capture(const QJsonObject& request);
    QString enableZoom(const QJsonObject& request);
    QString disableZoom(const QJsonObject& request);
    QString openSound(const QJsonObject& request);
    QString closeSound(const QJsonObject& request);
    QString setVolume(const QJsonObject& request);
    QString startTalk(const QJsonObject& request);
    QString stopTalk(const QJsonObject& request);
    QString audioPlay(const QJsonObject& request);
    QString stopAudioPlay(const QJsonObject& request);
    QString setAudioPlayWin(const QJsonObject& request);
    QString startSycAudioPlay(const QJsonObject& request);
    QString stopSycAudioPlay(const QJsonObject& request);
    QString setDrawStatus(const QJsonObject& request);
    QString clearRegion(const QJsonObject& request);
    QString setDrawShapeInfo(const QJsonObject& request);
    QString setDrawCallback(const QJsonObject& request);
    QString chooseShape(const QJsonObject& request);
    QString clearShapeByType(const QJsonObject& request);
    QString setGridInfo(const QJsonObject& request);
    QString getGridInfo(const QJsonObject& request);
    QString setRectInfo(const QJsonObject& request);
    QString getRectInfo(const QJsonObject& request);
    QString setPolygonInfo(const QJsonObject& request);
    QString getPolygonInfo(const QJsonObject& request);
    QString setLineInfo(const QJsonObject& request);
    QString getLineInfo(const QJsonObject& request);
    QString setPointInfo(const QJsonObject& request);
    QString getPointInfo(const QJsonObject& request);
    QString setTextOverlay(const QJsonObject& request);
    QString getTextOverlay(const QJsonObject& request);
    QString setCorrectionType(const QJsonObject& request);
    QString setPlaceType(const QJsonObject& request);
    QString setFishWndProperty(const QJsonObject& request);
    QString arrangeFECWindow(const QJsonObject& request);
    QString startFishListener(const QJsonObject& request);
    QString stopFishListener(const QJsonObject& request);
    QString setFishBoxListInfo(const QJsonObject& request);
    QString getFishBoxListInfo(const QJsonObject& request);
    QString clearAllWndFishBoxInfo(const QJsonObject& request);
    QString fishEyePTZ(const QJsonObject& request);
    QString fishEyeZoomIn(const QJsonObject& request);
    QString fishEyeZoomOut(const QJsonObject& request);
    QString fishEyeGetPreset(const QJsonObject& request);
    QString fishEyeSetPreset(const QJsonObject& request);
    QString startFECScan(const QJsonObject& request);
    QString stopFECScan(const QJsonObject& request);
    QString startFECCruise(const QJsonObject& request);
    QString stopFECCruise(const QJsonObject& request);
    // VC_Play with a copy of the request that carries the widget's play group as "playGroup".
    QString startPlay(const QJsonObject& request);
    // Stores "type" (0 when not a number) as the widget's play group; answers the skeleton.
    QString setPlayBackType(const QJsonObject& request);

signals:
    void sigQuitedFullScreen();
    void sigDrawEvent(const QString& graphicsDescriptor);

private:
    QPointer<VideoWidget> m_videoWidget;
};
