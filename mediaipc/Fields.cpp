/*
 * Holds a control message's payload as text values in a map sorted by key, and converts between
 * that map and its wire form. The setters turn integers into decimal text, doubles into
 * locale-free text precise enough to read back unchanged, and booleans into "1" or "0". The
 * getters parse those texts back and give a fallback when a value is missing or malformed. encode
 * writes each entry in key order as a length-prefixed key and value, using the WireNumbers
 * helpers. decode reads the same layout and touches its output only when the whole payload parses.
 */
#include "mediaipc/Fields.h"

#include "mediaipc/WireNumbers.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace MediaIpc
{

Fields& Fields::set(const std::string& key, const std::string& value)
{
    m_values[key] = value;
    return *this;
}

// A null pointer is stored as an empty value rather than being dereferenced.
Fields& Fields::set(const std::string& key, const char* value)
{
    return set(key, std::string(value ? value : ""));
}

Fields& Fields::set(const std::string& key, std::int64_t value)
{
    return set(key, std::to_string(value));
}

Fields& Fields::set(const std::string& key, int value)
{
    return set(key, std::to_string(value));
}

Fields& Fields::set(const std::string& key, double value)
{
    // Independent of the C locale: a decimal comma would not read back.
    std::ostringstream text;
    // With max_digits10 significant digits, real() parses the same double back, e.g. 0.1 is
    // written as 0.10000000000000001.
    text.imbue(std::locale::classic());
    text.precision(std::numeric_limits<double>::max_digits10);
    text << value;
    return set(key, text.str());
}

Fields& Fields::set(const std::string& key, bool value)
{
    return set(key, std::string(value ? "1" : "0"));
}

bool Fields::has(const std::string& key) const
{
    return m_values.count(key) != 0;
}

std::string Fields::text(const std::string& key) const
{
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::string() : found->second;
}

std::int64_t Fields::integer(const std::string& key, std::int64_t fallback) const
{
    const auto found = m_values.find(key);
    // The empty check is needed: strtoll on "" consumes nothing, leaves *end at the terminator and
    // would return 0 instead of the fallback.
    if (found == m_values.end() || found->second.empty())
        return fallback;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(found->second.c_str(), &end, 10);
    // ERANGE on overflow, or any trailing character, gives the fallback, so "12x" and "1.5" both
    // give fallback; leading whitespace is accepted by strtoll.
    if (errno != 0 || *end != '\0')
        return fallback;
    return value;
}

double Fields::real(const std::string& key, double fallback) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || found->second.empty())
        return fallback;
    std::istringstream text(found->second);
    text.imbue(std::locale::classic());
    double value = 0;
    text >> value;
    // The whole text must be consumed: "1.5 " stops before the space without reaching eof and
    // gives the fallback.
    if (text.fail() || !text.eof())
        return fallback;
    return value;
}

bool Fields::flag(const std::string& key) const
{
    // Only the exact text "1" counts as true; "true", "2" or a missing key are false.
    return text(key) == "1";
}

std::string Fields::encode() const
{
    std::string out;
    // For set("a", true), the entry becomes 01 00 'a' 01 00 00 00 '1'.
    for (const auto& [key, value] : m_values) {
        appendU16(&out, std::uint16_t(key.size()));
        out += key;
        appendU32(&out, std::uint32_t(value.size()));
        out += value;
    }
    return out;
}

bool Fields::decode(const std::string& payload, Fields* fields)
{
    Fields read;
    std::size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 2)
            return false;
        const std::size_t keyBytes = readU16(payload.data() + at);
        at += 2;
        // Checks the key and the following 4-byte value length together, so readU32 never reads
        // past the end.
        if (payload.size() - at < keyBytes + 4)
            return false;
        std::string key = payload.substr(at, keyBytes);
        at += keyBytes;
        const std::size_t valueBytes = readU32(payload.data() + at);
        at += 4;
        // A repeated key fails the whole payload instead of letting one copy win.
        if (payload.size() - at < valueBytes || read.has(key))
            return false;
        read.m_values.emplace(std::move(key), payload.substr(at, valueBytes));
        at += valueBytes;
    }
    *fields = std::move(read);
    return true;
}

} // namespace MediaIpc
