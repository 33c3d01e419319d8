#pragma once

#include <cstddef>
#include <cstdint>

// Piece sizes for feeding one input in several reads. The cuts follow from the input itself, so a
// finding replays from its input alone.
class Chunking
{
public:
    Chunking(const std::uint8_t* data, std::size_t size, std::size_t largestPiece)
        : m_largest(largestPiece)
    {
        for (std::size_t i = 0; i < size; ++i)
            m_state = (m_state ^ data[i]) * 0x100000001B3ULL;
        m_state |= 1;
    }

    // Between 1 and largestPiece.
    std::size_t nextPiece()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return 1 + std::size_t(m_state % m_largest);
    }

private:
    std::uint64_t m_state = 0xCBF29CE484222325ULL;
    std::size_t m_largest;
};
