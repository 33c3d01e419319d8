// Stands in for the media process where a test must see what the library sends: it greets, keeps its
// heartbeat and appends each Play and Overlay it receives to the file LOCALSERVICE_FAKE_MEDIA_LOG
// names, one line each: the type's name, the cell, the tag and (for Overlay) the overlay text. With
// LOCALSERVICE_FAKE_MEDIA_ANALYTICS=N each Play and each Overlay is answered by an Analytics message of N
// objects for the cell's last run, its timestamp 1000 times the answer's number, then a Log
// "answered <timestamp>".
#include "mediaipc/Channel.h"
#include "mediaipc/Fields.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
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

// Objects of the run's analytics: one box per object, across the picture.
MediaIpc::Message analytics(std::uint16_t cell, std::uint32_t run, int objects, std::int64_t timestampUs)
{
    std::string list = "[";
    for (int index = 0; index < objects; ++index) {
        list += index ? "," : "";
        list += "{\"id\":\"" + std::to_string(index) + "\",\"label\":\"Human\",\"x\":0.1,\"y\":0.2," +
                "\"width\":0.01,\"height\":0.3}";
    }
    list += "]";
    MediaIpc::Fields fields;
    fields.set("timestampUs", timestampUs).set("objects", list);
    return {MediaIpc::MessageType::Analytics, cell, run, fields.encode(), MediaIpc::UniqueFd()};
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
    const char* analyticsObjects = std::getenv("LOCALSERVICE_FAKE_MEDIA_ANALYTICS");
    std::map<std::uint16_t, std::uint32_t> runs;
    std::int64_t answers = 0;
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
            } else if (message.type == MediaIpc::MessageType::Play ||
                       message.type == MediaIpc::MessageType::Overlay) {
                if (message.type == MediaIpc::MessageType::Play)
                    runs[message.cell] = message.tag;
                if (analyticsObjects) {
                    const std::int64_t timestampUs = 1000 * ++answers;
                    channel.send(analytics(message.cell, runs[message.cell], std::atoi(analyticsObjects),
                                           timestampUs));
                    MediaIpc::Fields line;
                    line.set("level", "info").set("text", "answered " + std::to_string(timestampUs));
                    channel.send({MediaIpc::MessageType::Log, MediaIpc::kWholeProcess, 0, line.encode(),
                                  MediaIpc::UniqueFd()});
                }
            } else if (message.type == MediaIpc::MessageType::Quit) {
                return 0;
            }
            record(log, message);
        }
        if (result != MediaIpc::Channel::ReadResult::Open)
            return 0;
    }
}
