// Stands in for the media process where a test must see what the library sends: it greets, keeps its
// heartbeat and appends each Play and Overlay it receives to the file LOCALSERVICE_FAKE_MEDIA_LOG
// names, one line each: the type's name, the cell, the tag and (for Overlay) the overlay text.
#include "mediaipc/Channel.h"
#include "mediaipc/Fields.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kSocketFd = 3;
constexpr int kHeartbeatMs = 200;

void record(std::FILE* log, const MediaIpc::Message& message)
{
    MediaIpc::Fields fields;
    MediaIpc::Fields::decode(message.payload, &fields);
    if (message.type == MediaIpc::MessageType::Play)
        std::fprintf(log, "Play %u %u\n", unsigned(message.cell), unsigned(message.tag));
    else if (message.type == MediaIpc::MessageType::Overlay)
        std::fprintf(log, "Overlay %u %u %s\n", unsigned(message.cell), unsigned(message.tag),
                     fields.text("overlay").c_str());
    std::fflush(log);
}

} // namespace

int main()
{
    const char* path = std::getenv("LOCALSERVICE_FAKE_MEDIA_LOG");
    std::FILE* log = std::fopen(path ? path : "/dev/null", "a");
    if (!log)
        return 2;
    ::fcntl(kSocketFd, F_SETFL, ::fcntl(kSocketFd, F_GETFL) | O_NONBLOCK);
    MediaIpc::Channel channel{MediaIpc::UniqueFd(kSocketFd)};
    auto lastBeat = std::chrono::steady_clock::now();
    for (;;) {
        pollfd watch{channel.fd(), short(POLLIN | (channel.wantsWrite() ? POLLOUT : 0)), 0};
        ::poll(&watch, 1, kHeartbeatMs);
        if (std::chrono::steady_clock::now() - lastBeat >= std::chrono::milliseconds(kHeartbeatMs)) {
            lastBeat = std::chrono::steady_clock::now();
            channel.send({MediaIpc::MessageType::Heartbeat, MediaIpc::kWholeProcess, 0,
                          MediaIpc::Fields().set("rssKb", 1000).encode(), MediaIpc::UniqueFd()});
        }
        if ((watch.revents & POLLOUT) != 0 && !channel.flush())
            return 0;
        if ((watch.revents & (POLLIN | POLLHUP)) == 0)
            continue;
        std::vector<MediaIpc::Message> messages;
        const MediaIpc::Channel::ReadResult result = channel.read(&messages);
        for (const MediaIpc::Message& message : messages) {
            if (message.type == MediaIpc::MessageType::Hello) {
                MediaIpc::Fields ready;
                ready.set("protocol", 1).set("pid", int(::getpid())).set("sandbox", "").set("missing", "");
                channel.send({MediaIpc::MessageType::Ready, MediaIpc::kWholeProcess, 0, ready.encode(),
                              MediaIpc::UniqueFd()});
            } else if (message.type == MediaIpc::MessageType::Quit) {
                return 0;
            }
            record(log, message);
        }
        if (result != MediaIpc::Channel::ReadResult::Open)
            return 0;
    }
}
