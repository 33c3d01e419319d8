/*
 * Builds the library's answers as new heap documents: object wraps members, failure adds errorCode
 * kFailure and an errorModule prefixed by the function name, and params reads a request's object.
 */
#include "videolib/Replies.h"

#include <QJsonDocument>

namespace OpenVideo
{

QJsonDocument* Replies::object(const QJsonObject& members)
{
    return new QJsonDocument(members);
}

QJsonDocument* Replies::failure(const char* function, const QString& message)
{
    return object(
        {{QStringLiteral("errorCode"), kFailure},
         {QStringLiteral("errorModule"), QStringLiteral("%1: %2").arg(QLatin1String(function), message)}});
}

QJsonObject Replies::params(const QJsonDocument* params)
{
    // A null document or one that holds an array reads as an empty object, so callers can look up
    // members without checking first.
    return params && params->isObject() ? params->object() : QJsonObject();
}

} // namespace OpenVideo
