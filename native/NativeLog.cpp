/*
 * Defines the logging category object that NativeLog.h declares.
 */
#include "native/NativeLog.h"

Q_LOGGING_CATEGORY(lcNative, "localservice.native")
