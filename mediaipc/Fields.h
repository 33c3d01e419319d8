#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace MediaIpc
{

// The payload of a control message: keys with text values, numbers in decimal and booleans as
// "0"/"1". Encoded as u16 key length, key, u32 value length, value, repeated (little-endian).
class Fields
{
public:
    Fields& set(const std::string& key, const std::string& value);
    Fields& set(const std::string& key, const char* value);
    Fields& set(const std::string& key, std::int64_t value);
    Fields& set(const std::string& key, int value);
    Fields& set(const std::string& key, double value);
    Fields& set(const std::string& key, bool value);

    bool has(const std::string& key) const;
    std::string text(const std::string& key) const;
    // The value as a number; fallback when it is missing or not a number.
    std::int64_t integer(const std::string& key, std::int64_t fallback = 0) const;
    double real(const std::string& key, double fallback = 0) const;
    bool flag(const std::string& key) const;

    std::string encode() const;
    // False for a payload that is cut short or holds a key twice.
    static bool decode(const std::string& payload, Fields* fields);

    const std::map<std::string, std::string>& values() const { return m_values; }

private:
    std::map<std::string, std::string> m_values;
};

} // namespace MediaIpc
