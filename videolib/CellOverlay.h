#pragma once

#include "videolib/OverlayPicture.h"
#include "videolib/OverlayText.h"
#include "videolib/ShapeModel.h"
#include "videolib/ShapeStyle.h"

#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QVector>

namespace OpenVideo
{

// Everything drawn over one cell's picture and how the user draws there: the shapes, texts,
// pictures and analytics switch, whether drawing is on and what the mouse draws, the style of new
// shapes and which drawing events the page wants.
struct CellOverlay {
    ShapeModel shapes;
    QVector<OverlayText> texts;
    QVector<OverlayPicture> pictures;
    bool analytics = false;

    bool drawing = false;
    // False: the mouse only selects and edits.
    bool drawsNew = true;
    Shape::Type drawType = Shape::Type::Rect;
    ShapeStyle style;
    QSet<QString> events = allEvents();

    static QSet<QString> allEvents();
    // The description the media process and the page draw from.
    QJsonObject description() const;
};

} // namespace OpenVideo
