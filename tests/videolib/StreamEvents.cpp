/*
 * Collects every library event in one process-wide list guarded by a mutex, with the same handler
 * installed for each type. The queries copy the list and filter VC_EVENT_NET_STREAM events by
 * their "event" member and, optionally, by wndIndex.
 */
#include "tests/videolib/StreamEvents.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QTest>

StreamEvents& StreamEvents::instance()
{
    // A function-local static is built once, on first use.
    static StreamEvents events;
    return events;
}

void StreamEvents::install()
{
    // Installs the handler for every type from 0 up to VC_EVENT_TYPE_COUNT - 1.
    for (int type = 0; type < VC_EVENT_TYPE_COUNT; ++type)
        VC_InstallEventCallback(VC_EventType(type), &StreamEvents::handler);
}

void StreamEvents::handler(VC_EventType type, QWidget* widget, const QJsonDocument* event)
{
    StreamEvents& events = instance();
    QMutexLocker lock(&events.m_mutex);
    // Only the object is kept, never the document pointer; a null document gives an empty body.
    events.m_events.append({int(type), widget, event ? event->object() : QJsonObject()});
}

void StreamEvents::clear()
{
    QMutexLocker lock(&m_mutex);
    m_events.clear();
}

QList<StreamEvents::Event> StreamEvents::all() const
{
    QMutexLocker lock(&m_mutex);
    // Returns a copy, so callers iterate without holding the lock while events keep arriving.
    return m_events;
}

// A negative cell counts events from any window.
int StreamEvents::count(const QString& kind, int cell) const
{
    int found = 0;
    for (const Event& event : all()) {
        if (event.type == VC_EVENT_NET_STREAM &&
            event.body.value(QStringLiteral("event")).toString() == kind &&
            (cell < 0 || event.body.value(QStringLiteral("wndIndex")).toInt() == cell))
            ++found;
    }
    return found;
}

bool StreamEvents::waitFor(const QString& kind, int cell, int timeoutMs, int atLeast) const
{
    // qWaitFor processes events between checks until atLeast matching events are counted or the
    // timeout passes.
    return QTest::qWaitFor([&] { return count(kind, cell) >= atLeast; }, timeoutMs);
}

QJsonObject StreamEvents::last(const QString& kind) const
{
    // Returns an empty object when no matching event has arrived.
    QJsonObject found;
    for (const Event& event : all()) {
        if (event.type == VC_EVENT_NET_STREAM && event.body.value(QStringLiteral("event")).toString() == kind)
            found = event.body;
    }
    return found;
}
