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
    // empty or relative path, for one that holds a null character (the libraries read paths as
    // C strings), and for one that runs into a broken or looping link. On Windows also empty for
    // a name the file system would read as something else: an alternate data stream ("a:s"), a
    // device ("NUL", "COM1.txt"), a name ending in a dot or space, or a device namespace path
    // ("\\.\"); drive letters, "/" and "\", UNC shares and "\\?\" prefixes are understood.
    static QString resolve(const QString& path);

    // Whether the resolved path is the resolved folder itself or lies beneath it, compared by whole
    // components, so that /a/bc is not inside /a/b.
    static bool isWithin(const QString& resolvedPath, const QString& resolvedFolder);

    // Whether path resolves to one of the picked paths or into one of the folders.
    static bool allows(const QString& path, const QStringList& folders, const QStringList& picked);

    // Whether a text names a local file, whatever member holds it: an absolute path, a path from
    // a root or a drive ("\x", "C:x"), a UNC path, a "~" path, a "file:" URL, or a path that
    // climbs with "..". A URL of another scheme ("http://a/../b") does not.
    static bool namesLocalFile(const QString& text);

    // The local path a text names: a "file:" URL gives the path it names (empty when it names
    // none the policy could judge: a query, a fragment, a remote host), any other text itself.
    static QString localPathOf(const QString& text);
};
