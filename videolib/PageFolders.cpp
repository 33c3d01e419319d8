/*
 * Decides which local paths a page may read or use as folders, relying on LibraryContext's play
 * check and its local configuration.
 */
#include "videolib/PageFolders.h"

#include "videolib/LibraryContext.h"

#include <QDir>
#include <QFileInfo>

namespace OpenVideo
{

PageFolders::PageFolders(LibraryContext& context)
    : m_context(context)
{
}

bool PageFolders::mayRead(const QString& path) const
{
    // isFile follows links and is false for folders and for missing paths.
    return QDir::isAbsolutePath(path) && QFileInfo(path).isFile() && m_context.mayPlayFile(path);
}

QString PageFolders::usableFolder(const QString& folder) const
{
    // Relative paths and names holding a NUL are refused before the file system is touched;
    // canonicalFilePath is empty for a path that does not exist.
    if (!QDir::isAbsolutePath(folder) || folder.contains(QChar(0)))
        return QString();
    const QFileInfo info(folder);
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isDir())
        return QString();
    // Picked folders and anything beneath a configured folder pass the play check; the configured
    // folders themselves are usable too.
    if (isConfiguredFolder(canonical) || m_context.mayPlayFile(canonical))
        return canonical;
    return QString();
}

bool PageFolders::isConfiguredFolder(const QString& canonical) const
{
    const QJsonObject folders = m_context.config().localConfig();
    // Every value of the local configuration is compared after its links are resolved; a value
    // that is not a string reads as empty and is skipped.
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        const QString folder = it.value().toString();
        if (!folder.isEmpty() && QFileInfo(folder).canonicalFilePath() == canonical)
            return true;
    }
    return false;
}

} // namespace OpenVideo
