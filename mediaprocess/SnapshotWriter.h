#pragma once

#include "mediaipc/UniqueFd.h"
#include "mediaprocess/GstHandle.h"

#include <cstdint>
#include <functional>
#include <string>

// GStreamer's own struct name, declared here to keep its headers out of ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
typedef struct _GstVideoInfo GstVideoInfo;

namespace MediaProcess
{

// Turns a decoded picture into a JPEG or PNG file on a thread of its own, so converting and writing
// never hold up the main loop.
class SnapshotWriter
{
public:
    static constexpr int kConvertTimeoutMs = 2000;

    struct Result {
        bool ok = false;
        int width = 0;
        int height = 0;
        std::string message;
    };

    // Draws over a BGRx picture at its own size; timeNs is the picture's time.
    using Burn =
        std::function<void(std::uint8_t* bits, int stride, int width, int height, std::int64_t timeNs)>;
    // Makes the picture on the writing thread, where decoding it holds up nothing; empty with *error.
    using MakePicture = std::function<SampleHandle(std::string* error)>;

    // done runs on the writing thread; burn, when set, draws on the picture there first.
    static void write(SampleHandle picture, const std::string& format, MediaIpc::UniqueFd file, Burn burn,
                      std::function<void(const Result&)> done);
    static void write(MakePicture make, const std::string& format, MediaIpc::UniqueFd file, Burn burn,
                      std::function<void(const Result&)> done);

private:
    static Result convertAndWrite(GstSample* original, const std::string& format, int fd, const Burn& burn);
    // The picture in BGRx with burn's drawing on it; empty when it cannot be converted.
    static SampleHandle burnedIn(GstSample* picture, const GstVideoInfo& info, const Burn& burn,
                                 std::string* error);
};

} // namespace MediaProcess
