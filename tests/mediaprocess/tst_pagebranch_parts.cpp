// The byte-level parts of the media process's page output: fragmented MP4 cutting, codec strings,
// the JSON bodies and the per-track clock, against known byte strings.
#include "mediaprocess/CodecString.h"
#include "mediaprocess/Fmp4Splitter.h"
#include "mediaprocess/JsonText.h"
#include "mediaprocess/MediaKinds.h"
#include "mediaprocess/TrackClock.h"
#include "video/VideoControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <string>
#include <vector>

using MediaProcess::CodecString;
using MediaProcess::Fmp4Splitter;
using MediaProcess::JsonText;
using MediaProcess::MediaFormat;
using MediaProcess::MediaKind;

// The media process cannot include the interface header: its own numbers must stay the same.
static_assert(int(MediaKind::Config) == VC_MEDIA_CONFIG && int(MediaKind::Video) == VC_MEDIA_VIDEO &&
              int(MediaKind::Audio) == VC_MEDIA_AUDIO && int(MediaKind::End) == VC_MEDIA_END &&
              int(MediaKind::Layout) == VC_MEDIA_LAYOUT);
// Checked at compile time, so a renumbering on either side stops the build instead of letting a
// frame be labelled with another side's format.
static_assert(int(MediaFormat::None) == VC_FORMAT_NONE && int(MediaFormat::H264) == VC_FORMAT_H264 &&
              int(MediaFormat::H265) == VC_FORMAT_H265 && int(MediaFormat::Fmp4Init) == VC_FORMAT_FMP4_INIT &&
              int(MediaFormat::Fmp4Media) == VC_FORMAT_FMP4_MEDIA &&
              int(MediaFormat::Jpeg) == VC_FORMAT_JPEG && int(MediaFormat::Aac) == VC_FORMAT_AAC &&
              int(MediaFormat::Opus) == VC_FORMAT_OPUS && int(MediaFormat::Pcm) == VC_FORMAT_PCM);

namespace
{

// Each int is cut to one char, so values 0 to 255 give those exact bytes, zeros included, which a
// C string literal would end at.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int value : values)
        out.push_back(char(value));
    return out;
}

// Big-endian, most significant byte first: be32(0x00010000) gives 00 01 00 00.
std::string be32(quint32 value)
{
    return bytes({int(value >> 24), int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff)});
}

// The 32-bit size counts the 8-byte header too: box("mdat", "key") is 11 bytes and starts 00 00 00
// 0b. The type is appended as a C string, so it must be exactly four characters.
std::string box(const char* type, const std::string& payload)
{
    return be32(quint32(8 + payload.size())) + type + payload;
}

// A box with the 64-bit size form.
std::string largeBox(const char* type, const std::string& payload)
{
    // Sixteen bytes of header: the size marker 1, the type and the 8-byte size. For
    // largeBox("mdat", "delta") the size is 21, written as high word 0 and low word 21.
    const quint64 size = 16 + payload.size();
    return be32(1) + type + be32(quint32(size >> 32)) + be32(quint32(size)) + payload;
}

// Version and flags share the first word. The version byte stays zero as long as the flags fit in
// 24 bits, as every call here does.
std::string fullBox(const char* type, quint32 flags, const std::string& fields)
{
    return box(type, be32(flags) + fields);
}

// Sample flags with the non-sync bit (bit 16) set. Flags of 0 mean a sync sample, that is, a key
// frame.
constexpr quint32 kNonSync = 0x00010000;

// A fragment whose first sample's flags sit where the run's or the header's flags put them.
std::string moof(const std::string& tfhd, const std::string& trun)
{
    // The mfhd carries sequence number 1. The tfhd and trun sit inside the traf, where the
    // splitter looks for the flags.
    return box("moof", fullBox("mfhd", 0, be32(1)) + box("traf", tfhd + trun));
}

std::string init()
{
    // The avcC holds configuration version 1, profile 0x64, compatibility 0 and level 0x1f. The
    // codec-string rows read these same bytes back as "avc1.64001f".
    return box("ftyp", "isom" + be32(0) + "isomavc1") +
           box("moov", box("trak", box("avcC", bytes({1, 0x64, 0x00, 0x1f, 0xff}))));
}

// Built with an explicit length so embedded zeros survive, and QCOMPARE on QByteArray shows the
// bytes that differ.
QByteArray qBytes(const std::string& text)
{
    return QByteArray(text.data(), int(text.size()));
}

} // namespace

class TestPageBranchParts : public QObject
{
    Q_OBJECT

private slots:
    void splitterCutsInitAndFragmentsFromAnyPieces_data();
    void splitterCutsInitAndFragmentsFromAnyPieces();
    void splitterReadsWhereTheFragmentSaysKeyFrame_data();
    void splitterReadsWhereTheFragmentSaysKeyFrame();
    void splitterRefusesBoxesItCannotRead_data();
    void splitterRefusesBoxesItCannotRead();
    void splitterWaitsForABoxOfTheLargestSize();

    void codecStringsFromParameterSets_data();
    void codecStringsFromParameterSets();
    void accessUnitsWithAndWithoutPictures_data();
    void accessUnitsWithAndWithoutPictures();

    void jsonTextEscapesStrings_data();
    void jsonTextEscapesStrings();
    void jsonTextIsTheObjectQtWrites();

    void trackClockFillsMissingTimes_data();
    void trackClockFillsMissingTimes();
};

void TestPageBranchParts::splitterCutsInitAndFragmentsFromAnyPieces_data()
{
    // The number of bytes per push. 0 means the whole stream in one push; 1 and 7 split headers
    // and payloads across pushes.
    QTest::addColumn<int>("piece");
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("seven bytes") << 7;
    QTest::newRow("all at once") << 0;
}

void TestPageBranchParts::splitterCutsInitAndFragmentsFromAnyPieces()
{
    QFETCH(int, piece);
    // Both trun boxes use flags 0x04, which is sample count 1 followed by the first sample's
    // flags: 0 here (sync), kNonSync in the second fragment.
    const std::string first = moof(fullBox("tfhd", 0, be32(1)), fullBox("trun", 0x04, be32(1) + be32(0)));
    const std::string second =
        moof(fullBox("tfhd", 0, be32(1)), fullBox("trun", 0x04, be32(1) + be32(kNonSync)));
    const std::string firstData = box("mdat", "key");
    // The 64-bit size form, so a box header that only ends after 16 bytes is read across piece
    // boundaries too.
    const std::string secondData = largeBox("mdat", "delta");
    // A stray mdat before any moof and boxes of other types are no segment.
    const std::string stream = box("mdat", "stray") + init() + box("free", "xx") + first + firstData +
                               box("styp", "msdh") + second + secondData;

    Fmp4Splitter splitter;
    std::vector<Fmp4Splitter::Segment> segments;
    // With piece 0 the step is the whole length, so the loop runs once.
    const std::size_t step = piece > 0 ? std::size_t(piece) : stream.size();
    for (std::size_t offset = 0; offset < stream.size(); offset += step)
        QVERIFY(splitter.push(std::string_view(stream).substr(offset, step), &segments));

    // Three segments: the init, then each moof joined to the mdat after it. The stray mdat, free
    // and styp are dropped.
    QCOMPARE(segments.size(), std::size_t(3));
    QVERIFY(segments[0].init);
    // The init is exactly ftyp plus moov; the free box that follows before the first moof is not
    // in it.
    QCOMPARE(qBytes(segments[0].data), qBytes(init()));
    QVERIFY(!segments[1].init);
    QVERIFY(segments[1].keyFrame);
    QCOMPARE(qBytes(segments[1].data), qBytes(first + firstData));
    QVERIFY(!segments[2].init);
    QVERIFY(!segments[2].keyFrame);
    QCOMPARE(qBytes(segments[2].data), qBytes(second + secondData));
}

void TestPageBranchParts::splitterReadsWhereTheFragmentSaysKeyFrame_data()
{
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<bool>("keyFrame");
    const std::string tfhd = fullBox("tfhd", 0, be32(1));
    // trun: sample count, then the data offset (0x01) and the first sample's flags (0x04).
    QTest::newRow("first sample flags, sync")
        << qBytes(moof(tfhd, fullBox("trun", 0x05, be32(2) + be32(100) + be32(0)))) << true;
    // Flags 0x05 are data offset (0x01) plus first-sample flags (0x04), so the fields are count 2,
    // offset 100, then flags. kNonSync there means no key frame.
    QTest::newRow("first sample flags, not sync")
        << qBytes(moof(tfhd, fullBox("trun", 0x05, be32(2) + be32(100) + be32(kNonSync)))) << false;
    // Per-sample duration, size and flags (0x700): the flags follow duration and size.
    QTest::newRow("per-sample flags, not sync")
        << qBytes(moof(tfhd,
                       fullBox("trun", 0x701, be32(1) + be32(100) + be32(40) + be32(900) + be32(kNonSync))))
        << false;
    // Without 0x01 there is no data offset, so the sample's flags come right after duration 40 and
    // size 900. Here they are 0, a sync sample.
    QTest::newRow("per-sample flags, sync")
        << qBytes(moof(tfhd, fullBox("trun", 0x700, be32(1) + be32(40) + be32(900) + be32(0)))) << true;
    // Defaults of the track fragment header: base data offset (8 bytes), description index, duration,
    // size, then the flags (0x3b).
    const std::string defaults = be32(1) + be32(0) + be32(0) + be32(1) + be32(40) + be32(900);
    // After the tfhd's track ID (1): base offset 0 in two words, description index 1, duration 40
    // and size 900, then the default flags. The trun carries only a count, so the header's flags
    // decide.
    QTest::newRow("header default flags, not sync")
        << qBytes(moof(fullBox("tfhd", 0x3b, defaults + be32(kNonSync)), fullBox("trun", 0, be32(1))))
        << false;
    QTest::newRow("header default flags, sync")
        << qBytes(moof(fullBox("tfhd", 0x3b, defaults + be32(0)), fullBox("trun", 0, be32(1)))) << true;
    // When neither box carries flags, or the run is missing or too short to hold the flags it
    // announces, the fragment counts as starting with a key frame.
    QTest::newRow("nothing says") << qBytes(moof(tfhd, fullBox("trun", 0, be32(1)))) << true;
    QTest::newRow("no run") << qBytes(moof(tfhd, std::string())) << true;
    QTest::newRow("run cut short") << qBytes(moof(tfhd, fullBox("trun", 0x04, std::string()))) << true;
}

void TestPageBranchParts::splitterReadsWhereTheFragmentSaysKeyFrame()
{
    QFETCH(QByteArray, fragment);
    QFETCH(bool, keyFrame);
    // Static: it reads only the given moof bytes and keeps no splitter state.
    QCOMPARE(Fmp4Splitter::startsWithKeyFrame(
                 std::string_view(fragment.constData(), std::size_t(fragment.size()))),
             keyFrame);
}

void TestPageBranchParts::splitterRefusesBoxesItCannotRead_data()
{
    QTest::addColumn<QByteArray>("stream");
    // A 32-bit size of 4 is smaller than the 8-byte header itself.
    QTest::newRow("size below its header") << qBytes(be32(4) + "moof");
    // Size 0 means the box runs to the end of the file, which a stream of pieces cannot know.
    QTest::newRow("size 0, to the end of a file") << qBytes(be32(0) + "mdat");
    // A 64-bit size of 15 is below its 16-byte header.
    QTest::newRow("64-bit size below its header") << qBytes(be32(1) + "mdat" + be32(0) + be32(15));
    // High word 0x80000000 makes the size 2^63.
    QTest::newRow("64-bit size past any bound") << qBytes(be32(1) + "mdat" + be32(0x80000000) + be32(0));
    // The header alone is refused, before any payload bytes arrive.
    QTest::newRow("one byte over the box bound")
        << qBytes(be32(quint32(Fmp4Splitter::kMaxBoxBytes + 1)) + "mdat");
}

void TestPageBranchParts::splitterRefusesBoxesItCannotRead()
{
    QFETCH(QByteArray, stream);
    Fmp4Splitter splitter;
    std::vector<Fmp4Splitter::Segment> segments;
    QVERIFY(!splitter.push(std::string_view(stream.constData(), std::size_t(stream.size())), &segments));
    // Broken for good: a valid stream after it is not read as if nothing happened.
    const std::string valid = init();
    // Once refused, every later push also fails and adds no segment, even a well-formed init.
    QVERIFY(!splitter.push(valid, &segments));
    QVERIFY(segments.empty());
}

void TestPageBranchParts::splitterWaitsForABoxOfTheLargestSize()
{
    Fmp4Splitter splitter;
    std::vector<Fmp4Splitter::Segment> segments;
    // The size is cast to quint32, so kMaxBoxBytes must fit in the 32-bit field. A box of exactly
    // that size is accepted on its header: the init before it comes out and the splitter waits.
    QVERIFY(splitter.push(init() + be32(quint32(Fmp4Splitter::kMaxBoxBytes)) + "mdat", &segments));
    QCOMPARE(segments.size(), std::size_t(1));
    // Later bytes of that box are still taken.
    QVERIFY(splitter.push("more of it", &segments));
}

void TestPageBranchParts::codecStringsFromParameterSets_data()
{
    // Every row runs all three functions on the same bytes. An empty string means that function
    // finds nothing there.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("h264");
    QTest::addColumn<QString>("h265");
    QTest::addColumn<QString>("avcC");

    // After the 4-byte start code, NAL header 0x67 (type 7, SPS), then profile 0x64, constraint
    // flags 0x00 and level 0x1f, which give "avc1." followed by these in hex.
    const std::string sps264 = bytes({0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9});
    const std::string pps264 = bytes({0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb});
    const std::string idr = bytes({0, 0, 1, 0x65, 0x88, 0x84});
    QTest::newRow("H.264 high 3.1, SPS PPS IDR") << qBytes(sps264 + pps264 + idr) << "avc1.64001f"
                                                 << ""
                                                 << "";
    // An access unit delimiter (type 9) comes first with a 3-byte start code, so the SPS is found
    // further on: 42 c0 1e.
    QTest::newRow("H.264 baseline constrained 3.0, after an AUD")
        << qBytes(bytes({0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0x95})) << "avc1.42c01e"
        << ""
        << "";
    // Only two of the three bytes after the NAL header: no partial string comes out.
    QTest::newRow("H.264 SPS cut short") << qBytes(bytes({0, 0, 1, 0x67, 0x64, 0x00})) << ""
                                         << ""
                                         << "";
    QTest::newRow("H.264 without an SPS") << qBytes(pps264 + idr) << ""
                                          << ""
                                          << "";

    // H.265 SPS with emulation prevention bytes: VPS id/sub-layers, profile byte, compatibility (4),
    // constraints (6), level.
    const std::string vps265 = bytes({0, 0, 0, 1, 0x40, 0x01, 0x0c});
    // After NAL header 42 01 (type 33, SPS) and the 01 byte: profile byte 0x01 is space 0, tier L
    // and profile 1. The compatibility bytes 60 00 [03] 00, with the 03 dropped, are 0x60000000;
    // read with bits reversed that is 6. The constraint bytes are 90 00 00 00 00 00, written as
    // "90" with the trailing zero bytes left off. Level 0x5d is 93.
    QTest::newRow("H.265 main 3.1") << qBytes(vps265 + bytes({0,    0,    0,    1,    0x42, 0x01, 0x01, 0x01,
                                                              0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00,
                                                              0x03, 0x00, 0x00, 0x03, 0x00, 0x5d, 0xa0}))
                                    << ""
                                    << "hev1.1.6.L93.90"
                                    << "";
    // Profile byte 0x22 has the tier bit 0x20 set, so the tier is H and the profile is 2.
    // Compatibility 0x20000000 reversed gives 4, and level 0x78 is 120. This SPS works with no VPS
    // before it.
    QTest::newRow("H.265 main 10, high tier 4.0")
        << qBytes(bytes({0,    0,    1,    0x42, 0x01, 0x01, 0x22, 0x20, 0x00, 0x00, 0x03,
                         0x00, 0xb0, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x78}))
        << ""
        << "hev1.2.4.H120.B0"
        << "";
    // Profile byte 0x41 has space 1, written as "A". The constraints b0 00 00 00 00 0c are listed
    // up to the last nonzero byte, each in uppercase hex without a leading zero. Level 0x5a is 90.
    QTest::newRow("H.265 profile space A, two constraint bytes")
        << qBytes(bytes({0,    0,    1,    0x42, 0x01, 0x01, 0x41, 0x40, 0x00, 0x00,
                         0x03, 0x00, 0xb0, 0x00, 0x00, 0x03, 0x00, 0x00, 0x0c, 0x5a}))
        << ""
        << "hev1.A1.2.L90.B0.0.0.0.0.C"
        << "";
    QTest::newRow("H.265 SPS cut short") << qBytes(bytes({0, 0, 1, 0x42, 0x01, 0x01, 0x01, 0x60})) << ""
                                         << ""
                                         << "";

    // The avcC found in init(): version 1, then profile, compatibility and level.
    QTest::newRow("avcC of an init segment") << qBytes(init()) << ""
                                             << ""
                                             << "avc1.64001f";
    // Only three bytes follow the avcC name, so the level is missing.
    QTest::newRow("avcC cut short") << qBytes(box("moov", "") + "avcC" + bytes({1, 0x64, 0x00})) << ""
                                    << ""
                                    << "";
}

void TestPageBranchParts::codecStringsFromParameterSets()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, h264);
    QFETCH(QString, h265);
    QFETCH(QString, avcC);
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    QCOMPARE(QString::fromStdString(CodecString::h264(view)), h264);
    QCOMPARE(QString::fromStdString(CodecString::h265(view)), h265);
    QCOMPARE(QString::fromStdString(CodecString::fromAvcC(view)), avcC);
}

void TestPageBranchParts::accessUnitsWithAndWithoutPictures_data()
{
    QTest::addColumn<QByteArray>("accessUnit");
    QTest::addColumn<bool>("h265");
    QTest::addColumn<bool>("picture");
    // Types 7, 8 and 5 are present, and the IDR slice (5) is the picture.
    QTest::newRow("H.264 parameter sets and IDR")
        << qBytes(bytes({0, 0, 0, 1, 0x67, 0x64, 0, 0x1f, 0, 0, 1, 0x68, 0xeb, 0, 0, 1, 0x65, 0x88})) << false
        << true;
    // 0x41 & 0x1f is 1, a non-IDR slice.
    QTest::newRow("H.264 non-IDR slice") << qBytes(bytes({0, 0, 1, 0x41, 0x9a})) << false << true;
    QTest::newRow("H.264 SEI and parameter sets only")
        << qBytes(bytes({0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x67, 0x64, 0, 0x1f, 0, 0, 1, 0x68, 0xeb})) << false
        << false;
    // The bytes start without a start code, and the only start code ends the data with no NAL
    // header after it.
    QTest::newRow("H.264 start code at the very end")
        << qBytes(bytes({0x09, 0xf0, 0, 0, 1})) << false << false;
    // H.265 types come from (byte >> 1) & 0x3f: 0x40 is 32, 0x42 is 33, 0x44 is 34, and 0x26 is
    // 19, an IDR slice.
    QTest::newRow("H.265 VPS SPS PPS and IDR")
        << qBytes(bytes({0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01, 0, 0, 1, 0x44, 0x01, 0, 0, 1, 0x26, 0x01}))
        << true << true;
    // 0x02 is type 1, a trailing picture.
    QTest::newRow("H.265 trailing slice") << qBytes(bytes({0, 0, 1, 0x02, 0x01})) << true << true;
    // 0x4e is type 39, a prefix SEI: no slice.
    QTest::newRow("H.265 parameter sets and SEI only")
        << qBytes(bytes({0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01, 0, 0, 1, 0x4e, 0x01})) << true << false;
    QTest::newRow("empty") << QByteArray() << false << false;
}

void TestPageBranchParts::accessUnitsWithAndWithoutPictures()
{
    QFETCH(QByteArray, accessUnit);
    QFETCH(bool, h265);
    QFETCH(bool, picture);
    QCOMPARE(CodecString::containsPicture(
                 std::string_view(accessUnit.constData(), std::size_t(accessUnit.size())), h265),
             picture);
}

void TestPageBranchParts::jsonTextEscapesStrings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("quoted");
    // What a page's JSON parser reads back.
    QTest::addColumn<QString>("read");
    // U+FFFD, the replacement character.
    const QString replacement(QChar(0xfffd));
    QTest::newRow("plain") << QByteArray("avc1.64001f") << QByteArray("\"avc1.64001f\"") << "avc1.64001f";
    QTest::newRow("quotes and backslash")
        << QByteArray(R"(video/mp4; codecs="a\b")") << QByteArray(R"("video/mp4; codecs=\"a\\b\"")")
        << R"(video/mp4; codecs="a\b")";
    QTest::newRow("named controls") << QByteArray("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")")
                                    << "\b\f\n\r\t";
    QTest::newRow("other controls") << QByteArray("\x01\x1f", 2) << QByteArray(R"("\u0001\u001f")")
                                    << "\x01\x1f";
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QByteArray(R"("a\u0000b")")
                               << QString::fromLatin1("a\0b", 3);
    // Neither '/' nor 0x7f is escaped.
    QTest::newRow("slash and delete pass") << QByteArray("a/b\x7f") << QByteArray("\"a/b\x7f\"") << "a/b\x7f";
    QTest::newRow("UTF-8 passes") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5")
                                  << QByteArray("\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5\"")
                                  << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5");
    QTest::newRow("stray byte") << QByteArray("a\xff") << QByteArray(R"("a\ufffd")") << "a" + replacement;
    QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << QByteArray(R"("\ufffd\ufffd")")
                                   << replacement.repeated(2);
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray(R"("\ufffd\ufffd\ufffd")")
                               << replacement.repeated(3);
    QTest::newRow("cut short at the end")
        << QByteArray("a\xe2\x82") << QByteArray(R"("a\ufffd\ufffd")") << "a" + replacement.repeated(2);
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                   << QByteArray(R"("\ufffd\ufffd\ufffd\ufffd")") << replacement.repeated(4);
}

void TestPageBranchParts::jsonTextEscapesStrings()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, quoted);
    QFETCH(QString, read);
    const std::string written =
        JsonText::quoted(std::string_view(text.constData(), std::size_t(text.size())));
    QCOMPARE(qBytes(written), quoted);
    // Wrapped in brackets so the quoted string parses as the first element of an array.
    const QJsonDocument document = QJsonDocument::fromJson("[" + qBytes(written) + "]");
    QVERIFY(document.isArray());
    QCOMPARE(document.array().at(0).toString(), read);
}

void TestPageBranchParts::jsonTextIsTheObjectQtWrites()
{
    // The bodies the page got before the engine moved out of the service: the same bytes.
    JsonText audio;
    // Each setter returns the object, so calls chain.
    audio.setText("track", "audio")
        .setNumber("format", 16)
        .setNumber("sampleRate", 48000)
        .setNumber("channels", 1)
        .setText("codec", "mp4a.40.2")
        .setText("description", "EZA=");
    // QJsonObject writes its keys sorted (channels, codec, description, format, sampleRate,
    // track), so text() must give that order whatever order the setters ran in. Numbers come out
    // as integers, 16 and not 16.0.
    const QJsonObject expected{{"track", "audio"}, {"format", 16},         {"sampleRate", 48000},
                               {"channels", 1},    {"codec", "mp4a.40.2"}, {"description", "EZA="}};
    QCOMPARE(qBytes(audio.text()), QJsonDocument(expected).toJson(QJsonDocument::Compact));

    JsonText video;
    // Setting "codec" again replaces "stale" rather than adding a second key.
    video.setText("codec", "stale")
        .setText("codec", "video/mp4; codecs=\"avc1.64001f\"")
        .setNumber("width", -1);
    const QByteArray written = R"({"codec":"video/mp4; codecs=\"avc1.64001f\"","width":-1})";
    QCOMPARE(qBytes(video.text()), written);

    QVERIFY(JsonText().isEmpty());
    // An object with no keys still writes braces.
    QCOMPARE(qBytes(JsonText().text()), QByteArray("{}"));
    QVERIFY(JsonText().setNumber("width", 2) != JsonText().setNumber("width", 3));
    QVERIFY(JsonText().setNumber("width", 2) == JsonText().setNumber("width", 2));
    // Equality compares the kind of value too: the text "2" is not the number 2.
    QVERIFY(JsonText().setText("width", "2") != JsonText().setNumber("width", 2));
}

void TestPageBranchParts::trackClockFillsMissingTimes_data()
{
    // Pairs of (timestamp, duration) in, timestamps out.
    QTest::addColumn<QList<qint64>>("in");
    QTest::addColumn<QList<qint64>>("out");
    // Pairs (0,40), (40,40) and (80,40): every time given comes out unchanged.
    QTest::newRow("times kept") << QList<qint64>{0, 40, 40, 40, 80, 40} << QList<qint64>{0, 40, 80};
    // A missing time is the last time out plus the last duration: 1000+40 gives 1040, then 1040+40
    // gives 1080, then 1080+20 gives 1100.
    QTest::newRow("missing ones follow the one before")
        << QList<qint64>{1000, 40, -1, 40, -1, 20, -1, 20} << QList<qint64>{1000, 1040, 1080, 1100};
    // When the previous duration is not positive, the time moves on by 1 µs: 501, then 502. The
    // last pair's own 0 is not used.
    QTest::newRow("no duration before: one microsecond on")
        << QList<qint64>{500, -1, -1, -1, -1, 0} << QList<qint64>{500, 501, 502};
    // With no earlier time to follow, -1 comes out as -1.
    QTest::newRow("nothing to follow yet")
        << QList<qint64>{-1, 40, -1, 40, 200, 40, -1, 40} << QList<qint64>{-1, -1, 200, 240};
    // 100 is kept even though it is before 800, and the next missing time follows it: 100+40 gives
    // 140.
    QTest::newRow("times that go back are the stream's")
        << QList<qint64>{800, 40, 100, 40, -1, 40} << QList<qint64>{800, 100, 140};
}

void TestPageBranchParts::trackClockFillsMissingTimes()
{
    QFETCH(QList<qint64>, in);
    QFETCH(QList<qint64>, out);
    MediaProcess::TrackClock clock;
    QList<qint64> times;
    // Reads the list two at a time; an odd last value would be skipped.
    for (int index = 0; index + 1 < in.size(); index += 2)
        times.append(clock.next(in.at(index), in.at(index + 1)));
    QCOMPARE(times, out);
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPageBranchParts)
#include "tst_pagebranch_parts.moc"
