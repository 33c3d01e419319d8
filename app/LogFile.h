#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A log file of bounded size: when the next line would make it grow past the bound, it becomes
// the one predecessor "<path>.1" (replacing an older one) and a new file starts. Files are
// readable and writable by the user only. Not thread-safe; the caller serialises writes.
class LogFile
{
public:
    static constexpr qint64 kDefaultMaxBytes = qint64{5} * 1024 * 1024;

    explicit LogFile(const QString& path, qint64 maxBytes = kDefaultMaxBytes);

    // Opens the file for appending, creating it and its folder. False with the reason in *error.
    bool open(QString* error);
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_path; }
    static QString predecessorPath(const QString& path);

    // Writes line and a line end; a line longer than the bound is cut to fit.
    void writeLine(const QByteArray& line);

private:
    bool openCurrent(QString* error);
    void rotate();

    QString m_path;
    qint64 m_maxBytes;
    QFile m_file;
};
