// What reaches the media process's overlay drawing from outside: a stream's analytics metadata (RTP
// packets joined into XML documents, however the packets are cut) and the overlay descriptions. Any
// bytes must read without fault, give objects within their bounds, and draw only inside the picture.
#include "Chunking.h"
#include "FuzzCheck.h"
#include "mediaprocess/MetadataAssembler.h"
#include "mediaprocess/MetadataParser.h"
#include "mediaprocess/OverlayDescription.h"
#include "mediaprocess/OverlayPainter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using MediaProcess::AnalyticsObject;
using MediaProcess::MetadataAssembler;
using MediaProcess::MetadataParser;
using MediaProcess::OverlayDescription;
using MediaProcess::OverlayPainter;
using MediaProcess::OverlayPlacement;

namespace
{

constexpr std::size_t kLargestPacket = 300;
constexpr int kCanvasWidth = 48;
constexpr int kCanvasHeight = 32;
// Bytes after each row that drawing must never touch.
constexpr int kGuardBytes = 8;
constexpr std::uint8_t kGuard = 0xa5;

void checkObjects(const std::vector<AnalyticsObject>& objects)
{
    fuzzCheck(objects.size() <= MetadataParser::kMaxAnalyticsObjects, "objects within their bound");
    for (const AnalyticsObject& object : objects) {
        fuzzCheck(object.x >= 0 && object.y >= 0 && object.width >= 0 && object.height >= 0 &&
                      object.x + object.width <= 1.0000001 && object.y + object.height <= 1.0000001,
                  "boxes inside the picture");
        fuzzCheck(object.label.size() <= MetadataParser::kMaxLabelBytes, "labels within their bound");
    }
}

void metadata(std::string_view input)
{
    std::vector<AnalyticsObject> objects;
    if (MetadataParser::parse(input, &objects))
        checkObjects(objects);
}

// The input cut into RTP packets: a 12-byte header is made for each piece from its first bytes.
void packets(const std::uint8_t* data, std::size_t size)
{
    MetadataAssembler assembler(MetadataParser::kMaxMetadataBytes);
    Chunking chunking(data, size, kLargestPacket);
    std::size_t at = 0;
    while (at < size) {
        const std::size_t piece = std::min(chunking.nextPiece(), size - at);
        std::string document;
        if (assembler.push(data + at, piece, &document)) {
            fuzzCheck(!document.empty() && document.size() <= MetadataParser::kMaxMetadataBytes,
                      "documents within their bound");
            metadata(document);
        }
        at += piece;
    }
}

void overlay(std::string_view input)
{
    OverlayDescription description;
    std::string error;
    std::vector<std::string> warnings;
    if (!OverlayDescription::parse(input, &description, &error, &warnings))
        return;
    fuzzCheck(description.shapes.size() <= OverlayDescription::kMaxShapes &&
                  description.pictures.size() <= OverlayDescription::kMaxPictures,
              "descriptions within their bounds");
    const int stride = kCanvasWidth * 4 + kGuardBytes;
    std::vector<std::uint8_t> canvas(std::size_t(stride) * kCanvasHeight, kGuard);
    OverlayPainter painter(canvas.data(), stride, kCanvasWidth, kCanvasHeight);
    painter.paint(description, OverlayPlacement::whole(kCanvasWidth, kCanvasHeight), "2026-01-01 00:00:00");
    for (int row = 0; row < kCanvasHeight; ++row) {
        for (int byte = kCanvasWidth * 4; byte < stride; ++byte)
            fuzzCheck(canvas[std::size_t(row * stride + byte)] == kGuard, "drawing stays inside the picture");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        metadata(rest);
        break;
    case 1:
        packets(data + 1, size - 1);
        break;
    default:
        overlay(rest);
        break;
    }
    return 0;
}
