/*
 * Builds the reply text for video-library commands. skeleton copies "sequence" and "uuid" when the
 * request has them and adds errorCode 0 and an empty errorModule. fromResult copies every member
 * of the library result over that skeleton, so the library's own errorCode replaces the 0. It then
 * calls VC_Release on the result.
 */
#include "video/BridgeReply.h"

#include "video/VideoControl.h"

QJsonObject BridgeReply::skeleton(const QJsonObject& request)
{
    QJsonObject reply;
    // A key the request lacks is left out entirely, not written as null.
    if (request.contains(QStringLiteral("sequence")))
        reply.insert(QStringLiteral("sequence"), request.value(QStringLiteral("sequence")));
    if (request.contains(QStringLiteral("uuid")))
        reply.insert(QStringLiteral("uuid"), request.value(QStringLiteral("uuid")));
    reply.insert(QStringLiteral("errorCode"), 0);
    reply.insert(QStringLiteral("errorModule"), QString());
    return reply;
}

QString BridgeReply::fromResult(const QJsonObject& request, QJsonDocument* result)
{
    QJsonObject reply = skeleton(request);
    if (result) {
        const QJsonObject members = result->object();
        // The members are copied out first, so they outlive the released document.
        VC_Release(result);
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            reply.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented));
}

QString BridgeReply::skeletonText(const QJsonObject& request)
{
    return QString::fromUtf8(QJsonDocument(skeleton(request)).toJson(QJsonDocument::Indented));
}
