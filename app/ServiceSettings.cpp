#include "app/ServiceSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace
{

QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

// Whole numbers within the signed 32-bit range; anything else keeps the default.
void readInt(const QJsonObject& object, const QString& key, int& target, QStringList& warnings)
{
    if (!object.contains(key))
        return;
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) {
        warnings << QStringLiteral("%1 is %2, not a number, keeping the default %3")
                        .arg(key, typeName(value))
                        .arg(target);
        return;
    }
    const double number = value.toDouble();
    if (number == std::trunc(number) && number >= std::numeric_limits<int>::min() &&
        number <= std::numeric_limits<int>::max()) {
        target = static_cast<int>(number);
        return;
    }
    warnings << QStringLiteral("%1 %2 is not a whole number in the 32-bit range, keeping the default %3")
                    .arg(key)
                    .arg(number, 0, 'g', 17)
                    .arg(target);
}

void readString(const QJsonObject& object, const QString& key, QString& target, QStringList& warnings)
{
    if (!object.contains(key))
        return;
    const QJsonValue value = object.value(key);
    if (value.isString()) {
        target = value.toString();
        return;
    }
    warnings << QStringLiteral("%1 is %2, not a string, keeping the default \"%3\"")
                    .arg(key, typeName(value), target);
}

void readOriginPolicy(const QJsonObject& object, QString& target, QStringList& warnings)
{
    const QString key = QStringLiteral("OriginPolicy");
    if (!object.contains(key))
        return;
    const QString value = object.value(key).toString();
    if (value == QLatin1String("ask") || value == QLatin1String("list") || value == QLatin1String("any")) {
        target = value;
        return;
    }
    warnings << QStringLiteral("%1 is not \"ask\", \"list\" or \"any\", keeping \"%2\"").arg(key, target);
}

// The strings of an array; other elements are skipped.
void readStringList(const QJsonObject& object, const QString& key, QStringList& target, QStringList& warnings)
{
    if (!object.contains(key))
        return;
    const QJsonValue value = object.value(key);
    if (!value.isArray()) {
        warnings << QStringLiteral("%1 is %2, not an array").arg(key, typeName(value));
        return;
    }
    target.clear();
    for (const QJsonValue element : value.toArray()) {
        if (element.isString())
            target << element.toString();
        else
            warnings << QStringLiteral("%1 holds %2, not a string, skipped").arg(key, typeName(element));
    }
}

} // namespace

QStringList ServiceSettings::apply(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return {QStringLiteral("not valid JSON (%1 at offset %2), keeping every default")
                    .arg(error.errorString())
                    .arg(error.offset)};
    if (!document.isObject())
        return {QStringLiteral("not a JSON object, keeping every default")};
    const QJsonObject object = document.object();
    QStringList warnings;
    readInt(object, QStringLiteral("ServicePortStart"), firstPort, warnings);
    readInt(object, QStringLiteral("ServicePortEnd"), endPort, warnings);
    readString(object, QStringLiteral("SingleInstance"), instanceKey, warnings);
    readString(object, QStringLiteral("LogFile"), logFile, warnings);
    readOriginPolicy(object, originPolicy, warnings);
    readStringList(object, QStringLiteral("AllowedOrigins"), allowedOrigins, warnings);
    return warnings;
}

int ServiceSettings::limitPort() const
{
    if (firstPort < endPort)
        return endPort;
    // Wrapping like the unsigned port arithmetic the ports end up in; never undefined.
    return static_cast<int>(static_cast<unsigned>(firstPort) + kFallbackPortCount);
}
