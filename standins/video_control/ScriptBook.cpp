/*
 * Loads the JSON object named by VIDEO_CONTROL_SCRIPT and answers its entries by function name.
 * Under the mutex, it re-reads the file whenever the path, modification time or size differs from
 * the last read.
 */
#include "standins/video_control/ScriptBook.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>

namespace VideoControlStandIn
{

namespace
{

const char* const kScriptVariable = "VIDEO_CONTROL_SCRIPT";

} // namespace

ScriptBook& ScriptBook::instance()
{
    static ScriptBook book;
    return book;
}

QJsonObject ScriptBook::entry(const QString& function)
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    return m_script.value(function).toObject();
}

void ScriptBook::reloadIfChanged()
{
    const QString path = qEnvironmentVariable(kScriptVariable);
    const QFileInfo info(path);
    const bool exists = !path.isEmpty() && info.isFile();
    // A missing file is recorded as a null time and size -1, so deleting the script clears it and
    // recreating it loads it again.
    const QDateTime modified = exists ? info.lastModified() : QDateTime();
    const qint64 size = exists ? info.size() : -1;
    if (path == m_path && modified == m_modified && size == m_size)
        return;
    m_path = path;
    m_modified = modified;
    m_size = size;
    m_script = QJsonObject();
    QFile file(path);
    if (exists && file.open(QIODevice::ReadOnly))
        m_script = QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace VideoControlStandIn
