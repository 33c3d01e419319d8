/*
 * Wraps one library function call in a scope. The constructor traces the call and fetches the
 * function's script entry. The destructor hands that entry's events to EventScheduler once the
 * function body has finished.
 */
#include "standins/video_control/LibraryCall.h"

#include "standins/video_control/CallTrace.h"
#include "standins/video_control/EventScheduler.h"
#include "standins/video_control/ScriptBook.h"

#include <QJsonDocument>

namespace VideoControlStandIn
{

namespace
{

const QString kResultMember = QStringLiteral("result");
const QString kEventsMember = QStringLiteral("events");

} // namespace

LibraryCall::LibraryCall(const char* function, QWidget* widget, const QJsonDocument* params,
                         const QJsonArray& args)
    : m_widget(widget)
{
    const QString name = QString::fromLatin1(function);
    CallTrace::instance().record(name, widget, params, args);
    m_entry = ScriptBook::instance().entry(name);
}

LibraryCall::~LibraryCall()
{
    // Runs as the call returns. A missing events member gives an empty array, which schedule
    // ignores.
    EventScheduler::instance().schedule(m_entry.value(kEventsMember).toArray(), m_widget);
}

QJsonDocument* LibraryCall::nullResult()
{
    return result([] { return static_cast<QJsonDocument*>(nullptr); });
}

bool LibraryCall::hasScriptedResult() const
{
    return m_entry.contains(kResultMember);
}

// The caller owns the returned document.
QJsonDocument* LibraryCall::scriptedResult() const
{
    const QJsonValue value = m_entry.value(kResultMember);
    if (value.isObject())
        return new QJsonDocument(value.toObject());
    if (value.isArray())
        return new QJsonDocument(value.toArray());
    // A scripted result that is neither an object nor an array, such as null, makes the call
    // answer null.
    return nullptr;
}

} // namespace VideoControlStandIn
