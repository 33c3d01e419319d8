#include "util/PathPolicy.h"

#include <QDir>
#include <QFileInfo>

namespace
{

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif

// The root that an absolute path starts with ("/", or a drive such as "C:/"), or empty when
// the path has none that a local file can live under.
QString rootOf(const QString& path)
{
#ifdef Q_OS_WIN
    if (path.size() >= 3 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':') &&
        path.at(2) == QLatin1Char('/'))
        return path.left(3);
    return QString();
#else
    return path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
#endif
}

QString parentOf(const QString& resolved, const QString& root)
{
    const int slash = resolved.lastIndexOf(QLatin1Char('/'));
    return slash < root.size() ? root : resolved.left(slash);
}

QString childOf(const QString& resolved, const QString& name)
{
    return resolved.endsWith(QLatin1Char('/')) ? resolved + name : resolved + QLatin1Char('/') + name;
}

} // namespace

QString PathPolicy::resolve(const QString& path)
{
    const QString separated = QDir::fromNativeSeparators(path);
    const QString root = rootOf(separated);
    if (root.isEmpty())
        return QString();
    QString resolved = root;
    // Step by step as the file system walks it: a link met on the way is followed before any
    // later "..", so the parent of a link is the parent of its target.
    const QStringList steps = separated.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        if (step == QLatin1String("."))
            continue;
        if (step == QLatin1String("..")) {
            resolved = parentOf(resolved, root);
            continue;
        }
        const QString next = childOf(resolved, step);
        const QFileInfo info(next);
        if (info.exists()) {
            resolved = info.canonicalFilePath();
            if (resolved.isEmpty())
                return QString();
        } else if (info.isSymLink()) {
            return QString();
        } else {
            resolved = next;
        }
    }
    return resolved;
}

bool PathPolicy::isWithin(const QString& resolvedPath, const QString& resolvedFolder)
{
    if (resolvedPath.isEmpty() || resolvedFolder.isEmpty())
        return false;
    if (resolvedPath.compare(resolvedFolder, kCase) == 0)
        return true;
    const QString folderPrefix =
        resolvedFolder.endsWith(QLatin1Char('/')) ? resolvedFolder : resolvedFolder + QLatin1Char('/');
    return resolvedPath.startsWith(folderPrefix, kCase);
}

bool PathPolicy::allows(const QString& path, const QStringList& folders, const QStringList& picked)
{
    const QString resolved = resolve(path);
    if (resolved.isEmpty())
        return false;
    for (const QString& pick : picked) {
        if (resolve(pick).compare(resolved, kCase) == 0)
            return true;
    }
    for (const QString& folder : folders) {
        if (isWithin(resolved, resolve(folder)))
            return true;
    }
    return false;
}
