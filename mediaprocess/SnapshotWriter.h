#pragma once

#include "mediaipc/UniqueFd.h"
#include "mediaprocess/GstHandle.h"

#include <functional>
#include <string>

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

    // Makes the picture on the writing thread, where decoding it holds up nothing; empty with *error.
    using MakePicture = std::function<SampleHandle(std::string* error)>;

    // done runs on the writing thread.
    static void write(SampleHandle picture, const std::string& format, MediaIpc::UniqueFd file,
                      std::function<void(const Result&)> done);
    static void write(MakePicture make, const std::string& format, MediaIpc::UniqueFd file,
                      std::function<void(const Result&)> done);

private:
    static Result convertAndWrite(GstSample* picture, const std::string& format, int fd);
};

} // namespace MediaProcess
