#pragma once

#include <vector>

class X11Connection;

// The window tree as the server has it: attributes, parents, children, positions. Knows nothing of the
// window manager. A window that has vanished reads as missing (state not existing, parent 0).
class X11WindowTree
{
public:
    struct State {
        bool exists = false;
        bool mapped = false;
        bool viewable = false;
        bool inputOnly = false;
        bool overrideRedirect = false;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int border = 0;
    };

    explicit X11WindowTree(X11Connection& connection);

    State state(unsigned long window);
    // The parent in the tree (a window manager's frame too); 0 when the window is gone.
    unsigned long parent(unsigned long window);
    // Children topmost first, without input-only windows.
    std::vector<unsigned long> children(unsigned long window);
    bool isAncestor(unsigned long ancestor, unsigned long window);
    // Root coordinates of a point given in the window's coordinates.
    bool toRoot(unsigned long window, int x, int y, int* rootX, int* rootY);
    // WM_TRANSIENT_FOR; 0 when there is none.
    unsigned long transientFor(unsigned long window);

private:
    struct Links {
        unsigned long parent = 0;
        std::vector<unsigned long> children; // bottom first
    };
    Links links(unsigned long window);

    X11Connection& m_connection;
};
