#include "native/X11EventPump.h"

#include "native/X11Desktop.h"

#include <QSocketNotifier>

X11EventPump::X11EventPump(X11Desktop* desktop, QObject* parent)
    : QObject(parent)
    , m_pDesktop(desktop)
    , m_pNotifier(new QSocketNotifier(desktop->connectionNumber(), QSocketNotifier::Read, this))
{
    connect(m_pNotifier, &QSocketNotifier::activated, this, &X11EventPump::onReadable);
}

X11EventPump::~X11EventPump() = default;

void X11EventPump::onReadable()
{
    m_pDesktop->processEvents();
}

void X11EventPump::scheduleDrain()
{
    if (m_bDrainPending) {
        return;
    }
    m_bDrainPending = true;
    QMetaObject::invokeMethod(this, &X11EventPump::onDrain, Qt::QueuedConnection);
}

void X11EventPump::onDrain()
{
    m_bDrainPending = false;
    m_pDesktop->processQueuedEvents();
}
