/*
 * Defines the lcProtocol logging category declared in ProtocolLog.h.
 */
#include "protocol/ProtocolLog.h"

Q_LOGGING_CATEGORY(lcProtocol, "localservice.protocol")
