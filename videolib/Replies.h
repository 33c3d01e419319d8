#pragma once

#include <QJsonObject>
#include <QString>

class QJsonDocument;

namespace OpenVideo
{

// The documents the library answers with; the caller frees them with VC_Release.
class Replies
{
public:
    static constexpr int kFailure = -1;

    static QJsonDocument* object(const QJsonObject& members);
    // errorCode -1 and an errorModule that names the function and what went wrong.
    static QJsonDocument* failure(const char* function, const QString& message);
    static QJsonObject params(const QJsonDocument* params);
};

} // namespace OpenVideo
