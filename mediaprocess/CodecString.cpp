/*
 * Builds avc1 and hev1 codec strings from raw H.264/H.265 data and tells whether an access unit
 * holds a picture. An Annex B access unit is split into NAL units at its start codes, and the
 * first SPS found supplies the string. fromAvcC reads the same three H.264 bytes from an avcC box
 * instead.
 */
#include "mediaprocess/CodecString.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace MediaProcess
{

namespace
{

constexpr int kH264SpsType = 7;
constexpr int kH264LastPicture = 5;
constexpr int kH265FirstNonPicture = 32;
constexpr int kH265SpsType = 33;
// H.265 SPS bytes after the NAL header up to general_level_idc.
constexpr std::size_t kH265ProfileBytes = 13;
constexpr std::size_t kH264SpsBytes = 4;

std::uint8_t at(std::string_view bytes, std::size_t index)
{
    return static_cast<std::uint8_t>(bytes[index]);
}

bool startCodeAt(std::string_view bytes, std::size_t index)
{
    return bytes[index] == 0 && bytes[index + 1] == 0 && bytes[index + 2] == 1;
}

// The NAL units of an Annex B access unit, without their start codes.
std::vector<std::string_view> nalUnits(std::string_view accessUnit)
{
    std::vector<std::string_view> units;
    std::size_t start = std::string_view::npos;
    std::size_t index = 0;
    // Bytes before the first start code are dropped. Zero bytes just before a start code are
    // trimmed from the unit, so the extra 00 of a four-byte start code never ends a unit.
    while (index + 2 < accessUnit.size()) {
        if (!startCodeAt(accessUnit, index)) {
            ++index;
            continue;
        }
        if (start != std::string_view::npos) {
            std::size_t end = index;
            while (end > start && accessUnit[end - 1] == 0)
                --end;
            units.push_back(accessUnit.substr(start, end - start));
        }
        index += 3;
        start = index;
    }
    // A buffer ending right after a start code adds no empty unit.
    if (start != std::string_view::npos && start < accessUnit.size())
        units.push_back(accessUnit.substr(start));
    return units;
}

// The payload without emulation prevention bytes (00 00 03 -> 00 00).
std::string rbsp(std::string_view unit, std::size_t from)
{
    std::string bytes;
    int zeros = 0;
    for (std::size_t index = from; index < unit.size(); ++index) {
        const char byte = unit[index];
        // After two zero bytes a 03 is dropped and the count restarts, so 00 00 03 00 00 03
        // becomes 00 00 00 00.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        bytes.push_back(byte);
    }
    return bytes;
}

// printf into a string; the formats here are short and fixed.
template <typename... Args>
std::string format(const char* pattern, Args... args)
{
    std::array<char, 32> text{};
    const int length = std::snprintf(text.data(), text.size(), pattern, args...);
    // snprintf returns the untruncated length; the clamp limits a truncated result to the 31
    // characters written.
    return length > 0 ? std::string(text.data(), std::min(std::size_t(length), text.size() - 1))
                      : std::string();
}

std::string avc1(std::uint8_t profile, std::uint8_t constraints, std::uint8_t level)
{
    // Profile 0x64, constraints 0x00 and level 0x28 give avc1.640028.
    return format("avc1.%02x%02x%02x", unsigned(profile), unsigned(constraints), unsigned(level));
}

// 0x60000000 becomes 0x00000006.
std::uint32_t reversedBits(std::uint32_t value)
{
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        reversed = (reversed << 1) | (value & 1U);
        value >>= 1;
    }
    return reversed;
}

std::string hev1(const std::string& sps)
{
    // sps starts after the two-byte NAL header: byte 1 gives space, tier and profile, bytes 2 to 5
    // the flags, 6 to 11 constraints, and 12 the level.
    const std::uint8_t profileByte = at(sps, 1);
    static constexpr std::array<const char*, 4> kSpaces{"", "A", "B", "C"};
    const std::uint32_t compatibility = (std::uint32_t(at(sps, 2)) << 24) |
                                        (std::uint32_t(at(sps, 3)) << 16) | (std::uint32_t(at(sps, 4)) << 8) |
                                        at(sps, 5);
    std::string codec = "hev1.";
    codec += kSpaces.at(profileByte >> 6);
    // Byte 1 of 0x01, flags 0x60000000, level byte 93 and constraint bytes 90 00 00 00 00 00 give
    // hev1.1.6.L93.90.
    codec += format("%u.%x.%c%u", unsigned(profileByte & 0x1f), unsigned(reversedBits(compatibility)),
                    (profileByte & 0x20) ? 'H' : 'L', unsigned(at(sps, 12)));
    // Constraint bytes, trailing zero bytes left out.
    std::size_t last = 11;
    // If all six are zero, last falls to 5 and no constraint part is written.
    while (last >= 6 && at(sps, last) == 0)
        --last;
    for (std::size_t index = 6; index <= last; ++index)
        codec += format(".%X", unsigned(at(sps, index)));
    return codec;
}

} // namespace

std::string CodecString::h264(std::string_view accessUnit)
{
    for (const std::string_view unit : nalUnits(accessUnit)) {
        if (unit.size() >= kH264SpsBytes && (at(unit, 0) & 0x1f) == kH264SpsType)
            return avc1(at(unit, 1), at(unit, 2), at(unit, 3));
    }
    return std::string();
}

std::string CodecString::h265(std::string_view accessUnit)
{
    for (const std::string_view unit : nalUnits(accessUnit)) {
        // Only the first SPS counts; if it is too short after unescaping, the result is empty.
        if (unit.size() < 2 || ((at(unit, 0) >> 1) & 0x3f) != kH265SpsType)
            continue;
        const std::string sps = rbsp(unit, 2);
        return sps.size() < kH265ProfileBytes ? std::string() : hev1(sps);
    }
    return std::string();
}

bool CodecString::containsPicture(std::string_view accessUnit, bool h265)
{
    // Stops at the first start code followed by a slice: pictures come right after their extras.
    for (std::size_t index = 0; index + 3 < accessUnit.size(); ++index) {
        if (!startCodeAt(accessUnit, index))
            continue;
        const std::uint8_t header = at(accessUnit, index + 3);
        const int type = h265 ? (header >> 1) & 0x3f : header & 0x1f;
        if (h265 ? type < kH265FirstNonPicture : (type >= 1 && type <= kH264LastPicture))
            return true;
        // With the loop's increment, this steps past the three start-code bytes.
        index += 2;
    }
    return false;
}

std::string CodecString::fromAvcC(std::string_view initSegment)
{
    const std::size_t box = initSegment.find("avcC");
    // Version, profile, compatibility and level follow the box type.
    if (box == std::string_view::npos || box + 8 > initSegment.size())
        return std::string();
    // box is where the four letters start, so box + 4 is the version; the first match of the
    // letters is used.
    return avc1(at(initSegment, box + 5), at(initSegment, box + 6), at(initSegment, box + 7));
}

} // namespace MediaProcess
