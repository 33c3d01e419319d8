/*
 * Moves the video widget between its plug-in window and the whole screen, and between showing one
 * sub-window and the whole layout. Entering saves the parent and geometry and detaches the widget;
 * when the foreground is handed over, it also records the window that had the foreground while the
 * two threads' input is attached. Leaving gives that foreground back if one was recorded, restores
 * the parent and geometry, then emits the change event with "full" false and sigQuitedFullScreen.
 * Double clicks on sub-windows and Escape drive these changes through the library's window calls.
 */
#include "video/MainWindow.h"

#include "native/NativeDesktop.h"
#include "video/EventMessage.h"
#include "video/VideoControl.h"
#include "video/VideoLog.h"

#include <QDebug>
#include <QKeyEvent>

#include <optional>

namespace NEVER_USE_ME
{

namespace
{

// Lets this thread take the foreground from the thread that owns the foreground window.
class ForegroundInput
{
public:
    ForegroundInput(NativeDesktop& desktop, Native::Hwnd foreground)
        : m_desktop(desktop)
        , m_foregroundThread(desktop.getWindowThreadProcessId(foreground, nullptr))
        , m_ownThread(desktop.getCurrentThreadId())
    {
        // The attachment lasts for the object's lifetime and the destructor undoes it, so a scoped
        // instance brackets exactly the foreground calls made while it lives.
        m_desktop.attachThreadInput(m_foregroundThread, m_ownThread, true);
    }
    ~ForegroundInput() { m_desktop.attachThreadInput(m_foregroundThread, m_ownThread, false); }
    // Not copyable, so the detach in the destructor runs once for each attach.
    ForegroundInput(const ForegroundInput&) = delete;
    ForegroundInput& operator=(const ForegroundInput&) = delete;

private:
    NativeDesktop& m_desktop;
    std::uint32_t m_foregroundThread;
    std::uint32_t m_ownThread;
};

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
}

MainWindow::~MainWindow() = default;

void MainWindow::setFullScreen(bool full)
{
    // Returning early when already in the requested state keeps a second enter from overwriting
    // the saved parent and geometry with the full-screen ones.
    if (full == isFullScreen()) {
        return;
    }
    if (full) {
        enterFullScreen(true);
    } else {
        leaveFullScreen();
    }
}

void MainWindow::setFullScreenPlain(bool full)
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

void MainWindow::enterFullScreen(bool handOverForeground)
{
    // Saved before setParent(nullptr) turns the widget into a top-level window; leaveFullScreen
    // puts both back.
    m_pSavedParent = parentWidget();
    m_rcSaved = geometry();
    setParent(nullptr);
    // Optional so the input is attached only on hand-over; it stays attached through setFocus and
    // showFullScreen and is detached when the function returns.
    std::optional<ForegroundInput> input;
    if (handOverForeground) {
        NativeDesktop& desktop = *NativeDesktop::current();
        // Kept so leaveFullScreen can hand the foreground back; 0 means there is nothing to give
        // back.
        m_hPrevForeground = desktop.getForegroundWindow();
        input.emplace(desktop, m_hPrevForeground);
    }
    setFocus(Qt::OtherFocusReason);
    showFullScreen();
}

void MainWindow::leaveFullScreen()
{
    // The current foreground thread's input is attached so that setForegroundWindow can take
    // effect; the handle is then cleared so the foreground is returned only once.
    if (m_hPrevForeground) {
        qCDebug(lcVideo) << "enter exit fullscreen";
        NativeDesktop& desktop = *NativeDesktop::current();
        ForegroundInput input(desktop, desktop.getForegroundWindow());
        desktop.setForegroundWindow(m_hPrevForeground);
        m_hPrevForeground = 0;
    }
    // setParent hides a widget, so show() follows it. If the saved parent was deleted, the
    // QPointer reads null and the widget stays top-level. The geometry is set last, after the
    // widget is back in its parent.
    showNormal();
    setParent(m_pSavedParent);
    show();
    m_pSavedParent = nullptr;
    setGeometry(m_rcSaved);

    // The object name goes in as the window uuid.
    QJsonObject message = EventMessage::withUuid(QStringLiteral("window.onFullScreenChange"), objectName());
    message.insert(QStringLiteral("full"), false);
    emit sigFullScreenChange(EventMessage::text(message));
    emit sigQuitedFullScreen();
}

void MainWindow::showAllSubWindows()
{
    const int count = VC_WindowCount(this);
    for (int i = 0; i < count; ++i) {
        VC_ShowWindow(this, i);
    }
}

void MainWindow::toggleSubWindowFullScreen(int wndIndex)
{
    // With full screen disabled, a double click only leaves a full screen that is already on.
    if (!m_bFullScreenEnabled) {
        if (isFullScreen()) {
            setFullScreenPlain(false);
        }
        return;
    }
    // Only a playing sub-window can be made full screen.
    if (!VC_IsWindowPlaying(this, wndIndex)) {
        return;
    }
    const int count = VC_WindowCount(this);
    // From windowed: go full screen and hide every other sub-window. For example, with 4
    // sub-windows and wndIndex 2, windows 0, 1 and 3 are hidden.
    if (!isFullScreen()) {
        setFullScreenPlain(true);
        for (int i = 0; i < count; ++i) {
            if (i != wndIndex) {
                VC_HideWindow(this, i);
            }
        }
        m_iFullScreenMode = kModeOneSubWindow;
        return;
    }
    // For example, with 4 visible sub-windows, a double click on 2 hides 0, 1 and 3; a second one
    // shows them again, because hidden windows are shown.
    if (m_iFullScreenMode == kModeWholeLayout) {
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
    // In one-sub-window mode a further double click restores every sub-window and leaves full
    // screen.
    showAllSubWindows();
    setFullScreenPlain(false);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Keys other than Escape, and Escape outside full screen, return without reaching
    // QWidget::keyPressEvent.
    if (event->key() != Qt::Key_Escape || !isFullScreen()) {
        return;
    }
    // Sub-windows are shown first, so that leaving also undoes the one-sub-window mode.
    showAllSubWindows();
    if (isFullScreen()) {
        leaveFullScreen();
    }
}

} // namespace NEVER_USE_ME
