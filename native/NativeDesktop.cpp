#include "native/NativeDesktop.h"

namespace
{
NativeDesktop* g_current = nullptr;
}

NativeDesktop* NativeDesktop::current()
{
    return g_current;
}

void NativeDesktop::setCurrent(NativeDesktop* desktop)
{
    g_current = desktop;
}
