#pragma once

#include "windows/CNoncopyable.h"
#include "windows/CSingleton.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class WindowControl;

// The registry of plug-in windows, keyed by the uuid that the page chose in createWnd. Every
// command that concerns a window or the video library reaches it as one operation that takes
// the whole request text and returns the reply text.
class WindowControlManager : public QObject,
                             public Base::CSingleton<WindowControlManager>,
                             public Base::CNoncopyable
{
    Q_OBJECT
    friend class Base::CSingleton<WindowControlManager>;

public:
    static constexpr int kFollowIntervalMs = 15;
    static constexpr int kTrackIntervalMs = 100;
    static constexpr const char* kLocalServiceVersion = "1.0.0.117";

    ~WindowControlManager() override;

    // Window commands, answered with the window reply.
    QString createWnd(QString strRequest);
    QString showWnd(QString strRequest);
    QString hideWnd(QString strRequest);
    QString destroyWnd(QString strRequest);
    QString setWndGeometry(QString strRequest);
    QString setWndZOrder(QString strRequest);
    QString setWndCover(QString strRequest);
    QString updateParentWnd(QString strRequest);
    QString getLocalServiceVersion(QString strRequest);
    QString cuttingPartWindow(QString strRequest);
    QString repairPartWindow(QString strRequest);
    QString setWindowSelected(QString strRequest);

    // Stops the window's video and sound and deletes it; no reply.
    void releaseWindow(QString strUUID);

    // Full-screen video commands, answered with the bridge reply skeleton (empty text when the
    // text is not JSON or no window has the uuid).
    QString fullScreen(QString strRequest);
    QString setFullScreenCapability(QString strRequest);
    QString stopAll(QString strRequest);

#include "windows/WindowControlManagerVideoOps.inc"

    // The window registered under uuid, or null.
    WindowControl* window(QString uuid) const;
    QList<QString> windowUuids() const;

    // The two periodic steps, also callable directly. An interval of 0 stops that timer.
    void followBrowsers();
    void trackBrowsers();
    void setTimerIntervals(int followMs, int trackMs);

signals:
    void sigWindowSelected(QString strRet);
    void sigDrawEnd(QString strRet);
    void sigNetStreamEvent(QString strRet);
    void sigVoiceInfo(QString strRet);
    void sigAudioInfoEvent(QString strRet);
    void sigFisheyePTZEvent(QString strRet);
    void sigFullScreenChange(QString strRet);
    void sigMouseEvent(QString strRet);
    void sigUploadAlarmInfo(QString strRet);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    WindowControlManager();

    // Stops the window's video and sound, closes it and forgets it.
    void tearDown(const QString& uuid, bool notifyDestroyed);
    void connectWindow(WindowControl* window);
    WindowControl* windowFor(const QJsonObject& request) const;
    // False when the request text is not JSON; otherwise its top-level object.
    static bool parseRequest(const QString& strRequest, QJsonObject* request);

    // Windows delete themselves when closed; a window deleted behind the registry's back reads as null.
    QMap<QString, QPointer<WindowControl>> m_mapWindow;
    int m_iFollowTimer = 0;
    int m_iTrackTimer = 0;
};
