/*
 * Turns presses, moves, releases and double clicks over a cell's picture into edits of its
 * overlay's shape model. Each step is told through the report callback and each visible change
 * through changed. A press chooses what the gesture does, in this order: a handle of the selected
 * editable shape, a grid cell to toggle, a shape to select and move, and otherwise a new shape.
 * m_action, m_id and m_original hold that choice until release, cancel or finish. A move counts
 * only after the pointer travels kMinDragPx, so a plain click never edits; polygons grow one
 * corner per press.
 */
#include "videolib/ShapeEditor.h"

#include <QLineF>
#include <QPolygonF>

#include <utility>

namespace OpenVideo
{

namespace
{

// Projects at onto the segment and clamps the fraction t to 0..1, so past an end the distance is
// measured to that end, and a zero-length segment measures to its point. From (0,0) to (10,0), at
// (13,4): t clamps to 1 and the distance is 5.
double distanceToSegment(const QPointF& at, const QPointF& from, const QPointF& to)
{
    const QPointF along = to - from;
    const double length = QPointF::dotProduct(along, along);
    const double t = length > 0 ? qBound(0.0, QPointF::dotProduct(at - from, along) / length, 1.0) : 0.0;
    return QLineF(at, from + t * along).length();
}

// The shift that keeps every point inside the picture.
QPointF boundedShift(const QVector<QPointF>& points, QPointF shift)
{
    // Starts inverted so that the first point sets all four bounds of the box.
    double left = 1;
    double top = 1;
    double right = 0;
    double bottom = 0;
    for (const QPointF& point : points) {
        left = qMin(left, point.x());
        top = qMin(top, point.y());
        right = qMax(right, point.x());
        bottom = qMax(bottom, point.y());
    }
    // With the original points spanning x 0.2 to 0.9, the x shift is clamped to the range -0.2 to
    // 0.1.
    shift.setX(qBound(-left, shift.x(), 1 - right));
    shift.setY(qBound(-top, shift.y(), 1 - bottom));
    return shift;
}

} // namespace

ShapeEditor::ShapeEditor(CellOverlay& overlay, Report report, Changed changed)
    : m_overlay(overlay)
    , m_report(std::move(report))
    , m_changed(std::move(changed))
{
}

bool ShapeEditor::press(const QPointF& at, const PicturePlacement& placement)
{
    // False lets the caller handle the press while the overlay is not drawing.
    if (!m_overlay.drawing)
        return false;
    // While a polygon is open, each press adds a corner; presses outside the picture are taken but
    // add nothing.
    if (m_action == Action::Polygon) {
        if (placement.contains(at))
            addCorner(placement.toPicture(at));
        return true;
    }
    // A release that never came.
    cancel();
    // The pixel position is kept for the drag threshold and the fraction for the move offset.
    m_pressPixel = at;
    m_pressFraction = placement.toPicture(at);
    m_started = false;
    ShapeModel& model = m_overlay.shapes;
    // Handles of the selected shape win over any shape that lies above it.
    if (const Shape* selected = model.find(model.selected()); selected && selected->style.editable) {
        const int handle = hitHandle(*selected, at, placement);
        if (handle >= 0) {
            m_action = Action::Handle;
            m_id = selected->id;
            m_handle = handle;
            // Kept so that each move can start over and cancel can put the points back.
            m_original = selected->points;
            return true;
        }
    }
    // In grid mode, a press on a grid cell toggles that cell instead of selecting or drawing.
    if (m_overlay.drawsNew && m_overlay.drawType == Shape::Type::Grid && toggleGrid(at, placement))
        return true;
    // Any shape that is hit gets selected, but only an editable one is moved.
    if (const int hit = hitShape(at, placement)) {
        select(hit);
        const Shape* shape = model.find(hit);
        if (shape->style.editable) {
            m_action = Action::Move;
            m_id = hit;
            m_original = shape->points;
        }
        return true;
    }
    // A press on empty space clears the selection before any new shape starts.
    select(0);
    // One grid per cell: its cells are what a grid is for.
    const bool gridTaken =
        m_overlay.drawType == Shape::Type::Grid && !model.shapesOf(Shape::Type::Grid).isEmpty();
    // Nothing new is drawn outside the picture, into a full model, or as a second grid.
    if (m_overlay.drawsNew && placement.contains(at) && !model.isFull() && !gridTaken)
        startNew(m_pressFraction);
    return true;
}

bool ShapeEditor::move(const QPointF& at, const PicturePlacement& placement)
{
    // Polygons take corners on presses only; returning true still claims the move while one is
    // open.
    if (m_action == Action::None || m_action == Action::Polygon)
        return m_action == Action::Polygon;
    if (!m_started) {
        // Below kMinDragPx the gesture is still a click; once it passes, begin reports
        // editStarted.
        if (QLineF(m_pressPixel, at).length() < kMinDragPx)
            return true;
        begin();
    }
    Shape* shape = current();
    // The shape may have left the model during the drag, which ends the gesture.
    if (!shape) {
        m_action = Action::None;
        return true;
    }
    const QPointF fraction = placement.toPicture(at);
    switch (m_action) {
    case Action::NewShape:
        // A new rect, line or grid drags its second corner or end, while points[0] stays where it
        // was pressed.
        shape->points[1] = fraction;
        break;
    case Action::Move:
        // Each move starts over from the original points, so the offset is the whole drag rather
        // than the last step.
        shape->points = m_original;
        shape->translate(boundedShift(m_original, fraction - m_pressFraction));
        break;
    case Action::Handle:
        shape->points[m_handle] = fraction;
        break;
    default:
        break;
    }
    m_changed();
    return true;
}

bool ShapeEditor::release(const QPointF& at, const PicturePlacement& placement)
{
    if (m_action == Action::None || m_action == Action::Polygon)
        return m_action == Action::Polygon;
    // The release position counts as a last move, so the shape ends where the pointer let go.
    move(at, placement);
    if (!m_started) {
        // A click: a shape begun is dropped, a shape hit stays selected.
        if (m_action == Action::NewShape)
            m_overlay.shapes.remove(m_id);
        m_action = Action::None;
        return true;
    }
    // A new shape reports finished, while a move or handle drag reports changed; finish then adds
    // editEnded.
    finish(m_action == Action::NewShape ? QStringLiteral("finished") : QStringLiteral("changed"));
    return true;
}

bool ShapeEditor::doubleClick(const QPointF& at, const PicturePlacement& placement)
{
    if (!m_overlay.drawing)
        return false;
    // A double click closes an open polygon with the corners it has so far.
    if (m_action == Action::Polygon)
        closePolygon();
    else if (m_overlay.drawsNew && m_overlay.drawType == Shape::Type::Grid)
        // The second click of a quick pair toggles too.
        toggleGrid(at, placement);
    return true;
}

bool ShapeEditor::deleteSelected(bool byUser)
{
    ShapeModel& model = m_overlay.shapes;
    const int id = model.selected();
    const Shape* selected = model.find(id);
    // The user may delete only editable shapes; with byUser false, any selected shape goes.
    if (!selected || (byUser && !selected->style.editable))
        return false;
    // A gesture on this shape ends first; cancel removes a shape that is still being drawn, hence
    // the second lookup.
    if (m_id == id)
        cancel();
    selected = model.find(id);
    if (!selected)
        return false;
    // Copied before removal, because the report needs the shape after the model has dropped it.
    const Shape gone = *selected;
    model.remove(id);
    m_report(QStringLiteral("deleted"), gone);
    m_changed();
    return true;
}

void ShapeEditor::cancel()
{
    if (m_action == Action::None)
        return;
    // Cleared first, so the callbacks called from here see no gesture running.
    const Action action = std::exchange(m_action, Action::None);
    Shape* shape = current();
    if (!shape)
        return;
    const Shape before = *shape;
    // A shape still being drawn is removed; an edited one gets back the points kept at press.
    if (action == Action::NewShape || action == Action::Polygon)
        m_overlay.shapes.remove(m_id);
    else
        shape->points = m_original;
    // editEnded is reported only when the gesture had reported editStarted.
    if (m_started)
        m_report(QStringLiteral("editEnded"), before);
    m_changed();
}

int ShapeEditor::hitShape(const QPointF& at, const PicturePlacement& placement) const
{
    const QVector<Shape>& shapes = m_overlay.shapes.shapes();
    // Searches from last to first, so the shape drawn on top wins.
    for (auto shape = shapes.crbegin(); shape != shapes.crend(); ++shape) {
        QPolygonF pixels;
        for (const QPointF& point : shape->points)
            pixels.append(placement.toPixel(point));
        // The reach is at least kHitReachPx and grows for thick lines.
        const double reach = qMax(kHitReachPx, shape->style.lineWidth / 2.0);
        bool hit = false;
        switch (shape->type) {
        case Shape::Type::Rect:
            hit = QRectF(pixels.at(0), pixels.at(1))
                      .normalized()
                      .adjusted(-reach, -reach, reach, reach)
                      .contains(at);
            break;
        case Shape::Type::Line:
            hit = distanceToSegment(at, pixels.at(0), pixels.at(1)) <= reach;
            break;
        case Shape::Type::Polygon:
            // Counts as a hit inside the area or near any edge, including the closing edge from
            // the last corner back to the first.
            hit = pixels.containsPoint(at, Qt::OddEvenFill);
            for (int index = 0; !hit && index < pixels.size(); ++index)
                hit =
                    distanceToSegment(at, pixels.at(index), pixels.at((index + 1) % pixels.size())) <= reach;
            break;
        case Shape::Type::Point:
            // A point is hit within its drawn size plus the reach.
            hit = QLineF(at, pixels.at(0)).length() <= reach + shape->style.lineWidth;
            break;
        case Shape::Type::Grid:
            // Grids take clicks on their cells in grid mode; elsewhere they lie under everything.
            break;
        }
        if (hit)
            return shape->id;
    }
    return 0;
}

int ShapeEditor::hitHandle(const Shape& shape, const QPointF& at, const PicturePlacement& placement) const
{
    for (int index = 0; index < shape.points.size(); ++index) {
        const QPointF handle = placement.toPixel(shape.points.at(index));
        // Each handle has a square reach; where handles overlap, the first point in order wins.
        if (qAbs(handle.x() - at.x()) <= kHandleReachPx && qAbs(handle.y() - at.y()) <= kHandleReachPx)
            return index;
    }
    return -1;
}

bool ShapeEditor::toggleGrid(const QPointF& at, const PicturePlacement& placement)
{
    const QVector<Shape> grids = m_overlay.shapes.shapesOf(Shape::Type::Grid);
    if (grids.isEmpty() || !placement.contains(at))
        return false;
    // Only the first grid is used, since drawing allows one grid per cell.
    Shape* grid = m_overlay.shapes.find(grids.first().id);
    const int cell = grid->gridCellAt(placement.toPicture(at));
    if (cell < 0)
        return false;
    // A locked grid still takes the click, so nothing under it is selected or drawn.
    if (!grid->style.editable)
        return true;
    grid->cells[cell] = grid->cells.at(cell) == QLatin1Char('1') ? QLatin1Char('0') : QLatin1Char('1');
    m_report(QStringLiteral("changed"), *grid);
    m_changed();
    return true;
}

void ShapeEditor::startNew(const QPointF& fraction)
{
    Shape shape;
    shape.type = m_overlay.drawType;
    shape.style = m_overlay.style;
    shape.points = {fraction};
    // Two-point types start with both points at the press, so the drag moves the second one;
    // polygons and points start with one.
    if (shape.type != Shape::Type::Point && shape.type != Shape::Type::Polygon)
        shape.points.append(fraction);
    if (shape.type == Shape::Type::Grid)
        shape.resetCells();
    m_id = m_overlay.shapes.add(shape);
    // A 0 id means the model took no shape, so no gesture starts.
    if (m_id == 0)
        return;
    // A point is complete on press, so editStarted, finished and editEnded are reported together.
    if (shape.type == Shape::Type::Point) {
        m_action = Action::NewShape;
        begin();
        finish(QStringLiteral("finished"));
    } else if (shape.type == Shape::Type::Polygon) {
        m_action = Action::Polygon;
        begin();
        m_changed();
    } else {
        m_action = Action::NewShape;
    }
}

void ShapeEditor::addCorner(const QPointF& fraction)
{
    Shape* polygon = current();
    if (!polygon) {
        m_action = Action::None;
        return;
    }
    polygon->points.append(fraction);
    m_changed();
    // Reaching kMaxPolygonPoints closes the polygon without a double click.
    if (polygon->points.size() >= Shape::kMaxPolygonPoints)
        closePolygon();
}

void ShapeEditor::closePolygon()
{
    const Shape* polygon = current();
    if (polygon && polygon->points.size() >= Shape::minPoints(Shape::Type::Polygon)) {
        finish(QStringLiteral("finished"));
        return;
    }
    // Too few corners for an area.
    cancel();
}

bool ShapeEditor::select(int id)
{
    ShapeModel& model = m_overlay.shapes;
    const int before = model.selected();
    // Selecting the shape that is already selected reports nothing.
    if (before == id)
        return true;
    // If the model refuses the id, the selection stays and nothing is reported.
    if (!model.select(id))
        return false;
    // The deselection is reported before the selection, and each only for a shape that exists, so
    // clearing reports only the deselection.
    if (const Shape* old = model.find(before))
        m_report(QStringLiteral("deselected"), *old);
    if (const Shape* now = model.find(id))
        m_report(QStringLiteral("selected"), *now);
    m_changed();
    return true;
}

void ShapeEditor::begin()
{
    m_started = true;
    if (const Shape* shape = current())
        m_report(QStringLiteral("editStarted"), *shape);
}

void ShapeEditor::finish(const QString& event)
{
    // The action is cleared before the reports, so a callback sees no gesture running.
    m_action = Action::None;
    const Shape* shape = current();
    if (!shape)
        return;
    const Shape done = *shape;
    m_report(event, done);
    m_report(QStringLiteral("editEnded"), done);
    m_changed();
}

Shape* ShapeEditor::current()
{
    // Looked up by id on each use, so a removed shape yields null instead of a dangling pointer.
    return m_overlay.shapes.find(m_id);
}

} // namespace OpenVideo
