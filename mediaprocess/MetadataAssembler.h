#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace MediaProcess
{

// Joins the RTP packets of a metadata track into whole documents: the payloads of one RTP timestamp
// in sequence, the marker bit ending each document. A document with a packet missing, or longer than
// the bound, is dropped whole.
class MetadataAssembler
{
public:
    explicit MetadataAssembler(std::size_t maxBytes);

    // One RTP packet; true with the document when this packet ends one.
    bool push(const std::uint8_t* packet, std::size_t size, std::string* document);

private:
    void drop();

    const std::size_t m_maxBytes;
    std::string m_pending;
    bool m_broken = false;
    bool m_haveSequence = false;
    std::uint16_t m_nextSequence = 0;
    std::uint32_t m_timestamp = 0;
};

} // namespace MediaProcess
