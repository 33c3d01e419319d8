/*
 * Keeps two lists of local paths: configured folders and paths the user picked. Both lists are
 * filled through addFiltered and checked through PathPolicy::allows. addPathsFromLocalConfig
 * parses a JSON reply and passes the string under each fixed key to addValidFolder.
 */
#include "util/ValidPathList.h"

#include "util/PathPolicy.h"
#include "util/UtilLog.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

// A parent step followed by either separator, in any position.
bool climbsDirectories(const QString& path)
{
    // A match needs a separator right after the dots: "a/../b" matches "/../" and "..\\x" matches
    // "..\\".
    for (const char* step : {"/../", "..\\", "/..\\", "../"}) {
        if (path.contains(QLatin1String(step))) {
            return true;
        }
    }
    return false;
}

} // namespace

const QStringList& ValidPathList::localConfigKeys()
{
    // This order is the order in which addPathsFromLocalConfig appends folders to m_folders.
    static const QStringList keys = {
        QStringLiteral("FaceSnapPicPath"),  QStringLiteral("audioDownloadPath"),
        QStringLiteral("audioRecordPath"),  QStringLiteral("capturePath"),
        QStringLiteral("downloadPath"),     QStringLiteral("eventSubscribePath"),
        QStringLiteral("playbackFilePath"), QStringLiteral("playbackPicPath"),
        QStringLiteral("recordPath"),       QStringLiteral("snapScenePicPath"),
        QStringLiteral("snapViewPicPath"),
    };
    return keys;
}

void ValidPathList::addValidPath(const QString& path)
{
    addFiltered(&m_picked, path);
}

void ValidPathList::addValidFolder(const QString& folder)
{
    addFiltered(&m_folders, folder);
}

void ValidPathList::addFiltered(QStringList* list, const QString& path)
{
    // A null would cut the path short where the libraries read it as a C string.
    if (climbsDirectories(path) || path.isEmpty() || path.contains(QChar(0)) || list->contains(path)) {
        return;
    }
    qCDebug(lcUtil) << "add valid path:" << path;
    list->append(path);
}

bool ValidPathList::isValidPath(const QString& path) const
{
    // Paths are resolved here on every check, not when they were added, so links are followed as
    // they stand now.
    if (PathPolicy::allows(path, m_folders, m_picked)) {
        return true;
    }
    qCDebug(lcUtil) << "the path:" << path << " is invalid";
    return false;
}

void ValidPathList::addPathsFromLocalConfig(const QString& replyText)
{
    QJsonParseError error;
    const QJsonDocument reply = QJsonDocument::fromJson(replyText.toUtf8(), &error);
    // JSON that parses but is not an object gives an empty object below, so every key reads as
    // empty and nothing is added.
    if (error.error != QJsonParseError::NoError) {
        return;
    }
    const QJsonObject localConfig = reply.object().value(QStringLiteral("localConfig")).toObject();
    for (const QString& key : localConfigKeys()) {
        // A member that is absent or not a string becomes an empty string, and addFiltered drops
        // it.
        addValidFolder(localConfig.value(key).toString());
    }
}
