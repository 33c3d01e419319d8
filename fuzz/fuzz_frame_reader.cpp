// The WebSocket frame reader, both ends: the input read as a frame stream whole and in
// pseudo-random reads must give the same messages, control frames and verdict; and the input as a
// payload must come back intact through encode and read, in one frame and in fragments.
#include "Chunking.h"
#include "FuzzCheck.h"
#include "protocol/Utf8Validator.h"
#include "protocol/WebSocketFrameReader.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

using Net::WebSocketFrameReader;
using Result = WebSocketFrameReader::Result;

namespace
{

// Reads input through one reader, in one piece when chunking is null and otherwise in pieces it
// sizes. Each message, each control frame and the first error become text lines. Reading stops at
// an error, so two runs compare equal only if they fail at the same frame.
QList<QByteArray> readStream(const QByteArray& input, bool masked, Chunking* chunking)
{
    WebSocketFrameReader reader(masked);
    QList<QByteArray> results;
    int fed = 0;
    while (fed < input.size()) {
        // The last piece is cut to what remains; for 30 bytes and draws of 24 and 24, the pieces
        // are 24 and 6.
        const int piece = chunking ? std::min(int(chunking->nextPiece()), input.size() - fed) : input.size();
        const char* data = input.constData() + fed;
        fed += piece;
        std::size_t pos = 0;
        // One piece can hold several frames, so the same piece is read again from pos until the
        // reader asks for more.
        for (;;) {
            const Result r = reader.read(data, std::size_t(piece), pos);
            fuzzCheck(pos <= std::size_t(piece), "the reader stays inside the data");
            // Buffering is bounded by what arrived: with 10 bytes fed, the reader may hold at most
            // 276.
            fuzzCheck(reader.heldBytes() <= 2 * std::size_t(fed) + 256,
                      "memory follows the bytes that arrived");
            if (r == Result::NeedMoreData) {
                fuzzCheck(pos == std::size_t(piece), "the reader takes all it is given before it waits");
                break;
            }
            if (r == Result::Message) {
                results << "message " + reader.takeMessage();
            } else if (r == Result::Control) {
                results << "control " + QByteArray::number(reader.controlOpcode()) + ' ' +
                               reader.takeControlPayload();
            } else {
                results << "error " + QByteArray::number(int(r));
                return results;
            }
        }
    }
    return results;
}

Result readAll(WebSocketFrameReader& reader, const QByteArray& frames, QByteArray* message)
{
    std::size_t pos = 0;
    const Result r = reader.read(frames.constData(), std::size_t(frames.size()), pos);
    if (r == Result::Message)
        *message = reader.takeMessage();
    return r;
}

// Encodes the payload as one binary and one text frame, masked when a key is given, and reads each
// back. A text frame whose payload is not valid UTF-8 must be refused as InvalidText.
void roundTrip(const QByteArray& payload, const quint8* key)
{
    const bool text = Net::Utf8Validator::isValid(payload.constData(), std::size_t(payload.size()));
    for (quint8 opcode : {WebSocketFrameReader::OpBinary, WebSocketFrameReader::OpText}) {
        WebSocketFrameReader reader(key != nullptr);
        QByteArray message;
        const Result r = readAll(reader, WebSocketFrameReader::encode(opcode, payload, key), &message);
        const bool refused = opcode == WebSocketFrameReader::OpText && !text;
        fuzzCheck(r == (refused ? Result::InvalidText : Result::Message), "an encoded frame is read back");
        fuzzCheck(refused || message == payload, "the payload survives encode and read");
    }
}

// The payload in fragments cut where the chunking says, a ping between the first two.
void fragmentedRoundTrip(const QByteArray& payload, const quint8* key, Chunking& chunking)
{
    QByteArray frames;
    int at = 0;
    quint8 opcode = WebSocketFrameReader::OpBinary;
    do {
        const int piece = std::min(int(chunking.nextPiece()), payload.size() - at);
        QByteArray frame = WebSocketFrameReader::encode(opcode, payload.mid(at, piece), key);
        at += piece;
        // Writing the bare opcode into the first header byte clears its high bits, FIN among them,
        // so every frame but the last is a non-final fragment.
        if (at < payload.size())
            frame[0] = char(opcode);
        frames += frame;
        // A ping follows only the first frame, since a control frame may sit between fragments;
        // the do-while emits one frame even for an empty payload.
        if (opcode != WebSocketFrameReader::OpContinuation)
            frames += WebSocketFrameReader::encode(WebSocketFrameReader::OpPing, "p", key);
        opcode = WebSocketFrameReader::OpContinuation;
    } while (at < payload.size());
    WebSocketFrameReader reader(key != nullptr);
    std::size_t pos = 0;
    Result r;
    // Reads the whole buffer, taking each control result, until the message or another result ends
    // the loop.
    while ((r = reader.read(frames.constData(), std::size_t(frames.size()), pos)) == Result::Control)
        fuzzCheck(reader.takeControlPayload() == "p", "the ping between fragments is read");
    fuzzCheck(r == Result::Message && reader.takeMessage() == payload, "fragments are assembled");
}

} // namespace

// The input is read both masked and unmasked, and one whole read is compared with reads of at most
// 24 bytes sized from the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    for (bool masked : {true, false}) {
        const QList<QByteArray> whole = readStream(input, masked, nullptr);
        Chunking chunking(data, size, 24);
        fuzzCheck(readStream(input, masked, &chunking) == whole, "random reads give the frames of one read");
    }
    // The mask key comes from the input's size and first byte, so a finding replays from its input
    // alone.
    const quint8 key[4] = {quint8(size), size > 0 ? data[0] : quint8(0x5a), 0xa5, 0x3c};
    roundTrip(input, key);
    roundTrip(input, nullptr);
    Chunking chunking(data, size, 40);
    fragmentedRoundTrip(input, key, chunking);
    return 0;
}
