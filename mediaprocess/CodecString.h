#pragma once

#include <string>
#include <string_view>

namespace MediaProcess
{

// The codec strings browsers take (WebCodecs, Media Source), read from a stream's own parameter sets,
// and what an access unit holds.
class CodecString
{
public:
    // From the SPS in an Annex B access unit: "avc1.64001f"; empty without an SPS.
    static std::string h264(std::string_view accessUnit);
    // From the SPS in an Annex B access unit: "hev1.1.6.L93.B0"; empty without an SPS.
    static std::string h265(std::string_view accessUnit);
    // Whether an Annex B access unit holds a coded picture, not only parameter sets or other extras.
    static bool containsPicture(std::string_view accessUnit, bool h265);
    // From the avcC box of an MP4 initialisation segment: "avc1.64001f"; empty without one.
    static std::string fromAvcC(std::string_view initSegment);
};

} // namespace MediaProcess
