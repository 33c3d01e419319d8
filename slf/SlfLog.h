#pragma once

#include <QLoggingCategory>

// The log lines of slf/; QT_LOGGING_RULES turns them on and off as "localservice.slf".
Q_DECLARE_LOGGING_CATEGORY(lcSlf)
