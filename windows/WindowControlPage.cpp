/*
 * Puts a plug-in window into page mode, where it is never shown on screen: its video widget comes
 * from WebClientComponents, is sized to the page's rectangle, and receives the page's clicks
 * through m_pageMouse. initInPage has to succeed before placeInPage or pageInput have a video to
 * act on.
 */
#include "windows/WindowControl.h"

#include "video/VideoWidget.h"
#include "video/WebClientComponents.h"
#include "windows/WindowsLog.h"

#include <QDebug>

#include <algorithm>

bool WindowControl::initInPage(const QString& uuid, const QRect& rect)
{
    m_uuid = uuid;
    m_mode = Mode::Page;
    setAttribute(Qt::WA_DontShowOnScreen, true);
    m_components = new WebClientComponents(m_desktop, this, uuid);
    connectComponents();
    VideoWidget* video = m_components->videoWidget();
    // A false result leaves m_components created and connected, with the mode already set to Page.
    if (!video) {
        return false;
    }
    // Kept even when the video leaves this widget for its full screen.
    video->setAttribute(Qt::WA_DontShowOnScreen, true);
    qCDebug(lcWindows).noquote() << uuid + " window in the page";
    placeInPage(rect);
    show();
    return true;
}

void WindowControl::placeInPage(const QRect& rect)
{
    // Negative sizes clamp to 0, e.g. a width of -5 gives 0, while x and y are kept as given.
    const int width = std::max(rect.width(), 0);
    const int height = std::max(rect.height(), 0);
    m_pluginRect = QRect(rect.x(), rect.y(), width, height);
    resize(width, height);
    fitVideo(width, height);
}

void WindowControl::pageInput(const QPointF& at, PageMouse::Action action, Qt::MouseButton button)
{
    // Clicks reach the video only in page mode and once the video widget exists; anything else is
    // dropped.
    if (!isInPage() || !m_components || !m_components->videoWidget()) {
        return;
    }
    m_pageMouse.deliver(m_components->videoWidget(), action, at, button);
}
