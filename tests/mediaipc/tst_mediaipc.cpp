// The media process's wire: frames, field lists and descriptors across a real socket pair.
#include "mediaipc/Channel.h"
#include "mediaipc/Fields.h"
#include "mediaipc/MediaPacketHeader.h"
#include "mediaipc/WireNumbers.h"

#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using MediaIpc::Channel;
using MediaIpc::Fields;
using MediaIpc::Message;
using MediaIpc::MessageType;
using MediaIpc::UniqueFd;

namespace
{

// Two channels on the two ends of one connected Unix stream socket pair, so each test drives a
// real kernel socket with its buffering and descriptor passing; both pointers are null when the
// pair could not be made, which the tests check through left.
struct SocketPair {
    std::unique_ptr<Channel> left;
    std::unique_ptr<Channel> right;
};

// Both ends are opened close-on-exec and each is handed to a UniqueFd inside its Channel, so
// resetting one pointer closes that end; closedPeerIsSeen relies on this to make the peer see the
// close.
SocketPair makePair()
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return {};
    return {std::make_unique<Channel>(UniqueFd(fds[0])), std::make_unique<Channel>(UniqueFd(fds[1]))};
}

// The fd member is left as constructed, which descriptorTravelsWithItsFrame reads back as no
// descriptor on the plain messages around the one that carries a pipe end.
Message message(MessageType type, std::uint16_t cell, std::uint32_t tag, const std::string& payload)
{
    Message made;
    made.type = type;
    made.cell = cell;
    made.tag = tag;
    made.payload = payload;
    return made;
}

// Reads until count messages arrived or the peer is gone; flushes the writer meanwhile.
std::vector<Message> receive(Channel& writer, Channel& reader, std::size_t count,
                             Channel::ReadResult* last = nullptr)
{
    std::vector<Message> got;
    Channel::ReadResult result = Channel::ReadResult::Open;
    // Flush and read alternate because a large frame stays queued in the writer until flushed, and
    // the reader may need many reads to join its pieces; the loop ends once count messages are in,
    // the reader reports Closed or Broken, or 10000 rounds pass, so a lost message fails the test
    // instead of hanging it.
    for (int round = 0; round < 10000 && got.size() < count && result == Channel::ReadResult::Open; ++round) {
        writer.flush();
        result = reader.read(&got);
    }
    // When the caller asks, last says why the loop ended: Open means enough messages arrived or
    // the rounds ran out.
    if (last)
        *last = result;
    return got;
}

} // namespace

class TestMediaIpc : public QObject
{
    Q_OBJECT

private slots:
    void fieldsRoundTrip_data();
    void fieldsRoundTrip();
    void fieldsRefuseBrokenPayloads_data();
    void fieldsRefuseBrokenPayloads();
    void numbersFallBackWhenNotNumbers();
    void framesArriveWholeAndInOrder();
    void largeFrameCrossesInPieces();
    void descriptorTravelsWithItsFrame();
    void oversizedFrameBreaksTheChannel();
    void flaggedFrameWithoutDescriptorBreaksTheChannel();
    void closedPeerIsSeen();
    void mediaHeaderRoundTrips();
};

// Values are length-prefixed (see the u16 key length and u32 value length built in
// fieldsRefuseBrokenPayloads_data), so an empty value, multi-byte UTF-8 and separator-like
// characters such as newline, '=' and ';' must come back byte for byte.
void TestMediaIpc::fieldsRoundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "url"
                           << "rtsp://127.0.0.1:8554/test";
    QTest::newRow("empty value") << "window"
                                 << "";
    QTest::newRow("utf-8") << "message" << QString::fromUtf8("Kamera \xc3\xbc\xe2\x82\xac");
    QTest::newRow("binary-ish") << "x" << QString::fromLatin1("a\nb=c;d");
}

// set returns the Fields so calls chain, putting text, a negative integer, a real and a flag in
// one payload; a flag that was never set reads false.
void TestMediaIpc::fieldsRoundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    Fields fields;
    fields.set(key.toStdString(), value.toStdString())
        .set("n", std::int64_t(-42))
        .set("r", 0.1)
        .set("f", true);
    Fields read;
    QVERIFY(Fields::decode(fields.encode(), &read));
    QCOMPARE(QString::fromStdString(read.text(key.toStdString())), value);
    QCOMPARE(read.integer("n"), std::int64_t(-42));
    QCOMPARE(read.real("r"), 0.1);
    QVERIFY(read.flag("f"));
    QVERIFY(!read.flag("missing"));
}

// Each row must be refused: one byte of the two-byte key length; a good entry missing its last
// value byte; the same key twice; and a value length of 0xffffffff with no value bytes after it.
void TestMediaIpc::fieldsRefuseBrokenPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    std::string good = Fields().set("key", "value").encode();
    QTest::newRow("cut in the key length") << QByteArray(good.data(), 1);
    QTest::newRow("cut in the value") << QByteArray(good.data(), int(good.size()) - 1);
    std::string twice = good + good;
    QTest::newRow("a key twice") << QByteArray(twice.data(), int(twice.size()));
    std::string huge;
    MediaIpc::appendU16(&huge, 1);
    huge += "k";
    MediaIpc::appendU32(&huge, 0xffffffffU);
    QTest::newRow("value longer than the payload") << QByteArray(huge.data(), int(huge.size()));
}

// A failed decode must leave the target's earlier entries in place: "before" is still read back as
// "kept".
void TestMediaIpc::fieldsRefuseBrokenPayloads()
{
    QFETCH(QByteArray, payload);
    Fields read;
    read.set("before", "kept");
    QVERIFY(!Fields::decode(payload.toStdString(), &read));
    QCOMPARE(read.text("before"), std::string("kept"));
}

// integer and real return the given fallback unless the whole text is a number in range: "12abc"
// gives 7, not 12, and the 23-digit value is beyond int64.
void TestMediaIpc::numbersFallBackWhenNotNumbers()
{
    Fields fields;
    fields.set("text", "12abc").set("empty", "").set("big", "99999999999999999999999");
    QCOMPARE(fields.integer("text", 7), std::int64_t(7));
    QCOMPARE(fields.integer("empty", 7), std::int64_t(7));
    QCOMPARE(fields.integer("big", 7), std::int64_t(7));
    QCOMPARE(fields.real("text", 1.5), 1.5);
}

// All 50 frames are queued before any read, and cells repeat every 16 tags (tag 16 has cell 0, tag
// 17 cell 1), so the check covers order and every header field of each frame.
void TestMediaIpc::framesArriveWholeAndInOrder()
{
    SocketPair pair = makePair();
    QVERIFY(pair.left);
    for (std::uint32_t tag = 1; tag <= 50; ++tag)
        QVERIFY(
            pair.left->send(message(MessageType::State, std::uint16_t(tag % 16), tag, std::to_string(tag))));
    const std::vector<Message> got = receive(*pair.left, *pair.right, 50);
    QCOMPARE(got.size(), std::size_t(50));
    for (std::uint32_t tag = 1; tag <= 50; ++tag) {
        QCOMPARE(got[tag - 1].tag, tag);
        QCOMPARE(got[tag - 1].cell, std::uint16_t(tag % 16));
        QCOMPARE(got[tag - 1].payload, std::to_string(tag));
        QCOMPARE(got[tag - 1].type, MessageType::State);
    }
}

void TestMediaIpc::largeFrameCrossesInPieces()
{
    // Bigger than the socket buffer: the writer keeps the rest queued and the reader joins the pieces.
    SocketPair pair = makePair();
    // Writing index * 7 into a char gives a repeating byte pattern, so a piece joined in the wrong
    // place or dropped would fail the comparison; 6 MiB is the size the comment above calls bigger
    // than the socket buffer.
    std::string big(6 * 1024 * 1024, '\0');
    for (std::size_t index = 0; index < big.size(); ++index)
        big[index] = char(index * 7);
    QVERIFY(pair.left->send(message(MessageType::Media, 3, 9, big)));
    // send returns true with part of the frame still queued, so wantsWrite and queuedBytes are
    // what tell the caller to keep flushing.
    QVERIFY(pair.left->wantsWrite());
    QVERIFY(pair.left->queuedBytes() > 0);
    const std::vector<Message> got = receive(*pair.left, *pair.right, 1);
    QCOMPARE(got.size(), std::size_t(1));
    QVERIFY(got[0].payload == big);
    QVERIFY(!pair.left->wantsWrite());
    QCOMPARE(pair.left->queuedBytes(), std::size_t(0));
}

// The pipe's write end travels with the middle of three frames; only that frame must hold a valid
// descriptor, so it cannot come out attached to a neighbour. readEnd keeps the read end open until
// the test ends.
void TestMediaIpc::descriptorTravelsWithItsFrame()
{
    SocketPair pair = makePair();
    int pipeFds[2] = {-1, -1};
    QVERIFY(::pipe2(pipeFds, O_CLOEXEC) == 0);
    UniqueFd readEnd(pipeFds[0]);
    QVERIFY(pair.left->send(message(MessageType::State, 0, 1, "before")));
    Message withFd = message(MessageType::Snapshot, 2, 7, "with");
    withFd.fd = UniqueFd(pipeFds[1]);
    QVERIFY(pair.left->send(std::move(withFd)));
    QVERIFY(pair.left->send(message(MessageType::State, 0, 2, "after")));
    const std::vector<Message> got = receive(*pair.left, *pair.right, 3);
    QCOMPARE(got.size(), std::size_t(3));
    QVERIFY(!got[0].fd.isValid());
    QVERIFY(got[1].fd.isValid());
    QVERIFY(!got[2].fd.isValid());
    // The received descriptor is the pipe's write end: what goes in comes out of the read end.
    QCOMPARE(::write(got[1].fd.get(), "ok", 2), ssize_t(2));
    char seen[2] = {};
    QCOMPARE(::read(readEnd.get(), seen, 2), ssize_t(2));
    QCOMPARE(std::string(seen, 2), std::string("ok"));
}

// The frame header is written by hand as u32 payload length, u16 type, u16 cell, u32 tag, straight
// to the socket past send; the reader must report Broken from the header alone and deliver
// nothing.
void TestMediaIpc::oversizedFrameBreaksTheChannel()
{
    SocketPair pair = makePair();
    std::string header;
    MediaIpc::appendU32(&header, MediaIpc::kMaxPayloadBytes + 1);
    MediaIpc::appendU16(&header, std::uint16_t(MessageType::State));
    MediaIpc::appendU16(&header, 0);
    MediaIpc::appendU32(&header, 0);
    QCOMPARE(::write(pair.left->fd(), header.data(), header.size()), ssize_t(header.size()));
    std::vector<Message> got;
    QCOMPARE(pair.right->read(&got), Channel::ReadResult::Broken);
    QVERIFY(got.empty());
    // A sender refuses to write one.
    QVERIFY(!pair.left->send(
        message(MessageType::Media, 0, 0, std::string(MediaIpc::kMaxPayloadBytes + 1, 'x'))));
}

// The type carries kDescriptorFlag, but a plain write sends no descriptor with it, so the reader
// must treat the frame as Broken.
void TestMediaIpc::flaggedFrameWithoutDescriptorBreaksTheChannel()
{
    SocketPair pair = makePair();
    std::string frame;
    MediaIpc::appendU32(&frame, 0);
    MediaIpc::appendU16(&frame,
                        std::uint16_t(std::uint16_t(MessageType::Snapshot) | MediaIpc::kDescriptorFlag));
    MediaIpc::appendU16(&frame, 0);
    MediaIpc::appendU32(&frame, 0);
    QCOMPARE(::write(pair.left->fd(), frame.data(), frame.size()), ssize_t(frame.size()));
    std::vector<Message> got;
    QCOMPARE(pair.right->read(&got), Channel::ReadResult::Broken);
}

// The heartbeat sent before the writer is destroyed still arrives, and the end of the stream is
// then reported as Closed, not Broken; 100 reads bound the wait.
void TestMediaIpc::closedPeerIsSeen()
{
    SocketPair pair = makePair();
    QVERIFY(pair.left->send(message(MessageType::Heartbeat, MediaIpc::kWholeProcess, 0, "")));
    pair.left.reset();
    Channel::ReadResult last = Channel::ReadResult::Open;
    std::vector<Message> got;
    for (int round = 0; round < 100 && last == Channel::ReadResult::Open; ++round)
        last = pair.right->read(&got);
    QCOMPARE(last, Channel::ReadResult::Closed);
    QCOMPARE(got.size(), std::size_t(1));
}

// A negative timestamp must survive the round trip. body and size give back the three bytes after
// the header, and a payload cut to 5 bytes must be refused.
void TestMediaIpc::mediaHeaderRoundTrips()
{
    MediaIpc::MediaPacketHeader header;
    header.kind = 1;
    header.format = 5;
    header.keyFrame = true;
    header.timestampUs = -1;
    header.durationUs = 40000;
    const std::string payload = header.encode("abc", 3);
    MediaIpc::MediaPacketHeader read;
    const char* body = nullptr;
    std::size_t size = 0;
    QVERIFY(MediaIpc::MediaPacketHeader::decode(payload, &read, &body, &size));
    QCOMPARE(int(read.kind), 1);
    QCOMPARE(int(read.format), 5);
    QVERIFY(read.keyFrame);
    QCOMPARE(read.timestampUs, std::int64_t(-1));
    QCOMPARE(read.durationUs, std::int64_t(40000));
    QCOMPARE(std::string(body, size), std::string("abc"));
    QVERIFY(!MediaIpc::MediaPacketHeader::decode(payload.substr(0, 5), &read, &body, &size));
}

QTEST_GUILESS_MAIN(TestMediaIpc)
#include "tst_mediaipc.moc"
