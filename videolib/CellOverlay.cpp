/*
 * Builds the JSON description of a cell's overlay from its shape model, texts, pictures and
 * analytics flag. It also lists the full set of drawing events a cell reports by default.
 */
#include "videolib/CellOverlay.h"

#include <QJsonArray>

namespace OpenVideo
{

QSet<QString> CellOverlay::allEvents()
{
    return {QStringLiteral("finished"),  QStringLiteral("changed"),  QStringLiteral("editStarted"),
            QStringLiteral("editEnded"), QStringLiteral("selected"), QStringLiteral("deselected"),
            QStringLiteral("deleted")};
}

QJsonObject CellOverlay::description() const
{
    // Each part is added only when it has content. An overlay with nothing on it yields an empty
    // object, and analytics false is left out rather than sent.
    QJsonObject description;
    if (!shapes.shapes().isEmpty())
        description.insert(QStringLiteral("shapes"), shapes.toJson());
    QJsonArray textList;
    for (const OverlayText& text : texts)
        textList.append(text.toJson());
    if (!textList.isEmpty())
        description.insert(QStringLiteral("texts"), textList);
    QJsonArray pictureList;
    for (const OverlayPicture& picture : pictures)
        pictureList.append(picture.toOverlay());
    if (!pictureList.isEmpty())
        description.insert(QStringLiteral("pictures"), pictureList);
    if (analytics)
        description.insert(QStringLiteral("analytics"), true);
    return description;
}

} // namespace OpenVideo
