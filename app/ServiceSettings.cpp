/*
 * Reads the configuration document into ServiceSettings. apply parses the JSON and hands each
 * known key to a reader that checks its JSON type and range, then warns about keys it does not
 * know. Each reader leaves its field untouched when the key is absent; on a rejected value it adds
 * one warning naming the default kept. Unknown keys are matched against knownKeys by edit distance
 * to suggest the intended one. limitPort turns the two port settings into the end of the probing
 * range.
 */
#include "app/ServiceSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

const QString kFirstPortKey = QStringLiteral("ServicePortStart");
const QString kEndPortKey = QStringLiteral("ServicePortEnd");
const QString kInstanceKey = QStringLiteral("SingleInstance");
const QString kLogFileKey = QStringLiteral("LogFile");
const QString kOriginPolicyKey = QStringLiteral("OriginPolicy");
const QString kAllowedOriginsKey = QStringLiteral("AllowedOrigins");
const QString kMaxCellsPerOriginKey = QStringLiteral("MaxCellsPlayingPerOrigin");

// Edits (insert, delete, replace, swap of neighbours) at most that make an unknown key a typo of
// a known one.
constexpr int kMaxTypoEdits = 2;

// Edits between two names, letter case ignored; a swap of neighbouring letters is one edit.
int editDistance(const QString& first, const QString& second)
{
    // Lowering both names makes "logfile" 0 edits from "LogFile", so a key apply rejects only for
    // its case still gets the right suggestion.
    const QString a = first.toLower();
    const QString b = second.toLower();
    const size_t columns = static_cast<size_t>(b.size()) + 1;
    // One row per letter of a plus one, one column per letter of b plus one, kept flat; row 0 and
    // column 0 hold the cost of building a prefix from nothing.
    std::vector<int> table((static_cast<size_t>(a.size()) + 1) * columns);
    const auto at = [&table, columns](int i, int j) -> int& {
        return table[static_cast<size_t>(i) * columns + static_cast<size_t>(j)];
    };
    for (int i = 0; i <= a.size(); ++i)
        at(i, 0) = i;
    for (int j = 0; j <= b.size(); ++j)
        at(0, j) = j;
    for (int i = 1; i <= a.size(); ++i) {
        for (int j = 1; j <= b.size(); ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // A swapped pair counts once: "SingleInstnace" is 1 edit from "SingleInstance", not 2.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

QString unknownKeyWarning(const QString& key)
{
    const QStringList known = ServiceSettings::knownKeys();
    QString closest;
    // Starts one past the limit, so only a candidate of at most kMaxTypoEdits wins; on a tie the
    // earlier known key stays, as the test is strict.
    int closestEdits = kMaxTypoEdits + 1;
    for (const QString& candidate : known) {
        const int edits = editDistance(key, candidate);
        if (edits < closestEdits) {
            closest = candidate;
            closestEdits = edits;
        }
    }
    // No known key within reach: list them all instead.
    if (closest.isEmpty())
        return QStringLiteral("unknown key \"%1\" ignored (known keys: %2)")
            .arg(key, known.join(QLatin1String(", ")));
    return QStringLiteral("unknown key \"%1\" ignored; did you mean \"%2\"?").arg(key, closest);
}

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
    // JSON numbers arrive as doubles; a string such as "33686" is rejected, not converted.
    if (!value.isDouble()) {
        warnings << QStringLiteral("%1 is %2, not a number, keeping the default %3")
                        .arg(key, typeName(value))
                        .arg(target);
        return;
    }
    const double number = value.toDouble();
    // The whole-number test rejects 33686.5, and the range test rejects 1e10 before the cast could
    // overflow.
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
    const QString& key = kOriginPolicyKey;
    if (!object.contains(key))
        return;
    // A value that is not a string reads as an empty string and falls to the warning; the match is
    // case-sensitive, so "Ask" is rejected.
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
    // A present array replaces the list wholly, so an empty array, or one holding only
    // non-strings, leaves no allowed origins.
    target.clear();
    for (const QJsonValue element : value.toArray()) {
        if (element.isString())
            target << element.toString();
        else
            warnings << QStringLiteral("%1 holds %2, not a string, skipped").arg(key, typeName(element));
    }
}

// A count of cells: 0 or more.
void readCellBound(const QJsonObject& object, int& target, QStringList& warnings)
{
    // Read into a copy, so that a negative number never reaches target; a value readInt rejects
    // leaves the copy at target.
    int read = target;
    readInt(object, kMaxCellsPerOriginKey, read, warnings);
    if (read >= 0) {
        target = read;
        return;
    }
    warnings << QStringLiteral("%1 %2 is negative, keeping the default %3")
                    .arg(kMaxCellsPerOriginKey)
                    .arg(read)
                    .arg(target);
}

} // namespace

QStringList ServiceSettings::apply(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A parse error stops before any reader, so every field keeps its value, and the one warning
    // gives Qt's reason and the byte offset.
    if (error.error != QJsonParseError::NoError)
        return {QStringLiteral("not valid JSON (%1 at offset %2), keeping every default")
                    .arg(error.errorString())
                    .arg(error.offset)};
    // A valid document whose top level is an array also lands here.
    if (!document.isObject())
        return {QStringLiteral("not a JSON object, keeping every default")};
    const QJsonObject object = document.object();
    QStringList warnings;
    readInt(object, kFirstPortKey, firstPort, warnings);
    readInt(object, kEndPortKey, endPort, warnings);
    readString(object, kInstanceKey, instanceKey, warnings);
    readString(object, kLogFileKey, logFile, warnings);
    readOriginPolicy(object, originPolicy, warnings);
    readStringList(object, kAllowedOriginsKey, allowedOrigins, warnings);
    readCellBound(object, maxCellsPlayingPerOrigin, warnings);
    const QStringList known = knownKeys();
    for (const QString& key : object.keys()) {
        // This check is exact and case-sensitive, unlike the distance that picks the suggestion.
        if (!known.contains(key))
            warnings << unknownKeyWarning(key);
    }
    return warnings;
}

QStringList ServiceSettings::knownKeys()
{
    return {kFirstPortKey,    kEndPortKey,        kInstanceKey,         kLogFileKey,
            kOriginPolicyKey, kAllowedOriginsKey, kMaxCellsPerOriginKey};
}

int ServiceSettings::limitPort() const
{
    // Example: 33686 and 33696 give 33696, so ports 33686 to 33695 are probed; a first port of
    // 33700 with the end 33696 gives 33710, ten ports.
    if (firstPort < endPort)
        return endPort;
    // Wrapping like the unsigned port arithmetic the ports end up in; never undefined.
    return static_cast<int>(static_cast<unsigned>(firstPort) + kFallbackPortCount);
}
