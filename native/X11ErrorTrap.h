#pragma once

class X11Connection;

// Catches the X errors of the requests made while it lives. Replies come in request order and Xlib
// hands the errors that came before a reply to the handler before it returns the reply, so after a
// request with a reply the outcome of everything before it is known without asking the server again.
class X11ErrorTrap
{
public:
    explicit X11ErrorTrap(X11Connection& connection);

    // True when none of the requests since the trap was set failed. Waits for the server (one round
    // trip) only when the last of them has no answer yet.
    bool ok();

private:
    X11Connection& m_connection;
    unsigned long m_firstSerial;
};
