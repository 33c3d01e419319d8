#pragma once

#include <vector>

class X11Connection;
class X11WindowManager;
class X11WindowTree;

// Top-level windows and the order of siblings, with and without a window manager. Under a window
// manager the top-level windows are its clients (a client inside its frame counts as top-level), in
// _NET_CLIENT_LIST_STACKING order; without one, the mapped input-output children of the root.
class X11Stacking
{
public:
    X11Stacking(X11Connection& connection, X11WindowTree& tree, X11WindowManager& windowManager);

    bool isTopLevel(unsigned long window);
    // Topmost first.
    std::vector<unsigned long> topLevelWindows();
    // The window's siblings and itself, topmost first.
    std::vector<unsigned long> siblingsOf(unsigned long window);
    unsigned long topLevelAncestor(unsigned long window);
    // Restacks as SetWindowPos does with its insert-after window (one of the Native::Hwnd* values or a
    // sibling); false when the insert-after window is not a sibling.
    bool restack(unsigned long window, unsigned long insertAfter);

private:
    bool restackManaged(unsigned long window, unsigned long sibling, int mode);

    X11Connection& m_connection;
    X11WindowTree& m_tree;
    X11WindowManager& m_windowManager;
};
