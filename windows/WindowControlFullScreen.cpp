#include "windows/WindowControl.h"

#include "video/WebClientComponents.h"
#include "windows/WindowsLog.h"

#include <QDebug>

namespace
{

// "full" counts as true unless it is the boolean false.
bool asksForFullScreen(const QJsonObject& request)
{
    const QJsonValue full = request.value(QStringLiteral("full"));
    return full.isBool() ? full.toBool() : true;
}

} // namespace

QString WindowControl::fullScreen(const QJsonObject& request)
{
    if (!m_components) {
        return QString();
    }
    // Only a command that takes the video to full screen moves the plug-in window out of the way; one
    // that leaves it, or finds nothing to do, must not leave the window detached and 0 by 0 behind.
    if (m_mode == Mode::Embedded && !isVideoFullScreen() && asksForFullScreen(request)) {
        detachForFullScreen();
    }
    return m_components->fullScreen(request);
}

QString WindowControl::setFullScreenCapability(const QJsonObject& request)
{
    return m_components ? m_components->setFullScreenCapability(request) : QString();
}

QString WindowControl::stopAll(const QJsonObject& request)
{
    return m_components ? m_components->stopAll(request) : QString();
}

// A child window cannot cover the screen: it leaves the browser while the video is full screen.
void WindowControl::detachForFullScreen()
{
    m_rectBeforeFullScreen = geometry();
    m_mode = Mode::FullScreen;
    desktop().setParent(m_nativeWindow, 0);
    desktop().setWindowPos(m_nativeWindow, Native::HwndTopMost, 0, 0, 0, 0, Native::SwpShowWindow);
}

// Back into the browser where the window was, or where the page placed it meanwhile, shown or hidden
// as the page left it. The widget's own geometry may not have changed while the native window was
// 0 by 0, so the native window is placed explicitly.
void WindowControl::returnFromFullScreen()
{
    m_mode = Mode::Embedded;
    const unsigned keepPlace = Native::SwpNoMove | Native::SwpNoSize | Native::SwpNoActivate;
    desktop().setWindowPos(m_nativeWindow, Native::HwndNoTopMost, 0, 0, 0, 0, keepPlace);
    makeChildOf(m_parentWindow);
    const QRect rect = m_rectBeforeFullScreen;
    applyGeometry(rect);
    const unsigned visibility = isVisible() ? Native::SwpShowWindow : Native::SwpHideWindow;
    desktop().setWindowPos(m_nativeWindow, Native::HwndTop, rect.x(), rect.y(), rect.width(), rect.height(),
                           Native::SwpNoZOrder | Native::SwpNoActivate | visibility);
}

void WindowControl::onQuitedFullScreen()
{
    qCDebug(lcWindows) << "Quited FullScreen";
    if (isLaidOver()) {
        updateZOrder(true);
    } else if (m_mode == Mode::FullScreen) {
        returnFromFullScreen();
    } else if (!isInPage()) {
        makeChildOf(m_parentWindow);
    }
    // The video came back at the size it left with; the page may have resized the window meanwhile.
    fitVideo(m_pluginRect.width(), m_pluginRect.height());
}
