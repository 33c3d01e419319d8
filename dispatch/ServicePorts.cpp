#include "dispatch/ServicePorts.h"

// Out of line, so that the interface's vtable lives in one object file.
ServicePorts::~ServicePorts() = default;
