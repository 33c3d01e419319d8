/*
 * Implements the video widget's full-screen handling and sub-window visibility. Entering full
 * screen saves the parent and geometry, then detaches the widget so it becomes a top-level window.
 * Leaving restores both, optionally hands the foreground back, and emits the full-screen-change
 * event message. A double click hides or shows library sub-windows by index, and the mode field
 * decides between one sub-window and the whole layout. ForegroundInput attaches the two threads'
 * input only for its own lifetime.
 */
#include "video/VideoWidget.h"

#include "native/NativeDesktop.h"
#include "video/EventMessage.h"
#include "video/VideoControl.h"
#include "video/VideoLog.h"

#include <QDebug>
#include <QKeyEvent>

#include <optional>

namespace
{

// Lets this thread take the foreground from the thread that owns the foreground window.
class ForegroundInput
{
public:
    // The constructor attaches and the destructor detaches, so the attachment lasts exactly as
    // long as the object is in scope.
    ForegroundInput(NativeDesktop& desktop, Native::Hwnd foreground)
        : m_desktop(desktop)
        , m_foregroundThread(desktop.getWindowThreadProcessId(foreground, nullptr))
        , m_ownThread(desktop.getCurrentThreadId())
    {
        m_desktop.attachThreadInput(m_foregroundThread, m_ownThread, true);
    }
    ~ForegroundInput() { m_desktop.attachThreadInput(m_foregroundThread, m_ownThread, false); }
    ForegroundInput(const ForegroundInput&) = delete;
    ForegroundInput& operator=(const ForegroundInput&) = delete;

private:
    NativeDesktop& m_desktop;
    std::uint32_t m_foregroundThread;
    std::uint32_t m_ownThread;
};

} // namespace

VideoWidget::VideoWidget(NativeDesktop& desktop, QWidget* parent)
    : QWidget(parent)
    , m_desktop(desktop)
{
}

VideoWidget::~VideoWidget() = default;

void VideoWidget::setFullScreen(bool full)
{
    if (full == isFullScreen()) {
        return;
    }
    if (full) {
        enterFullScreen(true);
    } else {
        leaveFullScreen();
    }
}

void VideoWidget::setFullScreenPlain(bool full)
{
    if (full == isFullScreen()) {
        return;
    }
    if (full) {
        enterFullScreen(false);
    } else {
        leaveFullScreen();
    }
}

void VideoWidget::enterFullScreen(bool handOverForeground)
{
    m_savedParent = parentWidget();
    m_savedGeometry = geometry();
    setParent(nullptr);
    // The attachment exists only when the foreground is handed over. It ends when this method
    // returns, after showFullScreen.
    std::optional<ForegroundInput> input;
    if (handOverForeground) {
        m_previousForeground = m_desktop.getForegroundWindow();
        input.emplace(m_desktop, m_previousForeground);
    }
    setFocus(Qt::OtherFocusReason);
    showFullScreen();
}

void VideoWidget::leaveFullScreen()
{
    // Only a hand-over entry sets this. The plain path leaves it zero, so leaving then makes no
    // foreground switch.
    if (m_previousForeground) {
        qCDebug(lcVideo) << "enter exit fullscreen";
        ForegroundInput input(m_desktop, m_desktop.getForegroundWindow());
        m_desktop.setForegroundWindow(m_previousForeground);
        m_previousForeground = 0;
    }
    showNormal();
    setParent(m_savedParent);
    show();
    m_savedParent = nullptr;
    // Geometry is restored after reparenting so it is read in the parent's coordinates again.
    setGeometry(m_savedGeometry);

    QJsonObject message = EventMessage::withUuid(QStringLiteral("window.onFullScreenChange"), objectName());
    message.insert(QStringLiteral("full"), false);
    emit eventMessage(objectName(), EventMessage::text(message));
    emit sigQuitedFullScreen();
}

void VideoWidget::showAllSubWindows()
{
    const int count = VC_WindowCount(this);
    for (int i = 0; i < count; ++i) {
        VC_ShowWindow(this, i);
    }
}

void VideoWidget::toggleSubWindowFullScreen(int wndIndex)
{
    // With full screen disabled, a double click can only leave full screen, never enter it.
    if (!m_fullScreenEnabled) {
        if (isFullScreen()) {
            setFullScreenPlain(false);
        }
        return;
    }
    // A double click on a sub-window that is not playing changes nothing.
    if (!VC_IsWindowPlaying(this, wndIndex)) {
        return;
    }
    const int count = VC_WindowCount(this);
    if (!isFullScreen()) {
        setFullScreenPlain(true);
        for (int i = 0; i < count; ++i) {
            if (i != wndIndex) {
                VC_HideWindow(this, i);
            }
        }
        m_fullScreenMode = kModeOneSubWindow;
        return;
    }
    // Example: four sub-windows show and index 2 is clicked, so 0, 1 and 3 are hidden. Clicking
    // again shows the hidden ones and keeps 2.
    if (m_fullScreenMode == kModeWholeLayout) {
        // Toggles between the one sub-window and the whole layout, staying full screen.
        for (int i = 0; i < count; ++i) {
            if (i == wndIndex || VC_IsWindowHidden(this, i)) {
                VC_ShowWindow(this, i);
            } else {
                VC_HideWindow(this, i);
            }
        }
        return;
    }
    // In one-sub-window mode, the second double click shows all sub-windows again and then leaves
    // full screen.
    showAllSubWindows();
    setFullScreenPlain(false);
}

void VideoWidget::keyPressEvent(QKeyEvent* event)
{
    // Only Escape while full screen has an effect here. Other keys are not passed on to QWidget.
    if (event->key() != Qt::Key_Escape || !isFullScreen()) {
        return;
    }
    showAllSubWindows();
    if (isFullScreen()) {
        leaveFullScreen();
    }
}
