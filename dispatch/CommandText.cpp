/*
 * Parses text as UTF-8 JSON and overwrites *object only when parsing succeeds; otherwise *object
 * is left as it was.
 */
#include "dispatch/CommandText.h"

#include <QJsonDocument>
#include <QJsonParseError>

bool CommandText::parseObject(const QString& text, QJsonObject* object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    *object = document.object();
    return true;
}
