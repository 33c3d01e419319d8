/*
 * Builds the hostile table. start first makes the media files, then brings up one listening
 * HostileServer of each kind. sources then lists each server and file with the url and play
 * members a page would use.
 */
#include "tests/hostile/HostileSources.h"

#include <QUrl>

HostileSources::HostileSources(const QString& mediaFolder)
    : m_folder(mediaFolder)
    , m_media(mediaFolder)
{
}

bool HostileSources::start(QString* error)
{
    // A missing file that cannot be made stops start before any server is created.
    if (!m_media.prepare(error))
        return false;
    for (const HostileServer::Kind kind : HostileServer::allKinds()) {
        auto server = std::make_unique<HostileServer>(kind);
        // A server that cannot listen stops start with its kind's name and the reason; servers
        // already started stay in m_servers.
        if (!server->listen()) {
            *error = QStringLiteral("%1: %2").arg(HostileServer::name(kind), server->errorString());
            return false;
        }
        m_servers.push_back(std::move(server));
    }
    return true;
}

QList<HostileSources::Source> HostileSources::sources() const
{
    QList<Source> table;
    for (const auto& server : m_servers) {
        QJsonObject params;
        // Interleaved RTP is all this server speaks; asking for it saves the round through UDP.
        if (server->isRtsp())
            params.insert(QStringLiteral("transport"), QStringLiteral("tcp"));
        // An empty refusedReason accepts any outcome from the page.
        table.append({server->name(server->kind()), server->url(), params, QString()});
    }
    const auto file = [](const QString& path) { return QUrl::fromLocalFile(path).toString(); };
    table.append({QStringLiteral("truncated mp4"), file(m_media.truncatedMp4()), QJsonObject(), QString()});
    table.append(
        {QStringLiteral("corrupt matroska"), file(m_media.corruptMatroska()), QJsonObject(), QString()});
    // Only the huge stream names the reason the page must get.
    table.append({QStringLiteral("8192x8192 h264"), file(m_media.hugeH264()), QJsonObject(),
                  QStringLiteral("tooLarge")});
    return table;
}
