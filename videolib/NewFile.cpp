/*
 * Creates an output file under a name nobody holds yet, trying the wanted name first and then
 * numbered variants in turn. The exclusive create decides whether a name is free, so an existing
 * file is never opened or truncated.
 */
#include "videolib/NewFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace OpenVideo
{

QString NewFile::numbered(const QString& wanted, int number)
{
    if (number == 0)
        return wanted;
    // suffix() is only what follows the last dot, so /a/archive.tar.gz with 3 gives
    // /a/archive.tar_3.gz, and /a/notes with 1 gives /a/notes_1.
    const QFileInfo info(wanted);
    const QString suffix = info.suffix();
    QString name =
        info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('_') + QString::number(number);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

MediaIpc::UniqueFd NewFile::create(const QString& wanted, QString* path, QString* error)
{
    constexpr mode_t kMode = 0644;
    for (int number = 0; number <= kMaxNumber; ++number) {
        const QString candidate = numbered(wanted, number);
        MediaIpc::UniqueFd file(
            ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kMode));
        if (file.isValid()) {
            *path = candidate;
            return file;
        }
        // Any error other than a taken name, such as a missing folder, ends the search at once
        // with file still invalid.
        if (errno != EEXIST) {
            *error =
                QStringLiteral("cannot write %1: %2").arg(candidate, QString::fromLocal8Bit(strerror(errno)));
            return file;
        }
    }
    *error = QStringLiteral("cannot write %1: every numbered name is taken").arg(wanted);
    return MediaIpc::UniqueFd();
}

} // namespace OpenVideo
