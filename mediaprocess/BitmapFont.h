#pragma once

#include <cstdint>
#include <string_view>

namespace MediaProcess
{

// A small built-in 5x7 font for overlay texts: the sandboxed process opens no font files.
class BitmapFont
{
public:
    static constexpr int kGlyphColumns = 5;
    static constexpr int kGlyphRows = 7;
    // A glyph's cell with the space after it and below it.
    static constexpr int kCellColumns = 6;
    static constexpr int kCellRows = 8;

    // Whether the glyph of the character has its dot at column, row. A character the font lacks
    // (anything outside printable ASCII) is a box.
    static bool dot(std::uint32_t character, int column, int row);
    // The characters of UTF-8 text, one each, a broken sequence as one unknown character.
    template <typename Each>
    static void forEachCharacter(std::string_view text, Each each);
};

template <typename Each>
void BitmapFont::forEachCharacter(std::string_view text, Each each)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at++]);
        if (lead < 0x80) {
            each(std::uint32_t(lead));
            continue;
        }
        // Which character it is does not matter: the font has none past ASCII.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0U) == 0x80)
            ++at;
        each(std::uint32_t(0xfffd));
    }
}

} // namespace MediaProcess
