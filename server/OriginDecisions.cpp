/*
 * Keeps the user's allow or deny answer per origin in memory, writes them whole to a JSON file
 * after each change, and reads the file again when it or its folder changes. File events start a
 * single-shot timer whose reload watches again, reads and signals. Answers and removals that could
 * not be written are kept apart and laid over every read, so a reload never undoes them.
 */
#include "server/OriginDecisions.h"

#include "server/ServerLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{

const QString kAllowed = QStringLiteral("allowed");
const QString kDenied = QStringLiteral("denied");

} // namespace

OriginDecisions::OriginDecisions(const QString& filePath, int reloadDelayMs, QObject* parent)
    : QObject(parent)
    , m_filePath(QFileInfo(filePath).absoluteFilePath())
{
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(reloadDelayMs);
    connect(&m_reloadTimer, &QTimer::timeout, this, &OriginDecisions::reload);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &OriginDecisions::onFolderOrFileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &OriginDecisions::onFolderOrFileChanged);
    // watch also makes the folder, so a file written there later raises a folder event.
    load();
    watch();
}

QString OriginDecisions::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/LocalService/origins.json");
}

OriginDecisions::Verdict OriginDecisions::verdictOf(const QString& origin) const
{
    const auto it = m_allowed.constFind(origin);
    if (it == m_allowed.constEnd())
        return Verdict::Unknown;
    return it.value() ? Verdict::Allowed : Verdict::Denied;
}

bool OriginDecisions::remember(const QString& origin, bool allowed)
{
    m_allowed.insert(origin, allowed);
    // A new answer replaces a failed forget of the same origin, so a later reload does not drop
    // it.
    m_unsavedForgotten.remove(origin);
    const bool saved = save();
    // A failed answer is kept in m_unsaved, which load lays over the file's content.
    if (saved)
        m_unsaved.remove(origin);
    else
        m_unsaved.insert(origin, allowed);
    emit changed();
    return saved;
}

bool OriginDecisions::forget(const QString& origin)
{
    m_allowed.remove(origin);
    m_unsaved.remove(origin);
    const bool saved = save();
    if (saved)
        m_unsavedForgotten.remove(origin);
    else
        m_unsavedForgotten.insert(origin);
    emit changed();
    return saved;
}

bool OriginDecisions::save()
{
    QJsonArray allowedList;
    QJsonArray deniedList;
    for (auto it = m_allowed.constBegin(); it != m_allowed.constEnd(); ++it)
        (it.value() ? allowedList : deniedList).append(it.key());
    const QByteArray content =
        QJsonDocument(QJsonObject{{kAllowed, allowedList}, {kDenied, deniedList}}).toJson();
    // The folder may not exist on first save; QSaveFile replaces the target only on commit, so a
    // reader never meets half a file.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit()) {
        // A save that made the file anew needs the file itself added to the watcher.
        watch();
        return true;
    }
    qCDebug(lcServer) << "cannot write origin decisions:" << m_filePath;
    return false;
}

void OriginDecisions::load()
{
    QFile file(m_filePath);
    QHash<QString, bool> decisions;
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            // Half a save, or a hand edit gone wrong: what was known stays until the file is good.
            qCWarning(lcServer).noquote()
                << "origin decisions not read, the file is not a JSON object:" << m_filePath;
            return;
        }
        const QJsonObject content = document.object();
        for (const QJsonValue origin : content.value(kAllowed).toArray())
            decisions.insert(origin.toString(), true);
        // An origin in both lists (a file edited by hand) counts as denied.
        for (const QJsonValue origin : content.value(kDenied).toArray())
            decisions.insert(origin.toString(), false);
        // A non-string entry reads as an empty string, which is dropped here.
        decisions.remove(QString());
    }
    // Runs also when the file cannot be opened, so a missing file leaves only the unsaved answers,
    // minus the unsaved removals.
    for (auto it = m_unsaved.constBegin(); it != m_unsaved.constEnd(); ++it)
        decisions.insert(it.key(), it.value());
    for (const QString& origin : qAsConst(m_unsavedForgotten))
        decisions.remove(origin);
    m_allowed = decisions;
}

// The folder is watched as well as the file: a file replaced by a rename, or removed and made
// again, is a new file the old watch does not see.
void OriginDecisions::watch()
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    QDir().mkpath(folder);
    if (!m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
    // A path that does not exist cannot be watched, so the file is added only once it is there;
    // the contains checks avoid adding a path twice.
    if (QFileInfo::exists(m_filePath) && !m_watcher.files().contains(m_filePath))
        m_watcher.addPath(m_filePath);
}

void OriginDecisions::onFolderOrFileChanged()
{
    // start restarts a running timer, so events closer together than the delay give one reload
    // after the last of them.
    m_reloadTimer.start();
}

void OriginDecisions::reload()
{
    // A file replaced or removed may no longer be watched, so the watch is set again before
    // reading.
    watch();
    load();
    emit reloaded();
    emit changed();
}
