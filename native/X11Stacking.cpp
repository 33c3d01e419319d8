/*
 * Answers stacking questions about the window tree and consults the window manager only while one
 * runs. isTopLevel decides whether restack goes through the window manager (managed top-level
 * windows) or straight to XConfigureWindow. siblingsOf checks that an insert-after window is on
 * the same level. Topmost maps to _NET_WM_STATE_ABOVE, which is changed on top-level windows only.
 */
#include "native/X11Stacking.h"

#include "native/NativeDesktop.h"
#include "native/X11Connection.h"
#include "native/X11WindowManager.h"
#include "native/X11WindowTree.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <iterator>

X11Stacking::X11Stacking(X11Connection& connection, X11WindowTree& tree, X11WindowManager& windowManager)
    : m_connection(connection)
    , m_tree(tree)
    , m_windowManager(windowManager)
{
}

bool X11Stacking::isTopLevel(unsigned long window)
{
    const unsigned long parent = m_tree.parent(window);
    // A root child is top-level whether or not a window manager runs.
    if (parent == m_connection.root()) {
        return true;
    }
    if (!parent || !m_windowManager.isRunning()) {
        return false;
    }
    const std::vector<unsigned long> clients = m_windowManager.clients();
    const auto isClient = [&](unsigned long candidate) {
        return std::find(clients.begin(), clients.end(), candidate) != clients.end();
    };
    // A client, or a window the window manager has framed and not yet listed.
    return isClient(window) || (!isClient(parent) && m_tree.parent(parent) == m_connection.root());
}

std::vector<unsigned long> X11Stacking::topLevelWindows()
{
    if (m_windowManager.isRunning()) {
        return m_windowManager.stackingTopmostFirst();
    }
    std::vector<unsigned long> result;
    for (unsigned long child : m_tree.children(m_connection.root())) {
        if (m_tree.state(child).mapped) {
            result.push_back(child);
        }
    }
    return result;
}

std::vector<unsigned long> X11Stacking::siblingsOf(unsigned long window)
{
    // Below the top level, siblings come from the tree rather than from the window manager.
    return isTopLevel(window) ? topLevelWindows() : m_tree.children(m_tree.parent(window));
}

unsigned long X11Stacking::topLevelAncestor(unsigned long window)
{
    unsigned long current = window;
    // Walks up to a top-level window and stops below the root; when no parent is known, the walk
    // returns the last window it reached.
    while (current && !isTopLevel(current)) {
        const unsigned long parent = m_tree.parent(current);
        if (!parent || parent == m_connection.root()) {
            break;
        }
        current = parent;
    }
    return current;
}

bool X11Stacking::restack(unsigned long window, unsigned long insertAfter)
{
    const unsigned long above = m_connection.atoms().netWmStateAbove;
    const bool topLevel = isTopLevel(window);
    Window sibling = None;
    int mode = Above;
    // HwndTopMost only adds the above state here; the code below then raises the window, since the
    // mode is Above with no sibling.
    if (insertAfter == Native::HwndTopMost) {
        if (topLevel) {
            m_windowManager.changeState(window, true, above);
        }
    } else if (insertAfter == Native::HwndNoTopMost) {
        // A window without the above state is already not topmost, so nothing moves.
        if (!topLevel || !m_windowManager.hasState(window, above)) {
            return true;
        }
        m_windowManager.changeState(window, false, above);
    } else if (insertAfter == Native::HwndBottom) {
        if (topLevel && m_windowManager.hasState(window, above)) {
            m_windowManager.changeState(window, false, above);
        }
        // Going to the bottom first drops the above state of a top-level window.
        mode = Below;
    } else if (insertAfter != Native::HwndTop) {
        const std::vector<unsigned long> siblings = siblingsOf(window);
        // A window cannot be placed relative to itself or to a window outside its own level.
        if (insertAfter == window ||
            std::find(siblings.begin(), siblings.end(), insertAfter) == siblings.end()) {
            return false;
        }
        // Directly below the given window.
        sibling = insertAfter;
        mode = Below;
    }
    if (topLevel && m_windowManager.manages(window)) {
        return restackManaged(window, sibling, mode);
    }
    XWindowChanges changes{};
    changes.sibling = sibling;
    changes.stack_mode = mode;
    // CWSibling is set only when there is a real sibling; without one the window goes to the top
    // or bottom of its siblings.
    XConfigureWindow(m_connection.display(), window, CWStackMode | (sibling != None ? CWSibling : 0),
                     &changes);
    return true;
}

bool X11Stacking::restackManaged(unsigned long window, unsigned long sibling, int mode)
{
    if (sibling == None) {
        m_windowManager.requestRestack(window, mode);
        return true;
    }
    // Window managers may ignore the sibling of a restack request (openbox does): raise the window, then
    // the sibling and everything above it, which leaves the window directly below the sibling and the
    // others in their order.
    const std::vector<unsigned long> order = topLevelWindows();
    const auto position = std::find(order.begin(), order.end(), sibling);
    if (position == order.end()) {
        // The list is read again, so a sibling that has left it since the check in restack fails
        // here.
        return false;
    }
    m_windowManager.requestRestack(window, Above);
    // Walks from the sibling up to the topmost window, raising each one; e.g. [A,S,B,W] with
    // sibling S raises W, then S, then A, giving [A,S,W,B].
    for (auto it = std::make_reverse_iterator(position + 1); it != order.rend(); ++it) {
        if (*it != window) {
            m_windowManager.requestRestack(*it, Above);
        }
    }
    return true;
}
