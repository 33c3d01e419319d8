#pragma once

#include <cstdint>
#include <string>

namespace MediaIpc
{

// The fixed start of a Media message's payload; the packet's bytes follow it. Kinds and formats are
// the values of VC_MediaKind and VC_MediaFormat.
struct MediaPacketHeader {
    static constexpr std::size_t kBytes = 20;

    std::uint8_t kind = 0;
    std::uint8_t format = 0;
    bool keyFrame = false;
    // Decoded for the pictures after it, never shown: the way from a key frame to a seek's target.
    bool decodeOnly = false;
    std::int64_t timestampUs = -1;
    std::int64_t durationUs = -1;

    // The header followed by the packet.
    std::string encode(const char* data, std::size_t size) const;
    // False for a payload shorter than the header; *body points into payload.
    static bool decode(const std::string& payload, MediaPacketHeader* header, const char** body,
                       std::size_t* bodySize);
};

} // namespace MediaIpc
