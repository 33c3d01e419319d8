/*
 * Opens its own Xlib connection to a display and gives tests blocking window operations on it:
 * creating, mapping, moving, retitling and destroying windows, and reading their tree, geometry,
 * shape, titles and the screen. Each change ends in XSync, so the server has processed it, and any
 * error has been delivered, before the call returns. A process-wide error handler, installed once,
 * swallows the errors of every open client's connection, because tests act on windows that may
 * already be gone; errors of other connections go to the handler that was there before. Property
 * reads go through X11Atoms and X11PropertyReader, which are built on the same connection.
 */
#include "X11TestClient.h"

#include "native/X11Atoms.h"
#include "native/X11PropertyReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace
{

QVector<Display*>& clientDisplays()
{
    // The connections of all open test clients; the error handler swallows errors only for those
    // listed here.
    static QVector<Display*> displays;
    return displays;
}
// The handler in place before the first client, chained to for other connections.
XErrorHandler g_previousHandler = nullptr;

// A test client's requests on vanished windows are expected; errors of other connections go on.
int ignoreOwnErrors(Display* display, XErrorEvent* error)
{
    if (clientDisplays().contains(display)) {
        // Returning here keeps the error from reaching the earlier handler.
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

} // namespace

X11TestClient::X11TestClient(const QString& display)
{
    // On failure m_display stays null, no handler, atoms or property reader are set up, and the
    // destructor does nothing.
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
    if (!m_display) {
        return;
    }
    // A static local is initialised once per process, so the first client that connects installs
    // the handler and later ones never stack it.
    static const bool handlerInstalled = [] {
        g_previousHandler = XSetErrorHandler(&ignoreOwnErrors);
        return true;
    }();
    (void)handlerInstalled;
    clientDisplays().push_back(m_display);
    m_atoms = std::make_unique<X11Atoms>(m_display);
    m_properties = std::make_unique<X11PropertyReader>(m_display, *m_atoms);
}

X11TestClient::~X11TestClient()
{
    if (m_display) {
        // Removed before closing, so this connection's errors are no longer swallowed.
        clientDisplays().removeAll(m_display);
        XCloseDisplay(m_display);
    }
}

unsigned long X11TestClient::root() const
{
    return DefaultRootWindow(m_display);
}

unsigned long X11TestClient::createTopLevel(const QString& title, const QString& className, const QRect& rect,
                                            bool mapIt, bool netName)
{
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(m_display, DefaultScreen(m_display));
    const Window window =
        XCreateWindow(m_display, root(), rect.x(), rect.y(), static_cast<unsigned>(rect.width()),
                      static_cast<unsigned>(rect.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel, &attributes);
    // toLatin1 turns characters outside Latin-1 into '?' in WM_NAME; _NET_WM_NAME, when asked for,
    // carries the full UTF-8 title.
    const QByteArray latin1 = title.toLatin1();
    XStoreName(m_display, window, latin1.constData());
    if (netName) {
        const QByteArray utf8 = title.toUtf8();
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False),
                        XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.constData()), utf8.size());
    }
    // The class hint's instance name is fixed; both byte arrays keep their char pointers valid
    // through XSetClassHint.
    QByteArray instance("instance");
    QByteArray classBytes = className.toLatin1();
    XClassHint hint{instance.data(), classBytes.data()};
    XSetClassHint(m_display, window, &hint);
    if (mapIt) {
        XMapWindow(m_display, window);
    }
    // Synced so the window exists on the server before its id reaches the test.
    XSync(m_display, False);
    return window;
}

unsigned long X11TestClient::createChild(unsigned long parent, const QRect& rect, bool mapIt, bool inputOnly)
{
    const Window window =
        inputOnly
            ? XCreateWindow(m_display, parent, rect.x(), rect.y(), static_cast<unsigned>(rect.width()),
                            static_cast<unsigned>(rect.height()), 0, 0, InputOnly, CopyFromParent, 0, nullptr)
            : XCreateSimpleWindow(m_display, parent, rect.x(), rect.y(), static_cast<unsigned>(rect.width()),
                                  static_cast<unsigned>(rect.height()), 0, 0, 0);
    if (mapIt) {
        XMapWindow(m_display, window);
    }
    XSync(m_display, False);
    return window;
}

void X11TestClient::map(unsigned long window)
{
    XMapWindow(m_display, window);
    XSync(m_display, False);
}

void X11TestClient::unmap(unsigned long window)
{
    XUnmapWindow(m_display, window);
    XSync(m_display, False);
}

void X11TestClient::setTitle(unsigned long window, const QString& title)
{
    const QByteArray latin1 = title.toLatin1();
    XStoreName(m_display, window, latin1.constData());
    const QByteArray utf8 = title.toUtf8();
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False),
                    XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.constData()), utf8.size());
    XSync(m_display, False);
}

void X11TestClient::withdraw(unsigned long window)
{
    // XWithdrawWindow unmaps the window and sends root the synthetic UnmapNotify that tells the
    // window manager it is withdrawn.
    XWithdrawWindow(m_display, window, DefaultScreen(m_display));
    XSync(m_display, False);
}

void X11TestClient::destroy(unsigned long window)
{
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
}

void X11TestClient::move(unsigned long window, int x, int y)
{
    XMoveWindow(m_display, window, x, y);
    XSync(m_display, False);
}

void X11TestClient::sync()
{
    XSync(m_display, False);
}

bool X11TestClient::exists(unsigned long window)
{
    XWindowAttributes attributes;
    // A gone window makes this return 0, and its BadWindow error is swallowed by the handler.
    return XGetWindowAttributes(m_display, window, &attributes) != 0;
}

unsigned long X11TestClient::parentOf(unsigned long window)
{
    Window rootWindow = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    // Failure, as for a destroyed window, answers 0.
    if (!XQueryTree(m_display, window, &rootWindow, &parent, &list, &count)) {
        return 0;
    }
    // XQueryTree may leave the list null when there are no children.
    if (list) {
        XFree(list);
    }
    return parent;
}

QVector<unsigned long> X11TestClient::children(unsigned long window)
{
    QVector<unsigned long> result;
    Window rootWindow = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(m_display, window, &rootWindow, &parent, &list, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            // Children come in stacking order, bottom first, as XQueryTree lists them.
            result.push_back(list[i]);
        }
    }
    if (list) {
        XFree(list);
    }
    return result;
}

QRect X11TestClient::geometry(unsigned long window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes)) {
        return QRect();
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translating the window's origin to root coordinates gives its place on screen even inside a
    // window manager's frame: a window at 10, 20 in a frame at 100, 80 gives 110, 100. The size
    // comes from the attributes, border excluded.
    XTranslateCoordinates(m_display, window, root(), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

bool X11TestClient::isViewable(unsigned long window)
{
    XWindowAttributes attributes;
    // Viewable means mapped with every ancestor mapped too.
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

bool X11TestClient::isShaped(unsigned long window)
{
    Bool boundingShaped = False;
    Bool clipShaped = False;
    int xb = 0;
    int yb = 0;
    int xc = 0;
    int yc = 0;
    unsigned int wb = 0;
    unsigned int hb = 0;
    unsigned int wc = 0;
    unsigned int hc = 0;
    // Only the bounding shape is reported; the clip shape's answers are read and dropped.
    XShapeQueryExtents(m_display, window, &boundingShaped, &xb, &yb, &wb, &hb, &clipShaped, &xc, &yc, &wc,
                       &hc);
    return boundingShaped;
}

QVector<QRect> X11TestClient::shape(unsigned long window)
{
    QVector<QRect> result;
    int count = 0;
    int ordering = 0;
    // Rectangles are relative to the window's origin.
    XRectangle* rects = XShapeGetRectangles(m_display, window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i) {
        result.push_back(QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height));
    }
    if (rects) {
        XFree(rects);
    }
    return result;
}

QVector<unsigned long> X11TestClient::windowListProperty(unsigned long window, const char* name)
{
    const std::vector<unsigned long> items =
        m_properties->list(window, XInternAtom(m_display, name, False), AnyPropertyType);
    return QVector<unsigned long>(items.begin(), items.end());
}

QString X11TestClient::title(unsigned long window)
{
    return m_properties->title(window);
}

unsigned long X11TestClient::findByTitle(const QString& text)
{
    return findByTitleBelow(root(), text);
}

unsigned long X11TestClient::findByTitleBelow(unsigned long window, const QString& text)
{
    // Depth-first: a child whose title contains text is returned before its descendants and later
    // siblings are searched; 0 when nothing matches.
    for (unsigned long child : children(window)) {
        if (title(child).contains(text)) {
            return child;
        }
        if (const unsigned long found = findByTitleBelow(child, text)) {
            return found;
        }
    }
    return 0;
}

QImage X11TestClient::grabScreen()
{
    const int screen = DefaultScreen(m_display);
    const int width = DisplayWidth(m_display, screen);
    const int height = DisplayHeight(m_display, screen);
    // The whole root window, all planes, in ZPixmap, so that XGetPixel gives one packed value per
    // pixel.
    XImage* image = XGetImage(m_display, root(), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) {
        return QImage();
    }
    QImage result(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Bits 16 to 23, 8 to 15 and 0 to 7 are taken as red, green and blue: pixel 0xC000C0
            // becomes qRgb(192, 0, 192).
            line[x] = qRgb(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                           static_cast<int>(pixel & 0xFF));
        }
    }
    XDestroyImage(image);
    return result;
}
