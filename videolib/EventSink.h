#pragma once

#include "video/VideoControl.h"

#include <QJsonObject>

#include <array>
#include <atomic>

namespace OpenVideo
{

// The handlers the service installed, one per event kind. Delivery may happen on any thread.
class EventSink
{
public:
    EventSink();

    // Answers the handler installed before.
    VC_EventHandler install(VC_EventType type, VC_EventHandler handler);
    void deliver(VC_EventType type, QWidget* widget, const QJsonObject& event) const;

private:
    std::array<std::atomic<VC_EventHandler>, VC_EVENT_TYPE_COUNT> m_handlers;
};

} // namespace OpenVideo
