// A stream's analytics metadata: RTP packets joined into documents, documents read into objects.
#include "mediaprocess/MetadataAssembler.h"
#include "mediaprocess/MetadataParser.h"
#include "mediaprocess/MetadataTrack.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdint>
#include <string>
#include <vector>

using MediaProcess::AnalyticsObject;
using MediaProcess::MetadataAssembler;
using MediaProcess::MetadataParser;
using MediaProcess::MetadataTrack;

namespace
{

// The assembler's bound in packetsJoinIntoDocuments. Its rows expect a 64-byte document to pass
// while 64 bytes plus one more are dropped.
constexpr std::size_t kSmallBound = 64;

// One Object element with the given id, the shape markup (an empty box leaves the object without
// one) and a class type carrying a likelihood.
std::string object(const std::string& id, const std::string& box, const std::string& label = "Human")
{
    return R"(<tt:Object ObjectId=")" + id + R"("><tt:Appearance><tt:Shape>)" + box +
           R"(</tt:Shape><tt:Class><tt:Type Likelihood="0.8">)" + label +
           "</tt:Type></tt:Class></tt:Appearance></tt:Object>";
}

// Corners in the metadata's own coordinates. The rows below show these run from -1 to 1 with y
// pointing up.
std::string box(const char* left, const char* top, const char* right, const char* bottom)
{
    return std::string(R"(<tt:BoundingBox left=")") + left + R"(" top=")" + top + R"(" right=")" + right +
           R"(" bottom=")" + bottom + R"("/>)";
}

std::string frame(const std::string& objects)
{
    return R"(<tt:Frame UtcTime="2026-12-13T23:00:00.000Z">)" + objects + "</tt:Frame>";
}

std::string stream(const std::string& frames)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><tt:MetadataStream xmlns:tt="http://www.onvif.org/ver10/schema">)"
           "<tt:VideoAnalytics>" +
           frames + "</tt:VideoAnalytics></tt:MetadataStream>";
}

// One RTP packet's header values and payload, as encode() lays them out.
struct Packet {
    std::uint16_t sequence;
    std::uint32_t timestamp;
    bool marker;
    std::string payload;
    // Extra header parts a sender may add.
    int sources = 0;
    bool extension = false;
    int padding = 0;
};

std::vector<std::uint8_t> encode(const Packet& packet)
{
    // First byte: version 2 (0x80), the padding bit 0x20, the extension bit 0x10 and the source
    // count in the low four bits. For example, two sources with extension and padding give 0xb2.
    // Second byte: the marker bit over payload type 107. Then sequence and timestamp, most
    // significant byte first, and a fixed SSRC.
    std::vector<std::uint8_t> bytes{
        std::uint8_t(0x80 | (packet.padding ? 0x20 : 0) | (packet.extension ? 0x10 : 0) | packet.sources),
        std::uint8_t((packet.marker ? 0x80 : 0) | 107),
        std::uint8_t(packet.sequence >> 8),
        std::uint8_t(packet.sequence),
        std::uint8_t(packet.timestamp >> 24),
        std::uint8_t(packet.timestamp >> 16),
        std::uint8_t(packet.timestamp >> 8),
        std::uint8_t(packet.timestamp),
        1,
        2,
        3,
        4};
    // Each contributing source takes four bytes.
    for (int i = 0; i < packet.sources * 4; ++i)
        bytes.push_back(std::uint8_t(i));
    if (packet.extension) {
        // Profile, then one word of extension.
        for (const std::uint8_t byte : {0xbe, 0xde, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44})
            bytes.push_back(byte);
    }
    bytes.insert(bytes.end(), packet.payload.begin(), packet.payload.end());
    // Padding bytes are zero except the last, which holds the padding length, itself included:
    // padding 3 appends 0, 0, 3.
    for (int i = 0; i < packet.padding; ++i)
        bytes.push_back(i + 1 == packet.padding ? std::uint8_t(packet.padding) : 0);
    return bytes;
}

} // namespace

// Registered so that vectors can be columns of QTest data.
Q_DECLARE_METATYPE(std::vector<Packet>)
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestAnalyticsMetadata : public QObject
{
    Q_OBJECT

private slots:
    void documentsAreRead_data();
    void documentsAreRead();
    void objectsAreBounded();
    void oversizedDocumentIsRefused();
    void packetsJoinIntoDocuments_data();
    void packetsJoinIntoDocuments();
    void objectsJsonIsWhatThePageReads();
};

void TestAnalyticsMetadata::documentsAreRead_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("read");
    // The objects as "id label x y width height", fractions rounded to hundredths.
    QTest::addColumn<QStringList>("objects");
    // Traced through the expected numbers: x = (left + 1) / 2 = 0.05, y = (1 - top) / 2 = 0.30,
    // width = (right - left) / 2 = 0.20, height = (top - bottom) / 2 = 0.40.
    const std::string moving = box("-0.9", "0.4", "-0.5", "-0.4");
    QTest::newRow("one object") << QString::fromStdString(stream(frame(object("7", moving)))) << true
                                << QStringList{"7 Human 0.05 0.30 0.20 0.40"};
    QTest::newRow("corners given the other way round")
        << QString::fromStdString(stream(frame(object("7", box("-0.5", "-0.4", "-0.9", "0.4"))))) << true
        << QStringList{"7 Human 0.05 0.30 0.20 0.40"};
    // Corners beyond -1..1 are clamped first: left -3 becomes -1 and top 2 becomes 1, giving x 0,
    // y 0, width 0.5, height 0.5.
    QTest::newRow("past the edges") << QString::fromStdString(
                                           stream(frame(object("1", box("-3", "2", "0", "0")))))
                                    << true << QStringList{"1 Human 0.00 0.00 0.50 0.50"};
    // The element names are matched without their prefix. The label may sit inside a
    // ClassCandidate and comes back with its surrounding spaces trimmed.
    QTest::newRow("another prefix")
        << R"(<m:MetadataStream xmlns:m="x"><m:VideoAnalytics><m:Frame><m:Object ObjectId="3"><m:Appearance><m:Shape>)"
           R"(<m:BoundingBox left="0" top="1" right="1" bottom="0"/></m:Shape><m:Class><m:ClassCandidate><m:Type>)"
           R"( Vehicle </m:Type></m:ClassCandidate></m:Class></m:Appearance></m:Object></m:Frame></m:VideoAnalytics>)"
           R"(</m:MetadataStream>)"
        << true << QStringList{"3 Vehicle 0.50 0.00 0.50 0.50"};
    // Only the objects of the last frame in a document are reported.
    QTest::newRow("the last frame counts")
        << QString::fromStdString(
               stream(frame(object("1", moving)) + frame(object("2", moving) + object("3", moving, "Face"))))
        << true << QStringList{"2 Human 0.05 0.30 0.20 0.40", "3 Face 0.05 0.30 0.20 0.40"};
    QTest::newRow("an empty frame clears")
        << QString::fromStdString(stream(frame(""))) << true << QStringList();
    // An object with no box is left out, and its neighbours are still read.
    QTest::newRow("an object without a box")
        << QString::fromStdString(stream(frame(object("1", "") + object("2", moving)))) << true
        << QStringList{"2 Human 0.05 0.30 0.20 0.40"};
    // A corner that is not a number drops that object, yet the document still counts as read.
    QTest::newRow("a box without a number")
        << QString::fromStdString(stream(frame(object("1", box("a", "0", "1", "0"))))) << true
        << QStringList();
    // A stream with no video analytics is not read, unlike an empty frame, which is read and
    // clears.
    QTest::newRow("events only") << R"(<tt:MetadataStream xmlns:tt="x"><tt:Event/></tt:MetadataStream>)"
                                 << false << QStringList();
    QTest::newRow("not well-formed") << QString::fromStdString(
                                            stream(frame(object("1", moving))).substr(0, 200))
                                     << false << QStringList();
    QTest::newRow("not XML") << "{\"objects\":[]}" << false << QStringList();
    // kMaxDepth nested elements, plus the levels stream() and frame() wrap around them, go past
    // the parser's depth bound.
    std::string deep;
    for (int i = 0; i < MetadataParser::kMaxDepth; ++i)
        deep = "<a>" + deep + "</a>";
    QTest::newRow("nested too deeply")
        << QString::fromStdString(stream(frame(deep))) << false << QStringList();
}

void TestAnalyticsMetadata::documentsAreRead()
{
    QFETCH(QString, xml);
    QFETCH(bool, read);
    QFETCH(QStringList, objects);
    std::vector<AnalyticsObject> found;
    // found starts empty, so rows that expect false also require a refused document to add no
    // objects.
    QCOMPARE(MetadataParser::parse(xml.toStdString(), &found), read);
    QStringList described;
    for (const AnalyticsObject& object : found)
        described << QStringLiteral("%1 %2 %3 %4 %5 %6")
                         .arg(QString::fromStdString(object.id), QString::fromStdString(object.label))
                         .arg(object.x, 0, 'f', 2)
                         .arg(object.y, 0, 'f', 2)
                         .arg(object.width, 0, 'f', 2)
                         .arg(object.height, 0, 'f', 2);
    QCOMPARE(described, objects);
}

void TestAnalyticsMetadata::objectsAreBounded()
{
    std::string objects;
    // Five more objects than the bound, each with a 200-byte label. Parsing still succeeds, keeps
    // the first kMaxAnalyticsObjects in document order, and cuts each label to kMaxLabelBytes.
    for (std::size_t i = 0; i < MetadataParser::kMaxAnalyticsObjects + 5; ++i)
        objects += object(std::to_string(i), box("0", "0", "0.5", "-0.5"), std::string(200, 'L'));
    std::vector<AnalyticsObject> found;
    QVERIFY(MetadataParser::parse(stream(frame(objects)), &found));
    QCOMPARE(found.size(), MetadataParser::kMaxAnalyticsObjects);
    QCOMPARE(found.back().id, std::to_string(MetadataParser::kMaxAnalyticsObjects - 1));
    QCOMPARE(found.front().label, std::string(MetadataParser::kMaxLabelBytes, 'L'));
}

void TestAnalyticsMetadata::oversizedDocumentIsRefused()
{
    const std::string head = stream(frame(object("1", box("0", "0", "0.5", "-0.5"))));
    std::string padded = head;
    // Spaces inserted before the analytics element grow the document to exactly kMaxMetadataBytes
    // without changing its content. That size is accepted, and a single further space at 647 is
    // refused.
    padded.insert(head.find("<tt:VideoAnalytics>"), MetadataParser::kMaxMetadataBytes - head.size(), ' ');
    std::vector<AnalyticsObject> found;
    QVERIFY(MetadataParser::parse(padded, &found));
    QCOMPARE(found.size(), std::size_t(1));
    padded.insert(head.find("<tt:VideoAnalytics>"), 1, ' ');
    QVERIFY(!MetadataParser::parse(padded, &found));
}

void TestAnalyticsMetadata::packetsJoinIntoDocuments_data()
{
    QTest::addColumn<std::vector<Packet>>("packets");
    QTest::addColumn<std::vector<std::string>>("documents");
    QTest::newRow("one packet") << std::vector<Packet>{{1, 90, true, "<a/>"}}
                                << std::vector<std::string>{"<a/>"};
    QTest::newRow("three packets") << std::vector<Packet>{{1, 90, false, "<a>"},
                                                          {2, 90, false, "x"},
                                                          {3, 90, true, "</a>"}}
                                   << std::vector<std::string>{"<a>x</a>"};
    // Sequence 65535 followed by 0 counts as the next packet.
    QTest::newRow("sequence wraps") << std::vector<Packet>{{65535, 90, false, "<a>"}, {0, 90, true, "</a>"}}
                                    << std::vector<std::string>{"<a></a>"};
    // A gap in sequence numbers drops the unfinished document, including packet 3, which carries
    // its end. The next document starts cleanly at packet 4.
    QTest::newRow("a packet lost") << std::vector<Packet>{{1, 90, false, "<a>"},
                                                          {3, 90, true, "</a>"},
                                                          {4, 180, true, "<b/>"}}
                                   << std::vector<std::string>{"<b/>"};
    // Packet 3 ends a document whose start (sequence 2) never came, so it is dropped rather than
    // returned as "b/>".
    QTest::newRow("the first packet of the next lost")
        << std::vector<Packet>{{1, 90, true, "<a/>"}, {3, 180, true, "b/>"}, {4, 270, true, "<c/>"}}
        << std::vector<std::string>{"<a/>", "<c/>"};
    // A new timestamp without a marker before it discards the unfinished "<a>".
    QTest::newRow("an end never came") << std::vector<Packet>{{1, 90, false, "<a>"}, {2, 180, true, "<b/>"}}
                                       << std::vector<std::string>{"<b/>"};
    // 64 bytes plus "y" exceed the bound, so that document is dropped. The next one, at exactly 64
    // bytes, is returned.
    QTest::newRow("over the bound") << std::vector<Packet>{{1, 90, false, std::string(kSmallBound, 'x')},
                                                           {2, 90, true, "y"},
                                                           {3, 180, true, std::string(kSmallBound, 'z')}}
                                    << std::vector<std::string>{std::string(kSmallBound, 'z')};
    Packet dressed{7, 90, true, "<a/>"};
    dressed.sources = 2;
    dressed.extension = true;
    dressed.padding = 3;
    // The payload must be found after the two sources and the extension word, and the three
    // padding bytes must be cut off.
    QTest::newRow("sources, extension and padding")
        << std::vector<Packet>{dressed} << std::vector<std::string>{"<a/>"};
    // A packet with a marker and nothing in it yields no document.
    QTest::newRow("empty payload") << std::vector<Packet>{{1, 90, true, ""}} << std::vector<std::string>{};
}

void TestAnalyticsMetadata::packetsJoinIntoDocuments()
{
    QFETCH(std::vector<Packet>, packets);
    QFETCH(std::vector<std::string>, documents);
    // push() takes whole RTP packets and returns true, with the document filled in, only when a
    // marker packet completes one.
    MetadataAssembler assembler(kSmallBound);
    std::vector<std::string> joined;
    for (const Packet& packet : packets) {
        const std::vector<std::uint8_t> bytes = encode(packet);
        std::string document;
        if (assembler.push(bytes.data(), bytes.size(), &document))
            joined.push_back(document);
    }
    QCOMPARE(joined, documents);

    // Broken packets change nothing and read nothing past their end.
    MetadataAssembler fresh(kSmallBound);
    std::string document;
    // Four bytes, shorter than the 12-byte fixed header.
    const std::uint8_t tooShort[] = {0x80, 0x80, 0, 1};
    QVERIFY(!fresh.push(tooShort, sizeof tooShort, &document));
    // 0x40 is version 1.
    const std::uint8_t wrongVersion[] = {0x40, 0x80, 0, 1, 0, 0, 0, 90, 1, 2, 3, 4, '<', '/', '>'};
    QVERIFY(!fresh.push(wrongVersion, sizeof wrongVersion, &document));
    // Fifteen sources announced, none there; padding longer than the packet.
    const std::uint8_t sourcesMissing[] = {0x8f, 0x80, 0, 1, 0, 0, 0, 90, 1, 2, 3, 4, 'x'};
    // 0x8f announces 15 sources, which need 60 bytes; one byte follows the header.
    QVERIFY(!fresh.push(sourcesMissing, sizeof sourcesMissing, &document));
    const std::uint8_t overPadded[] = {0xa0, 0x80, 0, 2, 0, 0, 0, 90, 1, 2, 3, 4, 'x', 200};
    // 0xa0 sets the padding bit, and the last byte claims 200 bytes of padding in a 14-byte
    // packet.
    QVERIFY(!fresh.push(overPadded, sizeof overPadded, &document));
}

void TestAnalyticsMetadata::objectsJsonIsWhatThePageReads()
{
    // The quotes in the label must be escaped for the page's JSON parse to succeed.
    const std::string json = MetadataTrack::objectsJson(
        {AnalyticsObject{"7", "Human \"A\"", 0.1, 0.2, 0.3, 0.4}, AnalyticsObject{"8", "", 0, 0, 1, 1}});
    QJsonParseError error;
    const QJsonArray objects = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(objects.size(), 2);
    const QJsonObject first = objects.at(0).toObject();
    QCOMPARE(first.value("id").toString(), QStringLiteral("7"));
    QCOMPARE(first.value("label").toString(), QStringLiteral("Human \"A\""));
    QCOMPARE(first.value("x").toDouble(), 0.1);
    QCOMPARE(first.value("height").toDouble(), 0.4);
    // An empty list is an empty JSON array.
    QCOMPARE(MetadataTrack::objectsJson({}), std::string("[]"));
}

QTEST_GUILESS_MAIN(TestAnalyticsMetadata)
#include "tst_analyticsmetadata.moc"
