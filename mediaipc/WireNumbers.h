/*
 * Writes and reads 16-, 32- and 64-bit unsigned integers least significant byte first, building
 * them from shifts so the host's byte order never matters. The readers assume the caller has
 * checked that enough bytes remain.
 */
#pragma once

#include <cstdint>
#include <string>

namespace MediaIpc
{

// Little-endian numbers on the wire, whatever the host's order.
inline void appendU16(std::string* out, std::uint16_t value)
{
    // 0x1234 is written as 0x34 then 0x12.
    out->push_back(char(value & 0xffU));
    out->push_back(char(value >> 8U));
}

inline void appendU32(std::string* out, std::uint32_t value)
{
    for (unsigned shift = 0; shift < 32; shift += 8)
        out->push_back(char((value >> shift) & 0xffU));
}

inline void appendU64(std::string* out, std::uint64_t value)
{
    for (unsigned shift = 0; shift < 64; shift += 8)
        out->push_back(char((value >> shift) & 0xffU));
}

inline std::uint16_t readU16(const char* in)
{
    // Each char goes through uint8_t before widening, so a byte such as 0xff is not sign-extended
    // into the high bits.
    return std::uint16_t(std::uint8_t(in[0]) | (std::uint16_t(std::uint8_t(in[1])) << 8U));
}

inline std::uint32_t readU32(const char* in)
{
    std::uint32_t value = 0;
    for (unsigned byte = 0; byte < 4; ++byte)
        value |= std::uint32_t(std::uint8_t(in[byte])) << (8U * byte);
    return value;
}

inline std::uint64_t readU64(const char* in)
{
    std::uint64_t value = 0;
    for (unsigned byte = 0; byte < 8; ++byte)
        value |= std::uint64_t(std::uint8_t(in[byte])) << (8U * byte);
    return value;
}

} // namespace MediaIpc
