#pragma once

#include "protocol/HeaderName.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QMultiHash>

namespace Net
{

// HTTP field map: several values per name, the newest first; names compare case-insensitively,
// values byte for byte.
class Headers
{
public:
    using Map = QMultiHash<HeaderName, QByteArray>;
    using const_iterator = Map::const_iterator;

    // Adds a value; for one name the newest value comes first.
    void add(const QByteArray& name, const QByteArray& value);
    // Replaces the newest value of name (adds it when the name is absent).
    void replace(const QByteArray& name, const QByteArray& value);
    // Newest value of name, or empty.
    QByteArray value(const QByteArray& name) const;
    // All values of name, newest first.
    QList<QByteArray> values(const QByteArray& name) const;
    bool contains(const QByteArray& name) const;
    // True when name has a value equal to value byte for byte.
    bool contains(const QByteArray& name, const QByteArray& value) const;
    void clear();
    int size() const { return m_map.size(); }
    bool isEmpty() const { return m_map.isEmpty(); }

    // Iteration in internal order: it.key().name(), it.value().
    const_iterator begin() const { return m_map.constBegin(); }
    const_iterator end() const { return m_map.constEnd(); }

private:
    Map m_map;
};

} // namespace Net

Q_DECLARE_METATYPE(Net::Headers)
