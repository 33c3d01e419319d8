#pragma once

#include <QLoggingCategory>

// The log lines of protocol/; QT_LOGGING_RULES turns them on and off as "localservice.protocol".
Q_DECLARE_LOGGING_CATEGORY(lcProtocol)
