#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "video/VideoWidget.h"

class NativeDesktop;
class QWidget;

class VideoCommand;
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

    // Page mode: hands params (with "enable") to the library for the video widget; the library's result,
    // an empty object on success.
    QJsonObject setPageOutput(const QJsonObject& params);
    // What the library can hand out to a page: its answer to the page output query.
    static QJsonObject queryPageOutput();

    // Calls the pass-through command for the video widget; the bridge reply.
    QString forward(const VideoCommand& command, const QJsonObject& request);
    // VC_Play with a copy of the request that carries the widget's play group as "playGroup".
    QString startPlay(const QJsonObject& request);
    // Stores "type" (0 when not a number) as the widget's play group; answers the skeleton.
    QString setPlayBackType(const QJsonObject& request);
    // The sub-windows that play now, as the library tells.
    int playingCells() const;
    bool isCellPlaying(int wndIndex) const;

signals:
    void sigQuitedFullScreen();
    void sigDrawEvent(const QString& graphicsDescriptor);

private:
    QPointer<VideoWidget> m_videoWidget;
};
