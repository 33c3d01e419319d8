#pragma once

#include <memory>
#include <mutex>

// Xlib's and GStreamer's own struct names, declared here to keep their headers out of ours.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _XDisplay Display;
typedef struct _XImage XImage;
typedef struct _XGC* GC;
typedef struct _GstSample GstSample;
// NOLINTEND(bugprone-reserved-identifier)

namespace MediaProcess
{

// Draws a cell's pictures, already scaled to the cell and in BGRx, into the cell's X window with the
// process's one X connection: through shared memory when the server offers it, else by XPutImage.
// Threads: draw() on the video's streaming thread, setWindow() on the main loop; m_mutex guards every
// member but m_display, which Xlib itself locks (XInitThreads).
class WindowPainter
{
public:
    explicit WindowPainter(Display* display);
    ~WindowPainter();
    WindowPainter(const WindowPainter&) = delete;
    WindowPainter& operator=(const WindowPainter&) = delete;

    // 0: draw nowhere.
    void setWindow(unsigned long window);
    void draw(GstSample* sample);

private:
    struct SharedImage;

    bool prepareImage(int width, int height);
    bool prepareSharedImage(int width, int height);
    void freeImage();

    Display* m_display;
    const bool m_shmOffered;
    std::mutex m_mutex;
    unsigned long m_window = 0;
    GC m_gc = nullptr;
    int m_depth = 0;
    void* m_visual = nullptr;
    XImage* m_image = nullptr;
    std::unique_ptr<SharedImage> m_shared;
};

} // namespace MediaProcess
