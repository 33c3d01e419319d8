#pragma once

#include <QLoggingCategory>

// The log lines of server/; QT_LOGGING_RULES turns them on and off as "localservice.server".
Q_DECLARE_LOGGING_CATEGORY(lcServer)
