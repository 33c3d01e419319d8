// What a media process sends the service: frames read from a socket in pieces, their field lists and
// media headers. A broken peer may only end the channel; fields that decode encode back the same.
#include "FuzzCheck.h"
#include "mediaipc/Channel.h"
#include "mediaipc/Fields.h"
#include "mediaipc/MediaPacketHeader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Bytes per write, and each write is followed by one read, so frames arrive split across reads; a
// 10,000-byte input goes in as writes of 4096, 4096 and 1808.
constexpr std::size_t kPiece = 4096;

// Checks that the payload is within its bound. If it decodes as fields, encoding and decoding
// again must give equal values. If it decodes as a media header, the body must be exactly what
// follows the header.
void checkMessage(const MediaIpc::Message& message)
{
    fuzzCheck(message.payload.size() <= MediaIpc::kMaxPayloadBytes, "frames stay within their bound");
    MediaIpc::Fields fields;
    if (MediaIpc::Fields::decode(message.payload, &fields)) {
        MediaIpc::Fields again;
        fuzzCheck(MediaIpc::Fields::decode(fields.encode(), &again) && again.values() == fields.values(),
                  "decoded fields encode back the same");
    }
    MediaIpc::MediaPacketHeader header;
    const char* body = nullptr;
    std::size_t size = 0;
    if (MediaIpc::MediaPacketHeader::decode(message.payload, &header, &body, &size))
        fuzzCheck(size + MediaIpc::MediaPacketHeader::kBytes == message.payload.size(),
                  "the body follows the header");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int fds[2] = {-1, -1};
    // When no socket pair can be made, the input is skipped and counts as passed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    // The reader owns one end and the test writes raw bytes into the other end.
    MediaIpc::Channel reader{MediaIpc::UniqueFd(fds[1])};
    MediaIpc::UniqueFd writer(fds[0]);
    std::vector<MediaIpc::Message> messages;
    MediaIpc::Channel::ReadResult result = MediaIpc::Channel::ReadResult::Open;
    // Feeding stops as soon as the channel reports Closed or Broken, since a broken peer may only
    // end the channel.
    for (std::size_t at = 0; at < size && result == MediaIpc::Channel::ReadResult::Open;) {
        const std::size_t piece = std::min(kPiece, size - at);
        const ssize_t written = ::write(writer.get(), data + at, piece);
        if (written <= 0)
            break;
        at += std::size_t(written);
        result = reader.read(&messages);
    }
    // Closing the write end makes recvmsg return 0 once the buffered bytes are read, so the loop
    // below ends with Closed or Broken.
    writer.reset();
    while (result == MediaIpc::Channel::ReadResult::Open)
        result = reader.read(&messages);
    // Every message taken is checked, including those taken before the channel broke.
    for (const MediaIpc::Message& message : messages)
        checkMessage(message);
    return 0;
}
