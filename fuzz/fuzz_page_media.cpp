// Page output's readers of what a hostile stream makes: the fragmented MP4 cutter must give the same
// segments however the bytes arrive, each segment whole boxes; the codec strings and the JSON text
// writer must take any bytes.
#include "Chunking.h"
#include "FuzzCheck.h"
#include "mediaprocess/CodecString.h"
#include "mediaprocess/Fmp4Splitter.h"
#include "mediaprocess/JsonText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using MediaProcess::CodecString;
using MediaProcess::Fmp4Splitter;
using MediaProcess::JsonText;

namespace
{

// Largest piece given to Chunking, so that reads end at many different offsets inside boxes.
constexpr std::size_t kLargestPiece = 97;

// Equal only if both hold the same number of segments and each pair agrees on init, keyFrame and
// data, in order.
bool sameSegments(const std::vector<Fmp4Splitter::Segment>& a, const std::vector<Fmp4Splitter::Segment>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].init != b[i].init || a[i].keyFrame != b[i].keyFrame || a[i].data != b[i].data)
            return false;
    }
    return true;
}

// Whether the bytes are a run of boxes, each of the size its header gives.
bool wholeBoxes(std::string_view bytes)
{
    // Each box starts with a 4-byte big-endian size and a 4-byte type; for 00 00 00 10, size is 16
    // and 16 bytes are removed.
    while (bytes.size() >= 8) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = (size << 8) | std::uint8_t(bytes[std::size_t(i)]);
        // A size of 1 means the real size is the 64-bit value in bytes 8 to 15. With fewer than 16
        // bytes, size stays 1 and fails the check below.
        if (size == 1 && bytes.size() >= 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | std::uint8_t(bytes[std::size_t(i)]);
        }
        // A size of 0 (box to the end), a size smaller than its own header, or a size past the
        // remaining bytes all fail.
        if (size < 8 || size > bytes.size())
            return false;
        bytes.remove_prefix(std::size_t(size));
    }
    // A trailing 1 to 7 bytes that cannot hold a box header makes the run not whole.
    return bytes.empty();
}

void splitter(std::string_view input)
{
    Fmp4Splitter whole;
    std::vector<Fmp4Splitter::Segment> wholeSegments;
    // The reference: the whole input in one push.
    const bool wholeRead = whole.push(input, &wholeSegments);

    Fmp4Splitter pieces;
    std::vector<Fmp4Splitter::Segment> pieceSegments;
    bool piecesRead = true;
    Chunking chunking(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), kLargestPiece);
    // Pushing stops at the first refusal, and whether a refusal happened must match the single
    // push.
    for (std::size_t offset = 0; offset < input.size() && piecesRead;) {
        const std::size_t piece = chunking.nextPiece();
        // substr clamps the last piece to the bytes left, and the offset then passes the end,
        // which ends the loop.
        piecesRead = pieces.push(input.substr(offset, piece), &pieceSegments);
        offset += piece;
    }
    fuzzCheck(wholeRead == piecesRead, "pieces are read as the whole is");
    fuzzCheck(sameSegments(wholeSegments, pieceSegments), "pieces give the segments the whole gives");
    for (const Fmp4Splitter::Segment& segment : wholeSegments) {
        fuzzCheck(wholeBoxes(segment.data), "a segment is whole boxes");
        // The result is unused; the call only runs the key-frame check on the bytes of every media
        // segment.
        if (!segment.init)
            Fmp4Splitter::startsWithKeyFrame(segment.data);
    }
}

void codecStrings(std::string_view input)
{
    const std::string h264 = CodecString::h264(input);
    // Eleven characters: "avc1." (5) and six more.
    fuzzCheck(h264.empty() || h264.size() == 11, "an H.264 codec string is avc1. and six digits");
    const std::string h265 = CodecString::h265(input);
    fuzzCheck(h265.empty() || h265.compare(0, 5, "hev1.") == 0, "an H.265 codec string starts hev1.");
    // Both values of the flag are run on the same bytes.
    CodecString::containsPicture(input, false);
    CodecString::containsPicture(input, true);
    const std::string avc = CodecString::fromAvcC(input);
    fuzzCheck(avc.empty() || avc.size() == 11, "an avcC codec string is avc1. and six digits");
}

void jsonText(std::string_view input)
{
    const std::string quoted = JsonText::quoted(input);
    // Even empty input must give at least the two quotes.
    fuzzCheck(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "a string is quoted");
    bool escaped = false;
    // Only the bytes between the quotes are scanned. escaped is set by a backslash that has not
    // yet been paired, so in a\"b the quote after the backslash is skipped.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        const auto byte = std::uint8_t(quoted[i]);
        // Checked before the escape test, so an escaped byte may not be a raw control byte either.
        fuzzCheck(byte >= 0x20, "no control byte stays raw");
        if (escaped) {
            escaped = false;
            continue;
        }
        fuzzCheck(byte != '"', "no quote stays raw");
        escaped = byte == '\\';
    }
    // A lone backslash at the end would escape the closing quote.
    fuzzCheck(!escaped, "no escape is cut short");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    splitter(input);
    codecStrings(input);
    jsonText(input);
    return 0;
}
