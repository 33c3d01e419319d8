#pragma once

#include <QJsonObject>
#include <QString>

// The JSON text of an event for the page: "cmd", errorCode 0, an empty errorModule and, when
// given, the window uuid, then the event's own members (which may replace the defaults).
class EventMessage
{
public:
    static QJsonObject base(const QString& cmd);
    static QJsonObject withUuid(const QString& cmd, const QString& uuid);
    static void merge(QJsonObject& message, const QJsonObject& members);
    static QString text(const QJsonObject& message);
};
