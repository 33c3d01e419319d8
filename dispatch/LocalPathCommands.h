#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class ValidPathRegistry;

// The video commands that make a library read, write, open or create local files or folders, and
// the check that every local path such a command names may be used by the page that sent it.
//
// A local path is the value of a member, at any depth of the request, whose name ends in "path",
// "dir", "directory" or "folder" (in any letter case), and every other string, at any depth, that
// names a local file (PathPolicy::namesLocalFile); a "file:" URL stands for the path it names.
// Uploads and upgrades must name theirs in "filepath", and setLocalConfig must name all eleven
// folders of "localConfig". A request of these commands that holds a null character in any
// string or member name is refused whole: the library reads its strings as C strings.
class LocalPathCommands
{
public:
    static bool touchesLocalFiles(const QString& method);

    // The paths the request names, in the order they are checked, each once. A required member
    // that is missing, or a path member that is not a string, reads as the empty path, which is
    // never admitted.
    static QStringList pathsOf(const QString& method, const QJsonObject& request);

    // Whether the request holds no null character and every path of it is valid for the
    // connection of its "uuid". Without a registry nothing is. Stops at the first refused path.
    static bool admits(const QString& method, const QJsonObject& request, ValidPathRegistry* registry);

    // The request as it may reach the library: setLocalConfig carries the known folder keys only.
    static QJsonObject passedOn(const QString& method, const QJsonObject& request);
};
