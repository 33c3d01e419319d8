/*
 * Derives codec parameter strings from H.264 and H.265 streams. The access unit is split into NAL
 * units at three-byte start codes, and the sequence parameter set is found by its NAL type. Its
 * profile, compatibility and level bytes are then formatted as hex fields of an avc1 or hev1
 * string. The code also reads the H.264 string from an MP4 init segment's avcC box and tells
 * whether an access unit holds a picture slice.
 */
#include "videolib/CodecString.h"

#include <QVector>

namespace OpenVideo
{

namespace
{

constexpr int kH264SpsType = 7;
constexpr int kH264LastPicture = 5;
constexpr int kH265FirstNonPicture = 32;
constexpr int kH265SpsType = 33;
// H.265 SPS bytes after the NAL header up to general_level_idc.
constexpr int kH265ProfileBytes = 13;

// The NAL units of an Annex B access unit, without their start codes.
QVector<QByteArray> nalUnits(const QByteArray& accessUnit)
{
    QVector<QByteArray> units;
    int start = -1;
    int index = 0;
    while (index + 2 < accessUnit.size()) {
        if (accessUnit.at(index) == 0 && accessUnit.at(index + 1) == 0 && accessUnit.at(index + 2) == 1) {
            if (start >= 0) {
                // Zero bytes just before a start code, such as the first zero of a four-byte 00 00
                // 00 01, are trimmed from the end of the previous unit.
                int end = index;
                while (end > start && accessUnit.at(end - 1) == 0)
                    --end;
                units.append(accessUnit.mid(start, end - start));
            }
            index += 3;
            start = index;
            continue;
        }
        ++index;
    }
    if (start >= 0 && start < accessUnit.size())
        units.append(accessUnit.mid(start));
    return units;
}

// The payload without emulation prevention bytes (00 00 03 -> 00 00).
QByteArray rbsp(const QByteArray& unit, int from)
{
    QByteArray bytes;
    int zeros = 0;
    for (int index = from; index < unit.size(); ++index) {
        const char byte = unit.at(index);
        // After two zero bytes a 03 is dropped and the zero count restarts, so 00 00 03 01 becomes
        // 00 00 01.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        bytes.append(byte);
    }
    return bytes;
}

quint8 at(const QByteArray& bytes, int index)
{
    return static_cast<quint8>(bytes.at(index));
}

QString avc1(quint8 profile, quint8 constraints, quint8 level)
{
    // Each byte becomes two lowercase hex digits: profile 0x64, constraints 0x00 and level 0x1f
    // give avc1.64001f.
    return QStringLiteral("avc1.%1%2%3")
        .arg(uint(profile), 2, 16, QLatin1Char('0'))
        .arg(uint(constraints), 2, 16, QLatin1Char('0'))
        .arg(uint(level), 2, 16, QLatin1Char('0'));
}

quint32 reversedBits(quint32 value)
{
    quint32 reversed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        reversed = (reversed << 1) | (value & 1U);
        value >>= 1;
    }
    return reversed;
}

} // namespace

QString CodecString::h264(const QByteArray& accessUnit)
{
    for (const QByteArray& unit : nalUnits(accessUnit)) {
        if (unit.size() >= 4 && (at(unit, 0) & 0x1f) == kH264SpsType)
            return avc1(at(unit, 1), at(unit, 2), at(unit, 3));
    }
    return QString();
}

QString CodecString::h265(const QByteArray& accessUnit)
{
    for (const QByteArray& unit : nalUnits(accessUnit)) {
        if (unit.size() < 2 || ((at(unit, 0) >> 1) & 0x3f) != kH265SpsType)
            continue;
        // Reading starts past the two-byte NAL header. In sps, byte 1 packs the profile space (top
        // two bits), the tier (0x20) and the profile (low five bits). Bytes 2 to 5 hold the
        // compatibility flags, 6 to 11 the constraint bytes, and 12 the level.
        const QByteArray sps = rbsp(unit, 2);
        if (sps.size() < kH265ProfileBytes)
            return QString();
        const quint8 profileByte = at(sps, 1);
        static const char* const kSpaces[] = {"", "A", "B", "C"};
        // The 32 compatibility flags are printed bit-reversed in hex without leading zeros, so
        // 0x60000000 prints as 6.
        const quint32 compatibility = (quint32(at(sps, 2)) << 24) | (quint32(at(sps, 3)) << 16) |
                                      (quint32(at(sps, 4)) << 8) | at(sps, 5);
        // Example: profile byte 0x01, compatibility 0x60000000, level byte 93, and only constraint
        // byte 6 set to 0xB0 give hev1.1.6.L93.B0.
        QString codec = QStringLiteral("hev1.%1%2.%3.%4%5")
                            .arg(QLatin1String(kSpaces[profileByte >> 6]))
                            .arg(uint(profileByte & 0x1f))
                            .arg(reversedBits(compatibility), 0, 16)
                            .arg((profileByte & 0x20) ? QLatin1Char('H') : QLatin1Char('L'))
                            .arg(uint(at(sps, 12)));
        // Constraint bytes, trailing zero bytes left out.
        int last = 11;
        while (last >= 6 && at(sps, last) == 0)
            --last;
        for (int index = 6; index <= last; ++index)
            codec += QStringLiteral(".%1").arg(uint(at(sps, index)), 0, 16).toUpper();
        return codec;
    }
    return QString();
}

bool CodecString::containsPicture(const QByteArray& accessUnit, bool h265)
{
    // Stops at the first start code followed by a slice: pictures come right after their extras.
    const int size = accessUnit.size();
    for (int index = 0; index + 3 < size; ++index) {
        if (accessUnit.at(index) != 0 || accessUnit.at(index + 1) != 0 || accessUnit.at(index + 2) != 1)
            continue;
        const quint8 header = at(accessUnit, index + 3);
        const int type = h265 ? (header >> 1) & 0x3f : header & 0x1f;
        // H.265 types below 32 and H.264 types 1 to 5 are slices. Any other unit is stepped over
        // past its start code.
        if (h265 ? type < kH265FirstNonPicture : (type >= 1 && type <= kH264LastPicture))
            return true;
        index += 2;
    }
    return false;
}

QString CodecString::fromAvcC(const QByteArray& initSegment)
{
    // box + 4 is the version byte, so box + 5, + 6 and + 7 are read. A match that lies within the
    // last 8 bytes returns an empty string.
    const int box = initSegment.indexOf("avcC");
    // Version, profile, compatibility and level follow the box type.
    if (box < 0 || box + 8 > initSegment.size())
        return QString();
    return avc1(at(initSegment, box + 5), at(initSegment, box + 6), at(initSegment, box + 7));
}

} // namespace OpenVideo
