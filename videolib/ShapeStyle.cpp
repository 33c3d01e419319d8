/*
 * Checks style members read from JSON and applies them, and writes a style back out. update works
 * on a copy and assigns it only after every member present has passed, so one bad member leaves
 * the whole style as it was; absent members keep their values. Colours pass only as '#' and six
 * hex digits and are kept in lower case. writeTo leaves out direction, rows and columns, and
 * leaves out fill when there is none.
 */
#include "videolib/ShapeStyle.h"

#include <QColor>
#include <QRegularExpression>
#include <QStringList>

namespace OpenVideo
{

namespace
{

bool isWhole(const QJsonValue& value)
{
    // A whole number is a JSON number equal to its int conversion: 3.0 passes, 2.5 fails, and a
    // numeric string fails because it is not a double.
    return value.isDouble() && value.toDouble() == double(value.toInt());
}

} // namespace

QString ShapeStyle::colourName(const QJsonValue& value)
{
    // Static so the pattern is built once; the anchors make the whole text match. A non-string
    // gives empty text, which fails and yields empty.
    static const QRegularExpression hex(QStringLiteral("^#[0-9a-fA-F]{6}$"));
    const QString text = value.toString();
    return hex.match(text).hasMatch() ? text.toLower() : QString();
}

bool ShapeStyle::readGridSize(const QJsonObject& members, const QString& key, int* size, QString* error)
{
    // A missing key is not an error: the size keeps its current value.
    if (!members.contains(key))
        return true;
    const QJsonValue value = members.value(key);
    // For example 0, 65 or 4.5 is refused; 1 to 64 is stored.
    if (!isWhole(value) || value.toInt() < 1 || value.toInt() > kMaxGridSize) {
        *error = QStringLiteral("%1 must be a whole number from 1 to %2").arg(key).arg(kMaxGridSize);
        return false;
    }
    *size = value.toInt();
    return true;
}

bool ShapeStyle::update(const QJsonObject& members, QString* error)
{
    // All checks write into next; only the final assignment touches this style.
    ShapeStyle next = *this;
    if (members.contains(QLatin1String("color"))) {
        next.color = colourName(members.value(QLatin1String("color")));
        if (next.color.isEmpty()) {
            *error = QStringLiteral("color must be \"#rrggbb\"");
            return false;
        }
    }
    if (members.contains(QLatin1String("fill"))) {
        const QJsonValue fill = members.value(QLatin1String("fill"));
        next.fill = colourName(fill);
        // An empty result is an error only when the input was neither null nor ""; those two clear
        // the fill. "#ABCDEF" is kept as "#abcdef", while "red" is refused.
        if (next.fill.isEmpty() && !(fill.isNull() || fill.toString() == QLatin1String(""))) {
            *error = QStringLiteral("fill must be \"#rrggbb\", or \"\" for none");
            return false;
        }
    }
    if (members.contains(QLatin1String("lineWidth"))) {
        const QJsonValue width = members.value(QLatin1String("lineWidth"));
        if (!isWhole(width) || width.toInt() < kMinLineWidth || width.toInt() > kMaxLineWidth) {
            *error = QStringLiteral("lineWidth must be a whole number from %1 to %2")
                         .arg(kMinLineWidth)
                         .arg(kMaxLineWidth);
            return false;
        }
        next.lineWidth = width.toInt();
    }
    if (members.contains(QLatin1String("fillOpacity"))) {
        const QJsonValue opacity = members.value(QLatin1String("fillOpacity"));
        // Any number from 0 to 1 is accepted, fractions included: 0.5 passes, 1.2 fails.
        if (!opacity.isDouble() || opacity.toDouble() < 0 || opacity.toDouble() > 1) {
            *error = QStringLiteral("fillOpacity must be a number from 0 to 1");
            return false;
        }
        next.fillOpacity = opacity.toDouble();
    }
    if (members.contains(QLatin1String("label"))) {
        const QJsonValue label = members.value(QLatin1String("label"));
        // The length counts QString units, so a label of 128 ASCII characters is the longest
        // accepted.
        if (!label.isString() || label.toString().size() > kMaxLabelLength) {
            *error = QStringLiteral("label must be a text of at most %1 characters").arg(kMaxLabelLength);
            return false;
        }
        next.label = label.toString();
    }
    if (members.contains(QLatin1String("editable"))) {
        if (!members.value(QLatin1String("editable")).isBool()) {
            *error = QStringLiteral("editable must be true or false");
            return false;
        }
        next.editable = members.value(QLatin1String("editable")).toBool();
    }
    if (members.contains(QLatin1String("direction"))) {
        static const QStringList directions{QStringLiteral("none"), QStringLiteral("leftToRight"),
                                            QStringLiteral("rightToLeft"), QStringLiteral("both")};
        // A non-string member reads as empty text, which is not in the list and is refused.
        const QString direction = members.value(QLatin1String("direction")).toString();
        if (!directions.contains(direction)) {
            *error =
                QStringLiteral("direction must be \"none\", \"leftToRight\", \"rightToLeft\" or \"both\"");
            return false;
        }
        next.direction = direction;
    }
    // If rows passes and columns fails, rows was written only into next, which is discarded.
    if (!readGridSize(members, QStringLiteral("rows"), &next.rows, error) ||
        !readGridSize(members, QStringLiteral("columns"), &next.columns, error))
        return false;
    *this = next;
    return true;
}

void ShapeStyle::writeTo(QJsonObject* members) const
{
    members->insert(QStringLiteral("color"), color);
    members->insert(QStringLiteral("lineWidth"), lineWidth);
    // With no fill the member is absent rather than "".
    if (!fill.isEmpty())
        members->insert(QStringLiteral("fill"), fill);
    members->insert(QStringLiteral("fillOpacity"), fillOpacity);
    members->insert(QStringLiteral("label"), label);
    members->insert(QStringLiteral("editable"), editable);
}

} // namespace OpenVideo
