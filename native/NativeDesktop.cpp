#include "native/NativeDesktop.h"

#include "native/SimulatedDesktop.h"

namespace
{
NativeDesktop* g_current = nullptr;
}

NativeDesktop::~NativeDesktop()
{
    if (g_current == this)
        g_current = nullptr;
}

NativeDesktop* NativeDesktop::current()
{
    if (g_current)
        return g_current;
    // Never destroyed: windows may still ask for it while static objects are torn down.
    static NativeDesktop* const fallback = new SimulatedDesktop;
    return fallback;
}

void NativeDesktop::setCurrent(NativeDesktop* desktop)
{
    g_current = desktop;
}
