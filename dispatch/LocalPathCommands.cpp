/*
 * Works out which local paths a file-touching video command names, and whether the path registry
 * lets the sending page use each one. pathsOf gathers the paths in order, each once: the
 * "filepath" of uploads and upgrades, then the known localConfig folders of setLocalConfig, then
 * every path found by walking the request as passedOn would forward it. admits refuses a request
 * holding a null character before any path is read, then asks the registry about every gathered
 * path under the request's "uuid". passedOn strips unknown localConfig keys, so the walk checks
 * what the library receives.
 */
#include "dispatch/LocalPathCommands.h"

#include "dispatch/DispatchLog.h"
#include "dispatch/ValidPathRegistry.h"
#include "util/PathPolicy.h"
#include "util/ValidPathList.h"

#include <QDebug>
#include <QJsonArray>
#include <QSet>

namespace
{

const QString kFilePath = QStringLiteral("filepath");
const QString kLocalConfig = QStringLiteral("localConfig");
const QString kSetLocalConfig = QStringLiteral("setLocalConfig");

// Commands that only run on a file the page names there.
const QSet<QString>& filepathRequired()
{
    static const QSet<QString> methods{QStringLiteral("uploadFile"), QStringLiteral("startAsynUpload"),
                                       QStringLiteral("startFormAsynUpload"), QStringLiteral("startUpgrade")};
    return methods;
}

// Commands whose library work reads, writes or opens local files: where the request says, or in
// the configured folders when it says nothing. Playing reads the file a `file:` URL or path names.
const QSet<QString>& fileCommands()
{
    static const QSet<QString> methods{QStringLiteral("downloadFile"),   QStringLiteral("startAsyncDownload"),
                                       QStringLiteral("openDirectory"),  QStringLiteral("startAudioRecord"),
                                       QStringLiteral("startSave"),      QStringLiteral("capture"),
                                       QStringLiteral("audioPlay"),      QStringLiteral("exportDeviceLog"),
                                       QStringLiteral("exportReport"),   QStringLiteral("getSlfPointList"),
                                       QStringLiteral("setLocalConfig"), QStringLiteral("startPlay"),
                                       QStringLiteral("startPlayV2")};
    return methods;
}

// Example: "saveDir" lowercases to "savedir" and matches, and "filePath" matches through "path".
// "dirName" and "saveDirs" do not match, because only the ending counts.
bool namesPath(const QString& member)
{
    const QString name = member.toLower();
    for (const char* ending : {"path", "dir", "directory", "folder"}) {
        if (name.endsWith(QLatin1String(ending)))
            return true;
    }
    return false;
}

void appendOnce(QStringList* paths, const QString& path)
{
    if (!paths->contains(path))
        paths->append(path);
}

// A member named as a path must hold one: anything but a string reads as the empty path.
void appendNamedValue(const QJsonValue& value, QStringList* paths)
{
    appendOnce(paths, value.isString() ? PathPolicy::localPathOf(value.toString()) : QString());
}

void collectPaths(const QJsonValue& value, QStringList* paths);

void collectPaths(const QJsonObject& object, QStringList* paths)
{
    // A path-named scalar is added as a named path and not walked further. A path-named array adds
    // each of its scalar elements and is then walked like any other value. A path-named object is
    // only walked.
    for (auto member = object.begin(); member != object.end(); ++member) {
        const QJsonValue value = member.value();
        if (namesPath(member.key()) && !value.isObject()) {
            if (!value.isArray()) {
                appendNamedValue(value, paths);
                continue;
            }
            // Example: {"recordPath": ["a", 7, {"x": "b"}]} adds the local path of "a" and an
            // empty path for 7. The walk then visits "b" and adds it only if
            // PathPolicy::namesLocalFile accepts it.
            for (const QJsonValue element : value.toArray()) {
                if (!element.isObject() && !element.isArray())
                    appendNamedValue(element, paths);
            }
        }
        collectPaths(value, paths);
    }
}

// Every string at any depth that names a local file, whatever member holds it.
void collectPaths(const QJsonValue& value, QStringList* paths)
{
    // Numbers, booleans and null fall through to the array loop, where toArray gives an empty
    // array, so they add nothing.
    if (value.isString()) {
        if (PathPolicy::namesLocalFile(value.toString()))
            appendOnce(paths, PathPolicy::localPathOf(value.toString()));
        return;
    }
    if (value.isObject()) {
        collectPaths(value.toObject(), paths);
        return;
    }
    for (const QJsonValue element : value.toArray())
        collectPaths(element, paths);
}

bool holdsNull(const QString& text)
{
    return text.contains(QChar(0));
}

// Member names count as well as values. Numbers, booleans and null reach toObject, which gives an
// empty object, so they never hold a null character.
bool holdsNull(const QJsonValue& value)
{
    if (value.isString())
        return holdsNull(value.toString());
    if (value.isArray()) {
        for (const QJsonValue element : value.toArray()) {
            if (holdsNull(element))
                return true;
        }
        return false;
    }
    const QJsonObject object = value.toObject();
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (holdsNull(member.key()) || holdsNull(member.value()))
            return true;
    }
    return false;
}

} // namespace

bool LocalPathCommands::touchesLocalFiles(const QString& method)
{
    return filepathRequired().contains(method) || fileCommands().contains(method);
}

QStringList LocalPathCommands::pathsOf(const QString& method, const QJsonObject& request)
{
    QStringList paths;
    if (filepathRequired().contains(method))
        appendOnce(&paths, PathPolicy::localPathOf(request.value(kFilePath).toString()));
    if (method == kSetLocalConfig) {
        const QJsonObject config = request.value(kLocalConfig).toObject();
        // Each missing or non-string folder reads as the empty string, and appendOnce folds
        // several of them into one entry.
        for (const QString& key : ValidPathList::localConfigKeys())
            appendOnce(&paths, PathPolicy::localPathOf(config.value(key).toString()));
    }
    // The walk runs over the result of passedOn, so a localConfig key outside the known list is
    // neither checked nor forwarded.
    if (touchesLocalFiles(method))
        collectPaths(passedOn(method, request), &paths);
    return paths;
}

bool LocalPathCommands::admits(const QString& method, const QJsonObject& request, ValidPathRegistry* registry)
{
    // Before anything reads a path of it: a path cut short at a null would be judged on one text
    // and opened as another.
    if (touchesLocalFiles(method) && holdsNull(QJsonValue(request))) {
        qCDebug(lcDispatch) << "refused:" << method << "holds a null character";
        return false;
    }
    // Methods outside both lists gather no paths and are admitted here, with or without a
    // registry.
    const QStringList paths = pathsOf(method, request);
    if (paths.isEmpty())
        return true;
    // A request that names any path is refused whole when no registry is set.
    if (!registry)
        return false;
    const QString uuid = request.value(QStringLiteral("uuid")).toString();
    for (const QString& path : paths) {
        if (!registry->isValidPath(uuid, path))
            return false;
    }
    return true;
}

QJsonObject LocalPathCommands::passedOn(const QString& method, const QJsonObject& request)
{
    if (method != kSetLocalConfig)
        return request;
    // A localConfig that is missing or not an object yields an empty object, which replaces it in
    // the passed request.
    const QJsonObject config = request.value(kLocalConfig).toObject();
    QJsonObject known;
    for (const QString& key : ValidPathList::localConfigKeys()) {
        if (config.contains(key))
            known.insert(key, config.value(key));
    }
    QJsonObject passed = request;
    passed.insert(kLocalConfig, known);
    return passed;
}
