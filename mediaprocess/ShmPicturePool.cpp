/*
 * Provides a GstBufferPool subclass in which each buffer wraps one System V shared memory segment,
 * attached to the X server over MIT-SHM, together with the XImage drawn from it. create() checks
 * for BGRx caps and a 24-bit screen, then stores the caps and the minimum buffer count in the
 * pool's config. allocBuffer reads the caps back, sizes a segment from the XImage's row length and
 * wraps it in memory whose release runs freeSegment. The Segment is also stored as qdata on that
 * memory, which is how imageOf() finds the XImage for a buffer.
 */
#include "mediaprocess/ShmPicturePool.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <memory>

namespace
{

// Both the images and the screen's default depth must be 24, and create() refuses any other
// screen.
constexpr int kDepth = 24;

// One picture's shared memory, attached to the server, with the image the server draws it from.
struct Segment {
    Display* display = nullptr;
    XShmSegmentInfo info{};
    // data points into the shared segment and must be nulled before XDestroyImage, which would
    // otherwise free it.
    XImage* image = nullptr;
};

// Key under which each wrapped memory carries its Segment.
GQuark segmentQuark()
{
    return g_quark_from_static_string("localservice-media-shm-segment");
}

// This runs when the wrapped memory is freed. XSync makes the server handle the detach before the
// segment is unmapped here.
void freeSegment(gpointer data)
{
    std::unique_ptr<Segment> segment(static_cast<Segment*>(data));
    XShmDetach(segment->display, &segment->info);
    XSync(segment->display, False);
    shmdt(segment->info.shmaddr);
    segment->image->data = nullptr;
    XDestroyImage(segment->image);
}

// The size comes from the image's row length. For example, 1080 rows of 7680 bytes need 8,294,400
// bytes. Returns null when any step fails, after undoing the earlier steps.
std::unique_ptr<Segment> attachSegment(Display* display, int width, int height)
{
    auto segment = std::make_unique<Segment>();
    segment->display = display;
    const int screen = DefaultScreen(display);
    segment->image = XShmCreateImage(display, DefaultVisual(display, screen), kDepth, ZPixmap, nullptr,
                                     &segment->info, unsigned(width), unsigned(height));
    if (!segment->image)
        return nullptr;
    const std::size_t bytes = std::size_t(segment->image->bytes_per_line) * std::size_t(height);
    segment->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* address = segment->info.shmid >= 0 ? shmat(segment->info.shmid, nullptr, 0) : nullptr;
    // shmat answers (void*)-1 when it fails.
    const bool mapped = address && std::intptr_t(address) != -1;
    bool attached = false;
    if (mapped) {
        segment->info.shmaddr = segment->image->data = static_cast<char*>(address);
        segment->info.readOnly = False;
        attached = XShmAttach(display, &segment->info);
        // XSync waits until the server has handled the attach request before the segment is marked
        // for removal.
        XSync(display, False);
    }
    // Marked for removal now: it goes once both sides have detached.
    if (segment->info.shmid >= 0)
        shmctl(segment->info.shmid, IPC_RMID, nullptr);
    if (attached)
        return segment;
    if (mapped)
        shmdt(address);
    segment->image->data = nullptr;
    XDestroyImage(segment->image);
    return nullptr;
}

// The GObject type of the pool: GstBufferPool with buffers in attached shared memory.
struct ShmPool {
    // parent must come first so that the GObject casts between the pool and ShmPool hold.
    GstBufferPool parent;
    Display* display;
};

struct ShmPoolClass {
    GstBufferPoolClass parentClass;
};

GType shmPoolType();

// Each call makes a new segment. It fails with NOT_NEGOTIATED when the config's caps cannot be
// read, and with ERROR when no segment can be made or the segment is smaller than the video info
// needs.
GstFlowReturn allocBuffer(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams*)
{
    GstStructure* config = gst_buffer_pool_get_config(pool);
    GstCaps* caps = nullptr;
    gst_buffer_pool_config_get_params(config, &caps, nullptr, nullptr, nullptr);
    GstVideoInfo info;
    const bool known = caps && gst_video_info_from_caps(&info, caps);
    gst_structure_free(config);
    if (!known)
        return GST_FLOW_NOT_NEGOTIATED;
    Display* display = reinterpret_cast<ShmPool*>(pool)->display;
    std::unique_ptr<Segment> segment = attachSegment(display, info.width, info.height);
    if (!segment || gsize(segment->image->bytes_per_line) * gsize(info.height) < info.size)
        return GST_FLOW_ERROR;
    const gsize bytes = gsize(segment->image->bytes_per_line) * gsize(info.height);
    // The memory spans every row but shows only info.size bytes from offset 0; freeSegment
    // receives the segment when the memory goes.
    GstMemory* memory = gst_memory_new_wrapped(GstMemoryFlags(0), segment->info.shmaddr, bytes, 0, info.size,
                                               segment.get(), freeSegment);
    // The qdata has no destroy notify, because the memory's own release frees the segment;
    // release() only hands the pointer over.
    gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(memory), segmentQuark(), segment.release(), nullptr);
    *buffer = gst_buffer_new();
    gst_buffer_append_memory(*buffer, memory);
    return GST_FLOW_OK;
}

// Only alloc_buffer is overridden; everything else keeps GstBufferPool's behaviour.
void shmPoolClassInit(gpointer klass, gpointer)
{
    GST_BUFFER_POOL_CLASS(klass)->alloc_buffer = allocBuffer;
}

// The function-local static registers the type only once.
GType shmPoolType()
{
    static const GType type = g_type_register_static_simple(
        GST_TYPE_BUFFER_POOL, "LocalServiceShmPicturePool", sizeof(ShmPoolClass), shmPoolClassInit,
        sizeof(ShmPool), nullptr, GTypeFlags(0));
    return type;
}

} // namespace

namespace MediaProcess
{

GstBufferPool* ShmPicturePool::create(Display* display, GstCaps* caps)
{
    GstVideoInfo info;
    if (!display || !caps || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx ||
        DefaultDepth(display, DefaultScreen(display)) != kDepth)
        return nullptr;
    // The caller gets a full reference. display must be set before any buffer is allocated,
    // because allocBuffer reads it.
    auto* pool = static_cast<GstBufferPool*>(gst_object_ref_sink(g_object_new(shmPoolType(), nullptr)));
    reinterpret_cast<ShmPool*>(pool)->display = display;
    GstStructure* config = gst_buffer_pool_get_config(pool);
    // A maximum of 0 leaves the number of buffers unbounded above kMinBuffers.
    gst_buffer_pool_config_set_params(config, caps, guint(info.size), kMinBuffers, 0);
    gst_buffer_pool_set_config(pool, config);
    return pool;
}

// Buffers from other pools, or whose memory is not in one piece, carry no segment. The display
// check returns no image for a buffer from a pool on another connection.
XImage* ShmPicturePool::imageOf(GstBuffer* buffer, Display* display)
{
    if (gst_buffer_n_memory(buffer) != 1)
        return nullptr;
    auto* segment = static_cast<Segment*>(
        gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(gst_buffer_peek_memory(buffer, 0)), segmentQuark()));
    return segment && segment->display == display ? segment->image : nullptr;
}

} // namespace MediaProcess
