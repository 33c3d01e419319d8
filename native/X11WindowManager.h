#pragma once

#include <chrono>
#include <functional>
#include <vector>

class X11Connection;
class X11WindowTree;

// What the backend asks of and hears from an EWMH window manager: whether one runs, the windows it
// manages and their order, window states, restacking and activation requests, and the hand-over of a
// window to it and back.
class X11WindowManager
{
public:
    // How long a window manager may take to take a window we map, or to let go of one we withdraw.
    static constexpr std::chrono::milliseconds kHandOverWait{1000};

    X11WindowManager(X11Connection& connection, X11WindowTree& tree);

    void setHandOverWait(std::chrono::milliseconds wait) { m_handOverWait = wait; }

    bool isRunning();
    bool supports(unsigned long atom);
    // The managed windows as the root lists them, oldest first (ask isRunning first: a window manager
    // that ended may have left the list behind).
    std::vector<unsigned long> clients();
    // The managed windows as the root lists them, topmost first.
    std::vector<unsigned long> stackingTopmostFirst();
    bool manages(unsigned long window);
    bool isIconic(unsigned long window);
    unsigned long activeWindow();

    bool hasState(unsigned long window, unsigned long state);
    void changeState(unsigned long window, bool add, unsigned long state);
    // Raises (Above) or lowers (Below) a managed window.
    void requestRestack(unsigned long window, int mode);
    void requestActivation(unsigned long window);
    void iconify(unsigned long window);

    // Waits, within the hand-over bound, until the window manager has taken a window we mapped. Keeps a
    // following request (re-parenting it elsewhere, above all) from being undone when it takes it late.
    bool waitUntilManaged(unsigned long window);
    // Withdraws a managed window and waits, within the bound, until the window manager has let go of it.
    bool withdraw(unsigned long window);

private:
    void sendRootMessage(unsigned long window, unsigned long type, long l0, long l1, long l2, long l3 = 0);
    // Checks done() again whenever X events arrive, until it holds or the bound has passed. The events
    // stay queued for the event pump.
    bool waitFor(const std::function<bool()>& done);
    // Waits until the server sends something, at most until the deadline; false when it has passed.
    bool waitForEvents(std::chrono::steady_clock::time_point deadline);

    X11Connection& m_connection;
    X11WindowTree& m_tree;
    std::chrono::milliseconds m_handOverWait = kHandOverWait;
};
