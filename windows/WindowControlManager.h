#pragma once

#include "video/MediaFrame.h"
#include "windows/WindowControl.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class NativeDesktop;
class VideoCommand;
class VideoWidget;

// The registry of plug-in windows, keyed by the uuid that the page chose in createWnd. Every
// command that concerns a window reaches it as one operation that takes the parsed request and
// returns the reply text. Its windows live on the desktop it is given, which must outlive it; they go
// with it.
class WindowControlManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFollowIntervalMs = 15;
    static constexpr int kTrackIntervalMs = 100;

    // The answer of a window-bound video command, or why there is none. A page reads the empty text
    // when no window has the uuid.
    struct VideoAnswer {
        enum class Error { None, NoSuchWindow };
        Error error = Error::None;
        QString text;
    };

    explicit WindowControlManager(NativeDesktop& desktop, QObject* parent = nullptr);
    ~WindowControlManager() override;
    WindowControlManager(const WindowControlManager&) = delete;
    WindowControlManager& operator=(const WindowControlManager&) = delete;

    // Window commands, answered with the window reply.
    QString createWnd(const QJsonObject& object);
    QString showWnd(const QJsonObject& object);
    QString hideWnd(const QJsonObject& object);
    QString destroyWnd(const QJsonObject& object);
    QString setWndGeometry(const QJsonObject& object);
    QString setWndZOrder(const QJsonObject& object);
    QString setWndCover(const QJsonObject& object);
    QString updateParentWnd(const QJsonObject& object);
    QString getLocalServiceVersion(const QJsonObject& object);
    QString cuttingPartWindow(const QJsonObject& object);
    QString repairPartWindow(const QJsonObject& object);
    QString setWindowSelected(const QJsonObject& object);
    // What this service offers a page: the window modes that work now, the one "auto" gives, and the
    // media page mode can deliver.
    QString getCapabilities(const QJsonObject& object);
    // A click or double click of the page on a window in the page, at fractions of its rectangle.
    QString pageInput(const QJsonObject& object);

    // Stops the window's video and sound and deletes it; no reply.
    void releaseWindow(const QString& uuid);

    // A pass-through video command that needs the page's window, for the window of the request's uuid.
    VideoAnswer forwardVideo(const VideoCommand& command, const QJsonObject& request);
    // A chooser command, on behalf of a temporary plug-in window.
    QString openChooser(const VideoCommand& command, const QJsonObject& request);
    // The window-bound video commands that do more than one library call.
    VideoAnswer fullScreen(const QJsonObject& request);
    VideoAnswer setFullScreenCapability(const QJsonObject& request);
    VideoAnswer stopAll(const QJsonObject& request);
    // Sends the window's play group along with the request.
    VideoAnswer startPlay(const QJsonObject& request);
    // Stores "type" as the window's play group; no library call.
    VideoAnswer setPlayBackType(const QJsonObject& request);

    // The window registered under uuid, or null.
    WindowControl* window(const QString& uuid) const;
    QList<QString> windowUuids() const;

    // The two periodic steps, also callable directly. An interval of 0 stops that timer.
    void followBrowsers();
    void trackBrowsers();
    void setTimerIntervals(int followMs, int trackMs);

signals:
    // A library event for the page of uuid.
    void eventMessage(const QString& uuid, const QString& text);
    // One binary media frame for the page of uuid, whose window lives in the page.
    void mediaFrame(const QString& uuid, const MediaFrame::Frame& frame);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Stops the window's video and sound, closes it and forgets it.
    void tearDown(const QString& uuid, bool notifyDestroyed);
    void connectWindow(WindowControl* window);
    // Each returns the createWnd error code: 0, 5000, 5001, or -1 when the library refused page output.
    int createEmbedded(WindowControl* control, const QString& uuid, const QJsonObject& object);
    int createInPage(WindowControl* control, const QString& uuid, const QJsonObject& object);
    static int createErrorCode(WindowControl::InitResult result);
    // Hands the media the library queued for a window in the page to mediaFrame.
    void drainMedia(const QString& uuid, WindowControl* control);
    // Whether plug-in windows can go into the browser's window here.
    bool canEmbed() const;
    // The library's answer to the page output query; errorCode 0 when it can hand out media.
    static QJsonObject pageOutputCapabilities();
    static bool pageOutputAvailable();
    void deleteLaterTracked(WindowControl* window);
    // The window named by the request's uuid, or null.
    WindowControl* windowOf(const QJsonObject& request) const;

    template <typename Action>
    VideoAnswer answerWithWindow(const QJsonObject& request, Action action);

    // Windows delete themselves when closed; a window deleted behind the registry's back reads as null.
    QMap<QString, QPointer<WindowControl>> m_windows;
    // Closed windows awaiting their deferred deletion; deleted with the registry at the latest, while
    // the desktop they release their native windows on still exists.
    QList<QPointer<WindowControl>> m_closing;
    NativeDesktop& m_desktop;
    int m_followTimer = 0;
    int m_trackTimer = 0;
};
