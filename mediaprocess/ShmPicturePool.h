#pragma once

// Xlib's and GStreamer's own struct names, declared here to keep their headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _XDisplay Display;
typedef struct _XImage XImage;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstBufferPool GstBufferPool;
typedef struct _GstCaps GstCaps;
// NOLINTEND(bugprone-reserved-identifier)

namespace MediaProcess
{

// A buffer pool whose pictures live in shared memory the X server has attached: the converter writes
// each picture straight where the server reads it, and drawing copies nothing.
class ShmPicturePool
{
public:
    static constexpr unsigned int kMinBuffers = 3;

    // A pool for BGRx pictures of the caps on the display's default visual; null when the caps are
    // something else or the display offers no shared memory.
    static GstBufferPool* create(Display* display, GstCaps* caps);
    // The image a buffer of such a pool is drawn from, null for any other buffer.
    static XImage* imageOf(GstBuffer* buffer, Display* display);
};

} // namespace MediaProcess
