#pragma once

#include <QString>
#include <QStringList>

// Decides whether a local path named by a page may be handed to the libraries: only a path the
// user picked, or one inside a configured folder, after both have been resolved the way the file
// system will resolve them (".", "..", symbolic links).
class PathPolicy
{
public:
    // The absolute form of path with "." and ".." steps and symbolic links resolved; a tail that
    // does not exist yet is kept as written below its nearest existing ancestor. Empty for an
    // empty or relative path and for one that runs into a broken or looping link.
    static QString resolve(const QString& path);

    // Whether the resolved path is the resolved folder itself or lies beneath it, compared by whole
    // components, so that /a/bc is not inside /a/b.
    static bool isWithin(const QString& resolvedPath, const QString& resolvedFolder);

    // Whether path resolves to one of the picked paths or into one of the folders.
    static bool allows(const QString& path, const QStringList& folders, const QStringList& picked);
};
