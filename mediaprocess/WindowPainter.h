#pragma once

#include <memory>
#include <mutex>

// Xlib's and GStreamer's own struct names, declared here to keep their headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _XDisplay Display;
typedef struct _XImage XImage;
typedef struct _XGC* GC;
typedef struct _GstSample GstSample;
typedef struct _GstBufferPool GstBufferPool;
typedef struct _GstCaps GstCaps;
// NOLINTEND(bugprone-reserved-identifier)

namespace MediaProcess
{

class CellOverlay;

// Draws a cell's pictures, already scaled to the cell and in BGRx, into the cell's X window with the
// process's one X connection: through shared memory when the server offers it, else by XPutImage.
// With overlays to draw, the picture is copied into the painter's own image and drawn on there, so the
// stream's own pictures never carry them. The last picture is kept, to draw again when the overlays
// change while nothing new comes (paused, lost).
// Threads: draw() on the video's streaming thread, setWindow() and repaint() on the main loop; m_mutex
// guards every member but m_display, which Xlib itself locks (XInitThreads).
class WindowPainter
{
public:
    // overlay: what to draw over the pictures; it outlives the painter.
    WindowPainter(Display* display, const CellOverlay* overlay);
    ~WindowPainter();
    WindowPainter(const WindowPainter&) = delete;
    WindowPainter& operator=(const WindowPainter&) = delete;

    // 0: draw nowhere.
    void setWindow(unsigned long window);
    void draw(GstSample* sample);
    // Draws the last picture again, with the overlays as they are now.
    void repaint();
    // A pool whose pictures draw without a copy (a reference the caller owns), null when the display
    // cannot take them.
    GstBufferPool* makePool(GstCaps* caps) const;

private:
    struct SharedImage;

    void show(GstSample* sample);
    void putImage(int width, int height);
    bool prepareImage(int width, int height);
    bool prepareSharedImage(int width, int height);
    void freeImage();

    Display* m_display;
    const CellOverlay* m_overlay;
    const bool m_shmOffered;
    std::mutex m_mutex;
    unsigned long m_window = 0;
    GC m_gc = nullptr;
    int m_depth = 0;
    void* m_visual = nullptr;
    XImage* m_image = nullptr;
    std::unique_ptr<SharedImage> m_shared;
    GstSample* m_last = nullptr;
};

} // namespace MediaProcess
