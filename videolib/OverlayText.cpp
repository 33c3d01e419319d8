/*
 * Reads and writes the JSON description of an overlay text. fromJson validates every field into a
 * local copy and assigns it to the caller's object only when all of them pass, so an error leaves
 * that object unchanged.
 */
#include "videolib/OverlayText.h"

#include "videolib/ShapeStyle.h"

namespace OpenVideo
{

namespace
{

// An absent key keeps the field's default; a present one must be a number from 0 to 1, inclusive.
bool readFraction(const QJsonObject& object, const char* key, double* value, QString* error)
{
    const QJsonValue member = object.value(QLatin1String(key));
    if (member.isUndefined())
        return true;
    if (!member.isDouble() || member.toDouble() < 0 || member.toDouble() > 1) {
        *error = QStringLiteral("%1 must be a number from 0 to 1").arg(QLatin1String(key));
        return false;
    }
    *value = member.toDouble();
    return true;
}

} // namespace

bool OverlayText::fromJson(const QJsonObject& object, OverlayText* text, QString* error)
{
    OverlayText read;
    const QJsonValue words = object.value(QLatin1String("text"));
    // The length counts QString's UTF-16 code units, so a character outside the basic plane counts
    // twice against kMaxLength.
    if (!words.isString() || words.toString().size() > kMaxLength) {
        *error = QStringLiteral("text must be a text of at most %1 characters").arg(kMaxLength);
        return false;
    }
    read.text = words.toString();
    read.id = object.value(QLatin1String("id")).toInt(0);
    if (!readFraction(object, "x", &read.x, error) || !readFraction(object, "y", &read.y, error) ||
        !readFraction(object, "size", &read.size, error))
        return false;
    if (read.size <= 0) {
        *error = QStringLiteral("size must be more than 0");
        return false;
    }
    // The color is checked only when it is given; colourName returns an empty string for a value
    // it cannot use, and that is refused.
    if (object.contains(QLatin1String("color"))) {
        read.color = ShapeStyle::colourName(object.value(QLatin1String("color")));
        if (read.color.isEmpty()) {
            *error = QStringLiteral("color must be \"#rrggbb\"");
            return false;
        }
    }
    const QJsonValue clock = object.value(QLatin1String("clock"));
    if (!clock.isUndefined() && !clock.isBool()) {
        *error = QStringLiteral("clock must be true or false");
        return false;
    }
    // An absent clock reads as false.
    read.clock = clock.toBool(false);
    *text = read;
    return true;
}

QJsonObject OverlayText::toJson() const
{
    return {{QStringLiteral("id"), id},      {QStringLiteral("text"), text}, {QStringLiteral("x"), x},
            {QStringLiteral("y"), y},        {QStringLiteral("size"), size}, {QStringLiteral("color"), color},
            {QStringLiteral("clock"), clock}};
}

} // namespace OpenVideo
