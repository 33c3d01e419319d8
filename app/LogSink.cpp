#include "app/LogSink.h"

#include <QDateTime>
#include <QMutexLocker>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace
{

// Qt's handler is a plain function; it finds the sink here. Set only while a sink exists.
LogSink* g_sink = nullptr;
// A message raised while a line is being written goes to stderr only, not back into the lock.
thread_local bool t_writing = false;

const char* levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "debug";
}

void writeStderr(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString line = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
#ifdef Q_OS_WIN
    // A GUI program has no console: its lines are read in the debugger.
    OutputDebugStringW(reinterpret_cast<const wchar_t*>((line + QLatin1Char('\n')).utf16()));
#endif
}

// "<local time> <level> <category>: <message>"
QByteArray fileLine(const QDateTime& time, QtMsgType type, const char* category, const QString& message)
{
    QByteArray line = time.toString(Qt::ISODateWithMs).toUtf8();
    line += ' ';
    line += levelWord(type);
    line += ' ';
    line += category ? category : "default";
    line += ": ";
    line += message.toUtf8();
    return line;
}

} // namespace

LogSink::LogSink()
{
    // The lines stay as plain as Qt's default ones without a category; QT_MESSAGE_PATTERN still wins.
    qSetMessagePattern(QStringLiteral("%{message}"));
    g_sink = this;
    m_previous = qInstallMessageHandler(&LogSink::handle);
}

LogSink::~LogSink()
{
    qInstallMessageHandler(m_previous);
    g_sink = nullptr;
}

bool LogSink::openFile(const QString& path, qint64 maxBytes, QString* error)
{
    auto file = std::make_unique<LogFile>(path, maxBytes);
    if (!file->open(error))
        return false;
    QMutexLocker locker(&m_lock);
    m_file = std::move(file);
    return true;
}

QString LogSink::filePath() const
{
    QMutexLocker locker(&m_lock);
    return m_file ? m_file->path() : QString();
}

void LogSink::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_sink && !t_writing)
        g_sink->write(type, context, message);
    else
        writeStderr(type, context, message);
}

void LogSink::write(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    t_writing = true;
    writeStderr(type, context, message);
    {
        QMutexLocker locker(&m_lock);
        if (m_file)
            m_file->writeLine(fileLine(QDateTime::currentDateTime(), type, context.category, message));
    }
    t_writing = false;
}
