#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>

namespace VideoControlStandIn
{

// The script named by VIDEO_CONTROL_SCRIPT: a JSON object whose member under a function's name
// overrides that function's result and adds events. Read again whenever the file's path,
// modification time or size changes.
class ScriptBook
{
public:
    static ScriptBook& instance();

    // The entry for the function, or an empty object when the script has none.
    QJsonObject entry(const QString& function);

private:
    ScriptBook() = default;
    void reloadIfChanged();

    QMutex m_mutex;
    QString m_path;
    QDateTime m_modified;
    qint64 m_size = -1;
    QJsonObject m_script;
};

} // namespace VideoControlStandIn
