/*
 * Defines both log categories; tracking passes only info messages and above by default.
 */
#include "windows/WindowsLog.h"

Q_LOGGING_CATEGORY(lcWindows, "localservice.windows")
Q_LOGGING_CATEGORY(lcTracking, "localservice.windows.tracking", QtInfoMsg)
