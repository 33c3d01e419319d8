#pragma once

#include <QLoggingCategory>

// The log lines of windows/; QT_LOGGING_RULES turns them on and off as "localservice.windows".
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
// What the tracking and placement of plug-in windows does on every tick and every move: off unless
// "localservice.windows.tracking.debug=true", so that a day of use writes a readable log.
Q_DECLARE_LOGGING_CATEGORY(lcTracking)
