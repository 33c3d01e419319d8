#include "protocol/Utf8Validator.h"

#include <cstring>

namespace Net
{

namespace
{

constexpr std::uint8_t ContinuationLow = 0x80;
constexpr std::uint8_t ContinuationHigh = 0xBF;
constexpr std::uint64_t HighBits = 0x8080808080808080ULL;

} // namespace

bool Utf8Validator::feed(const char* data, std::size_t size)
{
    std::size_t i = 0;
    while (m_valid && i < size) {
        if (m_needed == 0) {
            // ASCII runs are the common case: eight bytes at a time.
            std::uint64_t word;
            while (i + 8 <= size && (std::memcpy(&word, data + i, 8), (word & HighBits) == 0))
                i += 8;
            if (i == size)
                break;
            m_valid = startCharacter(std::uint8_t(data[i++]));
            continue;
        }
        const std::uint8_t byte = std::uint8_t(data[i++]);
        if (byte < m_low || byte > m_high) {
            m_valid = false;
            break;
        }
        --m_needed;
        m_low = ContinuationLow;
        m_high = ContinuationHigh;
    }
    return m_valid;
}

// Sets the number of continuation bytes and the range of the first one (the ranges rule out
// overlong forms, surrogates and code points above U+10FFFF).
bool Utf8Validator::startCharacter(std::uint8_t byte)
{
    m_low = ContinuationLow;
    m_high = ContinuationHigh;
    if (byte < 0x80)
        return true;
    if (byte >= 0xC2 && byte <= 0xDF) {
        m_needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        m_needed = 2;
        if (byte == 0xE0)
            m_low = 0xA0;
        else if (byte == 0xED)
            m_high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        m_needed = 3;
        if (byte == 0xF0)
            m_low = 0x90;
        else if (byte == 0xF4)
            m_high = 0x8F;
    } else {
        return false;
    }
    return true;
}

void Utf8Validator::reset()
{
    m_valid = true;
    m_needed = 0;
    m_low = ContinuationLow;
    m_high = ContinuationHigh;
}

bool Utf8Validator::isValid(const char* data, std::size_t size)
{
    Utf8Validator validator;
    validator.feed(data, size);
    return validator.isComplete();
}

} // namespace Net
