#include "server/OriginDecisions.h"

#include "server/ServerLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{

const QString kAllowed = QStringLiteral("allowed");
const QString kDenied = QStringLiteral("denied");

} // namespace

OriginDecisions::OriginDecisions(const QString& filePath)
    : m_filePath(filePath)
{
    load();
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
    QJsonArray allowedList;
    QJsonArray deniedList;
    for (auto it = m_allowed.constBegin(); it != m_allowed.constEnd(); ++it)
        (it.value() ? allowedList : deniedList).append(it.key());
    const QByteArray content =
        QJsonDocument(QJsonObject{{kAllowed, allowedList}, {kDenied, deniedList}}).toJson();
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    qCDebug(lcServer) << "cannot write origin decisions:" << m_filePath;
    return false;
}

void OriginDecisions::load()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject content = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue origin : content.value(kAllowed).toArray())
        m_allowed.insert(origin.toString(), true);
    // An origin in both lists (a file edited by hand) counts as denied.
    for (const QJsonValue origin : content.value(kDenied).toArray())
        m_allowed.insert(origin.toString(), false);
    m_allowed.remove(QString());
}
