#include "app/ServiceSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace
{

// Whole numbers within the signed 32-bit range; anything else keeps the default.
void readInt(const QJsonObject& object, const QString& key, int& target)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return;
    const double number = value.toDouble();
    if (number == std::trunc(number) && number >= std::numeric_limits<int>::min() &&
        number <= std::numeric_limits<int>::max())
        target = static_cast<int>(number);
}

void readString(const QJsonObject& object, const QString& key, QString& target)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        target = value.toString();
}

} // namespace

void ServiceSettings::apply(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject object = document.object();
    readInt(object, QStringLiteral("ServicePortStart"), firstPort);
    readInt(object, QStringLiteral("ServicePortEnd"), endPort);
    readString(object, QStringLiteral("SingleInstance"), instanceKey);
}

int ServiceSettings::limitPort() const
{
    if (firstPort < endPort)
        return endPort;
    // Wrapping like the unsigned port arithmetic the ports end up in; never undefined.
    return static_cast<int>(static_cast<unsigned>(firstPort) + kFallbackPortCount);
}
