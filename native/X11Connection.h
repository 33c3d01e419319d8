#pragma once

#include "native/X11Atoms.h"
#include "native/X11PropertyReader.h"

#include <functional>
#include <memory>

struct _XDisplay;

// One connection to the X server with what every part of the backend needs of it: the root window, the
// atoms, the property reader and the record of the X errors its requests caused. X errors never end the
// process: they are recorded here, and the call that caused them finds out through an X11ErrorTrap.
class X11Connection
{
public:
    // A connection to the display named by displayName, or by DISPLAY when null; null when there is none.
    static std::unique_ptr<X11Connection> open(const char* displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return m_display; }
    unsigned long root() const { return m_root; }
    int screen() const { return m_screen; }
    const X11Atoms& atoms() const { return m_atoms; }
    const X11PropertyReader& properties() const { return m_properties; }

    unsigned long errorCount() const { return m_errorCount; }
    // True when a request with this serial number or a later one has failed.
    bool failedSince(unsigned long serial) const;

    // Called whenever a reply brought events along: they wait in the queue, and the socket no longer
    // announces them.
    void setQueuedEventsHandler(std::function<void()> handler);
    void noteQueuedEvents();

private:
    class ErrorHandler;

    explicit X11Connection(_XDisplay* display);
    void record(unsigned long serial);

    _XDisplay* m_display;
    unsigned long m_root;
    int m_screen;
    X11Atoms m_atoms;
    X11PropertyReader m_properties;
    unsigned long m_errorCount = 0;
    unsigned long m_lastErrorSerial = 0;
    std::function<void()> m_queuedEventsHandler;
};
