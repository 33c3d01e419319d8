/*
 * Talks to an EWMH window manager. Each query reads a property under its own X11ErrorTrap and
 * treats an X error as an empty answer, and each command is a client message sent to the root.
 * Whether a window manager runs is checked through _NET_SUPPORTING_WM_CHECK on every call, not
 * cached. waitFor blocks on the connection socket and re-checks a condition as root events arrive,
 * until it holds or m_handOverWait runs out.
 */
#include "native/X11WindowManager.h"

#include "native/X11Connection.h"
#include "native/X11ErrorTrap.h"
#include "native/X11WindowTree.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace
{

// _NET_WM_STATE actions and _NET_*_WINDOW source indication (a pager: obeyed without focus-stealing rules).
constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourcePager = 2;
// ICCCM WM_STATE values.
constexpr long kIconicState = 3;

bool contains(const std::vector<unsigned long>& list, unsigned long value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

X11WindowManager::X11WindowManager(X11Connection& connection, X11WindowTree& tree)
    : m_connection(connection)
    , m_tree(tree)
{
}

bool X11WindowManager::isRunning()
{
    const X11PropertyReader& properties = m_connection.properties();
    const unsigned long checkAtom = m_connection.atoms().netSupportingWmCheck;
    X11ErrorTrap trap(m_connection);
    const std::vector<unsigned long> check = properties.windowList(m_connection.root(), checkAtom);
    // An error, a missing property or a zero window means no window manager.
    if (!trap.ok() || check.empty() || !check.front()) {
        return false;
    }
    X11ErrorTrap selfTrap(m_connection);
    const std::vector<unsigned long> self = properties.windowList(check.front(), checkAtom);
    // The check window must name itself in the same property; a value left on the root by a window
    // manager that has exited points to a window that is gone or lacks it.
    return selfTrap.ok() && !self.empty() && self.front() == check.front();
}

bool X11WindowManager::supports(unsigned long atom)
{
    X11ErrorTrap trap(m_connection);
    const std::vector<unsigned long> supported =
        m_connection.properties().atomList(m_connection.root(), m_connection.atoms().netSupported);
    return trap.ok() && contains(supported, atom);
}

std::vector<unsigned long> X11WindowManager::clients()
{
    X11ErrorTrap trap(m_connection);
    std::vector<unsigned long> result =
        m_connection.properties().windowList(m_connection.root(), m_connection.atoms().netClientList);
    return trap.ok() ? result : std::vector<unsigned long>();
}

std::vector<unsigned long> X11WindowManager::stackingTopmostFirst()
{
    X11ErrorTrap trap(m_connection);
    std::vector<unsigned long> stacking =
        m_connection.properties().windowList(m_connection.root(), m_connection.atoms().netClientListStacking);
    if (!trap.ok()) {
        return {};
    }
    // _NET_CLIENT_LIST_STACKING lists bottom to top, so reversing it gives topmost first.
    std::reverse(stacking.begin(), stacking.end());
    return stacking;
}

bool X11WindowManager::manages(unsigned long window)
{
    // A window manager that stopped can leave _NET_CLIENT_LIST behind on the root, so isRunning is
    // checked first.
    return isRunning() && contains(clients(), window);
}

bool X11WindowManager::isIconic(unsigned long window)
{
    X11ErrorTrap trap(m_connection);
    const std::optional<long> state =
        m_connection.properties().cardinal(window, m_connection.atoms().wmState);
    // Only IconicState counts; a read error or a missing WM_STATE gives false.
    return trap.ok() && state && *state == kIconicState;
}

unsigned long X11WindowManager::activeWindow()
{
    X11ErrorTrap trap(m_connection);
    const std::vector<unsigned long> active =
        m_connection.properties().windowList(m_connection.root(), m_connection.atoms().netActiveWindow);
    // 0 when no window is active or the read failed.
    return trap.ok() && !active.empty() ? active.front() : 0;
}

bool X11WindowManager::hasState(unsigned long window, unsigned long state)
{
    X11ErrorTrap trap(m_connection);
    const std::vector<unsigned long> states =
        m_connection.properties().atomList(window, m_connection.atoms().netWmState);
    return trap.ok() && contains(states, state);
}

// A managed window asks the window manager; one it does not manage (yet) carries the state in its
// property, which the window manager reads when it takes the window.
void X11WindowManager::changeState(unsigned long window, bool add, unsigned long state)
{
    const unsigned long netWmState = m_connection.atoms().netWmState;
    // An unmanaged window's states are edited in place: the atom is removed and then appended when
    // adding, so it appears at most once.
    if (!manages(window)) {
        X11ErrorTrap trap(m_connection);
        std::vector<unsigned long> states = m_connection.properties().atomList(window, netWmState);
        // After an error the list starts empty, and the property is rewritten with just this state
        // or with nothing.
        if (!trap.ok()) {
            states.clear();
        }
        states.erase(std::remove(states.begin(), states.end(), state), states.end());
        if (add) {
            states.push_back(state);
        }
        XChangeProperty(m_connection.display(), window, netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()),
                        static_cast<int>(states.size()));
    }
    // The message goes out whenever a window manager runs, even after the property was written for
    // an unmanaged window.
    if (isRunning()) {
        // l2 is the optional second state and is left 0; l3 is the source indication.
        sendRootMessage(window, netWmState, add ? kNetWmStateAdd : kNetWmStateRemove,
                        static_cast<long>(state), 0, kSourcePager);
    }
}

void X11WindowManager::requestRestack(unsigned long window, int mode)
{
    // Without _NET_RESTACK_WINDOW support this falls back to a stacking-mode reconfigure through
    // Xlib's ICCCM helper.
    if (supports(m_connection.atoms().netRestackWindow)) {
        // l0 is the source, l1 the sibling (None), and l2 the Above or Below detail.
        sendRootMessage(window, m_connection.atoms().netRestackWindow, kSourcePager, None, mode);
        return;
    }
    XWindowChanges changes{};
    changes.stack_mode = mode;
    XReconfigureWMWindow(m_connection.display(), window, m_connection.screen(), CWStackMode, &changes);
}

void X11WindowManager::requestActivation(unsigned long window)
{
    sendRootMessage(window, m_connection.atoms().netActiveWindow, kSourcePager, CurrentTime,
                    static_cast<long>(activeWindow()));
}

void X11WindowManager::iconify(unsigned long window)
{
    XIconifyWindow(m_connection.display(), window, m_connection.screen());
}

void X11WindowManager::sendRootMessage(unsigned long window, unsigned long type, long l0, long l1, long l2,
                                       long l3)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    // Window managers listen on the root with the redirect and notify masks; the target window is
    // named inside the event.
    XSendEvent(m_connection.display(), m_connection.root(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool X11WindowManager::waitUntilManaged(unsigned long window)
{
    return waitFor([&] { return manages(window); });
}

bool X11WindowManager::withdraw(unsigned long window)
{
    XWithdrawWindow(m_connection.display(), window, m_connection.screen());
    // Withdrawal is complete when the window has left _NET_CLIENT_LIST and is a direct child of
    // the root again.
    return waitFor([&] { return !manages(window) && m_tree.parent(window) == m_connection.root(); });
}

bool X11WindowManager::waitFor(const std::function<bool()>& done)
{
    Display* display = m_connection.display();
    // The window manager announces taking and letting go in _NET_CLIENT_LIST and by re-parenting: both
    // reach us through the root while we listen to its properties too. Listening starts before the first
    // check, so no change can slip between the check and the wait.
    XSelectInput(display, m_connection.root(), SubstructureNotifyMask | PropertyChangeMask);
    const auto deadline = std::chrono::steady_clock::now() + m_handOverWait;
    // The condition is checked once before any waiting, so one that already holds returns at once.
    bool reached = done();
    while (!reached && waitForEvents(deadline)) {
        reached = done();
    }
    // Root input drops back to SubstructureNotifyMask alone, and XFlush sends that change now.
    XSelectInput(display, m_connection.root(), SubstructureNotifyMask);
    XFlush(display);
    // Events read while waiting sit in Xlib's queue rather than on the socket, so the connection
    // is told about them or they would not be handled.
    m_connection.noteQueuedEvents();
    return reached;
}

bool X11WindowManager::waitForEvents(std::chrono::steady_clock::time_point deadline)
{
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline has passed or less than a millisecond is left: stop waiting.
    if (remaining.count() <= 0) {
        return false;
    }
    Display* display = m_connection.display();
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(remaining.count()));
    if (ready < 0) {
        // A signal interrupting poll is not a failure: the caller loops, recomputes the time left
        // and polls again.
        return errno == EINTR;
    }
    if (ready == 0) {
        // Timed out with nothing to read.
        return false;
    }
    // Moves what has arrived into the event queue, where the event pump finds it later. XPending would
    // not read while the queue holds events; a search that matches nothing always does.
    XEvent unused;
    XCheckIfEvent(
        display, &unused, [](Display*, XEvent*, XPointer) -> Bool { return False; }, nullptr);
    return true;
}
