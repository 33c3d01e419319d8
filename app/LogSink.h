#pragma once

#include "app/LogFile.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <memory>

// Where the Qt log goes while it exists: plain lines on stderr, as without it, and on request
// also a log file whose lines carry the time and the category. Any thread may log.
class LogSink
{
public:
    LogSink();
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Adds the file; false with the reason in *error, and the log stays on stderr only.
    bool openFile(const QString& path, qint64 maxBytes, QString* error);
    QString filePath() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void write(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable QMutex m_lock;
    std::unique_ptr<LogFile> m_file;
    QtMessageHandler m_previous = nullptr;
};
