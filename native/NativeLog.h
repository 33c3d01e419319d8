#pragma once

#include <QLoggingCategory>

// The log lines of native/; QT_LOGGING_RULES turns them on and off as "localservice.native".
Q_DECLARE_LOGGING_CATEGORY(lcNative)
