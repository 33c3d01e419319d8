#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>

namespace NEVER_USE_ME
{

// The video widget of one plug-in window: the library paints its sub-windows into it. Its object
// name is the window uuid, which the event handlers put into every event message. It can leave
// its plug-in window and cover the screen.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDefaultPlayGroup = -1;
    static constexpr int kModeWholeLayout = 0;
    static constexpr int kModeOneSubWindow = 1;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    int playGroup() const { return m_iPlayGroup; }
    void setPlayGroup(int group) { m_iPlayGroup = group; }

    bool fullScreenEnabled() const { return m_bFullScreenEnabled; }
    void setFullScreenEnabled(bool enabled) { m_bFullScreenEnabled = enabled; }
    int fullScreenMode() const { return m_iFullScreenMode; }
    void setFullScreenMode(int mode) { m_iFullScreenMode = mode; }

    // With foreground hand-over: the window that had the foreground gets it back on leaving.
    void setFullScreen(bool full);
    // Without foreground hand-over.
    void setFullScreenPlain(bool full);
    void leaveFullScreen();

    // A double click on sub-window wndIndex (library event kind 1).
    void toggleSubWindowFullScreen(int wndIndex);
    void showAllSubWindows();

signals:
    void sigWindowSelected(QString strRet);
    void sigQuitedFullScreen();
    void sigDrawEnd(QString graphicsDescriptor);
    void sigNetStreamEvent(QString descriptor);
    void sigFisheyePTZEvent(QString descriptor);
    void sigMouseEvent(QString descriptor);
    void sigFullScreenChange(QString descriptor);
    void sigVoiceInfo(QString descriptor);
    void sigAudioInfoEvent(QString descriptor);
    void sigUploadAlarmInfo(QString descriptor);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void enterFullScreen(bool handOverForeground);

    // Guarded: the plug-in window may be closed and deleted while the video is full screen.
    QPointer<QWidget> m_pSavedParent;
    QRect m_rcSaved;
    bool m_bFullScreenEnabled = true;
    int m_iFullScreenMode = kModeOneSubWindow;
    int m_iPlayGroup = kDefaultPlayGroup;
    std::uintptr_t m_hPrevForeground = 0;
};

} // namespace NEVER_USE_ME
