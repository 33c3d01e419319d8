#pragma once

#include <QObject>

class QSocketNotifier;
class X11Desktop;

// Hands the X events of a desktop's connection to it from the Qt event loop: when the connection has
// data, and after a call whose replies brought events along (those are no longer on the socket).
class X11EventPump : public QObject
{
    Q_OBJECT
public:
    explicit X11EventPump(X11Desktop* desktop, QObject* parent = nullptr);
    ~X11EventPump() override;

    // Handles the events already read, once control is back in the event loop.
    void scheduleDrain();

private slots:
    void onReadable();
    void onDrain();

private:
    X11Desktop* m_desktop;
    QSocketNotifier* m_notifier;
    bool m_drainPending = false;
};
