/*
 * A fixed table of codec rows with three lookups over it. byCaps matches the caps name exactly.
 * byRtpEncoding matches the RTP encoding-name without regard to case. factories lists the element
 * names once each. Pointers the lookups return point into the static table.
 */
#include "mediaprocess/CodecTable.h"

#include <algorithm>
#include <cctype>

namespace MediaProcess
{

// A function-local static, built on the first call and kept for the program's life, so the row
// pointers byCaps and byRtpEncoding hand out stay valid.
const std::vector<Codec>& CodecTable::codecs()
{
    // Parsers of sliced pictures must put out whole access units: decoders need them whole.
    static const std::vector<Codec> table{
        {"video/x-h264", "H.264", "H264", "rtph264depay", "h264parse", "video/x-h264,alignment=au",
         "avdec_h264", "h264parse", MediaFormat::H264, true, true},
        {"video/x-h265", "H.265", "H265", "rtph265depay", "h265parse", "video/x-h265,alignment=au",
         "avdec_h265", "h265parse", MediaFormat::H265, true, true},
        {"image/jpeg", "MJPEG", "JPEG", "rtpjpegdepay", nullptr, nullptr, "jpegdec", "jpegparse",
         MediaFormat::Jpeg, false, true},
        {"audio/mpeg", "AAC", "MPEG4-GENERIC", "rtpmp4gdepay", "aacparse", nullptr, "avdec_aac", nullptr,
         MediaFormat::None, true, false},
        {"audio/mpeg", "AAC", "MP4A-LATM", "rtpmp4adepay", "aacparse", nullptr, "avdec_aac", nullptr,
         MediaFormat::None, true, false},
        {"audio/x-alaw", "G.711 A-law", "PCMA", "rtppcmadepay", nullptr, nullptr, "alawdec", nullptr,
         MediaFormat::None, false, false},
        {"audio/x-mulaw", "G.711 mu-law", "PCMU", "rtppcmudepay", nullptr, nullptr, "mulawdec", nullptr,
         MediaFormat::None, false, false},
    };
    return table;
}

// Linear scan that returns the first row with equal caps; both AAC rows share "audio/mpeg", so
// that caps always yields the MPEG4-GENERIC row.
const Codec* CodecTable::byCaps(const std::string& caps)
{
    for (const Codec& codec : codecs()) {
        if (caps == codec.caps)
            return &codec;
    }
    return nullptr;
}

const Codec* CodecTable::byRtpEncoding(const std::string& encoding)
{
    std::string upper = encoding;
    // Each byte goes through unsigned char before toupper, so bytes above 127 stay in its defined
    // range; "mp4a-latm" then matches "MP4A-LATM".
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char letter) { return char(std::toupper(letter)); });
    for (const Codec& codec : codecs()) {
        if (codec.rtpEncoding && upper == codec.rtpEncoding)
            return &codec;
    }
    return nullptr;
}

std::vector<std::string> CodecTable::factories()
{
    std::vector<std::string> names;
    for (const Codec& codec : codecs()) {
        // Null entries are skipped and repeats dropped, keeping first-seen order: aacparse and
        // avdec_aac, named by both AAC rows, appear once.
        for (const char* name : {codec.depayloader, codec.parser, codec.decoder, codec.recordParser}) {
            if (name && std::find(names.begin(), names.end(), name) == names.end())
                names.emplace_back(name);
        }
    }
    return names;
}

} // namespace MediaProcess
