#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace MediaProcess
{

// A parsed JSON document, read strictly: the overlay descriptions the library sends. Bounded in depth so
// that a hostile nesting cannot exhaust the stack.
class JsonValue
{
public:
    enum class Kind { Null, Boolean, Number, String, Array, Object };

    static constexpr int kMaxDepth = 16;

    // False with a reason for text that is not one JSON value.
    static bool parse(std::string_view text, JsonValue* value, std::string* error);

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isNumber() const { return m_kind == Kind::Number; }
    bool isString() const { return m_kind == Kind::String; }
    bool isBoolean() const { return m_kind == Kind::Boolean; }

    double number() const { return m_number; }
    bool boolean() const { return m_boolean; }
    const std::string& string() const { return m_string; }
    const std::vector<JsonValue>& array() const { return m_array; }
    // The member of an object, null when it has none.
    const JsonValue* member(const std::string& key) const;
    bool has(const std::string& key) const { return member(key) != nullptr; }

    // The member read as the kind asked for, else the fallback.
    double numberOr(const std::string& key, double fallback) const;
    bool booleanOr(const std::string& key, bool fallback) const;
    std::string stringOr(const std::string& key, const std::string& fallback) const;

private:
    class Reader;

    Kind m_kind = Kind::Null;
    bool m_boolean = false;
    double m_number = 0;
    std::string m_string;
    std::vector<JsonValue> m_array;
    std::map<std::string, JsonValue> m_object;
};

} // namespace MediaProcess
