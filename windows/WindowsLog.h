#pragma once

#include <QLoggingCategory>

// The log lines of windows/; QT_LOGGING_RULES turns them on and off as "localservice.windows".
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
