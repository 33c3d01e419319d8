/*
 * Packs and unpacks the 20-byte header in front of a Media message's packet bytes. Byte 0 holds
 * the kind, byte 1 the format, bytes 2 and 3 the key-frame and decode-only flags, then the
 * timestamp at offset 4 and the duration at offset 12 as little-endian 64-bit values. An unknown
 * time of -1 is written as all 0xff bytes and reads back as -1.
 */
#include "mediaipc/MediaPacketHeader.h"

#include "mediaipc/WireNumbers.h"

namespace MediaIpc
{

std::string MediaPacketHeader::encode(const char* data, std::size_t size) const
{
    std::string out;
    out.reserve(kBytes + size);
    out.push_back(char(kind));
    out.push_back(char(format));
    out.push_back(char(keyFrame ? 1 : 0));
    out.push_back(char(decodeOnly ? 1 : 0));
    appendU64(&out, std::uint64_t(timestampUs));
    appendU64(&out, std::uint64_t(durationUs));
    out.append(data, size);
    return out;
}

bool MediaPacketHeader::decode(const std::string& payload, MediaPacketHeader* header, const char** body,
                               std::size_t* bodySize)
{
    if (payload.size() < kBytes)
        return false;
    header->kind = std::uint8_t(payload[0]);
    header->format = std::uint8_t(payload[1]);
    header->keyFrame = payload[2] != 0;
    header->decodeOnly = payload[3] != 0;
    // The unsigned value is cast back, so negative times survive the round trip.
    header->timestampUs = std::int64_t(readU64(payload.data() + 4));
    header->durationUs = std::int64_t(readU64(payload.data() + 12));
    *body = payload.data() + kBytes;
    *bodySize = payload.size() - kBytes;
    return true;
}

} // namespace MediaIpc
