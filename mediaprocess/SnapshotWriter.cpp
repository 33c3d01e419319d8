/*
 * Writes one picture to a descriptor as PNG or JPEG on a detached thread. Both write() overloads
 * end in the MakePicture form, and a ready-made sample is wrapped in a task that hands it over. On
 * that thread the picture is made, converted to BGRx and drawn on when burn is set, converted to
 * the image format, and written in full, and done receives the Result on the same thread.
 */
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

// This loops over short writes, so 10000 bytes written as 4096 and then 5904 take two calls. EINTR
// retries, and a failed write's errno is left for the caller.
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
                           Burn burn, std::function<void(const Result&)> done)
{
    // std::function needs a copyable callable, so the move-only sample sits behind a shared_ptr;
    // the task moves it out, so a second call would get an empty handle.
    auto taken = std::make_shared<SampleHandle>(std::move(picture));
    write([taken](std::string*) { return std::move(*taken); }, format, std::move(file), std::move(burn),
          std::move(done));
}

void SnapshotWriter::write(MakePicture make, const std::string& format, MediaIpc::UniqueFd file, Burn burn,
                           std::function<void(const Result&)> done)
{
    // The file is held in a shared_ptr for the same copy rule, and the descriptor closes when the
    // thread's task is destroyed after done.
    auto job = [make = std::move(make), format, file = std::make_shared<MediaIpc::UniqueFd>(std::move(file)),
                burn = std::move(burn), done = std::move(done)] {
        std::string error;
        const SampleHandle picture = make(&error);
        if (!picture) {
            Result none;
            none.message = error;
            // A picture that cannot be made still reaches done, with ok false and the maker's
            // message.
            return done(none);
        }
        done(convertAndWrite(picture.get(), format, file->get(), burn));
    };
    // The thread is detached: nothing waits for it, and done is the only sign that it has
    // finished.
    std::thread(std::move(job)).detach();
}

// The picture is converted to BGRx at its own size, within kConvertTimeoutMs, and burn draws on a
// writable copy of it.
SampleHandle SnapshotWriter::burnedIn(GstSample* picture, const GstVideoInfo& info, const Burn& burn,
                                      std::string* error)
{
    const CapsHandle bgrx(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                              G_TYPE_INT, info.width, "height", G_TYPE_INT, info.height,
                                              nullptr));
    GError* failure = nullptr;
    const SampleHandle converted(gst_video_convert_sample(
        picture, bgrx.get(), GstClockTime(kConvertTimeoutMs) * GST_MSECOND, &failure));
    GstVideoInfo drawn;
    if (!converted || !gst_video_info_from_caps(&drawn, gst_sample_get_caps(converted.get()))) {
        *error = failure ? failure->message : "the picture could not be converted";
        g_clear_error(&failure);
        return SampleHandle();
    }
    // A copy of its own: the converted picture may share its memory.
    GstHandle<GstBuffer> buffer(gst_buffer_copy_deep(gst_sample_get_buffer(converted.get())));
    GstVideoFrame frame;
    if (!buffer || !gst_video_frame_map(&frame, &drawn, buffer.get(), GST_MAP_READWRITE)) {
        *error = "the picture could not be drawn on";
        return SampleHandle();
    }
    // The time comes from the original buffer and becomes -1 when it is unset.
    const GstClockTime time = GST_BUFFER_PTS(gst_sample_get_buffer(picture));
    burn(static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), drawn.width, drawn.height,
         GST_CLOCK_TIME_IS_VALID(time) ? std::int64_t(time) : -1);
    gst_video_frame_unmap(&frame);
    return SampleHandle(gst_sample_new(buffer.get(), gst_sample_get_caps(converted.get()), nullptr, nullptr));
}

// Any format other than "png" gives JPEG, so "jpeg" and "bmp" both become image/jpeg. The Result
// reports the original's size, which burning leaves unchanged.
SnapshotWriter::Result SnapshotWriter::convertAndWrite(GstSample* original, const std::string& format, int fd,
                                                       const Burn& burn)
{
    Result result;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(original))) {
        result.message = "the picture has no size";
        return result;
    }
    SampleHandle drawn;
    if (burn) {
        drawn = burnedIn(original, info, burn, &result.message);
        if (!drawn)
            return result;
    }
    GstSample* picture = drawn ? drawn.get() : original;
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
    // errno is saved right after the write, before the unmap can change it.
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
