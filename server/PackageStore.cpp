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
    auto it = m_sequences.find(sequence);
    const int characters = (it == m_sequences.end() ? 0 : it->characters) + data.size();
    if (characters > kMaxSequenceSize || (it == m_sequences.end() && m_sequences.size() >= kMaxSequences)) {
        drop(sequence, now);
        return false;
    }
    if (it == m_sequences.end())
        it = m_sequences.insert(sequence, Sequence());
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
    if (m_droppedAt.remove(sequence) > 0) {
        stored->clear();
        return false;
    }
    const Sequence taken = m_sequences.take(sequence);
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
    return m_sequences.contains(sequence);
}

int PackageStore::size()
{
    QMutexLocker locker(&m_mutex);
    expire(m_clock());
    return m_sequences.size();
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
    for (auto it = m_droppedAt.begin(); it != m_droppedAt.end();)
        it = now - it.value() < m_expiryMs ? std::next(it) : m_droppedAt.erase(it);
    QStringList expired;
    for (auto it = m_sequences.cbegin(); it != m_sequences.cend(); ++it) {
        if (now - it->fedAt >= m_expiryMs)
            expired << it.key();
    }
    for (const QString& sequence : expired)
        drop(sequence, now);
}

void PackageStore::drop(const QString& sequence, qint64 now)
{
    m_heldBytes -= m_sequences.take(sequence).bytes;
    // Ids are the page's; only as many are remembered as sequences may be open.
    if (m_droppedAt.size() >= kMaxSequences)
        m_droppedAt.erase(m_droppedAt.begin());
    m_droppedAt.insert(sequence, now);
}

void PackageStore::dropLeastRecentlyFedExcept(const QString& kept, qint64 now)
{
    while (m_heldBytes > m_maxTotalBytes) {
        auto oldest = m_sequences.end();
        for (auto it = m_sequences.begin(); it != m_sequences.end(); ++it) {
            if (it.key() != kept && (oldest == m_sequences.end() || it->feedOrder < oldest->feedOrder))
                oldest = it;
        }
        if (oldest == m_sequences.end())
            return;
        const QString dropped = oldest.key();
        drop(dropped, now);
    }
}

bool PackageStore::wasDropped(const QString& sequence, qint64 now)
{
    auto it = m_droppedAt.find(sequence);
    if (it == m_droppedAt.end())
        return false;
    // Each refused piece keeps the id remembered while the page goes on sending.
    it.value() = now;
    return true;
}
