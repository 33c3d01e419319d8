#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace VideoShared
{

// The library's local configuration (the folders for snapshots, recordings and the rest): a JSON
// file holding {"localConfig": {...}}, named by VIDEO_CONTROL_CONFIG, else kept in the user's
// configuration folder and made there on first use with folders under the user's home. Both video
// libraries read the same file, so switching libraries keeps the user's folders.
class LocalConfigStore
{
public:
    static const QStringList& folderKeys();

    // Always carries the folder keys; those the file lacks are empty.
    QJsonObject localConfig();
    bool setLocalConfig(const QJsonObject& localConfig);
    QString folder(const QString& key);
    // Another top-level object of the file beside "localConfig" (e.g. "mediaProcess"); empty when absent.
    QJsonObject section(const QString& name);

private:
    QString filePath();
    void createDefaultFile(const QString& path);

    QMutex m_mutex;
};

} // namespace VideoShared
