/*
 * Reads a page's reconnect members into the policy and computes the doubling wait before each try.
 * update works on a copy and assigns it back only after every member has been read, so one bad
 * member leaves the whole policy unchanged.
 */
#include "videolib/ReconnectPolicy.h"

namespace OpenVideo
{

namespace
{

bool readMs(const QJsonObject& params, const QString& name, int minimum, int* value, QString* error)
{
    const QJsonValue member = params.value(name);
    // An absent member leaves the value as it was.
    if (member.isUndefined())
        return true;
    const int read = member.toInt(-1);
    // A string fails isDouble. The minimum depends on the member: 0 for intervalMs fails its
    // minimum of 1, while maxCount accepts 0.
    if (!member.isDouble() || read < minimum || read > ReconnectPolicy::kMaxMemberMs) {
        *error = QStringLiteral("%1 must be a number from %2 to %3")
                     .arg(name)
                     .arg(minimum)
                     .arg(ReconnectPolicy::kMaxMemberMs);
        return false;
    }
    *value = read;
    return true;
}

// A boolean, or 0/1 as pages written for the vendor's library send it.
bool readSwitch(const QJsonValue& member, bool* value)
{
    if (member.isBool()) {
        *value = member.toBool();
        return true;
    }
    const double number = member.toDouble(-1);
    // Only true, false, 0 or 1 pass; 2 or "true" are refused.
    if (!member.isDouble() || (number != 0 && number != 1))
        return false;
    *value = number == 1;
    return true;
}

} // namespace

int ReconnectPolicy::waitBefore(int attempt) const
{
    qint64 wait = firstWaitMs;
    // With first 1000 and max 4000: try 1 waits 1000, try 2 waits 2000, and try 3 or any later one
    // waits 4000, because the loop stops doubling once the ceiling is reached.
    for (int i = 1; i < attempt && wait < maxWaitMs; ++i)
        wait *= 2;
    // The qMax keeps firstWaitMs when a page sets the ceiling below it: with first 5000 and max
    // 2000, every try waits 5000.
    return int(qMin<qint64>(wait, qMax(maxWaitMs, firstWaitMs)));
}

bool ReconnectPolicy::update(const QJsonObject& params, QString* error)
{
    ReconnectPolicy next = *this;
    if (params.contains(QStringLiteral("enable")) &&
        !readSwitch(params.value(QStringLiteral("enable")), &next.enabled)) {
        *error = QStringLiteral("enable must be true or false");
        return false;
    }
    if (!readMs(params, QStringLiteral("intervalMs"), 1, &next.firstWaitMs, error) ||
        !readMs(params, QStringLiteral("maxIntervalMs"), 1, &next.maxWaitMs, error) ||
        !readMs(params, QStringLiteral("timeoutMs"), kMinSilenceMs, &next.silenceMs, error) ||
        !readMs(params, QStringLiteral("maxCount"), 0, &next.maxTries, error))
        return false;
    *this = next;
    return true;
}

} // namespace OpenVideo
