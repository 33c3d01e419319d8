/*
 * Defines lcSlf, the logging category of the code in slf/.
 */
#include "slf/SlfLog.h"

Q_LOGGING_CATEGORY(lcSlf, "localservice.slf")
