/*
 * Puts BGRx video samples into one X window, picking per picture between drawing an image that
 * ShmPicturePool::imageOf gives for the sample's buffer and copying the rows into an image the
 * painter owns. setWindow rebuilds the graphics context whenever the window changes and turns away
 * windows that are not 24 bits deep. draw keeps a reference to the latest sample so repaint can
 * show it again. The owned image is made lazily at the picture's size, as an MIT-SHM segment when
 * offered and else as a malloc'd XImage, and freeImage undoes either kind. The public methods take
 * m_mutex, and the private helpers expect it to be held.
 */
#include "mediaprocess/WindowPainter.h"

#include "mediaprocess/CellOverlay.h"
#include "mediaprocess/ShmPicturePool.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace MediaProcess
{

namespace
{

// Only a 24-bit true-colour window takes BGRx pictures as they are.
constexpr int kDepth = 24;

// A display string such as ":0" passes, while "localhost:0" or "host:10" is refused even when the
// server has the extension.
bool shmOffered(Display* display)
{
    if (!display)
        return false;
    // Shared memory reaches only a server on this machine.
    const char* name = DisplayString(display);
    return name && name[0] == ':' && XShmQueryExtension(display);
}

} // namespace

struct WindowPainter::SharedImage {
    XShmSegmentInfo segment{};
};

WindowPainter::WindowPainter(Display* display, const CellOverlay* overlay)
    : m_display(display)
    , m_overlay(overlay)
    , m_shmOffered(shmOffered(display))
{
}

WindowPainter::~WindowPainter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs under the lock, so a draw on the streaming thread cannot be using the sample or the
    // image while they go.
    if (m_last)
        gst_sample_unref(m_last);
    freeImage();
    if (m_gc)
        XFreeGC(m_display, m_gc);
}

void WindowPainter::setWindow(unsigned long window)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (window == m_window)
        return;
    // The image was made for the old window's visual and depth, so it is dropped before anything
    // else changes.
    freeImage();
    if (m_gc)
        XFreeGC(m_display, m_gc);
    m_gc = nullptr;
    m_window = window;
    if (!m_display || !window)
        return;
    XWindowAttributes attributes{};
    // m_window goes back to 0, so show draws nothing and draw keeps no sample until a usable
    // window is set.
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.depth != kDepth) {
        g_warning("cannot draw into window 0x%lx: it is gone or not of depth %d", window, kDepth);
        m_window = 0;
        return;
    }
    m_depth = attributes.depth;
    m_visual = attributes.visual;
    m_gc = XCreateGC(m_display, window, 0, nullptr);
}

void WindowPainter::draw(GstSample* sample)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept only while there is a window: a picture held for nothing could keep a decoder's buffer.
    if (m_last)
        gst_sample_unref(m_last);
    // The reference is taken before show, and show only reads the sample argument, so drawing
    // works the same whether or not the sample is kept.
    m_last = m_window ? gst_sample_ref(sample) : nullptr;
    show(sample);
}

void WindowPainter::repaint()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_last)
        show(m_last);
}

void WindowPainter::show(GstSample* sample)
{
    if (!m_display || !m_window || !m_gc)
        return;
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoFrame frame;
    // A sample without caps, in any format other than BGRx, or whose buffer cannot be mapped is
    // skipped without a message.
    if (!caps || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx ||
        !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return;
    const bool overlays = m_overlay && m_overlay->drawsOnWindow();
    // With overlays, the pool image is never used, so the overlays are painted on the copy and
    // never on the stream's buffer.
    XImage* image = overlays ? nullptr : ShmPicturePool::imageOf(gst_sample_get_buffer(sample), m_display);
    // A pool image whose size differs from the caps falls through to the copy path.
    if (image && image->width == info.width && image->height == info.height) {
        XShmPutImage(m_display, m_window, m_gc, image, 0, 0, 0, 0, unsigned(info.width),
                     unsigned(info.height), False);
        // The pool hands the picture's memory out again once it is back: the server must be done.
        XSync(m_display, False);
    } else if (prepareImage(info.width, info.height)) {
        const auto* source = static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        // BGRx has 4 bytes a pixel, so a 640-wide picture copies 2560 bytes a row. The source
        // stride and the image's bytes_per_line may both be larger, which is why the copy goes row
        // by row.
        const auto rowBytes = std::size_t(info.width) * 4;
        for (int row = 0; row < info.height; ++row)
            std::memcpy(m_image->data + std::ptrdiff_t(row) * m_image->bytes_per_line,
                        source + std::ptrdiff_t(row) * stride, rowBytes);
        if (overlays) {
            const GstClockTime time = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
            // The overlay gets -1 as the time when the buffer has no valid PTS.
            m_overlay->paintWindow(reinterpret_cast<std::uint8_t*>(m_image->data), m_image->bytes_per_line,
                                   info.width, info.height,
                                   GST_CLOCK_TIME_IS_VALID(time) ? std::int64_t(time) : -1);
        }
        putImage(info.width, info.height);
    }
    gst_video_frame_unmap(&frame);
}

void WindowPainter::putImage(int width, int height)
{
    if (m_shared)
        XShmPutImage(m_display, m_window, m_gc, m_image, 0, 0, 0, 0, unsigned(width), unsigned(height),
                     False);
    else
        XPutImage(m_display, m_window, m_gc, m_image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    // The next picture reuses the image: the server must be done with it.
    XSync(m_display, False);
}

GstBufferPool* WindowPainter::makePool(GstCaps* caps) const
{
    return m_shmOffered ? ShmPicturePool::create(m_display, caps) : nullptr;
}

bool WindowPainter::prepareImage(int width, int height)
{
    if (m_image && m_image->width == width && m_image->height == height)
        return true;
    freeImage();
    // Any change of size frees the old image and builds a new one, trying shared memory first.
    if (m_shmOffered && prepareSharedImage(width, height))
        return true;
    // A bytes_per_line of 0 lets Xlib work out the row length from the 32-bit padding, and the
    // malloc below sizes the data from it.
    m_image = XCreateImage(m_display, static_cast<Visual*>(m_visual), unsigned(m_depth), ZPixmap, 0, nullptr,
                           unsigned(width), unsigned(height), 32, 0);
    if (!m_image)
        return false;
    m_image->data =
        static_cast<char*>(std::malloc(std::size_t(m_image->bytes_per_line) * std::size_t(height)));
    return m_image->data != nullptr;
}

bool WindowPainter::prepareSharedImage(int width, int height)
{
    auto shared = std::make_unique<SharedImage>();
    m_image = XShmCreateImage(m_display, static_cast<Visual*>(m_visual), unsigned(m_depth), ZPixmap, nullptr,
                              &shared->segment, unsigned(width), unsigned(height));
    if (!m_image)
        return false;
    XShmSegmentInfo& segment = shared->segment;
    segment.shmid =
        shmget(IPC_PRIVATE, std::size_t(m_image->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
    // shmat is tried only when shmget gave a segment id.
    void* address = segment.shmid >= 0 ? shmat(segment.shmid, nullptr, 0) : nullptr;
    // shmat answers (void*)-1 when it fails.
    const bool mapped = address && std::intptr_t(address) != -1;
    bool attached = false;
    if (mapped) {
        segment.shmaddr = m_image->data = static_cast<char*>(address);
        segment.readOnly = False;
        attached = XShmAttach(m_display, &segment);
        // The sync makes the server handle the attach before the segment is marked for removal
        // below.
        XSync(m_display, False);
    }
    // Marked for removal now: it goes once both sides have detached.
    if (segment.shmid >= 0)
        shmctl(segment.shmid, IPC_RMID, nullptr);
    if (attached) {
        m_shared = std::move(shared);
        return true;
    }
    if (mapped)
        shmdt(address);
    // The data pointer is cleared so that XDestroyImage does not try to free shared memory it
    // never allocated.
    m_image->data = nullptr;
    XDestroyImage(m_image);
    m_image = nullptr;
    return false;
}

void WindowPainter::freeImage()
{
    if (!m_image)
        return;
    if (m_shared) {
        // The server detaches and syncs before this process unmaps the segment, so the server
        // never reads memory that is already gone.
        XShmDetach(m_display, &m_shared->segment);
        XSync(m_display, False);
        shmdt(m_shared->segment.shmaddr);
        // The data is cleared so that XDestroyImage below frees only the image struct and not the
        // unmapped shared memory.
        m_image->data = nullptr;
        m_shared.reset();
    }
    XDestroyImage(m_image); // frees the data of an image made by XCreateImage
    m_image = nullptr;
}

} // namespace MediaProcess
