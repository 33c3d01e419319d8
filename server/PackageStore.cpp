/*
 * Joins, piece by piece, the text of each (origin, sequence id). Every public method runs under
 * m_mutex and first expires old sequences and old dropped ids, using the injected clock. append
 * checks the dropped ids and the size bounds, then trims first the feeding origin and then the
 * whole store by dropping the least recently fed sequences, never the one just fed. take keeps
 * m_heldBytes and m_holdings in step with m_sequences, and drop adds the removed id to
 * m_droppedAt.
 */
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
    // The shared pointer keeps the timer alive in every copy of the clock; each call returns the
    // milliseconds since steadyClock was called.
    return [timer] { return timer->elapsed(); };
}

bool PackageStore::append(const QString& origin, const QString& sequence, const QString& data)
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock();
    expire(now);
    const Key key(origin, sequence);
    // A dropped id keeps refusing pieces until it expires; wasDropped also refreshes its time.
    if (wasDropped(key, now))
        return false;
    auto it = m_sequences.find(key);
    const bool isNew = it == m_sequences.end();
    // The count is in QChars; a piece that would take the sequence past kMaxSequenceSize drops the
    // whole sequence, not just that piece.
    const int characters = (isNew ? 0 : it->characters) + data.size();
    if (characters > kMaxSequenceSize || (isNew && !makeRoomForSequenceOf(origin, now))) {
        drop(key, now);
        return false;
    }
    if (isNew) {
        it = m_sequences.insert(key, Sequence());
        ++m_holdings[origin].sequences;
    }
    it->pieces.append(data);
    it->characters = characters;
    it->bytes += costOf(data);
    it->fedAt = now;
    // feedOrder is the store-wide count of appends, so the smallest value marks the least recently
    // fed sequence.
    it->feedOrder = ++m_feedCount;
    m_heldBytes += costOf(data);
    m_holdings[origin].bytes += costOf(data);
    // Both trims skip the sequence just fed, so a successful append never loses its own piece.
    trimOriginExcept(key, now);
    trimTotalExcept(key, now);
    return true;
}

bool PackageStore::takeWhole(const QString& origin, const QString& sequence, const QString& lastData,
                             QString* stored, QString* whole)
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock();
    expire(now);
    const Key key(origin, sequence);
    // A dropped id is forgotten here, so the same id may start a new sequence later.
    if (m_droppedAt.remove(key) > 0) {
        stored->clear();
        return false;
    }
    *stored = take(key).pieces.join(QString());
    if (stored->size() + lastData.size() > kMaxSequenceSize)
        return false;
    *whole = *stored + lastData;
    return true;
}

bool PackageStore::contains(const QString& origin, const QString& sequence)
{
    QMutexLocker locker(&m_mutex);
    expire(m_clock());
    return m_sequences.contains(Key(origin, sequence));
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

qint64 PackageStore::heldBytes(const QString& origin)
{
    QMutexLocker locker(&m_mutex);
    expire(m_clock());
    return m_holdings.value(origin).bytes;
}

qint64 PackageStore::costOf(const QString& piece)
{
    // Two bytes per QChar plus a fixed overhead: a 100-character piece costs 200 + 64 = 264 bytes.
    return qint64(piece.size()) * qint64(sizeof(QChar)) + kPieceOverheadBytes;
}

void PackageStore::expire(qint64 now)
{
    for (auto it = m_droppedAt.begin(); it != m_droppedAt.end();)
        it = now - it.value() < m_expiryMs ? std::next(it) : m_droppedAt.erase(it);
    QList<Key> expired;
    // Keys are collected first because drop erases entries from m_sequences.
    for (auto it = m_sequences.cbegin(); it != m_sequences.cend(); ++it) {
        if (now - it->fedAt >= m_expiryMs)
            expired << it.key();
    }
    for (const Key& key : expired)
        drop(key, now);
}

PackageStore::Sequence PackageStore::take(const Key& key)
{
    Sequence taken = m_sequences.take(key);
    m_heldBytes -= taken.bytes;
    auto holding = m_holdings.find(key.first);
    if (holding != m_holdings.end()) {
        holding->bytes -= taken.bytes;
        // A default Sequence, taken for an absent key, has feedOrder 0 and so does not lower the
        // sequence count.
        if (taken.feedOrder != 0)
            --holding->sequences;
        if (holding->sequences <= 0)
            m_holdings.erase(holding);
    }
    return taken;
}

void PackageStore::drop(const Key& key, qint64 now)
{
    take(key);
    // Ids are the pages'; only as many are remembered as sequences may be open.
    if (m_droppedAt.size() >= kMaxSequences)
        m_droppedAt.erase(m_droppedAt.begin());
    m_droppedAt.insert(key, now);
}

// A new sequence fits when its origin holds less than its share; when every slot is taken, the
// origin holding the most gives one up, unless that is the asking origin itself.
bool PackageStore::makeRoomForSequenceOf(const QString& origin, qint64 now)
{
    if (m_holdings.value(origin).sequences >= kMaxSequencesPerOrigin)
        return false;
    if (m_sequences.size() < kMaxSequences)
        return true;
    const QString largest = largestOrigin(false);
    // Example: at 1024 sequences, the origin with the most sequences loses its least recently fed
    // one; if that origin is the one asking, the new sequence is refused.
    return largest != origin && dropLeastRecentlyFed(&largest, Key(), now);
}

void PackageStore::trimOriginExcept(const Key& kept, qint64 now)
{
    // With the defaults the share is 64 MiB / 4 = 16 MiB; the loop also ends when only the kept
    // sequence is left to drop.
    while (m_holdings.value(kept.first).bytes > originShareBytes()) {
        if (!dropLeastRecentlyFed(&kept.first, kept, now))
            return;
    }
}

void PackageStore::trimTotalExcept(const Key& kept, qint64 now)
{
    while (m_heldBytes > m_maxTotalBytes) {
        const QString largest = largestOrigin(true);
        // The origin holding the most bytes gives up a sequence first; if it holds nothing but the
        // kept sequence, a sequence from any origin goes instead.
        if (!dropLeastRecentlyFed(&largest, kept, now) && !dropLeastRecentlyFed(nullptr, kept, now))
            return;
    }
}

bool PackageStore::dropLeastRecentlyFed(const QString* origin, const Key& kept, qint64 now)
{
    auto oldest = m_sequences.end();
    for (auto it = m_sequences.begin(); it != m_sequences.end(); ++it) {
        if ((!origin || it.key().first == *origin) && it.key() != kept &&
            (oldest == m_sequences.end() || it->feedOrder < oldest->feedOrder))
            oldest = it;
    }
    if (oldest == m_sequences.end())
        return false;
    const Key dropped = oldest.key();
    drop(dropped, now);
    return true;
}

QString PackageStore::largestOrigin(bool byBytes) const
{
    QString largest;
    qint64 most = -1;
    for (auto it = m_holdings.cbegin(); it != m_holdings.cend(); ++it) {
        const qint64 amount = byBytes ? it->bytes : it->sequences;
        if (amount > most) {
            most = amount;
            largest = it.key();
        }
    }
    return largest;
}

bool PackageStore::wasDropped(const Key& key, qint64 now)
{
    auto it = m_droppedAt.find(key);
    if (it == m_droppedAt.end())
        return false;
    // Each refused piece keeps the id remembered while the page goes on sending.
    it.value() = now;
    return true;
}
