#pragma once

#include "video/VideoControl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

class QWidget;

// Calls into the open library as the service does: a JSON request in, the reply's object out (the reply
// released).
namespace LibraryCall
{

using WidgetFunction = QJsonDocument* (*)(QWidget*, const QJsonDocument*);

inline QJsonObject call(WidgetFunction function, QWidget* widget, const QJsonObject& params)
{
    const QJsonDocument request(params);
    QJsonDocument* reply = function(widget, &request);
    const QJsonObject object = reply ? reply->object() : QJsonObject();
    VC_Release(reply);
    return object;
}

inline int errorCode(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("errorCode")).toInt();
}

} // namespace LibraryCall
