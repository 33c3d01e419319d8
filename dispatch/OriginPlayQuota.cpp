/*
 * Bounds how many cells the pages of one Origin header may play at once, by summing playingCells
 * over the live windows of every page recorded for that origin. admits records the page's origin
 * before deciding. While it counts, playingCellsOf drops pages whose window or components are
 * gone. A non-positive bound, or a play aimed at a cell that already plays, skips the count.
 */
#include "dispatch/OriginPlayQuota.h"

#include "dispatch/DispatchLog.h"
#include "video/BridgeReply.h"
#include "video/WebClientComponents.h"
#include "windows/WindowControl.h"
#include "windows/WindowControlManager.h"

#include <QJsonDocument>

OriginPlayQuota::OriginPlayQuota(const WindowControlManager& windows)
    : m_windows(windows)
{
}

bool OriginPlayQuota::startsStream(const QString& method)
{
    return method == QLatin1String("startPlay") || method == QLatin1String("startPlayV2");
}

bool OriginPlayQuota::admits(const Command& command)
{
    // The origin is recorded even when the command is then refused, so a page counts toward its
    // origin from its first play request on.
    m_originOfPage.insert(command.uuid(), command.origin());
    if (m_maxCells <= 0 || replacesAPlayingCell(command))
        return true;
    const int playing = playingCellsOf(command.origin());
    // The comparison is strict: with the default of 64, a new cell is admitted while 63 play and
    // refused once 64 play.
    if (playing < m_maxCells)
        return true;
    qCInfo(lcDispatch).noquote() << QStringLiteral("video.%1 refused: origin %2 plays %3 cells, its bound")
                                        .arg(command.method(), QString::fromUtf8(command.origin()))
                                        .arg(playing);
    return false;
}

int OriginPlayQuota::playingCellsOf(const QByteArray& origin)
{
    int playing = 0;
    for (auto page = m_originOfPage.begin(); page != m_originOfPage.end();) {
        const WindowControl* window = m_windows.window(page.key());
        if (!window || !window->components()) {
            page = m_originOfPage.erase(page);
            continue;
        }
        if (page.value() == origin)
            playing += window->components()->playingCells();
        ++page;
    }
    return playing;
}

bool OriginPlayQuota::replacesAPlayingCell(const Command& command) const
{
    // wndIndex must be a JSON number; a string index, or a page with no window, counts as a new
    // stream.
    const QJsonValue index = command.object().value(QStringLiteral("wndIndex"));
    const WindowControl* window = m_windows.window(command.uuid());
    return index.isDouble() && window && window->components() &&
           window->components()->isCellPlaying(index.toInt());
}

QString OriginPlayQuota::refusal(const Command& command) const
{
    QJsonObject reply = BridgeReply::skeleton(command.object());
    reply.insert(QStringLiteral("errorCode"), -1);
    reply.insert(
        QStringLiteral("errorModule"),
        QStringLiteral("video.%1: this site already plays %2 cells, the most one site may play at once")
            .arg(command.method())
            .arg(m_maxCells));
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented));
}
