#include "dispatch/LocalPathCommands.h"

#include "dispatch/ValidPathRegistry.h"
#include "util/ValidPathList.h"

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
// the configured folders when it says nothing.
const QSet<QString>& fileCommands()
{
    static const QSet<QString> methods{QStringLiteral("downloadFile"),  QStringLiteral("startAsyncDownload"),
                                       QStringLiteral("openDirectory"), QStringLiteral("startAudioRecord"),
                                       QStringLiteral("startSave"),     QStringLiteral("capture"),
                                       QStringLiteral("audioPlay"),     QStringLiteral("exportDeviceLog"),
                                       QStringLiteral("exportReport"),  QStringLiteral("getSlfPointList"),
                                       QStringLiteral("setLocalConfig")};
    return methods;
}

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

void collectPathValue(const QJsonValue& value, QStringList* paths)
{
    if (!value.isArray()) {
        appendOnce(paths, value.isString() ? value.toString() : QString());
        return;
    }
    for (const QJsonValue element : value.toArray())
        appendOnce(paths, element.isString() ? element.toString() : QString());
}

void collectNamedPaths(const QJsonValue& value, QStringList* paths);

void collectNamedPaths(const QJsonObject& object, QStringList* paths)
{
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (namesPath(member.key()) && !member.value().isObject())
            collectPathValue(member.value(), paths);
        else
            collectNamedPaths(member.value(), paths);
    }
}

void collectNamedPaths(const QJsonValue& value, QStringList* paths)
{
    if (value.isObject()) {
        collectNamedPaths(value.toObject(), paths);
        return;
    }
    for (const QJsonValue element : value.toArray())
        collectNamedPaths(element, paths);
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
        appendOnce(&paths, request.value(kFilePath).toString());
    if (method == kSetLocalConfig) {
        const QJsonObject config = request.value(kLocalConfig).toObject();
        for (const QString& key : ValidPathList::localConfigKeys())
            appendOnce(&paths, config.value(key).toString());
    }
    if (touchesLocalFiles(method))
        collectNamedPaths(passedOn(method, request), &paths);
    return paths;
}

bool LocalPathCommands::admits(const QString& method, const QJsonObject& request, ValidPathRegistry* registry)
{
    const QStringList paths = pathsOf(method, request);
    if (paths.isEmpty())
        return true;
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
