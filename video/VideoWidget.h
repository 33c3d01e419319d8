#pragma once

#include "video/MediaQueue.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>

class NativeDesktop;

// The video widget of one plug-in window: the library paints its sub-windows into it. Its object
// name is the window uuid, which the event handlers put into every event message. It can leave
// its plug-in window and cover the screen, taking the foreground on the desktop it was made on.
class VideoWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDefaultPlayGroup = -1;
    static constexpr int kModeWholeLayout = 0;
    static constexpr int kModeOneSubWindow = 1;

    explicit VideoWidget(NativeDesktop& desktop, QWidget* parent = nullptr);
    ~VideoWidget() override;

    int playGroup() const { return m_playGroup; }
    void setPlayGroup(int group) { m_playGroup = group; }

    bool fullScreenEnabled() const { return m_fullScreenEnabled; }
    void setFullScreenEnabled(bool enabled) { m_fullScreenEnabled = enabled; }
    int fullScreenMode() const { return m_fullScreenMode; }
    void setFullScreenMode(int mode) { m_fullScreenMode = mode; }

    // With foreground hand-over: the window that had the foreground gets it back on leaving.
    void setFullScreen(bool full);
    // Without foreground hand-over.
    void setFullScreenPlain(bool full);
    void leaveFullScreen();

    // A double click on sub-window wndIndex (library event kind 1).
    void toggleSubWindowFullScreen(int wndIndex);
    void showAllSubWindows();

    // Page mode: the frames the library hands out for this widget, drained on its thread.
    MediaQueue& mediaQueue() { return m_mediaQueue; }

signals:
    // A library event for the page of uuid, as the text the page receives.
    void eventMessage(const QString& uuid, const QString& text);
    void sigQuitedFullScreen();
    // The media queue turned non-empty; always delivered queued, on this widget's thread.
    void mediaReady();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void enterFullScreen(bool handOverForeground);

    NativeDesktop& m_desktop;
    // Guarded: the plug-in window may be closed and deleted while the video is full screen.
    QPointer<QWidget> m_savedParent;
    QRect m_savedGeometry;
    bool m_fullScreenEnabled = true;
    int m_fullScreenMode = kModeOneSubWindow;
    int m_playGroup = kDefaultPlayGroup;
    std::uintptr_t m_previousForeground = 0;
    MediaQueue m_mediaQueue;
};
