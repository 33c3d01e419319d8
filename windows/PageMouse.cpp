/*
 * Replays a page's mouse actions as synthetic QMouseEvents sent straight to the widgets of a video
 * widget. deliver turns fractions into pixels and routes to click, press, move or release. press
 * records the grabber and the held buttons, and move and release go to that grabber while buttons
 * are held. The last point is kept so a forced release lands where the mouse was. m_grabber is a
 * QPointer: if the grabber is deleted mid-drag, it reads as null and events fall back to the
 * widget under the point.
 */
#include "windows/PageMouse.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace
{

int pixelAt(qreal fraction, int length)
{
    // Non-finite fractions count as 0, and 1.0 maps to the last pixel: for length 640, 640 clamps
    // to 639. A zero length gives 0.
    const qreal clamped = std::isfinite(fraction) ? std::clamp(fraction, qreal(0), qreal(1)) : qreal(0);
    return std::clamp(int(clamped * length), 0, std::max(length - 1, 0));
}

// The widget of the video under `point`: where an unheld mouse's events go.
QWidget* widgetAt(QWidget* video, const QPoint& point)
{
    // The deepest visible child under the point, else the video itself.
    QWidget* child = video->childAt(point);
    return child ? child : video;
}

void send(QWidget* target, QWidget* video, QEvent::Type type, const QPoint& point, Qt::MouseButton button,
          Qt::MouseButtons held)
{
    // Through the video's global position, so a grabber that left the video still reads its own
    // coordinates.
    const QPoint global = video->mapToGlobal(point);
    const QPoint local = target->mapFromGlobal(global);
    // The window position is the local point mapped into the target's top-level window. button is
    // the one changing, and held is the button state after the event.
    QMouseEvent event(type, QPointF(local), QPointF(target->mapTo(target->window(), local)), QPointF(global),
                      button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

std::optional<PageMouse::Action> PageMouse::actionNamed(const QString& name)
{
    static const std::pair<const char*, Action> kNames[] = {{"click", Action::Click},
                                                            {"doubleClick", Action::DoubleClick},
                                                            {"press", Action::Press},
                                                            {"move", Action::Move},
                                                            {"release", Action::Release}};
    for (const auto& [text, action] : kNames) {
        if (name == QLatin1String(text))
            return action;
    }
    return std::nullopt;
}

std::optional<Qt::MouseButton> PageMouse::buttonNamed(const QString& name)
{
    if (name == QLatin1String("left"))
        return Qt::LeftButton;
    if (name == QLatin1String("right"))
        return Qt::RightButton;
    return std::nullopt;
}

void PageMouse::deliver(QWidget* video, Action action, const QPointF& at, Qt::MouseButton button)
{
    const QPoint point(pixelAt(at.x(), video->width()), pixelAt(at.y(), video->height()));
    switch (action) {
    case Action::Click:
    case Action::DoubleClick:
        // Anything held is released at the last point first, so a drag ends before the click
        // starts.
        releaseAll(video);
        click(video, point, button, action == Action::DoubleClick);
        break;
    case Action::Press:
        // A second press of a held button is preceded by its release at the last point, so the
        // widget sees press, release, press rather than two presses.
        if (m_held.testFlag(button))
            release(video, m_last, button);
        press(video, point, button);
        break;
    case Action::Move:
        move(video, point);
        break;
    case Action::Release:
        // Releasing a button that is not held sends nothing.
        if (m_held.testFlag(button))
            release(video, point, button);
        break;
    }
    // Updated after every action, an ignored release included.
    m_last = point;
}

void PageMouse::click(QWidget* video, const QPoint& point, Qt::MouseButton button, bool doubleClick)
{
    QWidget* target = widgetAt(video, point);
    // A click leaves m_held and m_grabber alone; the press reports the button as held and the
    // release reports none.
    send(target, video, QEvent::MouseButtonPress, point, button, button);
    send(target, video, QEvent::MouseButtonRelease, point, button, Qt::NoButton);
    if (doubleClick) {
        // Press, release, double-click, release: the order Qt gives for a real double click.
        send(target, video, QEvent::MouseButtonDblClick, point, button, button);
        send(target, video, QEvent::MouseButtonRelease, point, button, Qt::NoButton);
    }
}

void PageMouse::press(QWidget* video, const QPoint& point, Qt::MouseButton button)
{
    // A grabber is chosen at the first press of a held set, or anew if the old one was deleted. A
    // second button pressed during a drag goes to the same widget.
    if (m_held == Qt::NoButton || !m_grabber)
        m_grabber = widgetAt(video, point);
    m_held |= button;
    send(m_grabber, video, QEvent::MouseButtonPress, point, button, m_held);
}

void PageMouse::move(QWidget* video, const QPoint& point)
{
    // Without a button held, Qt gives the move only to a widget that tracks the mouse.
    QWidget* target = m_held != Qt::NoButton && m_grabber ? m_grabber.data() : widgetAt(video, point);
    // The held buttons go with the move, so a grabber sees a drag.
    send(target, video, QEvent::MouseMove, point, Qt::NoButton, m_held);
}

void PageMouse::release(QWidget* video, const QPoint& point, Qt::MouseButton button)
{
    // Cleared before sending, so the event reports what stays held: releasing left while right is
    // held sends buttons = right.
    m_held &= ~Qt::MouseButtons(button);
    // Taken before the grabber is cleared, so the last release still reaches it.
    QPointer<QWidget> target = m_grabber ? m_grabber : QPointer<QWidget>(widgetAt(video, point));
    if (m_held == Qt::NoButton)
        m_grabber.clear();
    send(target, video, QEvent::MouseButtonRelease, point, button, m_held);
}

void PageMouse::releaseAll(QWidget* video)
{
    // Left then right, each released at m_last.
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        if (m_held.testFlag(button))
            release(video, m_last, button);
    }
}
