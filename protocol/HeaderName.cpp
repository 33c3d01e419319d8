/*
 * Compares and hashes header names with ASCII-only case folding, and both paths fold every byte
 * through the same lower(), so two names equal under operator== always get the same hash.
 */
#include "protocol/HeaderName.h"

namespace Net
{

namespace
{

inline char lower(char c)
{
    // Bytes outside A to Z, non-ASCII ones included, pass through unchanged.
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

} // namespace

bool HeaderName::equalsIgnoringCase(const char* a, int aSize, const char* b, int bSize)
{
    // Names of different lengths are unequal before any byte is read.
    if (aSize != bSize)
        return false;
    for (int i = 0; i < aSize; ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool HeaderName::operator==(const HeaderName& other) const
{
    return equalsIgnoringCase(m_name.constData(), m_name.size(), other.m_name.constData(),
                              other.m_name.size());
}

uint qHash(const HeaderName& name, uint seed)
{
    // FNV-1a over the lower-case bytes: no lower-case copy of the name is made.
    uint hash = 2166136261U ^ seed;
    const QByteArray& bytes = name.name();
    for (char c : bytes) {
        hash ^= uchar(lower(c));
        hash *= 16777619U;
    }
    return hash;
}

} // namespace Net
