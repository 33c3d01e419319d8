// The request tokenizer fed whole, one byte at a time and in pseudo-random pieces, as its owner
// feeds it: the three token streams must be the same, and every token must lie inside the window.
#include "Chunking.h"
#include "FuzzCheck.h"
#include "protocol/RequestTokenizer.h"

#include <algorithm>
#include <string>
#include <vector>

using Net::RequestTokenizer;

namespace
{

// Skip and BodyChunk tokens are merged with a neighbour of their kind: how they split depends on
// where the reads end.
void record(std::vector<std::string>& stream, const RequestTokenizer& tokenizer)
{
    const RequestTokenizer::Kind kind = tokenizer.kind();
    const bool isValue = kind == RequestTokenizer::FieldValue || kind == RequestTokenizer::TrailerValue;
    fuzzCheck(tokenizer.valueSize() <= tokenizer.tokenSize(), "a value is part of its token");
    const std::string bytes(tokenizer.tokenData(), isValue ? tokenizer.valueSize() : tokenizer.tokenSize());
    const std::string name = RequestTokenizer::kindName(kind);
    const bool mergeable = kind == RequestTokenizer::Skip || kind == RequestTokenizer::BodyChunk;
    if (mergeable && !stream.empty() && stream.back().compare(0, name.size() + 1, name + ":") == 0) {
        stream.back() += bytes;
        return;
    }
    stream.push_back(name + ":" + bytes);
}

std::vector<std::string> tokenize(const std::uint8_t* data, std::size_t size, Chunking* chunking,
                                  bool byteByByte)
{
    RequestTokenizer tokenizer;
    std::string buffer;
    std::vector<std::string> stream;
    std::size_t fed = 0;
    while (fed < size) {
        std::size_t piece = size - fed;
        if (byteByByte)
            piece = 1;
        else if (chunking)
            piece = std::min(piece, chunking->nextPiece());
        buffer.append(reinterpret_cast<const char*>(data) + fed, piece);
        fed += piece;
        tokenizer.setBuffer(buffer.data(), buffer.size());
        std::size_t consumed = 0;
        while (tokenizer.kind() != RequestTokenizer::NeedMoreData) {
            const char* end = buffer.data() + buffer.size();
            fuzzCheck(tokenizer.tokenData() >= buffer.data() &&
                          tokenizer.tokenData() + tokenizer.tokenSize() <= end,
                      "the token lies inside the window");
            record(stream, tokenizer);
            if (tokenizer.isError())
                return stream;
            consumed += tokenizer.tokenSize();
            tokenizer.next();
        }
        fuzzCheck(tokenizer.tokenSize() <= buffer.size() - consumed,
                  "partial progress lies inside the window");
        buffer.erase(0, consumed);
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> whole = tokenize(data, size, nullptr, false);
    fuzzCheck(tokenize(data, size, nullptr, true) == whole, "one byte per read gives the tokens of one read");
    Chunking chunking(data, size, 64);
    fuzzCheck(tokenize(data, size, &chunking, false) == whole, "random reads give the tokens of one read");
    return 0;
}
