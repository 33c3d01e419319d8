/*
 * Records the next request serial when built; ok() then asks the connection whether any request
 * since that serial failed.
 */
#include "native/X11ErrorTrap.h"

#include "native/X11Connection.h"

#include <X11/Xlib.h>

X11ErrorTrap::X11ErrorTrap(X11Connection& connection)
    : m_connection(connection)
    , m_firstSerial(NextRequest(connection.display()))
{
}

bool X11ErrorTrap::ok()
{
    Display* display = m_connection.display();
    const unsigned long next = NextRequest(display);
    // At least one request was made and the latest has no answer yet, so XSync collects any errors
    // still pending.
    if (next > m_firstSerial && LastKnownRequestProcessed(display) < next - 1) {
        XSync(display, False);
    }
    m_connection.noteQueuedEvents();
    return !m_connection.failedSince(m_firstSerial);
}
