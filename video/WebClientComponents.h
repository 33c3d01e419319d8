#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "video/MainWindow.h"

class QWidget;

namespace NEVER_USE_ME
{
class MainWindow;
}

// The video side of one plug-in window: creates the video widget, initialises the video library
// for it, forwards the video commands and relays the library's events.
class WebClientComponents : public QObject
{
    Q_OBJECT

public:
    // parent is the plug-in window (parent of the video widget), name the window uuid.
    WebClientComponents(QWidget* parent, QString name);
    ~WebClientComponents() override;

    NEVER_USE_ME::MainWindow* mainWindow() const { return m_pMainWindow; }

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

#include "video/WebClientComponentsVideoOps.inc"

signals:
    void sigWindowSelected(QString strRet);
    void sigQuitedFullScreen();
    void sigDrawEnd(QString graphicsDescriptor);
    void sigDrawEvent(QString graphicsDescriptor);
    void sigNetStreamEvent(QString descriptor);
    void sigFisheyePTZEvent(QString descriptor);
    void sigVoiceInfo(QString descriptor);
    void sigAudioInfoEvent(QString descriptor);
    void sigMouseEvent(QString descriptor);
    void sigFullScreenChange(QString descriptor);
    void sigUploadAlarmInfo(QString descriptor);

private:
    QPointer<NEVER_USE_ME::MainWindow> m_pMainWindow;
};
