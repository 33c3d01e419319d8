#include "dispatch/ValidPathRegistry.h"

namespace
{
ValidPathRegistry* g_publishedRegistry = nullptr;
}

void ValidPathRegistry::publish(ValidPathRegistry* registry)
{
    g_publishedRegistry = registry;
}

ValidPathRegistry* ValidPathRegistry::published()
{
    return g_publishedRegistry;
}
