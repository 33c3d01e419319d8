#pragma once

#include <QColor>
#include <QPoint>
#include <QString>

// Xlib's own struct name, declared here to keep its header out of ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
typedef struct _XDisplay Display;

// Reads pixels and the test stream's clock code from an X screen, where a plug-in window shows them.
class ScreenProbe
{
public:
    explicit ScreenProbe(const QString& display);
    ~ScreenProbe();
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;

    QColor pixel(const QPoint& point);
    // The clock code of a picture whose top left is at origin, drawn scale times its size; false while
    // some block is neither black nor white (no code on screen, or a picture half drawn).
    bool stamp(const QPoint& origin, double scale, quint32* value);

private:
    Display* m_display;
};
