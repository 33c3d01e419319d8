/*
 * Reads the window tree straight from the X server: one window's attributes, its parent and
 * children, coordinate translation to the root, and the WM_TRANSIENT_FOR owner. Each query runs
 * under an X11ErrorTrap and checks both trap.ok() and the call's own result, so a failed query
 * yields a default instead of an error: a State with exists false, parent 0, no children, false
 * from toRoot, owner 0. children() builds on links() and state(), and isAncestor() walks parent()
 * upward until it reaches the root.
 */
#include "native/X11WindowTree.h"

#include "native/X11Connection.h"
#include "native/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

X11WindowTree::X11WindowTree(X11Connection& connection)
    : m_connection(connection)
{
}

// Window 0 returns the default State without any server request.
X11WindowTree::State X11WindowTree::state(unsigned long window)
{
    State state;
    if (!window) {
        return state;
    }
    X11ErrorTrap trap(m_connection);
    XWindowAttributes attributes;
    const Status status = XGetWindowAttributes(m_connection.display(), window, &attributes);
    if (!trap.ok() || !status) {
        return state;
    }
    state.exists = true;
    // IsUnviewable counts as mapped but not viewable: the window is mapped while an ancestor is
    // not, so a caller that needs it on screen must test viewable.
    state.mapped = attributes.map_state != IsUnmapped;
    state.viewable = attributes.map_state == IsViewable;
    state.inputOnly = attributes.c_class == InputOnly;
    state.overrideRedirect = attributes.override_redirect;
    state.x = attributes.x;
    state.y = attributes.y;
    state.width = attributes.width;
    state.height = attributes.height;
    state.border = attributes.border_width;
    return state;
}

X11WindowTree::Links X11WindowTree::links(unsigned long window)
{
    Links links;
    X11ErrorTrap trap(m_connection);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The root reply is ignored; only the parent and the children are kept.
    const Status status = XQueryTree(m_connection.display(), window, &root, &parent, &children, &count);
    if (trap.ok() && status) {
        links.parent = parent;
        links.children.assign(children, children + count);
    }
    // The children array is freed whenever Xlib set it, even when the trap reported an error, so
    // nothing leaks on failure.
    if (children) {
        XFree(children);
    }
    return links;
}

unsigned long X11WindowTree::parent(unsigned long window)
{
    return links(window).parent;
}

std::vector<unsigned long> X11WindowTree::children(unsigned long window)
{
    const Links tree = links(window);
    std::vector<unsigned long> result;
    // The server lists children bottom first.
    for (auto child = tree.children.rbegin(); child != tree.children.rend(); ++child) {
        // This costs one attribute request per child, and a child that vanished since the tree
        // query reads as not existing and is dropped.
        const State attributes = state(*child);
        if (attributes.exists && !attributes.inputOnly) {
            result.push_back(*child);
        }
    }
    return result;
}

// The window itself never counts as its own ancestor. The walk ends at the root or at parent 0
// when a window on the path has gone, so asking with the root as ancestor is true for any live
// window below it.
bool X11WindowTree::isAncestor(unsigned long ancestor, unsigned long window)
{
    for (unsigned long up = parent(window); up; up = parent(up)) {
        if (up == ancestor) {
            return true;
        }
        if (up == m_connection.root()) {
            return false;
        }
    }
    return false;
}

bool X11WindowTree::toRoot(unsigned long window, int x, int y, int* rootX, int* rootY)
{
    X11ErrorTrap trap(m_connection);
    Window child = 0;
    const Bool sameScreen = XTranslateCoordinates(m_connection.display(), window, m_connection.root(), x, y,
                                                  rootX, rootY, &child);
    // False also when the point cannot be translated because the window is on another screen.
    return trap.ok() && sameScreen;
}

unsigned long X11WindowTree::transientFor(unsigned long window)
{
    X11ErrorTrap trap(m_connection);
    Window owner = 0;
    const Status status = XGetTransientForHint(m_connection.display(), window, &owner);
    return trap.ok() && status ? owner : 0;
}
