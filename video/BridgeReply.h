#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The reply of a command that reaches the video library: the request's "sequence" and "uuid",
// errorCode 0 and an empty errorModule, overwritten by every member of the library's result.
class BridgeReply
{
public:
    static QJsonObject skeleton(const QJsonObject& request);

    // Takes ownership of result (may be null): merges it over the skeleton, releases it and
    // returns the indented reply text.
    static QString fromResult(const QJsonObject& request, QJsonDocument* result);

    static QString skeletonText(const QJsonObject& request);
};
