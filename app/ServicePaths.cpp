/*
 * Builds paths from the executable's folder, Qt's standard locations and the XDG state variable;
 * nothing here creates folders or opens files.
 */
#include "app/ServicePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace
{

constexpr char kFolderName[] = "LocalService";
constexpr char kConfigFileName[] = "LocalServiceConfig.json";
constexpr char kSlfLibraryName[] = "slf";

QString executableFolder()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace

QStringList ServicePaths::configCandidates()
{
    const QString fileName = QLatin1String(kConfigFileName);
    QStringList candidates{QDir(executableFolder()).filePath(fileName)};
    const QString inFolder = QLatin1String(kFolderName) + QLatin1Char('/') + fileName;
    // GenericConfigLocation lists the user's folder before the system ones, so a user's file wins
    // over a system one.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        candidates << QDir(folder).filePath(inFolder);
    return candidates;
}

QString ServicePaths::defaultConfigFile()
{
    for (const QString& candidate : configCandidates()) {
        // A folder of that name does not count.
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString();
}

QString ServicePaths::stateFolder()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    // An unset, empty or relative value falls back to ~/.local/state.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QLatin1String(kFolderName));
#endif
}

QString ServicePaths::configuredLogFile(const QString& setting)
{
    if (setting.isEmpty())
        return QString();
    // An absolute setting stays as it is, since QDir::filePath keeps absolute paths; a relative
    // one is joined and cleaned, so "logs/../service.log" becomes "<state folder>/service.log".
    return QDir::cleanPath(QDir(stateFolder()).filePath(setting));
}

QStringList ServicePaths::slfCandidates()
{
    const QString name = QLatin1String(kSlfLibraryName);
    const QDir installedFolder(QDir(executableFolder()).filePath(QStringLiteral(LOCALSERVICE_LIBRARY_DIR)));
    // The bare name comes last and leaves the search to the system's library loader.
    return {QDir(executableFolder()).filePath(name), installedFolder.filePath(name), name};
}

QStringList ServicePaths::videoLibraryFolders()
{
    return {executableFolder(),
            QDir::cleanPath(QDir(executableFolder()).filePath(QStringLiteral(LOCALSERVICE_LIBRARY_DIR)))};
}
