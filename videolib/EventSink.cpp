/*
 * Holds one handler slot per event type, swapped and read atomically so install and deliver need
 * no lock between threads.
 */
#include "videolib/EventSink.h"

#include <QJsonDocument>

namespace OpenVideo
{

EventSink::EventSink()
{
    for (auto& handler : m_handlers)
        handler.store(nullptr);
}

VC_EventHandler EventSink::install(VC_EventType type, VC_EventHandler handler)
{
    if (type < 0 || type >= VC_EVENT_TYPE_COUNT)
        return nullptr;
    return m_handlers.at(type).exchange(handler);
}

void EventSink::deliver(VC_EventType type, QWidget* widget, const QJsonObject& event) const
{
    if (type < 0 || type >= VC_EVENT_TYPE_COUNT)
        return;
    const VC_EventHandler handler = m_handlers.at(type).load();
    if (!handler)
        return;
    // The document lives only for the handler call, so a handler must not keep its pointer.
    const QJsonDocument document(event);
    handler(type, widget, &document);
}

} // namespace OpenVideo
