#pragma once

#include <QLoggingCategory>

// The log lines of video/; QT_LOGGING_RULES turns them on and off as "localservice.video".
Q_DECLARE_LOGGING_CATEGORY(lcVideo)
