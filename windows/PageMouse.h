#pragma once

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

// The mouse of a page that draws a window's video itself: turns the page's clicks, presses, moves and
// releases into the mouse events a user's own mouse would give the widgets of the video. Between a
// press and its release the widget that took the press gets every move and the release (Qt's
// implicit grab), with the buttons held. Lives on the main thread with its window.
class PageMouse
{
public:
    enum class Action { Click, DoubleClick, Press, Move, Release };

    static std::optional<Action> actionNamed(const QString& name);
    // Nothing for a name that is not a button.
    static std::optional<Qt::MouseButton> buttonNamed(const QString& name);

    // `at`: fractions 0..1 of the video widget (clamped). A release of a button that is not held
    // changes nothing; a press of a button already held, or a click while buttons are held, first
    // releases what is held, so the widgets never keep a button the page no longer holds.
    void deliver(QWidget* video, Action action, const QPointF& at, Qt::MouseButton button);

private:
    void click(QWidget* video, const QPoint& point, Qt::MouseButton button, bool doubleClick);
    void press(QWidget* video, const QPoint& point, Qt::MouseButton button);
    void move(QWidget* video, const QPoint& point);
    void release(QWidget* video, const QPoint& point, Qt::MouseButton button);
    void releaseAll(QWidget* video);

    // The widget that took the first press of the buttons held now.
    QPointer<QWidget> m_grabber;
    Qt::MouseButtons m_held = Qt::NoButton;
    // Where the mouse was last, in the video widget's pixels.
    QPoint m_last;
};
