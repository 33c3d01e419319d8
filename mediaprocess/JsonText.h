#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace MediaProcess
{

// A flat JSON object of text and whole-number members, written compact with its keys in order: the
// bodies of the page's CONFIG messages.
class JsonText
{
public:
    // A member set twice keeps its last value.
    JsonText& setText(const std::string& key, std::string_view value);
    JsonText& setNumber(const std::string& key, std::int64_t value);

    bool isEmpty() const { return m_members.empty(); }
    // {"key":value,...}; "{}" when empty.
    std::string text() const;

    bool operator==(const JsonText& other) const { return m_members == other.m_members; }
    bool operator!=(const JsonText& other) const { return !(*this == other); }

    // The text as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD.
    static std::string quoted(std::string_view text);

private:
    // Each member's value, already written as JSON.
    std::map<std::string, std::string> m_members;
};

} // namespace MediaProcess
