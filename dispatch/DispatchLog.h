#pragma once

#include <QLoggingCategory>

// The log lines of dispatch/; QT_LOGGING_RULES turns them on and off as "localservice.dispatch".
Q_DECLARE_LOGGING_CATEGORY(lcDispatch)
