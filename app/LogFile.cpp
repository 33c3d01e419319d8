/*
 * Appends log lines to a file held under a byte bound. open makes the folder and then the file.
 * Each writeLine cuts the line, moves the file into its single predecessor when the line would not
 * fit, then appends and flushes. Rotation closes the file, moves it aside and reopens the path, so
 * a failed reopen leaves the file closed and later lines are dropped.
 */
#include "app/LogFile.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

LogFile::LogFile(const QString& path, qint64 maxBytes)
    : m_path(path)
    , m_maxBytes(qMax<qint64>(maxBytes, 1))
{
}

QString LogFile::predecessorPath(const QString& path)
{
    return path + QStringLiteral(".1");
}

bool LogFile::open(QString* error)
{
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    return openCurrent(error);
}

bool LogFile::openCurrent(QString* error)
{
#ifdef Q_OS_UNIX
    // Created user-only from the start, and an older file of wider permissions is narrowed.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    // With AutoCloseHandle the QFile owns fd once this open succeeds; on failure the descriptor is
    // closed here instead.
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = m_file.errorString();
        return false;
    }
#else
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = m_file.errorString();
        return false;
    }
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    return true;
}

void LogFile::writeLine(const QByteArray& line)
{
    if (!m_file.isOpen())
        return;
    // A limit beyond what one line can hold keeps the whole line.
    const int kept = static_cast<int>(qMin<qint64>(m_maxBytes - 1, line.size()));
    QByteArray bytes = line.left(kept) + '\n';
    // An empty file never rotates, so each line lands somewhere; with 60 bytes written and 50 to
    // come, 110 exceeds 100 and the file rotates first.
    if (m_file.size() > 0 && m_file.size() + bytes.size() > m_maxBytes)
        rotate();
    if (!m_file.isOpen())
        return;
    m_file.write(bytes);
    m_file.flush();
}

void LogFile::rotate()
{
    m_file.close();
    const QString predecessor = predecessorPath(m_path);
    QFile::remove(predecessor);
    // Without a predecessor the bound still holds: the file starts over.
    if (!QFile::rename(m_path, predecessor))
        QFile::resize(m_path, 0);
    QString error;
    openCurrent(&error);
}
