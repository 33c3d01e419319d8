/*
 * Keeps one handler per event kind and delivers events to them, either at once on the current
 * thread or as scripted chains that run after a library call returns. schedule turns the script's
 * list into an EventChain shared by the lambdas that carry it. scheduleNext picks the thread for
 * the next event, waits out its delay, delivers it through deliverCurrent and then moves on to the
 * following event. Library-thread events run on a QThread created when first needed. The mutex
 * guards the handler table, the last initialized widget and the creation of that thread.
 */
#include "standins/video_control/EventScheduler.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTimer>
#include <QVector>

namespace VideoControlStandIn
{

// Each delay is counted in milliseconds from the library call, not from the previous event.
struct PendingEvent {
    int type = 0;
    QJsonDocument doc;
    bool onLibraryThread = false;
    int delayMs = 0;
};

// next indexes the event that is due. widgetGiven records whether a widget was known, so that
// widget's later destruction can be told apart from never having one.
struct EventChain {
    QVector<PendingEvent> events;
    int next = 0;
    bool widgetGiven = false;
    QPointer<QWidget> widget;
    QPointer<QObject> callerContext;
    QElapsedTimer sinceCall;
};

namespace
{

PendingEvent pendingEvent(const QJsonObject& entry)
{
    PendingEvent event;
    // A missing type becomes -1, which deliverNow ignores.
    event.type = entry.value(QStringLiteral("type")).toInt(-1);
    const QJsonValue doc = entry.value(QStringLiteral("doc"));
    if (doc.isObject())
        event.doc = QJsonDocument(doc.toObject());
    else if (doc.isArray())
        event.doc = QJsonDocument(doc.toArray());
    // Any thread value other than "other" keeps the event on the caller's thread.
    event.onLibraryThread = entry.value(QStringLiteral("thread")).toString() == QLatin1String("other");
    // Negative delays are treated as zero.
    event.delayMs = qMax(0, entry.value(QStringLiteral("delayMs")).toInt(0));
    return event;
}

// One object per thread that calls the library, so that events can be posted back to it.
QObject* callerThreadContext()
{
    // thread_local gives each calling thread its own context object. It is created on that thread,
    // so it has that thread's affinity, and it is destroyed when the thread ends, which nulls the
    // chain's QPointer.
    thread_local std::unique_ptr<QObject> context(new QObject);
    return context.get();
}

} // namespace

EventScheduler& EventScheduler::instance()
{
    static EventScheduler scheduler;
    return scheduler;
}

EventScheduler::EventScheduler() = default;

EventScheduler::~EventScheduler()
{
    // The thread's loop is stopped and joined before the members destroy the context and the
    // thread.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

VC_EventHandler EventScheduler::install(VC_EventType type, VC_EventHandler handler)
{
    // An out-of-range kind installs nothing and answers null.
    if (type < 0 || type >= VC_EVENT_TYPE_COUNT)
        return nullptr;
    QMutexLocker lock(&m_mutex);
    VC_EventHandler previous = m_handlers[type];
    m_handlers[type] = handler;
    return previous;
}

void EventScheduler::setLastInitialized(QWidget* widget)
{
    QMutexLocker lock(&m_mutex);
    m_lastInitialized = widget;
}

void EventScheduler::deliverNow(int type, QWidget* widget, const QJsonDocument& event)
{
    if (type < 0 || type >= VC_EVENT_TYPE_COUNT)
        return;
    VC_EventHandler handler = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // The handler is read under the lock and called after the lock is released, so a handler
        // can install handlers or schedule events without deadlocking on the non-recursive mutex.
        handler = m_handlers[type];
    }
    if (handler)
        handler(static_cast<VC_EventType>(type), widget, &event);
}

void EventScheduler::schedule(const QJsonArray& events, QWidget* widget)
{
    if (events.isEmpty())
        return;
    auto chain = std::make_shared<EventChain>();
    for (const QJsonValue& entry : events)
        chain->events.append(pendingEvent(entry.toObject()));
    {
        QMutexLocker lock(&m_mutex);
        // Without a widget for the call, events go to the widget last passed to
        // setLastInitialized, if it still exists.
        QWidget* target = widget ? widget : m_lastInitialized.data();
        chain->widgetGiven = target != nullptr;
        chain->widget = target;
    }
    chain->callerContext = callerThreadContext();
    chain->sinceCall.start();
    // The first hop always goes through the caller's event loop, so nothing is delivered before
    // the call has returned, whichever thread the event is meant for.
    QMetaObject::invokeMethod(
        chain->callerContext, [this, chain] { scheduleNext(chain); }, Qt::QueuedConnection);
}

QObject* EventScheduler::libraryThreadContext()
{
    QMutexLocker lock(&m_mutex);
    if (!m_thread) {
        m_thread.reset(new QThread);
        m_thread->setObjectName(QStringLiteral("video_control events"));
        m_threadContext.reset(new QObject);
        m_threadContext->moveToThread(m_thread.get());
        m_thread->start();
    }
    return m_threadContext.get();
}

void EventScheduler::scheduleNext(const std::shared_ptr<EventChain>& chain)
{
    if (chain->next >= chain->events.size())
        return;
    const PendingEvent& event = chain->events.at(chain->next);
    QObject* context = event.onLibraryThread ? libraryThreadContext() : chain->callerContext.data();
    // If the caller's thread has ended, its context is null and the rest of the chain is dropped.
    if (!context)
        return;
    auto start = [this, chain, context] {
        // Because the delay counts from the call, an event due at 100 ms that follows one at 30 ms
        // waits about 70 ms more, and an overdue event fires at once.
        const qint64 remaining = chain->events.at(chain->next).delayMs - chain->sinceCall.elapsed();
        QTimer::singleShot(int(qMax<qint64>(0, remaining)), context, [this, chain] {
            deliverCurrent(chain);
            ++chain->next;
            scheduleNext(chain);
        });
    };
    // The timer is armed on the context's own thread; from any other thread the start is queued
    // there first.
    if (context->thread() == QThread::currentThread())
        start();
    else
        QMetaObject::invokeMethod(context, start, Qt::QueuedConnection);
}

void EventScheduler::deliverCurrent(const std::shared_ptr<EventChain>& chain)
{
    // A widget destroyed since the call gets no more events.
    if (chain->widgetGiven && !chain->widget)
        return;
    const PendingEvent& event = chain->events.at(chain->next);
    deliverNow(event.type, chain->widget.data(), event.doc);
}

} // namespace VideoControlStandIn
