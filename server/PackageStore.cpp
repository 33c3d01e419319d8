#include "server/PackageStore.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <memory>

PackageStore::PackageStore(Clock clock, qint64 expiryMs, qint64 maxTotalBytes)
    : m_clock(std::move(clock))
    , m_expiryMs(expiryMs)
    , m_maxTotalBytes(maxTotalBytes)
{
}

PackageStore::Clock PackageStore::steadyClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

bool PackageStore::append(const QString& sequence, const QString& data)
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock();
    expire(now);
    if (wasDropped(sequence, now))
        return false;
    auto it = m_hashSequence.find(sequence);
    const int characters = (it == m_hashSequence.end() ? 0 : it->characters) + data.size();
    if (characters > kMaxSequenceSize ||
        (it == m_hashSequence.end() && m_hashSequence.size() >= kMaxSequences)) {
        drop(sequence, now);
        return false;
    }
    if (it == m_hashSequence.end())
        it = m_hashSequence.insert(sequence, Sequence());
    it->pieces.append(data);
    it->characters = characters;
    it->bytes += costOf(data);
    it->fedAt = now;
    it->feedOrder = ++m_feedCount;
    m_heldBytes += costOf(data);
    dropLeastRecentlyFedExcept(sequence, now);
    return true;
}

bool PackageStore::takeWhole(const QString& sequence, const QString& lastData, QString* stored,
                             QString* whole)
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock();
    expire(now);
    if (m_hashDroppedAt.remove(sequence) > 0) {
        stored->clear();
        return false;
    }
    const Sequence taken = m_hashSequence.take(sequence);
    m_heldBytes -= taken.bytes;
    *stored = taken.pieces.join(QString());
    if (stored->size() + lastData.size() > kMaxSequenceSize)
        return false;
    *whole = *stored + lastData;
    return true;
}

bool PackageStore::contains(const QString& sequence)
{
    QMutexLocker locker(&m_mutex);
    expire(m_clock());
    return m_hashSequence.contains(sequence);
}

int PackageStore::size()
{
    QMutexLocker locker(&m_mutex);
    expire(m_clock());
    return m_hashSequence.size();
}

qint64 PackageStore::heldBytes()
{
    QMutexLocker locker(&m_mutex);
    expire(m_clock());
    return m_heldBytes;
}

qint64 PackageStore::costOf(const QString& piece)
{
    return qint64(piece.size()) * qint64(sizeof(QChar)) + kPieceOverheadBytes;
}

void PackageStore::expire(qint64 now)
{
    for (auto it = m_hashDroppedAt.begin(); it != m_hashDroppedAt.end();)
        it = now - it.value() < m_expiryMs ? std::next(it) : m_hashDroppedAt.erase(it);
    QStringList expired;
    for (auto it = m_hashSequence.cbegin(); it != m_hashSequence.cend(); ++it) {
        if (now - it->fedAt >= m_expiryMs)
            expired << it.key();
    }
    for (const QString& sequence : expired)
        drop(sequence, now);
}

void PackageStore::drop(const QString& sequence, qint64 now)
{
    m_heldBytes -= m_hashSequence.take(sequence).bytes;
    // Ids are the page's; only as many are remembered as sequences may be open.
    if (m_hashDroppedAt.size() >= kMaxSequences)
        m_hashDroppedAt.erase(m_hashDroppedAt.begin());
    m_hashDroppedAt.insert(sequence, now);
}

void PackageStore::dropLeastRecentlyFedExcept(const QString& kept, qint64 now)
{
    while (m_heldBytes > m_maxTotalBytes) {
        auto oldest = m_hashSequence.end();
        for (auto it = m_hashSequence.begin(); it != m_hashSequence.end(); ++it) {
            if (it.key() != kept && (oldest == m_hashSequence.end() || it->feedOrder < oldest->feedOrder))
                oldest = it;
        }
        if (oldest == m_hashSequence.end())
            return;
        const QString dropped = oldest.key();
        drop(dropped, now);
    }
}

bool PackageStore::wasDropped(const QString& sequence, qint64 now)
{
    auto it = m_hashDroppedAt.find(sequence);
    if (it == m_hashDroppedAt.end())
        return false;
    // Each refused piece keeps the id remembered while the page goes on sending.
    it.value() = now;
    return true;
}
