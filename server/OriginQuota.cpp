/*
 * Keeps a count of the places each origin holds; every successful claim is meant to be paired with
 * one release, and m_refusing limits the warning to the first refusal since the origin last got a
 * place.
 */
#include "server/OriginQuota.h"

#include "server/ServerLog.h"

#include <QDebug>

OriginQuota::OriginQuota(int maxPerOrigin)
    : m_maxPerOrigin(maxPerOrigin)
{
}

bool OriginQuota::claim(const QByteArray& origin)
{
    int& count = m_counts[origin];
    if (count >= m_maxPerOrigin) {
        if (!m_refusing.contains(origin)) {
            m_refusing.insert(origin);
            qCWarning(lcServer).noquote()
                << "connection limit of one origin reached, refusing:"
                << (origin.isEmpty() ? QByteArrayLiteral("(no origin)") : origin) << m_maxPerOrigin;
        }
        return false;
    }
    ++count;
    m_refusing.remove(origin);
    return true;
}

void OriginQuota::release(const QByteArray& origin)
{
    auto it = m_counts.find(origin);
    if (it == m_counts.end())
        return;
    // The entry goes away at zero, and releasing an unknown origin does nothing.
    if (--it.value() <= 0)
        m_counts.erase(it);
}
