/*
 * Implements the exported VC_ drawing commands. Each command finds the widget's cell grid and the
 * cell the request names, checks the JSON parameters, changes that cell's overlay through the
 * grid's DrawingLayer, and answers with a JSON document built by Replies. Commands that change
 * shapes or the selection first cancel any mouse edit in the cell, so an edit under way cannot
 * keep working on shapes a command replaced. They then publish the cell, so the new overlay goes
 * out at once. The rect, line, polygon and point commands share setShapes and getShapes and differ
 * only in the shape type.
 */
#include "video/VideoControl.h"

#include "videolib/CellGrid.h"
#include "videolib/DrawingLayer.h"
#include "videolib/LibraryContext.h"
#include "videolib/PageFolders.h"
#include "videolib/Replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using OpenVideo::CellGrid;
using OpenVideo::CellOverlay;
using OpenVideo::DrawingLayer;
using OpenVideo::LibraryContext;
using OpenVideo::OverlayPicture;
using OpenVideo::OverlayText;
using OpenVideo::Replies;
using OpenVideo::Shape;

namespace
{

const QString kWndIndex = QStringLiteral("wndIndex");
const QString kShapes = QStringLiteral("shapes");

// The cell a drawing request names (the selected one without wndIndex) and its overlay.
struct DrawCell {
    CellGrid* grid = nullptr;
    int index = -1;
    QJsonObject params;
    QJsonDocument* failure = nullptr;

    DrawingLayer& drawing() const { return grid->drawing(); }
    CellOverlay& overlay() const { return grid->drawing().overlay(index); }
    void publish() const { grid->drawing().publish(index); }
    // Commands win over the mouse: an edit under way ends first.
    void stopEditing() const { grid->drawing().editor(index).cancel(); }
};

// params is read first, so it is filled even when the lookup fails. A widget without a grid gives
// "no video widget". A negative index from resolve gives "no such window".
DrawCell drawCellOf(const char* function, QWidget* widget, const QJsonDocument* params)
{
    DrawCell cell;
    cell.params = Replies::params(params);
    cell.grid = LibraryContext::instance().grid(widget);
    if (!cell.grid) {
        cell.failure = Replies::failure(function, QStringLiteral("no video widget"));
        return cell;
    }
    cell.index = cell.grid->resolve(cell.params);
    if (cell.index < 0)
        cell.failure = Replies::failure(function, QStringLiteral("no such window"));
    return cell;
}

// Lists one type's shapes as JSON and flags the shape whose id equals the overlay's selected id,
// so every reply shows the current selection.
QJsonArray shapeList(const CellOverlay& overlay, Shape::Type type)
{
    QJsonArray list;
    for (const Shape& shape : overlay.shapes.shapesOf(type))
        list.append(shape.toJson(shape.id == overlay.shapes.selected()));
    return list;
}

// Parses every element before changing anything, against the cell's current style. One bad element
// fails the whole call with its position (for example "shapes[2]: ..."), and the cell keeps its
// old shapes of that type. Shapes of other types are left alone, because replaceType touches only
// the given type.
QJsonDocument* setShapes(const char* function, QWidget* widget, const QJsonDocument* params, Shape::Type type)
{
    const DrawCell cell = drawCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue list = cell.params.value(kShapes);
    if (!list.isArray())
        return Replies::failure(
            function, QStringLiteral("shapes must be an array of %1 objects").arg(Shape::typeName(type)));
    QVector<Shape> shapes;
    const QJsonArray items = list.toArray();
    for (int index = 0; index < items.size(); ++index) {
        Shape shape;
        QString error;
        // A non-object element becomes an empty object here, so fromJson reports the error rather
        // than the loop skipping it.
        if (!Shape::fromJson(items.at(index).toObject(), type, cell.overlay().style, &shape, &error))
            return Replies::failure(function, QStringLiteral("shapes[%1]: %2").arg(index).arg(error));
        shapes.append(shape);
    }
    cell.stopEditing();
    QString error;
    // replaceType can still refuse the list as a whole. The edit has already been cancelled by
    // then, but the shapes are unchanged.
    if (!cell.overlay().shapes.replaceType(type, shapes, &error))
        return Replies::failure(function, error);
    cell.publish();
    // The reply reads the shapes back from the overlay, so it shows them as stored (ids and
    // selection included), not as sent.
    return Replies::object({{kWndIndex, cell.index}, {kShapes, shapeList(cell.overlay(), type)}});
}

// Read-only: the cell's shapes of one type, with no publish and no effect on editing. A null
// params selects the cell the grid resolves from empty parameters.
QJsonDocument* getShapes(const char* function, QWidget* widget, const QJsonDocument* params, Shape::Type type)
{
    const DrawCell cell = drawCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    return Replies::object({{kWndIndex, cell.index}, {kShapes, shapeList(cell.overlay(), type)}});
}

// direction, rows and columns are written here, and style.writeTo adds the rest of the style's
// members to the same object.
QJsonObject styleReply(int index, const OpenVideo::ShapeStyle& style)
{
    QJsonObject reply{{kWndIndex, index},
                      {QStringLiteral("direction"), style.direction},
                      {QStringLiteral("rows"), style.rows},
                      {QStringLiteral("columns"), style.columns}};
    style.writeTo(&reply);
    return reply;
}

QJsonArray textList(const CellOverlay& overlay)
{
    QJsonArray texts;
    for (const OverlayText& text : overlay.texts)
        texts.append(text.toJson());
    return texts;
}

// Gives "none" whenever new shapes are off, which is the same name VC_SetDrawStatus accepts to
// turn them off.
QString drawTypeName(const CellOverlay& overlay)
{
    return overlay.drawsNew ? Shape::typeName(overlay.drawType) : QStringLiteral("none");
}

} // namespace

// enable is required. shape is optional: without it, drawsNew and drawType stay as they are.
// "none" clears drawsNew but keeps the previous drawType. Any other name must be a known type, and
// an unknown name fails before the overlay changes.
QJsonDocument* VC_SetDrawStatus(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_SetDrawStatus", widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue enable = cell.params.value(QStringLiteral("enable"));
    if (!enable.isBool())
        return Replies::failure("VC_SetDrawStatus", QStringLiteral("enable must be true or false"));
    CellOverlay& overlay = cell.overlay();
    bool drawsNew = overlay.drawsNew;
    Shape::Type type = overlay.drawType;
    const QJsonValue shape = cell.params.value(QStringLiteral("shape"));
    if (!shape.isUndefined()) {
        // For example, shape "line" sets drawsNew and type Line, while "none" only clears
        // drawsNew, so a later "enable" keeps Line as the type.
        drawsNew = shape.toString() != QLatin1String("none");
        if (drawsNew && !Shape::typeFromName(shape.toString(), &type))
            return Replies::failure(
                "VC_SetDrawStatus",
                QStringLiteral(
                    "shape must be \"rect\", \"line\", \"polygon\", \"point\", \"grid\" or \"none\""));
    }
    cell.stopEditing();
    overlay.drawing = enable.toBool();
    overlay.drawsNew = drawsNew;
    overlay.drawType = type;
    // Handles show only while the user can use them.
    if (!overlay.drawing && overlay.shapes.selected() != 0) {
        // Selected id 0 means nothing is selected. Publishing sends the description without the
        // selection.
        overlay.shapes.select(0);
        cell.publish();
    }
    return Replies::object({{kWndIndex, cell.index},
                            {QStringLiteral("enable"), overlay.drawing},
                            {QStringLiteral("shape"), drawTypeName(overlay)}});
}

// Every cell's edit is cancelled, but only cells that had shapes are cleared and published, so
// empty cells send nothing. Texts and pictures stay. Success returns nullptr rather than a reply
// object.
QJsonDocument* VC_ClearGraphics(QWidget* widget)
{
    CellGrid* grid = LibraryContext::instance().grid(widget);
    if (!grid)
        return Replies::failure("VC_ClearGraphics", QStringLiteral("no video widget"));
    for (int index = 0; index < grid->count(); ++index) {
        grid->drawing().editor(index).cancel();
        if (grid->drawing().overlay(index).shapes.shapes().isEmpty())
            continue;
        grid->drawing().overlay(index).shapes.clear();
        grid->drawing().publish(index);
    }
    return nullptr;
}

// style.update both checks and applies the parameters. The reply echoes the resulting style, not
// the request.
QJsonDocument* VC_SetDrawShapeInfo(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_SetDrawShapeInfo", widget, params);
    if (cell.failure)
        return cell.failure;
    QString error;
    if (!cell.overlay().style.update(cell.params, &error))
        return Replies::failure("VC_SetDrawShapeInfo", error);
    return Replies::object(styleReply(cell.index, cell.overlay().style));
}

// events must be an array whose elements are all known names. A non-string element turns into an
// empty string and fails the check. Duplicates collapse in the set. An empty array passes and
// turns off all reporting, because report delivers only events found in this set.
QJsonDocument* VC_SetDrawCallback(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_SetDrawCallback", widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue events = cell.params.value(QStringLiteral("events"));
    const QSet<QString> known = CellOverlay::allEvents();
    QSet<QString> chosen;
    bool allKnown = events.isArray();
    const QJsonArray names = events.toArray();
    for (const QJsonValue& event : names) {
        allKnown = allKnown && known.contains(event.toString());
        chosen.insert(event.toString());
    }
    if (!allKnown)
        return Replies::failure(
            "VC_SetDrawCallback",
            QStringLiteral("events must be an array of \"finished\", \"changed\", "
                           "\"editStarted\", \"editEnded\", \"selected\", \"deselected\", "
                           "\"deleted\""));
    cell.overlay().events = chosen;
    // QSet order is arbitrary, so the names are sorted to give a stable reply.
    QStringList chosenNames = chosen.values();
    chosenNames.sort();
    return Replies::object(
        {{kWndIndex, cell.index}, {QStringLiteral("events"), QJsonArray::fromStringList(chosenNames)}});
}

// id selects a shape (0 deselects). delete true then deletes whatever is selected. At least one
// must act: without id, delete must be true. For example, {"id":5,"delete":true} selects 5 and
// deletes it, and {"delete":true} deletes the current selection. The reply gives the selected id
// afterwards.
QJsonDocument* VC_SelectShape(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_SelectShape", widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue id = cell.params.value(QStringLiteral("id"));
    const QJsonValue remove = cell.params.value(QStringLiteral("delete"));
    if ((!id.isUndefined() && !id.isDouble()) || (!remove.isUndefined() && !remove.isBool()) ||
        (id.isUndefined() && !remove.toBool()))
        return Replies::failure("VC_SelectShape",
                                QStringLiteral("id must be a shape's id (0: none), delete true or false"));
    OpenVideo::ShapeEditor& editor = cell.drawing().editor(cell.index);
    if (!id.isUndefined()) {
        // id 0 skips the lookup, since it means no shape.
        if (id.toInt() != 0 && !cell.overlay().shapes.find(id.toInt()))
            return Replies::failure(
                "VC_SelectShape", QStringLiteral("no shape %1 in window %2").arg(id.toInt()).arg(cell.index));
        cell.stopEditing();
        editor.select(id.toInt());
    }
    // When id was given, the selection has already changed before this check, so a failed delete
    // still leaves the new selection in place.
    if (remove.toBool() && !editor.deleteSelected(false))
        return Replies::failure("VC_SelectShape", QStringLiteral("no shape is selected"));
    return Replies::object(
        {{kWndIndex, cell.index}, {QStringLiteral("id"), cell.overlay().shapes.selected()}});
}

// type is required. A missing or non-string type becomes an empty string and fails typeFromName,
// so the initial Rect is never used. The cell is published even when no shape of that type
// existed.
QJsonDocument* VC_ClearShapeByType(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_ClearShapeByType", widget, params);
    if (cell.failure)
        return cell.failure;
    Shape::Type type = Shape::Type::Rect;
    if (!Shape::typeFromName(cell.params.value(QStringLiteral("type")).toString(), &type))
        return Replies::failure(
            "VC_ClearShapeByType",
            QStringLiteral("type must be \"rect\", \"line\", \"polygon\", \"point\" or \"grid\""));
    cell.stopEditing();
    cell.overlay().shapes.removeType(type);
    cell.publish();
    return Replies::object({{kWndIndex, cell.index}, {QStringLiteral("type"), Shape::typeName(type)}});
}

QJsonDocument* VC_SetRectInfo(QWidget* widget, const QJsonDocument* params)
{
    return setShapes("VC_SetRectInfo", widget, params, Shape::Type::Rect);
}

QJsonDocument* VC_GetRectInfo(QWidget* widget, const QJsonDocument* params)
{
    return getShapes("VC_GetRectInfo", widget, params, Shape::Type::Rect);
}

QJsonDocument* VC_SetLineInfo(QWidget* widget, const QJsonDocument* params)
{
    return setShapes("VC_SetLineInfo", widget, params, Shape::Type::Line);
}

QJsonDocument* VC_GetLineInfo(QWidget* widget)
{
    return getShapes("VC_GetLineInfo", widget, nullptr, Shape::Type::Line);
}

QJsonDocument* VC_SetPolygonInfo(QWidget* widget, const QJsonDocument* params)
{
    return setShapes("VC_SetPolygonInfo", widget, params, Shape::Type::Polygon);
}

QJsonDocument* VC_GetPolygonInfo(QWidget* widget, const QJsonDocument* params)
{
    return getShapes("VC_GetPolygonInfo", widget, params, Shape::Type::Polygon);
}

QJsonDocument* VC_SetPointInfo(QWidget* widget, const QJsonDocument* params)
{
    return setShapes("VC_SetPointInfo", widget, params, Shape::Type::Point);
}

QJsonDocument* VC_GetPointInfo(QWidget* widget)
{
    return getShapes("VC_GetPointInfo", widget, nullptr, Shape::Type::Point);
}

// Takes a single grid object and replaces all of the cell's grid shapes with it. error stays empty
// only when grid is an object that fromJson accepts.
QJsonDocument* VC_SetGridInfo(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_SetGridInfo", widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue grid = cell.params.value(QStringLiteral("grid"));
    Shape shape;
    QString error;
    if (!grid.isObject())
        error = QStringLiteral("grid must be an object");
    else if (Shape::fromJson(grid.toObject(), Shape::Type::Grid, cell.overlay().style, &shape, &error))
        error.clear();
    if (!error.isEmpty())
        return Replies::failure("VC_SetGridInfo", error);
    cell.stopEditing();
    if (!cell.overlay().shapes.replaceType(Shape::Type::Grid, {shape}, &error))
        return Replies::failure("VC_SetGridInfo", error);
    cell.publish();
    return Replies::object({{kWndIndex, cell.index},
                            {QStringLiteral("grid"), shapeList(cell.overlay(), Shape::Type::Grid).first()}});
}

QJsonDocument* VC_GetGridInfo(QWidget* widget)
{
    const DrawCell cell = drawCellOf("VC_GetGridInfo", widget, nullptr);
    if (cell.failure)
        return cell.failure;
    const QJsonArray grids = shapeList(cell.overlay(), Shape::Type::Grid);
    // The grid member is null when the cell has no grid shape.
    return Replies::object(
        {{kWndIndex, cell.index}, {QStringLiteral("grid"), grids.isEmpty() ? QJsonValue() : grids.first()}});
}

// Replaces all of the cell's texts, up to kMaxTexts. An entry without an id (id 0) gets its
// position plus one, so the third entry in the array becomes id 3. Any bad entry fails the call
// before the texts change.
QJsonDocument* VC_SetTextOverlay(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_SetTextOverlay", widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue list = cell.params.value(QStringLiteral("texts"));
    if (!list.isArray() || list.toArray().size() > OverlayText::kMaxTexts)
        return Replies::failure(
            "VC_SetTextOverlay",
            QStringLiteral("texts must be an array of at most %1 objects").arg(OverlayText::kMaxTexts));
    QVector<OverlayText> texts;
    const QJsonArray items = list.toArray();
    for (int index = 0; index < items.size(); ++index) {
        OverlayText text;
        QString error;
        if (!OverlayText::fromJson(items.at(index).toObject(), &text, &error))
            return Replies::failure("VC_SetTextOverlay",
                                    QStringLiteral("texts[%1]: %2").arg(index).arg(error));
        if (text.id == 0)
            text.id = index + 1;
        texts.append(text);
    }
    cell.overlay().texts = texts;
    cell.publish();
    return Replies::object({{kWndIndex, cell.index}, {QStringLiteral("texts"), textList(cell.overlay())}});
}

QJsonDocument* VC_GetTextOverlay(QWidget* widget)
{
    const DrawCell cell = drawCellOf("VC_GetTextOverlay", widget, nullptr);
    if (cell.failure)
        return cell.failure;
    return Replies::object({{kWndIndex, cell.index}, {QStringLiteral("texts"), textList(cell.overlay())}});
}

QJsonDocument* VC_SetPicInfoToPlayer(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_SetPicInfoToPlayer", widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue list = cell.params.value(QStringLiteral("pictures"));
    if (!list.isArray() || list.toArray().size() > OverlayPicture::kMaxPictures)
        return Replies::failure("VC_SetPicInfoToPlayer",
                                QStringLiteral("pictures must be an array of at most %1 objects")
                                    .arg(OverlayPicture::kMaxPictures));
    // The page's folders are handed to fromJson so it can resolve each picture's source.
    const OpenVideo::PageFolders folders(LibraryContext::instance());
    QVector<OverlayPicture> pictures;
    const QJsonArray items = list.toArray();
    QJsonArray reply;
    for (int index = 0; index < items.size(); ++index) {
        OverlayPicture picture;
        QString error;
        // Each picture is checked and its reply entry built in the same loop. The first bad one
        // fails the call, and the cell keeps its old pictures.
        if (!OverlayPicture::fromJson(items.at(index).toObject(), folders, &picture, &error))
            return Replies::failure("VC_SetPicInfoToPlayer",
                                    QStringLiteral("pictures[%1]: %2").arg(index).arg(error));
        // As with texts, an entry without an id gets its position plus one.
        if (picture.id == 0)
            picture.id = index + 1;
        pictures.append(picture);
        reply.append(picture.toJson());
    }
    cell.overlay().pictures = pictures;
    cell.publish();
    return Replies::object({{kWndIndex, cell.index}, {QStringLiteral("pictures"), reply}});
}

QJsonDocument* VC_EnableIVS(QWidget* widget, const QJsonDocument* params)
{
    const DrawCell cell = drawCellOf("VC_EnableIVS", widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue enable = cell.params.value(QStringLiteral("enable"));
    if (!enable.isBool())
        return Replies::failure("VC_EnableIVS", QStringLiteral("enable must be true or false"));
    // Publishes only when the flag actually changes. The flag also decides whether
    // DrawingLayer::analytics hands objects to the page.
    if (cell.overlay().analytics != enable.toBool()) {
        cell.overlay().analytics = enable.toBool();
        cell.publish();
    }
    return Replies::object({{kWndIndex, cell.index}, {QStringLiteral("enable"), enable.toBool()}});
}
