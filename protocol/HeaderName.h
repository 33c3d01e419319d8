/*
 * Wraps a header name as a QHash key: the bytes are kept as given, while operator== and qHash fold
 * ASCII case, so "Content-Type" and "content-type" are one key. The implicit constructors let byte
 * arrays and string literals stand wherever a HeaderName is expected.
 */
#pragma once

#include <QByteArray>
#include <QHashFunctions>

namespace Net
{

// A header field name: kept as sent, hashed and compared ASCII case-insensitively.
class HeaderName
{
public:
    HeaderName() = default;
    HeaderName(const QByteArray& name)
        : m_name(name)
    {
    }
    HeaderName(const char* name)
        : m_name(name)
    {
    }

    const QByteArray& name() const { return m_name; }
    operator const QByteArray&() const { return m_name; }

    bool operator==(const HeaderName& other) const;
    bool operator!=(const HeaderName& other) const { return !(*this == other); }

    static bool equalsIgnoringCase(const char* a, int aSize, const char* b, int bSize);

private:
    QByteArray m_name;
};

uint qHash(const HeaderName& name, uint seed = 0);

} // namespace Net
