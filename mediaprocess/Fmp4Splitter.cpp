/*
 * Splits a growing buffer of MP4 bytes into whole top-level boxes and regroups them into init
 * segments and fragments. push() appends each chunk to m_pending and walks the complete boxes from
 * its start. It copies ftyp into m_init and emits it with the next moov, and holds a moof in
 * m_moof until the next mdat. It then erases the consumed prefix, so a partial box waits for more
 * bytes. The helpers read big-endian fields within the buffer, and startsWithKeyFrame() uses them
 * to reach the first sample's flags in a moof. Once a box size is invalid or above kMaxBoxBytes,
 * m_broken stays set and every later push() fails.
 */
#include "mediaprocess/Fmp4Splitter.h"

#include <limits>

namespace MediaProcess
{

namespace
{

constexpr std::int64_t kBoxHeader = 8;
constexpr std::int64_t kLargeBoxHeader = 16;
constexpr std::int64_t kFullBoxHeader = 4;
constexpr std::uint32_t kNonSyncSample = 0x00010000;

// tfhd flags
constexpr std::uint32_t kBaseDataOffset = 0x01;
constexpr std::uint32_t kSampleDescriptionIndex = 0x02;
constexpr std::uint32_t kDefaultDuration = 0x08;
constexpr std::uint32_t kDefaultSize = 0x10;
constexpr std::uint32_t kDefaultFlags = 0x20;
// trun flags
constexpr std::uint32_t kDataOffset = 0x01;
constexpr std::uint32_t kFirstSampleFlags = 0x04;
constexpr std::uint32_t kSampleDuration = 0x100;
constexpr std::uint32_t kSampleSize = 0x200;
constexpr std::uint32_t kSampleFlags = 0x400;

// Folds count bytes most significant first, with no bounds check of its own; bytes 00 00 01 00
// give 256.
std::uint64_t bigEndian(std::string_view bytes, std::int64_t offset, int count)
{
    std::uint64_t value = 0;
    for (int index = 0; index < count; ++index)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[std::size_t(offset + index)]);
    return value;
}

// The big-endian word at offset, 0 past the end.
std::uint32_t word(std::string_view bytes, std::int64_t offset)
{
    if (offset < 0 || offset + 4 > std::int64_t(bytes.size()))
        return 0;
    return std::uint32_t(bigEndian(bytes, offset, 4));
}

// The size of the box at offset, 0 while its header is incomplete, -1 for a box that cannot be.
std::int64_t boxSize(std::string_view bytes, std::int64_t offset)
{
    const auto available = std::int64_t(bytes.size());
    if (offset + kBoxHeader > available)
        return 0;
    // A 32-bit size of 1 means the real size follows as 64 bits after the type; a declared size of
    // 0 is below the header and so yields -1.
    std::int64_t size = word(bytes, offset);
    std::int64_t header = kBoxHeader;
    if (size == 1) {
        header = kLargeBoxHeader;
        if (offset + kLargeBoxHeader > available)
            return 0;
        const std::uint64_t large = bigEndian(bytes, offset + kBoxHeader, 8);
        if (large > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return -1;
        size = std::int64_t(large);
    }
    return size < header ? -1 : size;
}

std::string_view boxType(std::string_view bytes, std::int64_t offset)
{
    return bytes.substr(std::size_t(offset) + 4, 4);
}

// The first child box of the given type inside [begin, end), as its payload's offset and end.
bool findChild(std::string_view bytes, std::int64_t begin, std::int64_t end, std::string_view type,
               std::int64_t* payload, std::int64_t* payloadEnd)
{
    std::int64_t offset = begin;
    // Gives false at the first box that is cut short or runs past end, so a damaged parent yields
    // no child rather than a read outside it.
    while (offset + kBoxHeader <= end) {
        const std::int64_t size = boxSize(bytes, offset);
        if (size <= 0 || size > end - offset)
            return false;
        if (boxType(bytes, offset) == type) {
            *payload = offset + (word(bytes, offset) == 1 ? kLargeBoxHeader : kBoxHeader);
            *payloadEnd = offset + size;
            return true;
        }
        offset += size;
    }
    return false;
}

} // namespace

bool Fmp4Splitter::push(std::string_view bytes, std::vector<Segment>* segments)
{
    if (m_broken)
        return false;
    m_pending.append(bytes);
    const std::string_view pending(m_pending);
    std::int64_t offset = 0;
    while (true) {
        const std::int64_t size = boxSize(pending, offset);
        // A -1 or an oversized box ends the stream for good, while a 0 (header not yet complete)
        // or a box longer than the pending bytes waits for the next push.
        if (size < 0 || size > kMaxBoxBytes) {
            m_broken = true;
            m_pending.clear();
            return false;
        }
        if (size == 0 || size > std::int64_t(pending.size()) - offset)
            break;
        const std::string_view type = boxType(pending, offset);
        const std::string_view box = pending.substr(std::size_t(offset), std::size_t(size));
        offset += size;
        // An ftyp starts a fresh init segment, and a moov that arrives without one is emitted
        // alone. Boxes of other types, and an mdat with no moof before it, are consumed and
        // dropped.
        if (type == "ftyp") {
            m_init = box;
        } else if (type == "moov") {
            m_init.append(box);
            segments->push_back({true, true, m_init});
            m_init.clear();
        } else if (type == "moof") {
            m_moof = box;
        } else if (type == "mdat" && !m_moof.empty()) {
            // Key-frame status is read from the moof alone, before the mdat is appended to it.
            const bool keyFrame = startsWithKeyFrame(m_moof);
            m_moof.append(box);
            segments->push_back({false, keyFrame, std::move(m_moof)});
            m_moof.clear();
        }
    }
    m_pending.erase(0, std::size_t(offset));
    return true;
}

bool Fmp4Splitter::startsWithKeyFrame(std::string_view moof)
{
    std::int64_t traf = 0;
    std::int64_t trafEnd = 0;
    std::int64_t tfhd = 0;
    std::int64_t tfhdEnd = 0;
    std::int64_t trun = 0;
    std::int64_t trunEnd = 0;
    if (!findChild(moof, kBoxHeader, std::int64_t(moof.size()), "traf", &traf, &trafEnd) ||
        !findChild(moof, traf, trafEnd, "trun", &trun, &trunEnd))
        return true;
    const std::uint32_t runFlags = word(moof, trun) & 0xffffff;
    // The trun payload holds 4 bytes of version and flags, then the 4-byte sample count, an
    // optional 4-byte data offset and the optional first-sample flags. Per-sample records of
    // duration, size and flags follow, in that order.
    std::int64_t field = trun + kFullBoxHeader + 4; // after the sample count
    if (runFlags & kDataOffset)
        field += 4;
    if (runFlags & kFirstSampleFlags)
        return !(word(moof, field) & kNonSyncSample);
    // Without first-sample flags, the first record's flags follow its optional duration and size;
    // run flags 0x700 put them at trun + 16.
    if (runFlags & kSampleFlags) {
        if (runFlags & kSampleDuration)
            field += 4;
        if (runFlags & kSampleSize)
            field += 4;
        return !(word(moof, field) & kNonSyncSample);
    }
    // The tfhd default decides only when trun gives no flags. Because word() reads 0 past the end,
    // a truncated box also reads as a sync sample.
    if (!findChild(moof, traf, trafEnd, "tfhd", &tfhd, &tfhdEnd))
        return true;
    const std::uint32_t headerFlags = word(moof, tfhd) & 0xffffff;
    if (!(headerFlags & kDefaultFlags))
        return true;
    std::int64_t defaults = tfhd + kFullBoxHeader + 4; // after the track id
    // Skips the optional tfhd fields in their fixed order, the base data offset taking 8 bytes and
    // the rest 4; header flags 0x28 put the defaults at tfhd + 12.
    for (const std::uint32_t flag :
         {kBaseDataOffset, kSampleDescriptionIndex, kDefaultDuration, kDefaultSize}) {
        if (headerFlags & flag)
            defaults += flag == kBaseDataOffset ? 8 : 4;
    }
    return !(word(moof, defaults) & kNonSyncSample);
}

} // namespace MediaProcess
