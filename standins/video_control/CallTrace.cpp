/*
 * Turns each library call into one compact JSON line and appends it to the file named by
 * VIDEO_CONTROL_TRACE, with the members fn, widget, params and args in that order. record reads
 * the variable on every call and writes nothing when it is empty. line is static, so the
 * formatting works without the singleton. The shared mutex serializes writes from several threads,
 * and the file is opened and closed for each line.
 */
#include "standins/video_control/CallTrace.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QWidget>

namespace VideoControlStandIn
{

namespace
{

const char* const kTraceVariable = "VIDEO_CONTROL_TRACE";

// Used for the function name and the widget's objectName.
QByteArray compactString(const QString& text)
{
    // Wraps the string as the only element of a one-item array such as ["a\"b"], and mid strips
    // the brackets, leaving an escaped JSON string literal with its quotes.
    const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray compactParams(const QJsonDocument* params)
{
    // A missing or null document is written as the literal null, so the line stays valid JSON.
    if (!params || params->isNull())
        return "null";
    return params->toJson(QJsonDocument::Compact);
}

} // namespace

CallTrace& CallTrace::instance()
{
    static CallTrace trace;
    return trace;
}

QByteArray CallTrace::line(const QString& function, QWidget* widget, const QJsonDocument* params,
                           const QJsonArray& args)
{
    // Members in a fixed order, which QJsonObject would sort away.
    QByteArray text = "{\"fn\":" + compactString(function);
    text += ",\"widget\":" + (widget ? compactString(widget->objectName()) : QByteArray("null"));
    text += ",\"params\":" + compactParams(params);
    text += ",\"args\":" + QJsonDocument(args).toJson(QJsonDocument::Compact);
    text += "}\n";
    return text;
}

void CallTrace::record(const QString& function, QWidget* widget, const QJsonDocument* params,
                       const QJsonArray& args)
{
    const QString path = qEnvironmentVariable(kTraceVariable);
    if (path.isEmpty())
        return;
    const QByteArray text = line(function, widget, params, args);
    QMutexLocker lock(&m_mutex);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(text);
}

} // namespace VideoControlStandIn
