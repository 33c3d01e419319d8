/*
 * Builds event messages as JSON objects: base sets cmd, errorCode 0 and an empty errorModule, and
 * withUuid adds a uuid. merge copies members in, and text renders the message as indented UTF-8
 * JSON.
 */
#include "video/EventMessage.h"

#include <QJsonDocument>

QJsonObject EventMessage::base(const QString& cmd)
{
    QJsonObject message;
    message.insert(QStringLiteral("cmd"), cmd);
    message.insert(QStringLiteral("errorCode"), 0);
    message.insert(QStringLiteral("errorModule"), QString());
    return message;
}

QJsonObject EventMessage::withUuid(const QString& cmd, const QString& uuid)
{
    QJsonObject message = base(cmd);
    message.insert(QStringLiteral("uuid"), uuid);
    return message;
}

void EventMessage::merge(QJsonObject& message, const QJsonObject& members)
{
    // insert replaces any existing key, so merged members can override cmd, errorCode or uuid.
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        message.insert(it.key(), it.value());
    }
}

QString EventMessage::text(const QJsonObject& message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Indented));
}
