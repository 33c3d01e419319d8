/*
 * A frameless tool widget that hosts the video components and ties its native window to a browser
 * window through NativeDesktop. initPlugin runs first. It adopts the native window and creates the
 * WebClientComponents, then either parents to a window handle given as decimal text or hands the
 * uuid and class name to attachToBrowser. m_mode records embedded, laid over, orphaned or full
 * screen, and geometry, visibility and destruction handling each branch on it. When the browser
 * window goes, this window is hidden and detached, or rebuilt if its native window went too.
 */
#include "windows/WindowControl.h"

#include "video/VideoControl.h"
#include "video/VideoWidget.h"
#include "video/WebClientComponents.h"
#include "windows/WindowsLog.h"

#include <QDebug>
#include <QEvent>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace
{

const wchar_t kTrayClass[] = L"Shell_TrayWnd";
const wchar_t kSecondaryTrayClass[] = L"Shell_SecondaryTrayWnd";
const int kInitialWidth = 400;
const int kInitialHeight = 300;

} // namespace

WindowControl::WindowControl(NativeDesktop& desktop, QWidget* parent)
    : QWidget(parent)
    , m_desktop(desktop)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("WindowControl"));
    }
    resize(kInitialWidth, kInitialHeight);
    setWindowTitle(tr("WindowControl"));
    QMetaObject::connectSlotsByName(this);

    // WA_DeleteOnClose makes close() delete the widget, so no raw pointer to it may outlive a
    // close; closing it never quits the application.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, true);
    // Qt neither clears nor fills the background before painting; the video content covers it.
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
    // Filters its own events, so Show and Hide reach the native window in eventFilter.
    installEventFilter(this);
}

WindowControl::~WindowControl()
{
    // Components exist only after initPlugin, and the taskbars are restored only then; deleteLater
    // defers their deletion to the event loop.
    if (m_components) {
        restoreTaskbars();
        m_components->deleteLater();
    }
    // Released only if one was adopted.
    if (m_nativeWindow) {
        desktop().releaseOwnWindow(m_nativeWindow);
    }
}

// Only a window on the desktop needs these: a window in the page never touches the desktop.
void WindowControl::prepareNativeWindow()
{
    m_trayWindow = m_desktop.findWindow(kTrayClass, nullptr);
    m_secondaryTrayWindow = m_desktop.findWindow(kSecondaryTrayClass, nullptr);
    adoptNativeWindow();
}

void WindowControl::adoptNativeWindow()
{
    NativeWindowSpec spec;
    spec.title = windowTitle().toStdWString();
    spec.className = L"Qt5QWindowToolSaveBits";
    spec.style = Native::WsPopup | Native::WsClipChildren;
    spec.exStyle = Native::WsExToolWindow;
    // Left, top, right, bottom: a widget at 10,20 sized 400x300 gives {10, 20, 410, 320}.
    spec.rect = NativeRect{x(), y(), x() + width(), y() + height()};
    m_nativeWindow = desktop().adoptOwnWindow(static_cast<std::uintptr_t>(winId()), spec);
    // The handler captures this; renewNativeWindow registers a new one for each new native window.
    desktop().setOwnWindowDestroyHandler(m_nativeWindow, [this](Hwnd) { onParentDestroyed(); });
}

WindowControl::InitResult WindowControl::initPlugin(const QString& uuid, const QString& className, bool embed,
                                                    const QString& parentWnd, bool clientUsed)
{
    // Runs first, so m_nativeWindow exists before makeChildOf or attachToBrowser use it.
    prepareNativeWindow();
    m_uuid = uuid;
    m_mode = embed ? Mode::Embedded : Mode::LaidOver;
    if (!clientUsed && !parentWnd.isEmpty()) {
        m_parentGiven = true;
    }
    qCDebug(lcTracking) << "m_bEmbed = " << embed;

    m_components = new WebClientComponents(m_desktop, this, uuid);
    connectComponents();
    // Worked out before attaching; a missing parent overrides it as NoBrowser at the end.
    const InitResult result = m_components->videoWidget() ? InitResult::Ok : InitResult::NoComponents;

    if (!parentWnd.isEmpty()) {
        // A given parent with no client forces Embedded even when embed was false.
        if (!clientUsed) {
            m_mode = Mode::Embedded;
        }
        bool isNumber = false;
        // Decimal only: "0x1f" fails, isNumber is false, and the plug-in stays unattached.
        const Hwnd given = parentWnd.toULongLong(&isNumber, 10);
        // A text that names no window leaves the plug-in unattached, like a browser that was not found.
        m_parentWindow = isNumber && desktop().isWindow(given) ? given : 0;
        if (m_parentWindow) {
            makeChildOf(m_parentWindow);
        }
    } else {
        // A title search is only flagged when there is a uuid to search for.
        m_findsBrowserByTitle = !uuid.isEmpty();
        attachToBrowser(uuid, className);
    }
    qCDebug(lcTracking) << "m_hParentHwnd = " << m_parentWindow;
    // Without a parent the result is NoBrowser; otherwise it is Ok or NoComponents.
    return m_parentWindow ? result : InitResult::NoBrowser;
}

void WindowControl::connectComponents()
{
    connect(m_components, &WebClientComponents::sigQuitedFullScreen, this,
            &WindowControl::onQuitedFullScreen);
}

void WindowControl::setWndColor(const QString& background, const QString& subBackground,
                                const QString& border, const QString& selectBorder)
{
    m_backgroundColor = background;
    m_subBackgroundColor = subBackground;
    m_borderColor = border;
    m_selectBorderColor = selectBorder;
    // The stored colours are also handed to VC_SetWndColor.
    VC_SetWndColor(m_backgroundColor, m_subBackgroundColor, m_borderColor, m_selectBorderColor);
}

bool WindowControl::isEmbed() const
{
    // LaidOver, and any mode not listed here, counts as not embedded.
    return m_mode == Mode::Embedded || m_mode == Mode::Orphaned || m_mode == Mode::FullScreen;
}

bool WindowControl::isVideoFullScreen() const
{
    // False before initPlugin has created the components.
    return m_components && m_components->isVideoFullScreen();
}

void WindowControl::makeChildOf(Hwnd parent)
{
    desktop().setParent(m_nativeWindow, parent);
}

void WindowControl::applyGeometry(const QRect& geometry)
{
    // In the page only the size applies; the position is ignored.
    if (isInPage()) {
        resize(geometry.size());
        return;
    }
    // Moving the 0 by 0 stand-in would put the plug-in window on top of the full-screen video.
    if (m_mode == Mode::FullScreen) {
        // Kept for restoring when full screen ends.
        m_rectBeforeFullScreen = geometry;
        return;
    }
    setGeometry(geometry);
    // The Qt geometry and the native window are kept in step.
    desktop().syncOwnWindowGeometry(m_nativeWindow, geometry.x(), geometry.y(), geometry.width(),
                                    geometry.height());
}

void WindowControl::setWndGeometry(int left, int top, int width, int height)
{
    placeWindow(left, top, width, height);
    // placeWindow always runs. The hide-and-show cycle runs only for a visible window that is not
    // full screen or in the page.
    if (!isVisible() || m_mode == Mode::FullScreen || isInPage()) {
        return;
    }
    const unsigned keep = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    // Hides and then shows the window at HwndTop, with flags that keep its position, size and
    // activation.
    desktop().setWindowPos(m_nativeWindow, Native::HwndTop, 0, 0, 0, 0, keep | Native::SwpHideWindow);
    desktop().setWindowPos(m_nativeWindow, Native::HwndTop, 0, 0, 0, 0, keep | Native::SwpShowWindow);
}

void WindowControl::setWindowSelected(const QJsonObject& request)
{
    if (m_components) {
        m_components->setWindowSelected(request);
    }
}

void WindowControl::destroyedWnd()
{
    if (m_components) {
        m_components->destroyedWnd();
    }
}

void WindowControl::onParentDestroyed()
{
    // Only the embedded modes, full screen included, react.
    if (!isEmbed()) {
        return;
    }
    // If the native window is already gone there is nothing to detach, so it is rebuilt instead.
    if (!desktop().isWindow(m_nativeWindow)) {
        renewNativeWindow();
        return;
    }
    // Hidden before it leaves the browser, so that it never shows as a window of its own.
    if (isVisible()) {
        // Only a visible Embedded window becomes Orphaned; a hidden one stays Embedded and
        // FullScreen stays FullScreen.
        if (m_mode == Mode::Embedded) {
            m_mode = Mode::Orphaned;
        }
        hide();
    }
    // Parent 0 detaches the window from the browser.
    desktop().setParent(m_nativeWindow, 0);
}

// The native window went with the browser window it lived in: the widget gets a new one, hidden
// until a browser window takes it again, and nothing uses the old one any more.
void WindowControl::renewNativeWindow()
{
    qCInfo(lcWindows).noquote() << m_uuid + " plug-in window destroyed with its browser window, made anew";
    if (isVisible() && m_mode == Mode::Embedded) {
        m_mode = Mode::Orphaned;
    }
    // Released before the handles are zeroed, so NativeDesktop drops the old window and its
    // destroy handler.
    desktop().releaseOwnWindow(m_nativeWindow);
    m_nativeWindow = 0;
    m_parentWindow = 0;
    m_renderWindow = 0;
    m_d3dWindow = 0;
    hide();
    // destroy and create give the widget a new native window, which adoptNativeWindow then
    // registers under the new winId.
    destroy();
    create();
    adoptNativeWindow();
}

bool WindowControl::eventFilter(QObject* watched, QEvent* event)
{
    // Events of other objects go to the base filter.
    if (watched != this) {
        qCDebug(lcTracking) << "QWidget::eventFilter";
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::WindowActivate:
        qCDebug(lcTracking) << "WindowActivate";
        break;
    case QEvent::WindowDeactivate:
        qCDebug(lcTracking) << "WindowDeactivate";
        break;
    case QEvent::Show:
    case QEvent::Hide:
        if (m_nativeWindow) {
            // Mirrors Qt's visibility onto the adopted native window.
            desktop().syncOwnWindowVisible(m_nativeWindow, event->type() == QEvent::Show);
        }
        break;
    default:
        break;
    }
    // Own events are never consumed; normal handling continues.
    return false;
}

bool WindowControl::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
#ifdef Q_OS_WIN
    // The browser window is being destroyed with this window as its child.
    const MSG* msg = static_cast<const MSG*>(message);
    // Only WM_DESTROY while embedded is handled here, with result 0; every other message goes to
    // QWidget.
    if (msg->message == WM_DESTROY && isEmbed()) {
        onParentDestroyed();
        *result = 0;
        return true;
    }
#endif
    return QWidget::nativeEvent(eventType, message, result);
}
