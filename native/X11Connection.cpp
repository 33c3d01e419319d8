#include "native/X11Connection.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace
{

// Xlib's error handler is process-wide; it routes each error to the connection it belongs to.
std::vector<X11Connection*>& openConnections()
{
    static std::vector<X11Connection*> connections;
    return connections;
}
XErrorHandler g_previousHandler = nullptr;

} // namespace

class X11Connection::ErrorHandler
{
public:
    static int onError(Display* display, XErrorEvent* error)
    {
        for (X11Connection* connection : openConnections()) {
            if (connection->m_display == display) {
                connection->record(error->serial);
                return 0;
            }
        }
        return g_previousHandler ? g_previousHandler(display, error) : 0;
    }
};

std::unique_ptr<X11Connection> X11Connection::open(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(_XDisplay* display)
    : m_display(display)
    , m_root(DefaultRootWindow(display))
    , m_screen(DefaultScreen(display))
    , m_atoms(display)
    , m_properties(display, m_atoms)
{
    // Installed once: errors of other connections go on to the handler that was there before.
    static const bool handlerInstalled = [] {
        g_previousHandler = XSetErrorHandler(&ErrorHandler::onError);
        return true;
    }();
    (void)handlerInstalled;
    openConnections().push_back(this);
}

X11Connection::~X11Connection()
{
    // Errors of requests still on their way must reach this connection's record, not the default
    // handler, which would end the process.
    XSync(m_display, False);
    auto& connections = openConnections();
    connections.erase(std::remove(connections.begin(), connections.end(), this), connections.end());
    XCloseDisplay(m_display);
}

void X11Connection::record(unsigned long serial)
{
    ++m_errorCount;
    m_lastErrorSerial = std::max(m_lastErrorSerial, serial);
}

bool X11Connection::failedSince(unsigned long serial) const
{
    return m_errorCount > 0 && m_lastErrorSerial >= serial;
}

void X11Connection::setQueuedEventsHandler(std::function<void()> handler)
{
    m_queuedEventsHandler = std::move(handler);
}

void X11Connection::noteQueuedEvents()
{
    if (m_queuedEventsHandler && XEventsQueued(m_display, QueuedAlready) > 0) {
        m_queuedEventsHandler();
    }
}
