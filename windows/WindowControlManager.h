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

    ~WindowControlManager() override;

    // Window commands, answered with the window reply. Each has a form that takes the request
    // already parsed, used by the dispatchers.
    QString createWnd(QString strRequest);
    QString createWnd(const QJsonObject& request);
    QString showWnd(QString strRequest);
    QString showWnd(const QJsonObject& request);
    QString hideWnd(QString strRequest);
    QString hideWnd(const QJsonObject& request);
    QString destroyWnd(QString strRequest);
    QString destroyWnd(const QJsonObject& request);
    QString setWndGeometry(QString strRequest);
    QString setWndGeometry(const QJsonObject& request);
    QString setWndZOrder(QString strRequest);
    QString setWndZOrder(const QJsonObject& request);
    QString setWndCover(QString strRequest);
    QString setWndCover(const QJsonObject& request);
    QString updateParentWnd(QString strRequest);
    QString updateParentWnd(const QJsonObject& request);
    QString getLocalServiceVersion(QString strRequest);
    QString getLocalServiceVersion(const QJsonObject& request);
    QString cuttingPartWindow(QString strRequest);
    QString cuttingPartWindow(const QJsonObject& request);
    QString repairPartWindow(QString strRequest);
    QString repairPartWindow(const QJsonObject& request);
    QString setWindowSelected(QString strRequest);
    QString setWindowSelected(const QJsonObject& request);

    // Stops the window's video and sound and deletes it; no reply.
    void releaseWindow(QString strUUID);

    // Full-screen video commands, answered with the bridge reply skeleton (empty text when the
    // text is not JSON or no window has the uuid).
    QString fullScreen(QString strRequest);
    QString fullScreen(const QJsonObject& request);
    QString setFullScreenCapability(QString strRequest);
    QString setFullScreenCapability(const QJsonObject& request);
    QString stopAll(QString strRequest);
    QString stopAll(const QJsonObject& request);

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
