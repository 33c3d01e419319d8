/*
 * Reads and writes a JSON file whose "localConfig" object holds folder paths under the fixed
 * folderKeys names. Each read or write holds m_mutex and finds the file through filePath. filePath
 * takes the environment variable when it is set; otherwise it uses a file under the generic config
 * location, creating it with folders under the home directory when it is missing. A write first
 * reads the whole file and replaces only "localConfig", so other top-level sections survive. The
 * write goes through QSaveFile.
 */
#include "videoshared/LocalConfigStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

namespace VideoShared
{

namespace
{

const char* const kConfigVariable = "VIDEO_CONTROL_CONFIG";
const QString kLocalConfigMember = QStringLiteral("localConfig");
const QString kDefaultFileName = QStringLiteral("video_control/LocalConfig.json");
const QString kDefaultFolderRoot = QStringLiteral("VideoControl");

// A missing or unreadable file, or text whose top level is not a JSON object, reads as an empty
// object.
QJsonObject readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeFile(const QString& path, const QJsonObject& content)
{
    // Makes the parent folders first, so a first write to a new location can open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(content).toJson());
    // commit replaces the target only when all was written. On failure it returns false and the
    // old file stays.
    return file.commit();
}

} // namespace

const QStringList& LocalConfigStore::folderKeys()
{
    // A function-local static, built once on first call.
    static const QStringList keys{QStringLiteral("FaceSnapPicPath"),  QStringLiteral("audioDownloadPath"),
                                  QStringLiteral("audioRecordPath"),  QStringLiteral("capturePath"),
                                  QStringLiteral("downloadPath"),     QStringLiteral("eventSubscribePath"),
                                  QStringLiteral("playbackFilePath"), QStringLiteral("playbackPicPath"),
                                  QStringLiteral("recordPath"),       QStringLiteral("snapScenePicPath"),
                                  QStringLiteral("snapViewPicPath")};
    return keys;
}

QJsonObject LocalConfigStore::localConfig()
{
    QMutexLocker lock(&m_mutex);
    // filePath may create the default file here, still under the lock.
    QJsonObject config = readFile(filePath()).value(kLocalConfigMember).toObject();
    for (const QString& key : folderKeys()) {
        // Missing keys come back as empty strings; keys beyond the list are kept as read.
        if (!config.contains(key))
            config.insert(key, QString());
    }
    return config;
}

bool LocalConfigStore::setLocalConfig(const QJsonObject& localConfig)
{
    QMutexLocker lock(&m_mutex);
    const QString path = filePath();
    // Keeps the other sections. A file that does not read as an object starts from empty, and only
    // "localConfig" is written back.
    QJsonObject content = readFile(path);
    content.insert(kLocalConfigMember, localConfig);
    return writeFile(path, content);
}

QString LocalConfigStore::folder(const QString& key)
{
    // Locks through localConfig; QMutex is not recursive by default, so call this without holding
    // m_mutex.
    return localConfig().value(key).toString();
}

QJsonObject LocalConfigStore::section(const QString& name)
{
    QMutexLocker lock(&m_mutex);
    return readFile(filePath()).value(name).toObject();
}

QString LocalConfigStore::filePath()
{
    // A named file is used as given: it is never created here, and if it is missing it reads as
    // empty.
    QString named = qEnvironmentVariable(kConfigVariable);
    if (!named.isEmpty())
        return named;
    QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   QLatin1Char('/') + kDefaultFileName;
    // Only an absent file is created; an existing one is never rewritten here.
    if (!QFileInfo::exists(path))
        createDefaultFile(path);
    return path;
}

void LocalConfigStore::createDefaultFile(const QString& path)
{
    // One folder per key, <home>/VideoControl/<key>, made on disk and stored as its path.
    const QDir root(QDir::home().filePath(kDefaultFolderRoot));
    QJsonObject config;
    for (const QString& key : folderKeys()) {
        const QString folder = root.filePath(key);
        QDir().mkpath(folder);
        config.insert(key, folder);
    }
    // If this write fails, the file is still absent, so the next filePath call tries again.
    writeFile(path, QJsonObject{{kLocalConfigMember, config}});
}

} // namespace VideoShared
