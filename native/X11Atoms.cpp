/*
 * Fills every X11Atoms field from a table of atom names, interning all of them in one request to
 * the server. The constructor builds the name list in table order, then copies each returned atom
 * back through the table's member pointer.
 */
#include "native/X11Atoms.h"

#include <X11/Xlib.h>

#include <iterator>
#include <vector>

namespace
{

struct AtomName {
    unsigned long X11Atoms::*member;
    const char* name;
};

// Each member beside its name, so that the list cannot fall out of step.
const AtomName kAtomNames[] = {
    {&X11Atoms::netSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
    {&X11Atoms::netSupported, "_NET_SUPPORTED"},
    {&X11Atoms::netClientList, "_NET_CLIENT_LIST"},
    {&X11Atoms::netClientListStacking, "_NET_CLIENT_LIST_STACKING"},
    {&X11Atoms::netActiveWindow, "_NET_ACTIVE_WINDOW"},
    {&X11Atoms::netRestackWindow, "_NET_RESTACK_WINDOW"},
    {&X11Atoms::netWmName, "_NET_WM_NAME"},
    {&X11Atoms::netWmPid, "_NET_WM_PID"},
    {&X11Atoms::netWmState, "_NET_WM_STATE"},
    {&X11Atoms::netWmStateAbove, "_NET_WM_STATE_ABOVE"},
    {&X11Atoms::netWmStateMaximizedVert, "_NET_WM_STATE_MAXIMIZED_VERT"},
    {&X11Atoms::netWmStateMaximizedHorz, "_NET_WM_STATE_MAXIMIZED_HORZ"},
    {&X11Atoms::netCurrentDesktop, "_NET_CURRENT_DESKTOP"},
    {&X11Atoms::netWorkarea, "_NET_WORKAREA"},
    {&X11Atoms::wmState, "WM_STATE"},
    {&X11Atoms::utf8String, "UTF8_STRING"},
};

} // namespace

X11Atoms::X11Atoms(_XDisplay* display)
{
    std::vector<char*> names;
    for (const AtomName& entry : kAtomNames) {
        // The const_cast is only there because XInternAtoms takes char**; it does not write to the
        // names.
        names.push_back(const_cast<char*>(entry.name));
    }
    std::vector<Atom> values(names.size(), None);
    // One XInternAtoms call interns every name in a single round trip. False asks the server to
    // create atoms that do not exist yet, and values come back in the order of names.
    XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, values.data());
    for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
        this->*kAtomNames[i].member = values[i];
    }
}
