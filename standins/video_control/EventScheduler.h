#pragma once

#include "video/VideoControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <memory>

namespace VideoControlStandIn
{

struct EventChain;

// Installed handlers and the delivery of events: at once (mouse input on a widget) or, for
// scripted events, after the library call has returned, on the calling thread or on a thread
// of the library's own.
class EventScheduler
{
public:
    static EventScheduler& instance();
    ~EventScheduler();

    VC_EventHandler install(VC_EventType type, VC_EventHandler handler);

    void setLastInitialized(QWidget* widget);

    // Calls the handler of the kind on the current thread.
    void deliverNow(int type, QWidget* widget, const QJsonDocument& event);

    // Scripted events of one call, in list order; widget is the call's widget (may be null).
    // The caller's thread must run an event loop.
    void schedule(const QJsonArray& events, QWidget* widget);

private:
    EventScheduler();
    QObject* libraryThreadContext();
    void scheduleNext(const std::shared_ptr<EventChain>& chain);
    void deliverCurrent(const std::shared_ptr<EventChain>& chain);

    QMutex m_mutex;
    VC_EventHandler m_handlers[VC_EVENT_TYPE_COUNT] = {};
    QPointer<QWidget> m_lastInitialized;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_threadContext;
};

} // namespace VideoControlStandIn
