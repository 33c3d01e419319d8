#pragma once

#include <QString>

namespace OpenVideo
{

// The words a window-mode cell shows over its dimmed last picture while its stream is lost: the same
// words the page client draws in page mode, so both modes tell a lost camera alike.
struct CellNotice {
    // reason: the error's reason or "ended", empty while only reconnecting; attempt: the try under
    // way, 0 for none. Empty when there is nothing to tell.
    static QString text(const QString& reason, int attempt);
    // The short word for a reason; reasons it does not know are "Error".
    static QString reasonWord(const QString& reason);
};

} // namespace OpenVideo
