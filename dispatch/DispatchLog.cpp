/*
 * Defines the lcDispatch category that the header declares, once for the program.
 */
#include "dispatch/DispatchLog.h"

Q_LOGGING_CATEGORY(lcDispatch, "localservice.dispatch")
