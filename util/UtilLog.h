#pragma once

#include <QLoggingCategory>

// The log lines of util/; QT_LOGGING_RULES turns them on and off as "localservice.util".
Q_DECLARE_LOGGING_CATEGORY(lcUtil)
