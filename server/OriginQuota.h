#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>

// Counts the open WebSocket pages and waiting requests of each origin, so that no single origin
// can take every connection of the server. Requests without an Origin count as one origin.
class OriginQuota
{
public:
    explicit OriginQuota(int maxPerOrigin);

    // Takes one of the origin's places; false, with one log line per burst, when it has none left.
    bool claim(const QByteArray& origin);
    void release(const QByteArray& origin);
    int count(const QByteArray& origin) const { return m_counts.value(origin); }

private:
    int m_maxPerOrigin;
    QHash<QByteArray, int> m_counts;
    // Origins refused since they last got a place.
    QSet<QByteArray> m_refusing;
};
