#pragma once

#include <cstddef>
#include <cstdint>

namespace Net
{

// Checks that bytes fed in any number of pieces are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). A piece may end inside a character; the check carries over.
class Utf8Validator
{
public:
    // False once any byte so far was invalid; the verdict is final until reset().
    bool feed(const char* data, std::size_t size);
    // True when everything fed is valid and no character is left unfinished.
    bool isComplete() const { return m_valid && m_needed == 0; }
    void reset();

    static bool isValid(const char* data, std::size_t size);

private:
    bool startCharacter(std::uint8_t byte);

    bool m_valid = true;
    int m_needed = 0;
    std::uint8_t m_low = 0x80;
    std::uint8_t m_high = 0xBF;
};

} // namespace Net
