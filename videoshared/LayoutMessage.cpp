/*
 * Turns a GridLayout and its drawing options into one JSON object a page lays out from. Cell
 * rectangles are measured on a nominal square and divided back into fractions. Each cell also
 * carries its index, hidden flag, fill mode and an optional zoom. Colours go out as QColor names
 * beside the selection, the full-screen cell and the border width.
 */
#include "videoshared/LayoutMessage.h"

#include <QJsonArray>

namespace VideoShared
{

namespace
{

// Fractions come from a large nominal widget, so they do not depend on the widget's current size.
constexpr int kNominalSide = 100000;

// The zoom goes out as four plain numbers, already fractions of the picture.
QJsonObject zoomObject(const QRectF& zoom)
{
    return {{QStringLiteral("x"), zoom.x()},
            {QStringLiteral("y"), zoom.y()},
            {QStringLiteral("width"), zoom.width()},
            {QStringLiteral("height"), zoom.height()}};
}

} // namespace

QJsonObject LayoutMessage::describe(const GridLayout& layout, const Colors& colors, int borderWidth,
                                    int fullScreenCell, const QVector<CellPicture>& pictures)
{
    // With 3 visible rows, row 1 spans y 33333..66665, so it reports y 0.33333 and height 33333 /
    // 100000 = 0.33333.
    const QVector<QRect> rects = layout.cellRects(QSize(kNominalSide, kNominalSide));
    QJsonArray cells;
    for (int index = 0; index < rects.size(); ++index) {
        const QRect& rect = rects.at(index);
        // A hidden cell's null rect is also empty. Either test sends zeros for its place, so the
        // page never reads a stale position.
        const bool hidden = layout.isHidden(index) || rect.isEmpty();
        QJsonObject cell{{QStringLiteral("index"), index},
                         {QStringLiteral("x"), hidden ? 0.0 : double(rect.x()) / kNominalSide},
                         {QStringLiteral("y"), hidden ? 0.0 : double(rect.y()) / kNominalSide},
                         {QStringLiteral("width"), hidden ? 0.0 : double(rect.width()) / kNominalSide},
                         {QStringLiteral("height"), hidden ? 0.0 : double(rect.height()) / kNominalSide},
                         {QStringLiteral("hidden"), hidden}};
        // QVector::value gives a default CellPicture (fill false, empty zoom) past the vector's
        // end, so pictures may be shorter than the cell list or left empty.
        const CellPicture picture = pictures.value(index);
        cell.insert(QStringLiteral("fill"), picture.fill);
        // No "zoom" member means the whole picture is shown.
        if (!picture.zoom.isEmpty())
            cell.insert(QStringLiteral("zoom"), zoomObject(picture.zoom));
        cells.append(cell);
    }
    // QColor::name() gives the "#rrggbb" form.
    const QJsonObject colorNames{{QStringLiteral("background"), colors.background.name()},
                                 {QStringLiteral("subBackground"), colors.subBackground.name()},
                                 {QStringLiteral("border"), colors.border.name()},
                                 {QStringLiteral("selectedBorder"), colors.selectedBorder.name()}};
    // fullScreenCell is passed through unchecked; its default is -1.
    return {{QStringLiteral("cells"), cells},
            {QStringLiteral("selected"), layout.selected()},
            {QStringLiteral("fullScreenCell"), fullScreenCell},
            {QStringLiteral("colors"), colorNames},
            {QStringLiteral("borderWidth"), borderWidth}};
}

} // namespace VideoShared
