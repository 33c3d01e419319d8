/*
 * Forwards each operation to a QMultiHash keyed by HeaderName, wrapping the given name so every
 * lookup folds case. add() keeps values already stored for the name, and value() gives an empty
 * array when the name is absent.
 */
#include "protocol/Headers.h"

namespace Net
{

void Headers::add(const QByteArray& name, const QByteArray& value)
{
    m_map.insert(HeaderName(name), value);
}

void Headers::replace(const QByteArray& name, const QByteArray& value)
{
    m_map.replace(HeaderName(name), value);
}

QByteArray Headers::value(const QByteArray& name) const
{
    return m_map.value(HeaderName(name));
}

QList<QByteArray> Headers::values(const QByteArray& name) const
{
    return m_map.values(HeaderName(name));
}

bool Headers::contains(const QByteArray& name) const
{
    return m_map.contains(HeaderName(name));
}

bool Headers::contains(const QByteArray& name, const QByteArray& value) const
{
    return m_map.contains(HeaderName(name), value);
}

void Headers::clear()
{
    m_map.clear();
}

} // namespace Net
