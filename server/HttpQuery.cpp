/*
 * Reads fields of an image request's query by plain text search; a missing field gives an empty
 * string and bad digits give 0.
 */
#include "server/HttpQuery.h"

QString HttpQuery::field(const QString& query, const QString& name)
{
    // For query "&id=7&isLast=true" and name "id", "&id=" is found at 0, the value starts at 4 and
    // ends before the "&" at 5, giving "7".
    const QString marker = QLatin1Char('&') + name + QLatin1Char('=');
    const int start = query.indexOf(marker);
    if (start < 0)
        return QString();
    const int valueStart = start + marker.size();
    const int end = query.indexOf(QLatin1Char('&'), valueStart);
    return end < 0 ? query.mid(valueStart) : query.mid(valueStart, end - valueStart);
}

bool HttpQuery::isLastPackage(const QString& query)
{
    return query.contains(QLatin1String("&isLast=true"));
}

int HttpQuery::toInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}
