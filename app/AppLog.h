#pragma once

#include <QLoggingCategory>

// The log lines of app/; QT_LOGGING_RULES turns them on and off as "localservice.app".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
