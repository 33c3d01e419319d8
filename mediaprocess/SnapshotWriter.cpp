#include "mediaprocess/SnapshotWriter.h"

#include <gst/video/video.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

namespace MediaProcess
{

namespace
{

bool writeAll(int fd, const guint8* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

void SnapshotWriter::write(SampleHandle picture, const std::string& format, MediaIpc::UniqueFd file,
                           std::function<void(const Result&)> done)
{
    auto taken = std::make_shared<SampleHandle>(std::move(picture));
    write([taken](std::string*) { return std::move(*taken); }, format, std::move(file), std::move(done));
}

void SnapshotWriter::write(MakePicture make, const std::string& format, MediaIpc::UniqueFd file,
                           std::function<void(const Result&)> done)
{
    auto job = [make = std::move(make), format, file = std::make_shared<MediaIpc::UniqueFd>(std::move(file)),
                done = std::move(done)] {
        std::string error;
        const SampleHandle picture = make(&error);
        if (!picture) {
            Result none;
            none.message = error;
            return done(none);
        }
        done(convertAndWrite(picture.get(), format, file->get()));
    };
    std::thread(std::move(job)).detach();
}

SnapshotWriter::Result SnapshotWriter::convertAndWrite(GstSample* picture, const std::string& format, int fd)
{
    Result result;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(picture))) {
        result.message = "the picture has no size";
        return result;
    }
    const CapsHandle target(
        gst_caps_new_simple(format == "png" ? "image/png" : "image/jpeg", nullptr, nullptr));
    GError* error = nullptr;
    const SampleHandle converted(gst_video_convert_sample(
        picture, target.get(), GstClockTime(kConvertTimeoutMs) * GST_MSECOND, &error));
    if (!converted) {
        result.message = error ? error->message : "the picture could not be converted";
        g_clear_error(&error);
        return result;
    }
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(converted.get());
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        result.message = "the picture could not be converted";
        return result;
    }
    const bool written = writeAll(fd, map.data, map.size);
    const int writeError = errno;
    gst_buffer_unmap(buffer, &map);
    if (!written) {
        result.message = std::string("cannot write the picture: ") + std::strerror(writeError);
        return result;
    }
    result.ok = true;
    result.width = info.width;
    result.height = info.height;
    return result;
}

} // namespace MediaProcess
