#include "mediaprocess/JsonText.h"

namespace MediaProcess
{

namespace
{

constexpr std::string_view kReplacement = "\\ufffd";

// The length of the UTF-8 sequence at index, 0 when the bytes there are not one.
std::size_t sequenceLength(std::string_view text, std::size_t index)
{
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    std::uint32_t point = 0;
    if (lead < 0x80)
        return 1;
    // Leads 0xc0 and 0xc1 could only start overlong forms, and 0xf5 and above only points past
    // U+10FFFF, so they fail at once. The pair c3 a9 gives point 0xe9, which is at least 0x80, so
    // its length is 2.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        lowest = 0x80;
        point = lead & 0x1fU;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        lowest = 0x800;
        point = lead & 0x0fU;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        lowest = 0x10000;
        point = lead & 0x07U;
    } else {
        return 0;
    }
    if (index + length > text.size())
        return 0;
    for (std::size_t next = 1; next < length; ++next) {
        const auto byte = static_cast<unsigned char>(text[index + next]);
        if ((byte & 0xc0) != 0x80)
            return 0;
        point = (point << 6) | (byte & 0x3fU);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    if (point < lowest || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff)
        return 0;
    return length;
}

void appendEscaped(std::string* out, char byte)
{
    switch (byte) {
    case '"':
        out->append("\\\"");
        return;
    case '\\':
        out->append("\\\\");
        return;
    case '\b':
        out->append("\\b");
        return;
    case '\f':
        out->append("\\f");
        return;
    case '\n':
        out->append("\\n");
        return;
    case '\r':
        out->append("\\r");
        return;
    case '\t':
        out->append("\\t");
        return;
    default:
        break;
    }
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20) {
        static constexpr std::string_view kHex = "0123456789abcdef";
        out->append("\\u00");
        out->push_back(kHex[code >> 4]);
        out->push_back(kHex[code & 0x0f]);
        return;
    }
    out->push_back(byte);
}

} // namespace

JsonText& JsonText::setText(const std::string& key, std::string_view value)
{
    m_members[key] = quoted(value);
    return *this;
}

JsonText& JsonText::setNumber(const std::string& key, std::int64_t value)
{
    m_members[key] = std::to_string(value);
    return *this;
}

std::string JsonText::text() const
{
    std::string out = "{";
    for (const auto& [key, value] : m_members) {
        // Anything beyond the opening brace means a member was already written.
        if (out.size() > 1)
            out.push_back(',');
        out.append(quoted(key));
        out.push_back(':');
        out.append(value);
    }
    out.push_back('}');
    return out;
}

std::string JsonText::quoted(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t length = sequenceLength(text, index);
        // Each rejected byte is replaced on its own, so a three-byte sequence cut to two bytes
        // gives two replacements.
        if (length == 0) {
            out.append(kReplacement);
            ++index;
        } else if (length == 1) {
            appendEscaped(&out, text[index]);
            ++index;
        } else {
            out.append(text.substr(index, length));
            index += length;
        }
    }
    out.push_back('"');
    return out;
}

} // namespace MediaProcess
