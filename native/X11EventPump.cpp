/*
 * A socket notifier on the desktop's connection calls processEvents whenever data arrives.
 * scheduleDrain queues one processQueuedEvents call for the next event-loop turn, and
 * m_drainPending merges repeated requests into that one call.
 */
#include "native/X11EventPump.h"

#include "native/X11Desktop.h"

#include <QSocketNotifier>

X11EventPump::X11EventPump(X11Desktop* desktop, QObject* parent)
    : QObject(parent)
    , m_desktop(desktop)
    , m_notifier(new QSocketNotifier(desktop->connectionNumber(), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &X11EventPump::onReadable);
}

X11EventPump::~X11EventPump() = default;

void X11EventPump::onReadable()
{
    m_desktop->processEvents();
}

void X11EventPump::scheduleDrain()
{
    if (m_drainPending) {
        return;
    }
    m_drainPending = true;
    QMetaObject::invokeMethod(this, &X11EventPump::onDrain, Qt::QueuedConnection);
}

void X11EventPump::onDrain()
{
    // Cleared before processing, so a drain requested during processing queues a fresh call.
    m_drainPending = false;
    m_desktop->processQueuedEvents();
}
