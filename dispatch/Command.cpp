/*
 * Builds a Command from raw bytes: the text is always kept, and the envelope members are filled
 * only when the bytes parse as JSON.
 */
#include "dispatch/Command.h"

#include <QJsonDocument>
#include <QJsonParseError>

Command Command::fromText(const QByteArray& text)
{
    Command command;
    command.m_text = text;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return command;
    command.m_isJson = true;
    command.m_object = document.object();
    command.m_cmd = command.m_object.value(QStringLiteral("cmd")).toString();
    // Example: "video.startPlay" gives module "video" and method "startPlay". A cmd without a dot
    // gives an empty method.
    const QVector<QStringRef> parts = command.m_cmd.splitRef(QLatin1Char('.'));
    command.m_module = parts.value(0).toString();
    command.m_method = parts.value(1).toString();
    command.m_uuid = command.m_object.value(QStringLiteral("uuid")).toString();
    command.m_sequence = command.m_object.value(QStringLiteral("sequence")).toString();
    return command;
}
