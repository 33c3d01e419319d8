/*
 * Defines the logging category for the video library's messages.
 */
#include "videolib/VideoLibLog.h"

Q_LOGGING_CATEGORY(lcVideoLib, "localservice.videolib")
