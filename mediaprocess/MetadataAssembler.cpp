/*
 * Rebuilds whole documents from RTP packets. push() checks each packet's fixed header, then skips
 * the contributing-source list, any header extension and any padding, and appends the payload to a
 * pending buffer. A packet whose sequence number does not follow the previous one marks the
 * current document broken, so its remaining payloads are skipped. A change of timestamp starts a
 * new document. A packet with the marker bit hands out the buffer, but only if nothing was lost
 * and it stayed within the byte bound.
 */
#include "mediaprocess/MetadataAssembler.h"

namespace MediaProcess
{

namespace
{

constexpr std::size_t kFixedHeader = 12;
constexpr unsigned kVersion = 2;

std::uint16_t be16(const std::uint8_t* at)
{
    return std::uint16_t((unsigned(at[0]) << 8U) | at[1]);
}

std::uint32_t be32(const std::uint8_t* at)
{
    return (std::uint32_t(at[0]) << 24U) | (std::uint32_t(at[1]) << 16U) | (std::uint32_t(at[2]) << 8U) |
           at[3];
}

} // namespace

MetadataAssembler::MetadataAssembler(std::size_t maxBytes)
    : m_maxBytes(maxBytes)
{
}

void MetadataAssembler::drop()
{
    m_pending.clear();
    m_broken = true;
}

bool MetadataAssembler::push(const std::uint8_t* packet, std::size_t size, std::string* document)
{
    // The version is the top two bits of the first byte. A packet shorter than the 12-byte header,
    // or of another version, is refused before any state changes.
    if (size < kFixedHeader || (packet[0] >> 6U) != kVersion)
        return false;
    const bool padded = (packet[0] & 0x20U) != 0;
    const bool extended = (packet[0] & 0x10U) != 0;
    const std::size_t sources = packet[0] & 0x0fU;
    const bool marker = (packet[1] & 0x80U) != 0;
    const std::uint16_t sequence = be16(packet + 2);
    const std::uint32_t timestamp = be32(packet + 4);
    // The payload follows the 12 fixed bytes and 4 bytes per contributing source: with 2 sources
    // it starts at byte 20. An extension adds its own 4-byte header plus its length field times
    // four.
    std::size_t begin = kFixedHeader + sources * 4;
    std::size_t end = size;
    if (extended) {
        if (begin + 4 > end)
            return false;
        begin += 4 + std::size_t(be16(packet + begin + 2)) * 4;
    }
    if (padded && end > 0)
        end = packet[end - 1] <= end ? end - packet[end - 1] : 0;
    if (begin > end)
        return false;

    const bool expected = m_haveSequence && sequence == m_nextSequence;
    const bool inDocument = !m_pending.empty() || m_broken;
    if (!expected && m_haveSequence) {
        // Packets were lost: the document they belonged to, this one perhaps, is not whole.
        m_pending.clear();
        m_broken = true;
    } else if (inDocument && timestamp != m_timestamp) {
        // A new document began without the last one's end: that one is dropped.
        m_pending.clear();
        m_broken = false;
    }
    m_haveSequence = true;
    m_nextSequence = std::uint16_t(sequence + 1);
    m_timestamp = timestamp;
    // While broken, payloads are skipped until a marker or a new timestamp clears the flag.
    if (!m_broken) {
        if (m_pending.size() + (end - begin) > m_maxBytes)
            drop();
        else
            m_pending.append(reinterpret_cast<const char*>(packet + begin), end - begin);
    }
    if (!marker)
        return false;
    const bool whole = !m_broken && !m_pending.empty();
    // A marker ends the document whether or not it was whole, so the next packet starts with
    // empty, unbroken state. An empty document is never reported.
    m_broken = false;
    if (whole)
        *document = std::move(m_pending);
    m_pending.clear();
    return whole;
}

} // namespace MediaProcess
