/*
 * Undoes the image-road command encoding in stages: percent-decoding, then Base64, a cut at the
 * first zero, decimal comma-list bytes, capped zlib inflation, another cut at the first zero, and
 * UTF-8. inflateCapped first tries inflateWhole with large buffers. If that does not reach the end
 * of the stream, it throws its output away and runs inflateStepwise from the start, one input byte
 * and one output byte per call. That slow pass decides the result for cut-short or broken streams.
 * inflateBuffer runs the same capped inflation for buffers the caller owns.
 */
#include "util/ZIPUtil.h"

#include "util/UtilLog.h"

#include <QDebug>
#include <algorithm>
#include <limits>
#include <zlib.h>

namespace
{

constexpr int kInflateSuccess = 0;
constexpr int kInflateFailure = -1;
// The first output buffer size. Each later growth doubles the buffer, up to the capacity.
constexpr qint64 kFirstOutputBytes = qint64{64} * 1024;
// avail_in is a uInt, so each input refill is capped to what it can hold.
constexpr qint64 kLargestChunk = std::numeric_limits<uInt>::max();

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Low 8 bits of the leading decimal integer of piece, 0 when there is none.
char lenientByte(const QByteArray& piece)
{
    int i = 0;
    while (i < piece.size() && isCSpace(piece.at(i))) {
        ++i;
    }
    bool negative = false;
    if (i < piece.size() && (piece.at(i) == '+' || piece.at(i) == '-')) {
        negative = piece.at(i) == '-';
        ++i;
    }
    unsigned value = 0;
    for (; i < piece.size() && piece.at(i) >= '0' && piece.at(i) <= '9'; ++i) {
        // Masking at every step keeps the value modulo 256: "300" goes 3, 30, then 300 & 0xFF =
        // 44.
        value = (value * 10 + static_cast<unsigned>(piece.at(i) - '0')) & 0xFFU;
    }
    if (negative) {
        // Two's-complement wrap: "-1" gives 255 and "-256" gives 0.
        value = (0x100U - value) & 0xFFU;
    }
    // A piece without digits, such as "" or "x", gives 0.
    return static_cast<char>(value);
}

QByteArray upToFirstZero(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

void feedInput(z_stream* stream, const unsigned char* source, qint64 sourceLength, qint64* offered)
{
    const qint64 chunk = std::min(sourceLength - *offered, kLargestChunk);
    stream->next_in = const_cast<Bytef*>(source + *offered);
    stream->avail_in = static_cast<uInt>(chunk);
    *offered += chunk;
}

// Makes room for more output in *out, up to capacity; false when the capacity is used up.
bool growOutput(z_stream* stream, QByteArray* out, qint64 produced, qint64 capacity)
{
    if (out->size() >= capacity) {
        return false;
    }
    // With a capacity of 2 MiB the buffer grows 64 KiB, 128 KiB, 256 KiB, 512 KiB, 1 MiB, then
    // stops at 2 MiB.
    const qint64 size =
        std::min(capacity, std::max<qint64>(kFirstOutputBytes, 2 * static_cast<qint64>(out->size())));
    out->resize(static_cast<int>(size));
    // Set after the resize, because resize may move the data. Points just past the bytes already
    // produced.
    stream->next_out = reinterpret_cast<Bytef*>(out->data() + produced);
    stream->avail_out = static_cast<uInt>(size - produced);
    return true;
}

// Inflates in large steps; true only when the stream ended within capacity. Any other outcome
// (error, input cut short, capacity reached) depends on the byte-at-a-time stepping and is
// left to inflateStepwise.
bool inflateWhole(const unsigned char* source, qint64 sourceLength, qint64 capacity, QByteArray* out)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    qint64 offered = 0;
    bool ended = false;
    for (;;) {
        // Refills only once zlib has taken all of the previous chunk.
        if (stream.avail_in == 0 && offered < sourceLength) {
            feedInput(&stream, source, sourceLength, &offered);
        }
        if (stream.avail_out == 0 &&
            !growOutput(&stream, out, static_cast<qint64>(stream.total_out), capacity)) {
            break;
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        const bool inputUsedUp = stream.avail_in == 0 && offered == sourceLength;
        // Z_BUF_ERROR while input remains means no progress in this call, so the loop goes on.
        // Once all input is used up without reaching stream end, the stream was cut short.
        if (status != Z_OK && (status != Z_BUF_ERROR || inputUsedUp)) {
            break;
        }
    }
    out->resize(static_cast<int>(stream.total_out));
    // inflateEnd runs on every path, so zlib's state is freed even when the stream did not end.
    return inflateEnd(&stream) == Z_OK && ended;
}

// One input byte and one output byte per step: a stream cut short stops with what was produced
// when its last byte was taken in.
int inflateStepwise(const unsigned char* source, qint64 sourceLength, qint64 capacity, QByteArray* out)
{
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(source);
    if (inflateInit(&stream) != Z_OK) {
        return kInflateFailure;
    }
    qint64 produced = 0;
    int status = Z_OK;
    // Stops at capacity or once every input byte has been taken in. total_in is exact because only
    // one byte is offered per step.
    while (produced < capacity && static_cast<qint64>(stream.total_in) < sourceLength) {
        if (produced == out->size()) {
            // Cannot fail here: produced is below capacity and equals out->size(), so the buffer
            // still has room to grow.
            growOutput(&stream, out, produced, capacity);
        }
        // Set again on every step, because growOutput may have moved the buffer.
        stream.next_out = reinterpret_cast<Bytef*>(out->data() + produced);
        stream.avail_in = stream.avail_out = 1;
        status = inflate(&stream, Z_NO_FLUSH);
        produced = static_cast<qint64>(stream.total_out);
        if (status != Z_OK) {
            break;
        }
    }
    out->resize(static_cast<int>(produced));
    // Running out of input or reaching capacity leaves status at Z_OK, which counts as success
    // with the partial output.
    const bool failed = status != Z_OK && status != Z_STREAM_END;
    if (inflateEnd(&stream) != Z_OK || failed) {
        return kInflateFailure;
    }
    return kInflateSuccess;
}

// Every byte produced lands in *out, also on failure.
int inflateCapped(const unsigned char* source, qint64 sourceLength, qint64 capacity, QByteArray* out)
{
    out->clear();
    // Output from the fast pass is kept only when it reached stream end. Otherwise the stepwise
    // pass rebuilds the output from an empty buffer.
    if (inflateWhole(source, sourceLength, capacity, out)) {
        return kInflateSuccess;
    }
    out->clear();
    return inflateStepwise(source, sourceLength, capacity, out);
}

} // namespace

QByteArray ZIPUtil::percentDecode(const QByteArray& text)
{
    QByteArray decoded;
    decoded.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '+') {
            // '+' becomes a space, while "%2B" yields a literal '+'.
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 &&
                   hexValue(text.at(i + 2)) >= 0) {
            decoded += static_cast<char>(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2)));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

QByteArray ZIPUtil::base64Decode(const QByteArray& text)
{
    QByteArray decoded;
    decoded.reserve(text.size() / 4 * 3 + 3);
    unsigned bits = 0;
    int bitCount = 0;
    for (const char c : text) {
        // Decoding stops at the first '='. Any other character outside the alphabet, such as a
        // line break, is skipped.
        if (c == '=') {
            break;
        }
        const int value = base64Value(c);
        if (value < 0) {
            continue;
        }
        // For "TW", 19 and 22 make 12 bits 010011010110. The top 8 bits give 0x4D ('M'), and 4
        // bits are kept. Leftover bits under 8 at the end are dropped.
        bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFFFFU;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            decoded += static_cast<char>((bits >> bitCount) & 0xFFU);
        }
    }
    return decoded;
}

QByteArray ZIPUtil::commaListBytes(const QByteArray& list)
{
    // n commas give n + 1 pieces, so "1,2," yields the bytes 1, 2, 0.
    const QList<QByteArray> pieces = list.split(',');
    QByteArray bytes;
    bytes.reserve(pieces.size());
    for (const QByteArray& piece : pieces) {
        bytes += lenientByte(piece);
    }
    return bytes;
}

int ZIPUtil::inflateBuffer(const unsigned char* source, unsigned long sourceLength,
                           unsigned char* destination, unsigned long* destinationLength)
{
    if (!source || !destination || !destinationLength) {
        return kInflateFailure;
    }
    // Stays below int's maximum, because QByteArray sizes are int.
    constexpr qint64 largestOutput = std::numeric_limits<int>::max() - 64;
    const qint64 capacity = std::min<qint64>(static_cast<qint64>(*destinationLength), largestOutput);
    QByteArray out;
    const int status = inflateCapped(source, static_cast<qint64>(sourceLength), capacity, &out);
    // Copies even on failure. The size never exceeds capacity, which is at most
    // *destinationLength.
    std::copy(out.constBegin(), out.constEnd(), destination);
    if (status == kInflateSuccess) {
        *destinationLength = static_cast<unsigned long>(out.size());
    }
    return status;
}

QString ZIPUtil::zdecompress(const QString& text)
{
    // Each stage works on the previous stage's output, and everything from the first zero byte on
    // is dropped before the comma list is read.
    const QByteArray list = upToFirstZero(base64Decode(percentDecode(text.toUtf8())));
    // Checked before the list is turned into bytes, so an oversized list is never inflated.
    if (list.size() >= kMaxTextBytes) {
        qCDebug(lcUtil) << "zdecompress: decoded text too long";
        return {};
    }
    const QByteArray stream = commaListBytes(list);
    QByteArray inflated;
    if (inflateCapped(reinterpret_cast<const unsigned char*>(stream.constData()), stream.size(),
                      kMaxTextBytes, &inflated) != kInflateSuccess) {
        qCDebug(lcUtil) << "zdecompress: inflate failed";
    }
    const QByteArray command = upToFirstZero(inflated);
    // Inflation stops at kMaxTextBytes, so an output that reached the cap without a zero byte
    // fails here rather than being returned truncated.
    if (command.size() >= kMaxTextBytes) {
        qCDebug(lcUtil) << "zdecompress: inflated text too long";
        return {};
    }
    return QString::fromUtf8(command);
}
