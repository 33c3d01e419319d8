/*
 * Implements TAVSLF_WebProcess over a text format: a first line that must read "SLF1", then one
 * point per non-blank line as five finite numbers separated by white space. The key is not used.
 * Every line is checked; the first 500 points are written into the caller's block as a
 * little-endian count followed by packed records of five floats. It returns 1 on success, 0 when
 * the file cannot be opened or read, and -1 for malformed content.
 */
#include "standins/slf/TavSlf.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr int kSuccess = 1;
constexpr int kCannotOpen = 0;
constexpr int kMalformed = -1;
constexpr std::size_t kMaxPoints = 500;
constexpr std::size_t kValuesPerPoint = 5;
constexpr std::size_t kCountSize = 4;
constexpr std::size_t kRecordSize = kValuesPerPoint * 4;
const char* const kHeader = "SLF1";
const char* const kBlank = " \t\r\v\f";

using Point = std::array<float, kValuesPerPoint>;

void stripCarriageReturn(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

bool parseNumber(const std::string& token, float& value)
{
    const char* begin = token.data();
    const char* end = begin + token.size();
    // std::from_chars accepts a leading minus but not a plus, so one plus is skipped: "+1.5" reads
    // as 1.5.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // All three must hold: "1x" stops early, "1e999" is out of range, and "nan" parses but is not
    // finite.
    return error == std::errc() && stop == end && std::isfinite(value);
}

// Five numbers separated by white space, nothing else.
bool parsePoint(const std::string& line, Point& point)
{
    std::size_t position = 0;
    // One pass past the fifth value: "1 2 3 4 5" ends with no sixth token and is accepted, "1 2 3
    // 4" runs out at index 4 and fails, and "1 2 3 4 5 6" finds a sixth token and fails.
    for (std::size_t index = 0; index <= kValuesPerPoint; ++index) {
        const std::size_t start = line.find_first_not_of(kBlank, position);
        if (start == std::string::npos)
            return index == kValuesPerPoint;
        if (index == kValuesPerPoint)
            return false;
        position = line.find_first_of(kBlank, start);
        const std::string token =
            line.substr(start, position == std::string::npos ? std::string::npos : position - start);
        if (!parseNumber(token, point[index]))
            return false;
    }
    return false;
}

bool isBlank(const std::string& line)
{
    return line.find_first_not_of(kBlank) == std::string::npos;
}

void writeLittleEndian(unsigned char* target, std::uint32_t value)
{
    // Bytes are written one by one, so the order is little-endian whatever the host's.
    for (int byte = 0; byte < 4; ++byte)
        target[byte] = static_cast<unsigned char>(value >> (8 * byte));
}

void writeBlock(const std::vector<Point>& points, unsigned char* block)
{
    writeLittleEndian(block, static_cast<std::uint32_t>(points.size()));
    unsigned char* record = block + kCountSize;
    for (const Point& point : points) {
        for (std::size_t index = 0; index < kValuesPerPoint; ++index) {
            std::uint32_t bits = 0;
            // memcpy takes the float's bits without reading one type through a pointer to another.
            std::memcpy(&bits, &point[index], sizeof bits);
            writeLittleEndian(record + 4 * index, bits);
        }
        record += kRecordSize;
    }
}

} // namespace

extern "C" int TAVSLF_WebProcess(const char* filePath, const char* /*key*/, void* block)
{
    if (!filePath || !block)
        return kCannotOpen;
    std::error_code error;
    // The path is read as UTF-8, matching the toUtf8 bytes the caller passes.
    const std::filesystem::path path = std::filesystem::u8path(filePath);
    // The error_code overload does not throw; a failed status check reads as not a directory.
    if (std::filesystem::is_directory(path, error))
        return kCannotOpen;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return kCannotOpen;

    std::string line;
    // An empty file has no header line and counts as malformed.
    if (!std::getline(file, line))
        return kMalformed;
    stripCarriageReturn(line);
    if (line != kHeader)
        return kMalformed;

    // Every line is checked, also beyond the points that fit the block.
    std::vector<Point> points;
    while (std::getline(file, line)) {
        if (isBlank(line))
            continue;
        Point point{};
        if (!parsePoint(line, point))
            return kMalformed;
        // Points beyond 500 are still parsed, so a bad line anywhere fails the file, but only the
        // first 500 are kept.
        if (points.size() < kMaxPoints)
            points.push_back(point);
    }
    // bad() tells a read failure apart from the normal end of file, which ends the loop too.
    if (file.bad())
        return kCannotOpen;
    writeBlock(points, static_cast<unsigned char*>(block));
    return kSuccess;
}
