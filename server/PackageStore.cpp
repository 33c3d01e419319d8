#include "server/PackageStore.h"

#include <QMutexLocker>

PackageStore& PackageStore::instance()
{
    static PackageStore store;
    return store;
}

bool PackageStore::append(const QString& sequence, const QString& data)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_mapSequence.find(sequence);
    if (it == m_mapSequence.end()) {
        if (m_mapSequence.size() >= kMaxSequences || data.size() > kMaxSequenceSize)
            return false;
        m_mapSequence.insert(sequence, data);
        return true;
    }
    if (it->size() + data.size() > kMaxSequenceSize) {
        m_mapSequence.erase(it);
        return false;
    }
    it->append(data);
    return true;
}

bool PackageStore::takeWhole(const QString& sequence, const QString& lastData, QString* stored,
                             QString* whole)
{
    QMutexLocker locker(&m_mutex);
    *stored = m_mapSequence.take(sequence);
    if (stored->size() + lastData.size() > kMaxSequenceSize)
        return false;
    *whole = *stored + lastData;
    return true;
}

bool PackageStore::contains(const QString& sequence)
{
    QMutexLocker locker(&m_mutex);
    return m_mapSequence.contains(sequence);
}

int PackageStore::size()
{
    QMutexLocker locker(&m_mutex);
    return m_mapSequence.size();
}
