#include "windows/WindowControl.h"

#include "video/MainWindow.h"
#include "video/VideoControl.h"
#include "video/WebClientComponents.h"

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

WindowControl::WindowControl(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("WindowControl"));
    }
    resize(kInitialWidth, kInitialHeight);
    setWindowTitle(tr("WindowControl"));
    QMetaObject::connectSlotsByName(this);

    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
    installEventFilter(this);

    m_hTrayWnd = desktop().findWindow(kTrayClass, nullptr);
    m_hSecondaryTrayWnd = desktop().findWindow(kSecondaryTrayClass, nullptr);
    adoptNativeWindow();
}

WindowControl::~WindowControl()
{
    if (m_pComponents) {
        restoreTaskbars();
        m_pComponents->deleteLater();
    }
    desktop().releaseOwnWindow(m_hWnd);
}

NativeDesktop& WindowControl::desktop()
{
    return *NativeDesktop::current();
}

void WindowControl::adoptNativeWindow()
{
    NativeWindowSpec spec;
    spec.title = windowTitle().toStdWString();
    spec.className = L"Qt5QWindowToolSaveBits";
    spec.style = Native::WsPopup | Native::WsClipChildren;
    spec.exStyle = Native::WsExToolWindow;
    spec.rect = NativeRect{x(), y(), x() + width(), y() + height()};
    m_hWnd = desktop().adoptOwnWindow(static_cast<std::uintptr_t>(winId()), spec);
    desktop().setOwnWindowDestroyHandler(m_hWnd, [this](Hwnd) { onParentDestroyed(); });
}

int WindowControl::initPlugin(QString uuid, QString className, bool embed, QString parentWnd, bool clientUsed)
{
    m_strUuid = uuid;
    m_bEmbed = embed;
    if (!clientUsed && !parentWnd.isEmpty()) {
        m_bParentGiven = true;
    }
    qDebug() << "m_bEmbed = " << m_bEmbed;

    m_pComponents = new WebClientComponents(this, uuid);
    connectComponents();
    const int result = m_pComponents->mainWindow() ? kResultOk : kResultNoComponents;

    if (!parentWnd.isEmpty()) {
        if (!clientUsed) {
            m_bEmbed = true;
        }
        bool isNumber = false;
        const Hwnd given = parentWnd.toULongLong(&isNumber, 10);
        // A text that names no window leaves the plug-in unattached, like a browser that was not found.
        m_hParentHwnd = isNumber && desktop().isWindow(given) ? given : 0;
        if (m_hParentHwnd) {
            makeChildOf(m_hParentHwnd);
        }
    } else {
        attachToBrowser(uuid, className);
    }
    qDebug() << "m_hParentHwnd = " << m_hParentHwnd;
    return m_hParentHwnd ? result : kResultNoBrowser;
}

void WindowControl::connectComponents()
{
    connect(m_pComponents, &WebClientComponents::sigWindowSelected, this, &WindowControl::sigWindowSelected);
    connect(m_pComponents, &WebClientComponents::sigDrawEnd, this, &WindowControl::sigDrawEnd);
    connect(m_pComponents, &WebClientComponents::sigNetStreamEvent, this, &WindowControl::sigNetStreamEvent);
    connect(m_pComponents, &WebClientComponents::sigFisheyePTZEvent, this,
            &WindowControl::sigFisheyePTZEvent);
    connect(m_pComponents, &WebClientComponents::sigFullScreenChange, this,
            &WindowControl::sigFullScreenChange);
    connect(m_pComponents, &WebClientComponents::sigMouseEvent, this, &WindowControl::sigMouseEvent);
    connect(m_pComponents, &WebClientComponents::sigVoiceInfo, this, &WindowControl::sigVoiceInfo);
    connect(m_pComponents, &WebClientComponents::sigAudioInfoEvent, this, &WindowControl::sigAudioInfoEvent);
    connect(m_pComponents, &WebClientComponents::sigUploadAlarmInfo, this,
            &WindowControl::sigUploadAlarmInfo);
    connect(m_pComponents, &WebClientComponents::sigQuitedFullScreen, this,
            &WindowControl::onQuitedFullScreen);
}

void WindowControl::setWndColor(QString background, QString subBackground, QString border,
                                QString selectBorder)
{
    m_strBackgroundColor = background;
    m_strSubBackgroundColor = subBackground;
    m_strBorderColor = border;
    m_strSelectBorderColor = selectBorder;
    VC_SetWndColor(m_strBackgroundColor, m_strSubBackgroundColor, m_strBorderColor, m_strSelectBorderColor);
}

QStringList WindowControl::colours() const
{
    return {m_strBackgroundColor, m_strSubBackgroundColor, m_strBorderColor, m_strSelectBorderColor};
}

bool WindowControl::isVideoFullScreen() const
{
    return m_pComponents && m_pComponents->isVideoFullScreen();
}

void WindowControl::makeChildOf(Hwnd parent)
{
    desktop().setParent(m_hWnd, parent);
}

void WindowControl::applyGeometry(const QRect& geometry)
{
    // Moving the 0 by 0 stand-in would put the plug-in window on top of the full-screen video.
    if (m_bFullScreenDetached) {
        m_rcBeforeFullScreen = geometry;
        return;
    }
    setGeometry(geometry);
    desktop().syncOwnWindowGeometry(m_hWnd, geometry.x(), geometry.y(), geometry.width(), geometry.height());
}

void WindowControl::setWndGeometry(int left, int top, int width, int height)
{
    placeWindow(left, top, width, height, true);
    if (!isVisible() || m_bFullScreenDetached) {
        return;
    }
    const unsigned keep = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    desktop().setWindowPos(m_hWnd, Native::HwndTop, 0, 0, 0, 0, keep | Native::SwpHideWindow);
    desktop().setWindowPos(m_hWnd, Native::HwndTop, 0, 0, 0, 0, keep | Native::SwpShowWindow);
}

void WindowControl::setWindowSelected(const QJsonObject& request)
{
    if (m_pComponents) {
        m_pComponents->setWindowSelected(request);
    }
}

void WindowControl::destroyedWnd()
{
    if (m_pComponents) {
        m_pComponents->destroyedWnd();
    }
}

void WindowControl::onParentDestroyed()
{
    if (!m_bEmbed) {
        return;
    }
    desktop().setParent(m_hWnd, 0);
    if (isVisible()) {
        m_bHiddenByParent = true;
        hide();
    }
}

bool WindowControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != this) {
        qDebug() << "QWidget::eventFilter";
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::WindowActivate:
        qDebug() << "WindowActivate";
        break;
    case QEvent::WindowDeactivate:
        qDebug() << "WindowDeactivate";
        break;
    case QEvent::Show:
        desktop().syncOwnWindowVisible(m_hWnd, true);
        break;
    case QEvent::Hide:
        desktop().syncOwnWindowVisible(m_hWnd, false);
        break;
    default:
        break;
    }
    return false;
}

bool WindowControl::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
#ifdef Q_OS_WIN
    // The browser window is being destroyed with this window as its child.
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_DESTROY && m_bEmbed) {
        onParentDestroyed();
        *result = 0;
        return true;
    }
#endif
    return QWidget::nativeEvent(eventType, message, result);
}
