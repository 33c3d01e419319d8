#pragma once

#include <cstdint>

namespace MediaProcess
{

// What a page media packet is and how its bytes are coded. The numbers are those of VC_MediaKind and
// VC_MediaFormat in the video library's interface, which needs Qt; a test keeps the two in step.
enum class MediaKind : std::uint8_t {
    Config = 0,
    Video = 1,
    Audio = 2,
    End = 3,
    Layout = 4,
};

enum class MediaFormat : std::uint8_t {
    None = 0,
    H264 = 1,
    H265 = 2,
    Fmp4Init = 3,
    Fmp4Media = 4,
    Jpeg = 5,
    Aac = 16,
    Opus = 17,
    Pcm = 18,
};

} // namespace MediaProcess
