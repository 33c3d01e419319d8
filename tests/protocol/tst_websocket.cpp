/*
 * Exercises Net::WebSocket and its WebSocketFrameReader from both ends of a connection.
 * Server-side tests build a ServerEnd, which pushes an upgrade request through a Loopback pair
 * into HttpServerRequest and hands it to WebSocket::answerHandshake. They then send hand-built
 * client frames and compare the exact bytes the server writes back. Reader tests drive
 * WebSocketFrameReader directly, splitting input at many points to check that parsing resumes and
 * that errors name their frame. Page-side tests open a WebSocket against a local QTcpServer,
 * paired either with a real server WebSocket or with a raw socket that plays the server by hand.
 */
#include "Loopback.h"
#include "protocol/HttpServerRequest.h"
#include "protocol/WebSocket.h"

#include <QtTest>

#include <memory>

using Net::HttpServerRequest;
using Net::WebSocket;
using Net::WebSocketFrameReader;

// Registers the result enum so it can serve as a column type in QTest data tables.
Q_DECLARE_METATYPE(WebSocketFrameReader::Result)

namespace
{

const QByteArray sampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Builds a client upgrade request; extra holds the lines under test and defaults to a valid
// Upgrade plus version 13, so refusal rows pass their own lines instead.
QByteArray upgradeRequest(const QByteArray& extra = "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n",
                          const QByteArray& key = sampleKey)
{
    return "GET /chat HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\n" + extra + "Sec-WebSocket-Key: " + key +
           "\r\n\r\n";
}

// Encodes a masked frame with a fixed mask key, then overwrites the first byte so tests can set
// any FIN, reserved-bit and opcode combination; the length and mask bytes stay as encoded.
QByteArray maskedFrame(quint8 first, const QByteArray& payload)
{
    const quint8 key[4] = {0x37, 0xfa, 0x21, 0x3d};
    QByteArray frame = WebSocketFrameReader::encode(0, payload, key);
    frame[0] = char(first);
    return frame;
}

// Same as maskedFrame but without a mask, which is the form the server side writes, so expected
// server output is built with it.
QByteArray unmaskedFrame(quint8 first, const QByteArray& payload)
{
    QByteArray frame = WebSocketFrameReader::encode(0, payload, nullptr);
    frame[0] = char(first);
    return frame;
}

// An unmasked close frame carrying a two-byte big-endian status; closeFrame(1000) gives 88 02 03
// E8.
QByteArray closeFrame(quint16 status)
{
    return QByteArray("\x88\x02", 2) + char(status >> 8) + char(status & 0xFF);
}

// A server end over a loopback pair: the reader takes the upgrade request and the endpoint answers it.
class ServerEnd
{
public:
    // Public fields are declared before the private ones, so they are initialized before the body
    // sends the request. Tests read handshakeResult and messages right after construction, without
    // waiting for a signal.
    explicit ServerEnd(const QByteArray& request = upgradeRequest(), const QByteArray& after = QByteArray())
    {
        m_request = std::make_unique<HttpServerRequest>(m_loop.server(), nullptr);
        // The newMessage connection is made inside the upgrade handler, before answerHandshake, so
        // frames that arrived in the same read as the request and are passed on through takeBody
        // are already caught; m_socket as context object drops these connections when the socket
        // is destroyed.
        QObject::connect(m_request.get(), &HttpServerRequest::upgrade, &m_socket, [this] {
            QObject::connect(&m_socket, &WebSocket::newMessage, &m_socket,
                             [this](QByteArray msg) { messages << msg; });
            handshakeResult = m_socket.answerHandshake(*m_request, m_request->takeBody(), extraHeaders);
        });
        // The request and any trailing frames go out in one send, so the server can see them in a
        // single read.
        m_loop.send(request + after);
    }

    Loopback& loop() { return m_loop; }
    WebSocket& socket() { return m_socket; }
    // Reads the 101 answer off the client so that later reads see frames only.
    QByteArray answer() { return m_loop.receive(129); }

    // Stays false when the upgrade signal never fires as well as when answerHandshake refuses.
    bool handshakeResult = false;
    Net::Headers extraHeaders;
    QList<QByteArray> messages;

private:
    Loopback m_loop;
    std::unique_ptr<HttpServerRequest> m_request;
    // Declared last, so it is destroyed first, before the request and the loop it works over.
    WebSocket m_socket{nullptr};
};

} // namespace

class TestWebSocket : public QObject
{
    Q_OBJECT

private slots:
    void handshakeRefusals_data();
    void handshakeRefusals();
    void handshakeAnswer();
    void framesInTheHeadArriveDuringTheHandshake();
    void frameReaderResumesAtAnyByte_data();
    void frameReaderResumesAtAnyByte();
    void frameReaderErrorNamesItsFrame_data();
    void frameReaderErrorNamesItsFrame();
    void frameSplitAcrossReads();
    void fragmentsWithPingBetween();
    void emptyMessageAndPong();
    void protocolErrors_data();
    void protocolErrors();
    void strictButValid_data();
    void strictButValid();
    void memoryFollowsArrivedBytes();
    void messageBound_data();
    void messageBound();
    void closeEchoedByteForByte();
    void closeFromServer();
    void outgoingLengthForms_data();
    void outgoingLengthForms();
    void messageKinds();
    void pageSideRoundTrip();
    void pageSideRejects_data();
    void pageSideRejects();
    void pageSideMasksEveryFrameAfresh();
};

void TestWebSocket::handshakeRefusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray badRequest =
        "HTTP/1.1 400 Bad Request\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
    const QByteArray upgradeRequired =
        "HTTP/1.1 426 Upgrade Required\r\nConnection: keep-alive\r\nContent-Length: "
        "0\r\nSec-WebSocket-Version: 13\r\n\r\n";
    QTest::newRow("no Upgrade field") << upgradeRequest("Sec-WebSocket-Version: 13\r\n") << badRequest;
    // A list that names websocket among other tokens is refused the same way as a missing field.
    QTest::newRow("Upgrade list") << upgradeRequest(
                                         "Upgrade: websocket, h2c\r\nSec-WebSocket-Version: 13\r\n")
                                  << badRequest;
    // A wrong version gets 426, and the answer carries a Sec-WebSocket-Version: 13 line.
    QTest::newRow("version 8") << upgradeRequest("Upgrade: websocket\r\nSec-WebSocket-Version: 8\r\n")
                               << upgradeRequired;
    // A key one character short gets no answer bytes at all; the expected answer is empty, so the
    // test reads zero bytes.
    QTest::newRow("23-byte key") << upgradeRequest("Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n",
                                                   sampleKey.left(23))
                                 << QByteArray();
}

void TestWebSocket::handshakeRefusals()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    ServerEnd end(request);
    QVERIFY(!end.handshakeResult);
    QCOMPARE(end.socket().state(), WebSocket::Closed);
    // In every row the connection must still be open after stillOpenAfter(20) while the WebSocket
    // stays Closed and refuses to send.
    QVERIFY(end.loop().stillOpenAfter(20));
    QCOMPARE(end.loop().receive(answer.size()), answer);
    QVERIFY(!end.socket().sendMessage("x"));
}

void TestWebSocket::handshakeAnswer()
{
    // The Upgrade value is written "WebSocket" here, so the token match ignores case.
    ServerEnd end(upgradeRequest("Upgrade: WebSocket\r\nSec-WebSocket-Version: 13\r\n"));
    QVERIFY(end.handshakeResult);
    QCOMPARE(end.socket().state(), WebSocket::Open);
    QVERIFY(end.socket().isConnected());
    QCOMPARE(end.answer(),
             QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: "
                        "websocket\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
}

void TestWebSocket::framesInTheHeadArriveDuringTheHandshake()
{
    // Two frames follow the request in the same send; both are delivered in order by the time the
    // constructor returns.
    ServerEnd end(upgradeRequest(), maskedFrame(0x81, "early") + maskedFrame(0x81, "too"));
    QVERIFY(end.handshakeResult);
    QCOMPARE(end.messages, (QList<QByteArray>{"early", "too"}));
}

void TestWebSocket::frameReaderResumesAtAnyByte_data()
{
    QTest::addColumn<int>("size");
    // The sizes pick the three length forms: 5 fits in the first length byte, 300 needs the 16-bit
    // form and 70000, above 65535, the 64-bit form.
    QTest::newRow("7-bit length") << 5;
    QTest::newRow("16-bit length") << 300;
    QTest::newRow("64-bit length") << 70000;
}

// Every two-piece split, with a continuation after a control frame so that state carries across.
void TestWebSocket::frameReaderResumesAtAnyByte()
{
    QFETCH(int, size);
    // char(i * 7) wraps modulo 256, so neighbouring bytes always differ and a misplaced byte
    // changes the message.
    QByteArray payload(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        payload[i] = char(i * 7);
    // The message starts as a non-final binary frame of 3 bytes, a final ping interrupts it and a
    // final continuation carries the rest, so fragment state must survive both the control frame
    // and the cut. For size 5 the frames are 9, 10 and 8 bytes (6 header bytes each, mask
    // included), 27 in all.
    const QByteArray bytes =
        maskedFrame(0x02, payload.left(3)) + maskedFrame(0x89, "ping") + maskedFrame(0x80, payload.mid(3));
    const int lastCut = qMin(bytes.size(), 40);
    // Every cut up to byte 40, then steps of 997 so the 70000-byte case stays quick; for size 5,
    // lastCut is 27 and every cut runs.
    for (int cut = 0; cut <= bytes.size(); cut += cut < lastCut ? 1 : 997) {
        WebSocketFrameReader reader;
        QByteArray message;
        QByteArray control;
        for (const QByteArray& piece : {bytes.left(cut), bytes.mid(cut)}) {
            std::size_t pos = 0;
            // read is called until it asks for more data, because one piece can hold several
            // frames; pos moves past whatever read consumed.
            for (;;) {
                const auto r = reader.read(piece.constData(), std::size_t(piece.size()), pos);
                if (r == WebSocketFrameReader::Result::NeedMoreData)
                    break;
                if (r == WebSocketFrameReader::Result::Control)
                    control = reader.takeControlPayload();
                else if (r == WebSocketFrameReader::Result::Message)
                    message = reader.takeMessage();
                else
                    QFAIL("unexpected error");
            }
            // read consumes every byte it is given and keeps partial frames inside the reader, not
            // leaving them to the caller.
            QCOMPARE(pos, std::size_t(piece.size()));
        }
        QCOMPARE(control, QByteArray("ping"));
        QVERIFY2(message == payload, qPrintable(QString::number(cut)));
    }
}

void TestWebSocket::frameReaderErrorNamesItsFrame_data()
{
    using Result = WebSocketFrameReader::Result;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Result>("error");
    QTest::addColumn<int>("offset");
    // hello is 8 bytes (6 header bytes plus "hi"), so rows that put the bad frame after it expect
    // offset 8.
    const QByteArray hello = maskedFrame(0x81, "hi");
    QTest::newRow("reserved bit") << hello + maskedFrame(0xC1, "x") << Result::ProtocolError << hello.size();
    QTest::newRow("text that is not UTF-8")
        << hello + maskedFrame(0x81, "ok\xff") << Result::InvalidText << hello.size();
    // A final text frame ending inside a character is refused as InvalidText and reported at that
    // frame.
    QTest::newRow("text cut inside a character at its end")
        << hello + maskedFrame(0x81, "\xc3") << Result::InvalidText << hello.size();
    QTest::newRow("long ping") << hello + maskedFrame(0x89, QByteArray(126, 'p')) << Result::ControlTooLong
                               << hello.size();
    const QByteArray fragment = maskedFrame(0x01, "a");
    // fragment is a non-final text frame, so the next text frame starts a new message inside it;
    // the offset is the second frame's start.
    QTest::newRow("new message inside a fragmented one")
        << fragment + maskedFrame(0x81, "b") << Result::ProtocolError << fragment.size();
    QTest::newRow("unmasked") << QByteArray("\x81\x01x", 3) << Result::ProtocolError << 0;
}

// The error and the frame it lies in are the same whole and fed byte by byte; it is final.
void TestWebSocket::frameReaderErrorNamesItsFrame()
{
    using Result = WebSocketFrameReader::Result;
    QFETCH(QByteArray, bytes);
    QFETCH(Result, error);
    QFETCH(int, offset);
    // Each row runs twice: all bytes in one read, then one byte per read.
    for (int step : {int(bytes.size()), 1}) {
        WebSocketFrameReader reader;
        Result result = Result::NeedMoreData;
        for (int at = 0; at < bytes.size(); at += step) {
            const QByteArray piece = bytes.mid(at, step);
            std::size_t pos = 0;
            // In one piece a Message can come before the error, so reading goes on while bytes
            // remain; byte by byte, the outer loop moves on instead.
            do {
                result = reader.read(piece.constData(), std::size_t(piece.size()), pos);
            } while (result == Result::Message && pos < std::size_t(piece.size()));
            if (result != Result::NeedMoreData && result != Result::Message)
                break;
        }
        QCOMPARE(result, error);
        QCOMPARE(reader.errorOffset(), std::uint64_t(offset));
        // A byte fed after the error gets the same result back instead of being parsed.
        const char more = '\x81';
        std::size_t pos = 0;
        QCOMPARE(reader.read(&more, 1, pos), error);
    }
}

void TestWebSocket::frameSplitAcrossReads()
{
    ServerEnd end;
    // 200 bytes take the 16-bit length form, so the header is 2 + 2 + 4 mask = 8 bytes; the 12
    // one-byte sends cover it plus 4 payload bytes, and the message appears only after the last
    // send.
    const QByteArray frame = maskedFrame(0x82, QByteArray(200, 'z'));
    for (int i = 0; i < 12; ++i)
        QVERIFY(end.loop().send(frame.mid(i, 1)));
    QVERIFY(end.loop().send(frame.mid(12)));
    QCOMPARE(end.messages, QList<QByteArray>{QByteArray(200, 'z')});
}

void TestWebSocket::fragmentsWithPingBetween()
{
    ServerEnd end;
    end.answer();
    QVERIFY(end.loop().send(maskedFrame(0x01, "ab") + maskedFrame(0x00, "cd")));
    QVERIFY(end.loop().send(maskedFrame(0x89, "p!")));
    // The pong goes out while the fragmented message is still open: unmasked, length 2, echoing
    // the ping's payload.
    QCOMPARE(end.loop().receive(4), QByteArray("\x8a\x02p!"));
    QVERIFY(end.loop().send(maskedFrame(0x80, "ef")));
    // Only the final continuation completes the message, which joins the payloads of all three
    // data frames.
    QCOMPARE(end.messages, QList<QByteArray>{"abcdef"});
}

void TestWebSocket::emptyMessageAndPong()
{
    ServerEnd end;
    QSignalSpy pongs(&end.socket(), &WebSocket::pong);
    // An empty final text frame still yields one message, and an unrequested pong emits the pong
    // signal with its payload.
    QVERIFY(end.loop().send(maskedFrame(0x81, QByteArray()) + maskedFrame(0x8A, "hb")));
    QCOMPARE(end.messages, QList<QByteArray>{QByteArray()});
    QCOMPARE(pongs.count(), 1);
    QCOMPARE(pongs.first().first().toByteArray(), QByteArray("hb"));
}

void TestWebSocket::protocolErrors_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<quint16>("status");
    QTest::addColumn<QList<QByteArray>>("delivered");
    // Framing, fragmentation and close-frame errors close with the protocol-error status; bad
    // UTF-8 in text closes with the invalid-payload status.
    const quint16 protocol = WebSocket::CloseProtocolError;
    const quint16 payload = WebSocket::CloseInvalidPayload;
    const QList<QByteArray> none;
    const auto closeWith = [](const QByteArray& payload) { return maskedFrame(0x88, payload); };
    // High byte first; code 999 gives 03 E7, and code 0 gives two zero bytes, which a string
    // literal could not carry.
    const auto status = [](quint16 code) { return QByteArray(1, char(code >> 8)) + char(code & 0xFF); };

    // Framing.
    QTest::newRow("unmasked frame") << unmaskedFrame(0x81, "hi") << protocol << none;
    for (quint8 rsv : {0x40, 0x20, 0x10})
        QTest::addRow("reserved bit %02x", rsv) << maskedFrame(0x81 | rsv, "hi") << protocol << none;
    for (quint8 opcode : {3, 7, 11, 15})
        QTest::addRow("reserved opcode %d", opcode) << maskedFrame(0x80 | opcode, "") << protocol << none;
    // Control frames without FIN are refused even with a valid payload.
    QTest::newRow("fragmented ping") << maskedFrame(0x09, "p") << protocol << none;
    QTest::newRow("fragmented close") << maskedFrame(0x08, status(1000)) << protocol << none;
    QTest::newRow("control frame of 126 bytes")
        << maskedFrame(0x89, QByteArray(126, 'p')) << protocol << none;

    // Fragmentation.
    QTest::newRow("continuation with nothing to continue") << maskedFrame(0x80, "x") << protocol << none;
    // A continuation needs an open fragmented message, whether or not it is final.
    QTest::newRow("unfinished continuation with nothing to continue")
        << maskedFrame(0x00, "x") << protocol << none;
    // An error after a complete message leaves that message delivered, so delivered lists "whole".
    QTest::newRow("continuation after a whole message")
        << maskedFrame(0x81, "whole") + maskedFrame(0x80, "x") << protocol << QList<QByteArray>{"whole"};
    QTest::newRow("text inside a fragmented message")
        << maskedFrame(0x01, "a") + maskedFrame(0x81, "b") << protocol << none;
    QTest::newRow("binary inside a fragmented message")
        << maskedFrame(0x02, "a") + maskedFrame(0x02, "b") << protocol << none;

    // Close frames.
    QTest::newRow("close of one byte") << closeWith("\x03") << protocol << none;
    // Each of these codes is refused as a close status; the strictButValid rows accept codes close
    // to several of them, such as 1003, 1014, 3000 and 4999.
    for (quint16 code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535})
        QTest::addRow("close status %d", code) << closeWith(status(code)) << protocol << none;
    // A valid status whose reason text is not UTF-8 closes with the protocol-error status, not the
    // invalid-payload one.
    QTest::newRow("close reason not UTF-8") << closeWith(status(1000) + "\xc3\x28") << protocol << none;

    // Text.
    QTest::newRow("text not UTF-8") << maskedFrame(0x81, "ok\xff") << payload << none;
    QTest::newRow("overlong form") << maskedFrame(0x81, "\xc0\xaf") << payload << none;
    QTest::newRow("surrogate") << maskedFrame(0x81, "\xed\xa0\x80") << payload << none;
    QTest::newRow("above U+10FFFF") << maskedFrame(0x81, "\xf4\x90\x80\x80") << payload << none;
    QTest::newRow("character cut by the end of the message")
        << maskedFrame(0x81, "\xe2\x82") << payload << none;
    QTest::newRow("bad byte in a continuation")
        << maskedFrame(0x01, "ok") + maskedFrame(0x80, "\xff") << payload << none;
    // The bad byte is caught in a non-final fragment, before the rest of the message arrives.
    QTest::newRow("bad byte in an unfinished fragment, before the rest arrives")
        << maskedFrame(0x01, "\xff") << payload << none;
}

void TestWebSocket::protocolErrors()
{
    QFETCH(QByteArray, frames);
    QFETCH(quint16, status);
    QFETCH(QList<QByteArray>, delivered);
    ServerEnd end;
    end.answer();
    QSignalSpy gone(&end.socket(), &WebSocket::disconnected);
    // A valid text frame follows every case; the stream is closed at the error, so it never shows
    // up in delivered.
    QVERIFY(end.loop().send(frames + maskedFrame(0x81, "after")));
    // The server writes nothing but one close frame with the expected status, then closes the
    // connection.
    QCOMPARE(end.loop().receiveUntilClosed(), closeFrame(status));
    QCOMPARE(end.messages, delivered);
    // disconnected may already have fired during the send, so the count is checked before waiting.
    QVERIFY(gone.count() == 1 || gone.wait(Loopback::TimeoutMs));
    QCOMPARE(end.socket().state(), WebSocket::Closed);
    QVERIFY(!end.socket().isConnected());
}

void TestWebSocket::strictButValid_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<QList<QByteArray>>("delivered");
    QTest::addColumn<QByteArray>("answer");
    // UTF-8 is checked across fragment boundaries; the three-byte character is split two and one.
    QTest::newRow("character split across fragments")
        << maskedFrame(0x01, "\xe2\x82") + maskedFrame(0x80, "\xac") << QList<QByteArray>{"\xe2\x82\xac"}
        << QByteArray();
    QTest::newRow("largest code point")
        << maskedFrame(0x81, "\xf4\x8f\xbf\xbf") << QList<QByteArray>{"\xf4\x8f\xbf\xbf"} << QByteArray();
    QTest::newRow("binary is not checked")
        << maskedFrame(0x82, "\xff\xc0") << QList<QByteArray>{"\xff\xc0"} << QByteArray();
    // The ping arrives between the two halves of a split character; the server answers it with a
    // one-byte pong, and the character still completes.
    QTest::newRow("ping inside a fragmented text")
        << maskedFrame(0x01, "\xc3") + maskedFrame(0x89, "p") + maskedFrame(0x80, "\xa4")
        << QList<QByteArray>{"\xc3\xa4"} << QByteArray("\x8a\x01p");
    // Once a fragmented binary message ends with an empty final continuation, a new text message
    // may start.
    QTest::newRow("text after a fragmented binary")
        << maskedFrame(0x02, "\xff") + maskedFrame(0x80, "") + maskedFrame(0x81, "t")
        << QList<QByteArray>{"\xff", "t"} << QByteArray();
    // Each accepted code, with a UTF-8 reason, is echoed byte for byte in an unmasked close frame.
    for (quint16 code : {1000, 1003, 1007, 1011, 1014, 3000, 4999}) {
        const QByteArray payload = QByteArray(1, char(code >> 8)) + char(code & 0xFF) + "r\xc3\xa4son";
        QTest::addRow("close status %d echoed", code)
            << maskedFrame(0x88, payload) << QList<QByteArray>() << unmaskedFrame(0x88, payload);
    }
    // An empty close is echoed as an empty close, with no status added.
    QTest::newRow("empty close echoed")
        << maskedFrame(0x88, "") << QList<QByteArray>() << QByteArray("\x88\x00", 2);
}

void TestWebSocket::strictButValid()
{
    QFETCH(QByteArray, frames);
    QFETCH(QList<QByteArray>, delivered);
    QFETCH(QByteArray, answer);
    ServerEnd end;
    end.answer();
    QVERIFY(end.loop().send(frames));
    QTRY_COMPARE_WITH_TIMEOUT(end.messages, delivered, Loopback::TimeoutMs);
    // answer is empty in rows that expect nothing back, so receive reads zero bytes.
    QCOMPARE(end.loop().receive(answer.size()), answer);
}

// A header that announces the largest message takes no memory until the payload comes.
void TestWebSocket::memoryFollowsArrivedBytes()
{
    // MaxMessageSize is the largest accepted message, so the frame is accepted and its full
    // payload can be counted.
    const int announced = int(WebSocketFrameReader::MaxMessageSize);
    const QByteArray frame = maskedFrame(0x82, QByteArray(announced, 'a'));
    const int piece = 64 * 1024;
    WebSocketFrameReader reader;
    std::size_t pos = 0;
    // Only the header is fed first: 14 bytes when the length takes the 64-bit form (2 + 8 + 4 mask
    // bytes).
    QCOMPARE(reader.read(frame.constData(), 14, pos), WebSocketFrameReader::Result::NeedMoreData);
    QCOMPARE(pos, std::size_t(14));
    // After the header alone the reader holds under 1024 bytes, even though the header announced
    // the full size.
    QVERIFY2(reader.heldBytes() < 1024, qPrintable(QString::number(reader.heldBytes())));
    for (int fed = 14; fed < frame.size(); fed += piece) {
        std::size_t at = 0;
        const int size = qMin(piece, frame.size() - fed);
        const auto r = reader.read(frame.constData() + fed, std::size_t(size), at);
        const std::size_t arrived = std::size_t(fed + size - 14);
        // Held memory may grow to at most twice the payload arrived so far, plus 1024.
        QVERIFY2(reader.heldBytes() <= 2 * arrived + 1024,
                 qPrintable(QStringLiteral("%1 held after %2").arg(reader.heldBytes()).arg(arrived)));
        if (r == WebSocketFrameReader::Result::Message)
            QCOMPARE(reader.takeMessage().size(), announced);
    }
}

void TestWebSocket::messageBound_data()
{
    QTest::addColumn<QList<int>>("fragments");
    QTest::addColumn<bool>("accepted");
    const int max = int(WebSocketFrameReader::MaxMessageSize);
    QTest::newRow("one frame at the bound") << QList<int>{max} << true;
    QTest::newRow("fragments at the bound") << QList<int>{max / 2, max / 2} << true;
    QTest::newRow("one frame past the bound") << QList<int>{max + 1} << false;
    QTest::newRow("fragments past the bound") << QList<int>{max / 2, 1, max / 2} << false;
}

void TestWebSocket::messageBound()
{
    QFETCH(QList<int>, fragments);
    QFETCH(bool, accepted);
    ServerEnd end;
    end.answer();
    QByteArray bytes;
    for (int i = 0; i < fragments.size(); ++i) {
        // Only the last frame has FIN and only the first carries the binary opcode; the others are
        // continuations.
        const quint8 fin = i == fragments.size() - 1 ? 0x80 : 0x00;
        const quint8 opcode = i == 0 ? 0x02 : 0x00;
        bytes += maskedFrame(fin | opcode, QByteArray(fragments[i], 'm'));
    }
    // bytes.size() - fragments.last() ends at the last frame's header, and + 10 keeps the first 10
    // of its payload bytes.
    if (!accepted) {
        // The frame that crosses the bound is refused on its header; its payload never has to come.
        bytes.truncate(bytes.size() - fragments.last() + 10);
    }
    end.loop().client().write(bytes);
    if (accepted) {
        QTRY_COMPARE_WITH_TIMEOUT(end.messages.size(), 1, Loopback::TimeoutMs);
        QCOMPARE(quint64(end.messages.first().size()), WebSocketFrameReader::MaxMessageSize);
    } else {
        // The close carries CloseMessageTooBig, and nothing is delivered, not even the fragments
        // accepted before it.
        QCOMPARE(end.loop().receiveUntilClosed(), closeFrame(WebSocket::CloseMessageTooBig));
        QVERIFY(end.messages.isEmpty());
    }
}

void TestWebSocket::closeEchoedByteForByte()
{
    ServerEnd end;
    end.answer();
    QSignalSpy gone(&end.socket(), &WebSocket::disconnected);
    // Status 0x03E9 (1001) followed by a reason text.
    const QByteArray payload = QByteArray("\x03\xe9", 2) + "going away";
    QVERIFY(end.loop().send(maskedFrame(0x88, payload)));
    // The echo is the same payload, unmasked, and then the connection closes.
    QCOMPARE(end.loop().receiveUntilClosed(), unmaskedFrame(0x88, payload));
    QVERIFY(gone.count() == 1 || gone.wait(Loopback::TimeoutMs));
}

void TestWebSocket::closeFromServer()
{
    ServerEnd end;
    end.answer();
    // close() sends a 4-byte normal close and moves the socket to Closing.
    end.socket().close();
    QCOMPARE(end.loop().receive(4), closeFrame(WebSocket::CloseNormal));
    QCOMPARE(end.socket().state(), WebSocket::Closing);
    // While Closing, both messages and pings are refused.
    QVERIFY(!end.socket().sendMessage("late"));
    QVERIFY(!end.socket().ping("late"));
    // A second close writes nothing; the next bytes read are the pong below.
    end.socket().close();
    // Incoming data is still read while Closing: the message is delivered and the ping answered.
    QVERIFY(end.loop().send(maskedFrame(0x81, "still read") + maskedFrame(0x89, "p")));
    QCOMPARE(end.messages, QList<QByteArray>{"still read"});
    QCOMPARE(end.loop().receive(3), QByteArray("\x8a\x01p"));
    // Until the peer's close arrives, the connection stays open.
    QVERIFY(end.loop().stillOpenAfter(10));
    // The peer's close carries status 1000 (closeFrame(1000).mid(2) is its two status bytes); the
    // server started the close, so it writes no further frame and the connection ends.
    QVERIFY(end.loop().send(maskedFrame(0x88, closeFrame(1000).mid(2))));
    QCOMPARE(end.loop().receiveUntilClosed(), QByteArray());
}

void TestWebSocket::outgoingLengthForms_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("header");
    // 125 fits in the 7-bit field (0x7d); 126 and 65535 use marker 0x7e and a 16-bit length; 65536
    // uses 0x7f and an 8-byte length, 00 00 00 00 00 01 00 00. Server frames carry no mask.
    QTest::newRow("125") << 125 << QByteArray("\x82\x7d");
    QTest::newRow("126") << 126 << QByteArray("\x82\x7e\x00\x7e", 4);
    QTest::newRow("65535") << 65535 << QByteArray("\x82\x7e\xff\xff", 4);
    QTest::newRow("65536") << 65536 << QByteArray("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10);
}

// Server to page in exact bytes, and page to server through the page side's own framing.
void TestWebSocket::outgoingLengthForms()
{
    QFETCH(int, size);
    QFETCH(QByteArray, header);
    const QByteArray payload(size, 'L');
    ServerEnd end;
    end.answer();
    QVERIFY(end.socket().sendMessage(payload));
    QCOMPARE(end.loop().receive(header.size() + size), header + payload);

    // The second half checks that a server WebSocket reads back the page side's framing of the
    // same size.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    WebSocket page(nullptr);
    page.open(QStringLiteral("127.0.0.1"), listener.serverPort());
    QVERIFY(listener.waitForNewConnection(Loopback::TimeoutMs));
    QTcpSocket* accepted = listener.nextPendingConnection();
    HttpServerRequest request(*accepted, nullptr);
    WebSocket server(nullptr);
    QList<QByteArray> received;
    connect(&server, &WebSocket::newMessage, &server, [&](QByteArray msg) { received << msg; });
    connect(&request, &HttpServerRequest::upgrade, &server,
            [&] { server.answerHandshake(request, request.takeBody(), Net::Headers()); });
    QVERIFY(page.waitForConnected(Loopback::TimeoutMs));
    QVERIFY(page.sendBinaryMessage(payload));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, Loopback::TimeoutMs);
    QCOMPARE(received.first(), payload);
}

void TestWebSocket::messageKinds()
{
    ServerEnd end;
    end.answer();
    // With the default kind, messages go out as binary frames (0x82).
    QVERIFY(end.socket().sendMessage("b"));
    end.socket().setMessageKind(WebSocket::Text);
    QVERIFY(end.socket().sendMessage("t"));
    QVERIFY(end.socket().ping("p"));
    QTest::ignoreMessage(QtWarningMsg, "Net::WebSocket::sendMessage: Invalid message type to send");
    // An out-of-range kind makes sendMessage warn and refuse without writing, so the 9 bytes read
    // are the three 3-byte frames before it.
    end.socket().setMessageKind(WebSocket::MessageKind(5));
    QVERIFY(!end.socket().sendMessage("x"));
    QCOMPARE(end.loop().receive(9), QByteArray("\x82\x01"
                                               "b\x81\x01t\x89\x01p"));
}

void TestWebSocket::pageSideRoundTrip()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    std::unique_ptr<HttpServerRequest> request;
    WebSocket server(nullptr);
    // The server side is built when the connection arrives; request is declared outside the lambda
    // so it outlives it.
    connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        QTcpSocket* accepted = listener.nextPendingConnection();
        request = std::make_unique<HttpServerRequest>(*accepted, nullptr);
        connect(request.get(), &HttpServerRequest::upgrade, &server, [&] {
            // The path passed to open() reaches the server request.
            QCOMPARE(request->url().path(), QStringLiteral("/page"));
            server.answerHandshake(*request, request->takeBody(), Net::Headers());
            // The kind is set to text after the handshake, so echoes go out as text frames.
            server.setMessageKind(WebSocket::Text);
        });
    });
    // Each incoming message is answered with "echo " plus the message.
    connect(&server, &WebSocket::newMessage, &server,
            [&](QByteArray msg) { server.sendMessage("echo " + msg); });

    WebSocket page(nullptr);
    QSignalSpy replies(&page, &WebSocket::newMessage);
    QSignalSpy pageGone(&page, &WebSocket::disconnected);
    page.open(QStringLiteral("127.0.0.1"), listener.serverPort(), "/page");
    QVERIFY(page.waitForConnected(Loopback::TimeoutMs));
    QVERIFY(page.isConnected());
    QVERIFY(page.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}")));
    QVERIFY(replies.wait(Loopback::TimeoutMs));
    QCOMPARE(replies.first().first().toByteArray(), QByteArray("echo {\"cmd\":\"system.webconnect\"}"));

    QSignalSpy serverGone(&server, &WebSocket::disconnected);
    // The page starts the close; both ends emit disconnected and the page ends up Closed.
    page.close();
    QVERIFY(pageGone.wait(Loopback::TimeoutMs));
    QVERIFY(serverGone.count() == 1 || serverGone.wait(Loopback::TimeoutMs));
    QCOMPARE(page.state(), WebSocket::Closed);
}

void TestWebSocket::pageSideRejects_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("opens");
    const QByteArray goodHead =
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n";
    QTest::newRow("400") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n") << false;
    // This accept value matches sampleKey, not the key read from the page's request, so the page
    // must refuse the answer.
    QTest::newRow("wrong accept") << goodHead + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"
                                  << false;
    // A valid handshake followed by a masked frame: the page opens, then refuses the frame, since
    // server frames come unmasked.
    QTest::newRow("masked frame from the server")
        << goodHead + "ACCEPT\r\n\r\n" + maskedFrame(0x81, "m") << true;
}

// A fake server answers the page side's handshake with the given bytes ("ACCEPT" is replaced by the
// right accept field).
void TestWebSocket::pageSideRejects()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, opens);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    WebSocket page(nullptr);
    QSignalSpy gone(&page, &WebSocket::disconnected);
    QSignalSpy messages(&page, &WebSocket::newMessage);
    page.open(QStringLiteral("127.0.0.1"), listener.serverPort());
    QVERIFY(listener.waitForNewConnection(Loopback::TimeoutMs));
    QTcpSocket* fake = listener.nextPendingConnection();
    QTRY_VERIFY_WITH_TIMEOUT(fake->bytesAvailable() > 0 && fake->peek(4096).contains("\r\n\r\n"),
                             Loopback::TimeoutMs);
    const QByteArray request = fake->readAll();
    // "Sec-WebSocket-Key: " is 19 characters, and 24 base64 characters hold the 16 key bytes
    // checked next.
    const QByteArray key = request.mid(request.indexOf("Sec-WebSocket-Key: ") + 19, 24);
    QCOMPARE(QByteArray::fromBase64(key).size(), 16);
    // The accept field is the SHA-1 of the received key with the fixed suffix appended, in base64.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
            .toBase64();
    fake->write(answer.replace("ACCEPT", "Sec-WebSocket-Accept: " + accept));
    // In every row the page disconnects, and no message reaches it.
    QVERIFY(gone.wait(Loopback::TimeoutMs) || gone.count() == 1);
    QCOMPARE(messages.count(), 0);
    if (opens) {
        // The page's close frame is at least 6 bytes: 2 header bytes and a 4-byte mask.
        QTRY_VERIFY_WITH_TIMEOUT(fake->bytesAvailable() >= 6, Loopback::TimeoutMs);
        const QByteArray close = fake->readAll();
        // 0x88 is a final close; 0x82 is the mask bit set with a 2-byte status payload.
        QCOMPARE(close.left(2), QByteArray("\x88\x82"));
    }
}

void TestWebSocket::pageSideMasksEveryFrameAfresh()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    WebSocket page(nullptr);
    page.open(QStringLiteral("127.0.0.1"), listener.serverPort());
    QVERIFY(listener.waitForNewConnection(Loopback::TimeoutMs));
    QTcpSocket* accepted = listener.nextPendingConnection();
    HttpServerRequest request(*accepted, nullptr);
    WebSocket server(nullptr);
    connect(&request, &HttpServerRequest::upgrade, &server, [&] {
        server.answerHandshake(request, request.takeBody(), Net::Headers());
        // From here the test reads the page's raw frames itself.
        disconnect(accepted, &QTcpSocket::readyRead, &server, nullptr);
    });
    QVERIFY(page.waitForConnected(Loopback::TimeoutMs));
    // Each "same" frame is 10 bytes: 2 header bytes, a 4-byte mask key and 4 payload bytes.
    QVERIFY(page.sendTextMessage(QStringLiteral("same")));
    QVERIFY(page.sendTextMessage(QStringLiteral("same")));
    QTRY_VERIFY_WITH_TIMEOUT(accepted->bytesAvailable() >= 20, Loopback::TimeoutMs);
    const QByteArray frames = accepted->readAll();
    QCOMPARE(frames.size(), 20);
    // 0x84 is the mask bit with length 4.
    QCOMPARE(frames.left(2), QByteArray("\x81\x84"));
    QCOMPARE(frames.mid(10, 2), QByteArray("\x81\x84"));
    // The two mask keys differ, so each frame gets a new mask, and the masked payload is not the
    // plain text.
    QVERIFY(frames.mid(2, 4) != frames.mid(12, 4));
    QVERIFY(frames.mid(6, 4) != "same");
}

QTEST_GUILESS_MAIN(TestWebSocket)
#include "tst_websocket.moc"
