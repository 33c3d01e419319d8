#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace VideoControlStandIn
{

// The library's local configuration: a JSON file holding {"localConfig": {...}}, named by
// VIDEO_CONTROL_CONFIG, else kept in the user's configuration folder and created there on first
// use with folders under the user's home.
class LocalConfigStore
{
public:
    static LocalConfigStore& instance();
    static const QStringList& folderKeys();

    // Always carries the folder keys; those the file lacks are empty.
    QJsonObject localConfig();
    bool setLocalConfig(const QJsonObject& localConfig);

private:
    LocalConfigStore() = default;
    QString filePath();
    void createDefaultFile(const QString& path);

    QMutex m_mutex;
};

} // namespace VideoControlStandIn
