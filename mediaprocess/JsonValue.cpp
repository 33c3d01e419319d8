/*
 * Parses JSON text into a JsonValue tree with a recursive-descent Reader and answers typed lookups
 * on object members. Reader keeps a cursor, m_at, into the text. value() picks object(), array(),
 * string(), number() or a literal by the first non-space byte, and the container readers recurse
 * with depth + 1 up to kMaxDepth. A failure travels back as false, and document() reports the
 * recorded reason with the cursor's byte offset. parse() resets the output before reading, and the
 * *Or() accessors return their fallback when a member is absent or of another kind.
 */
#include "mediaprocess/JsonValue.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace MediaProcess
{

class JsonValue::Reader
{
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    bool document(JsonValue* value, std::string* error)
    {
        // Only whitespace may follow the value, so "1 2" fails with "unexpected text at byte 2".
        const bool read = this->value(value, 0) && (skipSpace(), m_at == m_text.size());
        if (!read && error)
            *error = (m_error.empty() ? std::string("unexpected text") : m_error) + " at byte " +
                     std::to_string(m_at);
        return read;
    }

private:
    bool fail(const char* reason)
    {
        // Keeps the first reason recorded; a later fail() leaves it as it is.
        if (m_error.empty())
            m_error = reason;
        return false;
    }

    void skipSpace()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    // Skips whitespace first, and the cursor stays past that whitespace even when the character
    // does not match.
    bool take(char expected)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == expected) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool word(std::string_view expected)
    {
        if (m_text.substr(m_at, expected.size()) != expected)
            return fail("unknown word");
        m_at += expected.size();
        return true;
    }

    bool value(JsonValue* out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("nested too deeply");
        skipSpace();
        if (m_at >= m_text.size())
            return fail("value missing");
        const char lead = m_text[m_at];
        // Any other lead byte is tried as a number, so stray text such as x reports "not a value".
        switch (lead) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"':
            out->m_kind = Kind::String;
            return string(&out->m_string);
        case 't':
            out->m_kind = Kind::Boolean;
            out->m_boolean = true;
            return word("true");
        case 'f':
            out->m_kind = Kind::Boolean;
            return word("false");
        // null only consumes the word, and the kind stays as the JsonValue was constructed.
        case 'n':
            return word("null");
        default:
            out->m_kind = Kind::Number;
            return number(&out->m_number);
        }
    }

    bool object(JsonValue* out, int depth)
    {
        ++m_at;
        out->m_kind = Kind::Object;
        if (take('}'))
            return true;
        do {
            skipSpace();
            std::string key;
            // Keys must be strings; a trailing comma, as in {"a":1,}, reaches '}' here and fails
            // with "member name missing".
            if (m_at >= m_text.size() || m_text[m_at] != '"' || !string(&key))
                return fail("member name missing");
            if (!take(':'))
                return fail("':' missing");
            JsonValue member;
            if (!value(&member, depth + 1))
                return false;
            // A repeated key keeps its last value.
            out->m_object[key] = std::move(member);
        } while (take(','));
        return take('}') || fail("'}' missing");
    }

    bool array(JsonValue* out, int depth)
    {
        ++m_at;
        out->m_kind = Kind::Array;
        if (take(']'))
            return true;
        do {
            JsonValue element;
            // A trailing comma, as in [1,], sends ']' to number(), which fails with "not a value".
            if (!value(&element, depth + 1))
                return false;
            out->m_array.push_back(std::move(element));
        } while (take(','));
        return take(']') || fail("']' missing");
    }

    bool number(double* out)
    {
        const std::size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        const std::size_t digits = m_at;
        // Takes the longest run of number characters and lets strtod judge it. "1e5" passes, and
        // "1e" leaves input unconsumed and fails as "bad number". "1e999" overflows to infinity
        // and also fails.
        while (m_at < m_text.size() &&
               ((m_text[m_at] >= '0' && m_text[m_at] <= '9') || m_text[m_at] == '.' || m_text[m_at] == 'e' ||
                m_text[m_at] == 'E' || m_text[m_at] == '+' || m_text[m_at] == '-'))
            ++m_at;
        // The first byte after an optional '-' must be a digit, which rejects ".5", "-" and "+1".
        if (m_at == digits || m_text[digits] < '0' || m_text[digits] > '9')
            return fail("not a value");
        const std::string text(m_text.substr(start, m_at - start));
        char* end = nullptr;
        *out = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || !std::isfinite(*out))
            return fail("bad number");
        return true;
    }

    bool hex4(std::uint32_t* out)
    {
        // Needs four bytes left; the cursor moves past each byte read, including a bad one.
        if (m_at + 4 > m_text.size())
            return fail("bad escape");
        *out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return fail("bad escape");
            *out = (*out << 4U) | std::uint32_t(digit);
        }
        return true;
    }

    // Points reach at most 0x10FFFF, since escape() joins surrogate pairs no higher, so four bytes
    // always suffice.
    static void appendUtf8(std::string* out, std::uint32_t point)
    {
        if (point < 0x80) {
            out->push_back(char(point));
        } else if (point < 0x800) {
            out->push_back(char(0xc0 | (point >> 6U)));
            out->push_back(char(0x80 | (point & 0x3fU)));
        } else if (point < 0x10000) {
            out->push_back(char(0xe0 | (point >> 12U)));
            out->push_back(char(0x80 | ((point >> 6U) & 0x3fU)));
            out->push_back(char(0x80 | (point & 0x3fU)));
        } else {
            out->push_back(char(0xf0 | (point >> 18U)));
            out->push_back(char(0x80 | ((point >> 12U) & 0x3fU)));
            out->push_back(char(0x80 | ((point >> 6U) & 0x3fU)));
            out->push_back(char(0x80 | (point & 0x3fU)));
        }
    }

    bool escape(std::string* out)
    {
        if (m_at >= m_text.size())
            return fail("bad escape");
        const char kind = m_text[m_at++];
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            out->push_back(kind);
            return true;
        case 'b':
            out->push_back('\b');
            return true;
        case 'f':
            out->push_back('\f');
            return true;
        case 'n':
            out->push_back('\n');
            return true;
        case 'r':
            out->push_back('\r');
            return true;
        case 't':
            out->push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return fail("bad escape");
        }
        std::uint32_t point = 0;
        if (!hex4(&point))
            return false;
        if (point >= 0xd800 && point <= 0xdbff && m_text.substr(m_at, 2) == "\\u") {
            m_at += 2;
            std::uint32_t low = 0;
            if (!hex4(&low))
                return false;
            point = low >= 0xdc00 && low <= 0xdfff ? 0x10000 + ((point - 0xd800) << 10U) + (low - 0xdc00)
                                                   : 0xfffd;
        } else if (point >= 0xd800 && point <= 0xdfff) {
            point = 0xfffd;
        }
        appendUtf8(out, point);
        return true;
    }

    bool string(std::string* out)
    {
        ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            // Raw bytes from 0x20 up are copied without a UTF-8 check; only control bytes are
            // refused.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in a string");
            if (c != '\\')
                out->push_back(c);
            else if (!escape(out))
                return false;
        }
        return fail("unterminated string");
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::string m_error;
};

bool JsonValue::parse(std::string_view text, JsonValue* value, std::string* error)
{
    *value = JsonValue();
    return Reader(text).document(value, error);
}

const JsonValue* JsonValue::member(const std::string& key) const
{
    const auto found = m_object.find(key);
    return found == m_object.end() ? nullptr : &found->second;
}

double JsonValue::numberOr(const std::string& key, double fallback) const
{
    const JsonValue* found = member(key);
    // Falls back both when the key is missing and when its value has another kind, so
    // numberOr("a", 0) on {"a":"1"} gives 0.
    return found && found->isNumber() ? found->m_number : fallback;
}

bool JsonValue::booleanOr(const std::string& key, bool fallback) const
{
    const JsonValue* found = member(key);
    return found && found->isBoolean() ? found->m_boolean : fallback;
}

std::string JsonValue::stringOr(const std::string& key, const std::string& fallback) const
{
    const JsonValue* found = member(key);
    return found && found->isString() ? found->m_string : fallback;
}

} // namespace MediaProcess
