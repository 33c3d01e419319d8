#include "windows/WindowControl.h"

#include "video/VideoWidget.h"
#include "video/WebClientComponents.h"
#include "windows/WindowsLog.h"

#include <QApplication>
#include <QDebug>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace
{

void sendMouse(QWidget* target, QEvent::Type type, const QPoint& local)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(target->mapTo(target->window(), local)),
                      QPointF(target->mapToGlobal(local)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

int pixelAt(qreal fraction, int length)
{
    const qreal clamped = std::isfinite(fraction) ? std::clamp(fraction, qreal(0), qreal(1)) : qreal(0);
    return std::clamp(int(clamped * length), 0, std::max(length - 1, 0));
}

} // namespace

bool WindowControl::initInPage(const QString& uuid, const QRect& rect)
{
    m_uuid = uuid;
    m_mode = Mode::Page;
    setAttribute(Qt::WA_DontShowOnScreen, true);
    m_components = new WebClientComponents(m_desktop, this, uuid);
    connectComponents();
    VideoWidget* video = m_components->videoWidget();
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
    const int width = std::max(rect.width(), 0);
    const int height = std::max(rect.height(), 0);
    m_pluginRect = QRect(rect.x(), rect.y(), width, height);
    resize(width, height);
    fitVideo(width, height);
}

void WindowControl::pageInput(const QPointF& at, bool doubleClick)
{
    if (!isInPage() || !m_components || !m_components->videoWidget()) {
        return;
    }
    QWidget* video = m_components->videoWidget();
    const QPoint point(pixelAt(at.x(), video->width()), pixelAt(at.y(), video->height()));
    QWidget* target = video->childAt(point);
    if (!target) {
        target = video;
    }
    const QPoint local = target == video ? point : target->mapFrom(video, point);
    sendMouse(target, QEvent::MouseButtonPress, local);
    sendMouse(target, QEvent::MouseButtonRelease, local);
    if (doubleClick) {
        sendMouse(target, QEvent::MouseButtonDblClick, local);
        sendMouse(target, QEvent::MouseButtonRelease, local);
    }
}
