#include "dispatch/ValidPathRegistry.h"

// Defined here so that the interface's virtual table lives in one object file.
ValidPathRegistry::~ValidPathRegistry() = default;
