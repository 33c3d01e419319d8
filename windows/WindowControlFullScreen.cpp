#include "windows/WindowControl.h"

#include "video/WebClientComponents.h"

#include <QDebug>

QString WindowControl::fullScreen(const QJsonObject& request)
{
    if (!m_pComponents) {
        return QString();
    }
    if (m_bEmbed) {
        // A child window cannot cover the screen: leave the browser while the video is full screen.
        desktop().setParent(m_hWnd, 0);
        desktop().setWindowPos(m_hWnd, Native::HwndTopMost, 0, 0, 0, 0, Native::SwpShowWindow);
    }
    return m_pComponents->fullScreen(request);
}

QString WindowControl::setFullScreenCapability(const QJsonObject& request)
{
    return m_pComponents ? m_pComponents->setFullScreenCapability(request) : QString();
}

QString WindowControl::stopAll(const QJsonObject& request)
{
    return m_pComponents ? m_pComponents->stopAll(request) : QString();
}

void WindowControl::onQuitedFullScreen()
{
    qDebug() << "Quited FullScreen";
    if (m_bEmbed) {
        makeChildOf(m_hParentHwnd);
    } else {
        updateZOrder(true);
    }
}
