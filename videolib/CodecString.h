#pragma once

#include <QByteArray>
#include <QString>

namespace OpenVideo
{

// The codec strings browsers take (WebCodecs, Media Source), read from a stream's own parameter sets,
// and what an access unit holds.
class CodecString
{
public:
    // From the SPS in an Annex B access unit: "avc1.64001f"; empty without an SPS.
    static QString h264(const QByteArray& accessUnit);
    // From the SPS in an Annex B access unit: "hev1.1.6.L93.B0"; empty without an SPS.
    static QString h265(const QByteArray& accessUnit);
    // Whether an Annex B access unit holds a coded picture, not only parameter sets or other extras.
    static bool containsPicture(const QByteArray& accessUnit, bool h265);
    // From the avcC box of an MP4 initialisation segment: "avc1.64001f"; empty without one.
    static QString fromAvcC(const QByteArray& initSegment);
};

} // namespace OpenVideo
