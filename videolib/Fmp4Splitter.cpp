/*
 * Splits an incoming fragmented MP4 byte stream into segments: ftyp and moov are joined into one
 * init segment, and each moof is paired with the mdat after it into a media segment marked by
 * whether its first sample is a sync sample. Bytes of an incomplete trailing box wait in a buffer
 * for the next push. An impossible or oversized box header marks the splitter broken, after which
 * push returns false.
 */
#include "videolib/Fmp4Splitter.h"

#include <QtEndian>

namespace OpenVideo
{

namespace
{

constexpr int kBoxHeader = 8;
constexpr int kLargeBoxHeader = 16;
constexpr int kFullBoxHeader = 4;
// The sample_is_non_sync_sample bit of the ISO BMFF sample flags.
constexpr quint32 kNonSyncSample = 0x00010000;

// tfhd flags
constexpr quint32 kBaseDataOffset = 0x01;
constexpr quint32 kSampleDescriptionIndex = 0x02;
constexpr quint32 kDefaultDuration = 0x08;
constexpr quint32 kDefaultSize = 0x10;
constexpr quint32 kDefaultFlags = 0x20;
// trun flags
constexpr quint32 kDataOffset = 0x01;
constexpr quint32 kFirstSampleFlags = 0x04;
constexpr quint32 kSampleDuration = 0x100;
constexpr quint32 kSampleSize = 0x200;
constexpr quint32 kSampleFlags = 0x400;

quint32 word(const QByteArray& bytes, qint64 offset)
{
    // An out-of-range read gives 0, which as flags means none set.
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

// The size of the box at offset, 0 while its header is incomplete, -1 for a box that cannot be.
qint64 boxSize(const QByteArray& bytes, qint64 offset)
{
    if (offset + kBoxHeader > bytes.size())
        return 0;
    qint64 size = word(bytes, offset);
    // A stored size of 1 means a 64-bit size follows the type; a stored size of 0 is under 8 and
    // gives -1.
    if (size == 1) {
        if (offset + kLargeBoxHeader > bytes.size())
            return 0;
        size = qint64(qFromBigEndian<quint64>(bytes.constData() + offset + kBoxHeader));
    }
    return size < kBoxHeader ? -1 : size;
}

QByteArray boxType(const QByteArray& bytes, qint64 offset)
{
    return bytes.mid(int(offset) + 4, 4);
}

// The first child box of the given type inside [begin, end), as its payload's offset and end.
bool findChild(const QByteArray& bytes, qint64 begin, qint64 end, const char* type, qint64* payload,
               qint64* payloadEnd)
{
    qint64 offset = begin;
    while (offset + kBoxHeader <= end) {
        const qint64 size = boxSize(bytes, offset);
        if (size <= 0 || offset + size > end)
            return false;
        if (boxType(bytes, offset) == type) {
            *payload = offset + kBoxHeader;
            *payloadEnd = offset + size;
            return true;
        }
        offset += size;
    }
    return false;
}

} // namespace

bool Fmp4Splitter::push(const QByteArray& bytes, QVector<Segment>* segments)
{
    if (m_broken)
        return false;
    m_pending.append(bytes);
    qint64 offset = 0;
    while (true) {
        const qint64 size = boxSize(m_pending, offset);
        if (size < 0 || size > kMaxBoxBytes) {
            m_broken = true;
            return false;
        }
        // Size 0 means the header itself is not all here yet.
        if (size == 0 || offset + size > m_pending.size())
            break;
        const QByteArray type = boxType(m_pending, offset);
        const QByteArray box = m_pending.mid(int(offset), int(size));
        offset += size;
        // Other top-level boxes, such as an mdat with no moof before it, are dropped.
        if (type == "ftyp") {
            m_init = box;
        } else if (type == "moov") {
            m_init.append(box);
            segments->append({true, true, m_init});
            m_init.clear();
        } else if (type == "moof") {
            m_moof = box;
        } else if (type == "mdat" && !m_moof.isEmpty()) {
            segments->append({false, startsWithKeyFrame(m_moof), m_moof + box});
            m_moof.clear();
        }
    }
    // Consumed boxes are removed once after the loop, so offsets stay valid while parsing.
    m_pending.remove(0, int(offset));
    return true;
}

bool Fmp4Splitter::startsWithKeyFrame(const QByteArray& moof)
{
    qint64 traf = 0;
    qint64 trafEnd = 0;
    qint64 tfhd = 0;
    qint64 tfhdEnd = 0;
    qint64 trun = 0;
    qint64 trunEnd = 0;
    // Anything that cannot be found counts as a key frame.
    if (!findChild(moof, kBoxHeader, moof.size(), "traf", &traf, &trafEnd) ||
        !findChild(moof, traf, trafEnd, "trun", &trun, &trunEnd))
        return true;
    // The low 24 bits of the full-box header are the flags and the top 8 the version.
    const quint32 runFlags = word(moof, trun) & 0xffffff;
    qint64 field = trun + kFullBoxHeader + 4; // after the sample count
    if (runFlags & kDataOffset)
        field += 4;
    if (runFlags & kFirstSampleFlags)
        return !(word(moof, field) & kNonSyncSample);
    // Each sample record holds duration, size and flags in that order, so the first record's flags
    // follow any duration and size.
    if (runFlags & kSampleFlags) {
        if (runFlags & kSampleDuration)
            field += 4;
        if (runFlags & kSampleSize)
            field += 4;
        return !(word(moof, field) & kNonSyncSample);
    }
    if (!findChild(moof, traf, trafEnd, "tfhd", &tfhd, &tfhdEnd))
        return true;
    const quint32 headerFlags = word(moof, tfhd) & 0xffffff;
    if (!(headerFlags & kDefaultFlags))
        return true;
    // Optional tfhd fields come in flag order: an 8-byte base data offset, then the 4-byte
    // description index, default duration and default size, then the default flags.
    qint64 defaults = tfhd + kFullBoxHeader + 4; // after the track id
    for (const quint32 flag : {kBaseDataOffset, kSampleDescriptionIndex, kDefaultDuration, kDefaultSize}) {
        if (headerFlags & flag)
            defaults += flag == kBaseDataOffset ? 8 : 4;
    }
    return !(word(moof, defaults) & kNonSyncSample);
}

} // namespace OpenVideo
