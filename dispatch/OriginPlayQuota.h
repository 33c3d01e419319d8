#pragma once

#include "dispatch/Command.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class WindowControlManager;

// How many cells the pages of one origin may play at once, over all their plug-in windows, so that one
// site cannot start streams without end by opening more pages. Requests without an Origin count as
// one origin. A play that replaces a cell's stream starts nothing new and is always let through.
class OriginPlayQuota
{
public:
    static constexpr int kDefaultMaxCells = 64;

    explicit OriginPlayQuota(const WindowControlManager& windows);

    // 0: no bound.
    void setMaxCells(int cells) { m_maxCells = cells; }
    int maxCells() const { return m_maxCells; }

    static bool startsStream(const QString& method);
    // Remembers the command's page as one of its origin's; false when its origin plays its bound
    // already.
    bool admits(const Command& command);
    // The reply a refused command gets.
    QString refusal(const Command& command) const;

private:
    int playingCellsOf(const QByteArray& origin);
    bool replacesAPlayingCell(const Command& command) const;

    const WindowControlManager& m_windows;
    int m_maxCells = kDefaultMaxCells;
    // The origin of each page that asked to play; pages whose window is gone are forgotten.
    QHash<QString, QByteArray> m_originOfPage;
};
