// Decompression of the image road against zlib's own result: the input as a zlib stream must
// inflate to what zlib inflates it to (a stream cut short or broken: one result a prefix of the
// other), and the input as a command text must come back through the page's encoding.
#include "FuzzCheck.h"
#include "util/ZIPUtil.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <algorithm>
#include <vector>
#include <zlib.h>

namespace
{

// Above what any command needs and small enough that a stream that expands past it, which the
// library then steps through a byte at a time, stays quick.
constexpr unsigned long Capacity = 64 * 1024;

struct Inflated {
    bool ended = false;
    QByteArray bytes;
};

Inflated zlibInflate(const std::uint8_t* data, std::size_t size)
{
    std::vector<Bytef> out(Capacity);
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int status = inflate(&stream, Z_FINISH);
    Inflated result;
    result.ended = status == Z_STREAM_END;
    result.bytes = QByteArray(reinterpret_cast<const char*>(out.data()), int(stream.total_out));
    inflateEnd(&stream);
    return result;
}

bool onePrefixOfOther(const QByteArray& a, const QByteArray& b)
{
    return a.size() <= b.size() ? b.startsWith(a) : a.startsWith(b);
}

void compareWithZlib(const std::uint8_t* data, std::size_t size)
{
    const Inflated reference = zlibInflate(data, size);
    std::vector<unsigned char> out(Capacity);
    unsigned long produced = Capacity;
    const int status = ZIPUtil::inflateBuffer(data, size, out.data(), &produced);
    const QByteArray ours(reinterpret_cast<const char*>(out.data()), status == 0 ? int(produced) : 0);
    if (reference.ended && reference.bytes.size() < int(Capacity)) {
        fuzzCheck(status == 0, "a stream zlib inflates is inflated");
        fuzzCheck(ours == reference.bytes, "a stream inflates to zlib's result");
        return;
    }
    fuzzCheck(onePrefixOfOther(ours, reference.bytes), "a broken stream gives a prefix of zlib's result");
}

// The page's encoding: zlib stream, decimal byte list, Base64, percent-encoding.
QString pageEncoding(const QByteArray& text)
{
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> stream(size);
    compress(stream.data(), &size, reinterpret_cast<const Bytef*>(text.constData()), uLong(text.size()));
    QByteArrayList numbers;
    for (uLongf i = 0; i < size; ++i)
        numbers << QByteArray::number(stream[i]);
    return QString::fromLatin1(numbers.join(',').toBase64().toPercentEncoding());
}

void roundTrip(const std::uint8_t* data, std::size_t size)
{
    QByteArray text(reinterpret_cast<const char*>(data), int(size));
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    fuzzCheck(ZIPUtil::zdecompress(pageEncoding(text)) == QString::fromUtf8(text),
              "a command text comes back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    compareWithZlib(data, size);
    roundTrip(data, size);
    return 0;
}
