#include "windows/WindowControlManager.h"

#include <QTimerEvent>

WindowControlManager::WindowControlManager()
{
    setTimerIntervals(kFollowIntervalMs, kTrackIntervalMs);
}

WindowControlManager::~WindowControlManager()
{
    m_mapWindow.clear();
    if (m_iFollowTimer > 0) {
        killTimer(m_iFollowTimer);
    }
    if (m_iTrackTimer > 0) {
        killTimer(m_iTrackTimer);
    }
}

QString WindowControlManager::createWnd(QString)
{
    return QString();
}
QString WindowControlManager::showWnd(QString)
{
    return QString();
}
QString WindowControlManager::hideWnd(QString)
{
    return QString();
}
QString WindowControlManager::destroyWnd(QString)
{
    return QString();
}
QString WindowControlManager::setWndGeometry(QString)
{
    return QString();
}
QString WindowControlManager::setWndZOrder(QString)
{
    return QString();
}
QString WindowControlManager::setWndCover(QString)
{
    return QString();
}
QString WindowControlManager::updateParentWnd(QString)
{
    return QString();
}
QString WindowControlManager::getLocalServiceVersion(QString)
{
    return QString();
}
QString WindowControlManager::cuttingPartWindow(QString)
{
    return QString();
}
QString WindowControlManager::repairPartWindow(QString)
{
    return QString();
}
QString WindowControlManager::setWindowSelected(QString)
{
    return QString();
}
void WindowControlManager::releaseWindow(QString) {}
QString WindowControlManager::fullScreen(QString)
{
    return QString();
}
QString WindowControlManager::setFullScreenCapability(QString)
{
    return QString();
}
QString WindowControlManager::stopAll(QString)
{
    return QString();
}

WindowControl* WindowControlManager::window(QString uuid) const
{
    return m_mapWindow.value(uuid);
}

QList<QString> WindowControlManager::windowUuids() const
{
    return m_mapWindow.keys();
}

void WindowControlManager::followBrowsers() {}
void WindowControlManager::trackBrowsers() {}

void WindowControlManager::setTimerIntervals(int followMs, int trackMs)
{
    if (m_iFollowTimer > 0) {
        killTimer(m_iFollowTimer);
    }
    if (m_iTrackTimer > 0) {
        killTimer(m_iTrackTimer);
    }
    m_iFollowTimer = followMs > 0 ? startTimer(followMs, Qt::CoarseTimer) : 0;
    m_iTrackTimer = trackMs > 0 ? startTimer(trackMs, Qt::CoarseTimer) : 0;
}

void WindowControlManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_iFollowTimer) {
        followBrowsers();
    } else if (event->timerId() == m_iTrackTimer) {
        trackBrowsers();
    }
}
