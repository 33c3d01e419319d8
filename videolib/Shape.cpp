/*
 * Reads, checks and writes shapes as JSON and answers geometry questions about them. fromJson
 * checks type, id, point count and range, then applies the style over the given defaults, and for
 * grids the cell string. It builds into a local copy, so the output is set only on success. toJson
 * writes the shape back with a selection flag added. typeName is the one table of names;
 * typeFromName searches it, and the error texts and the JSON use it too.
 */
#include "videolib/Shape.h"

#include <QJsonArray>
#include <QRectF>
#include <QRegularExpression>

namespace OpenVideo
{

namespace
{

// Accepts only a two-number array with both coordinates from 0 to 1, edges included; a non-array
// reads as empty and fails, and point is left untouched on failure.
bool readPoint(const QJsonValue& value, QPointF* point)
{
    const QJsonArray pair = value.toArray();
    if (pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
        return false;
    const double x = pair.at(0).toDouble();
    const double y = pair.at(1).toDouble();
    if (x < 0 || x > 1 || y < 0 || y > 1)
        return false;
    *point = QPointF(x, y);
    return true;
}

// Wording for the count error: 2 and 2 give "2", 3 and 32 give "3 to 32".
QString countText(int least, int most)
{
    return least == most ? QString::number(least) : QStringLiteral("%1 to %2").arg(least).arg(most);
}

} // namespace

QString Shape::typeName(Type type)
{
    switch (type) {
    case Type::Rect:
        return QStringLiteral("rect");
    case Type::Line:
        return QStringLiteral("line");
    case Type::Polygon:
        return QStringLiteral("polygon");
    case Type::Point:
        return QStringLiteral("point");
    case Type::Grid:
        return QStringLiteral("grid");
    }
    // Reached only for a value outside the enum; typeFromName tries the listed values only.
    return QString();
}

bool Shape::typeFromName(const QString& name, Type* type)
{
    for (Type each : {Type::Rect, Type::Line, Type::Polygon, Type::Point, Type::Grid}) {
        if (typeName(each) == name) {
            *type = each;
            return true;
        }
    }
    return false;
}

// A polygon needs three corners to enclose an area and a point needs one; rect, line and grid need
// two, which are opposite corners or the two ends.
int Shape::minPoints(Type type)
{
    switch (type) {
    case Type::Polygon:
        return 3;
    case Type::Point:
        return 1;
    default:
        return 2;
    }
}

// Only polygons vary in size; every other type needs exactly its minimum, so a rect with three
// points is refused.
int Shape::maxPoints(Type type)
{
    return type == Type::Polygon ? kMaxPolygonPoints : minPoints(type);
}

bool Shape::fromJson(const QJsonObject& object, Type type, const ShapeStyle& defaults, Shape* shape,
                     QString* error)
{
    // Built aside and copied out at the end, so a failure leaves *shape as it was.
    Shape read;
    read.type = type;
    const QJsonValue named = object.value(QLatin1String("type"));
    // The type member is optional, but when present it must match the type the caller asked for; a
    // non-string reads as empty and fails.
    if (!named.isUndefined() && named.toString() != typeName(type)) {
        *error = QStringLiteral("type must be \"%1\" here").arg(typeName(type));
        return false;
    }
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!id.isUndefined()) {
        // The id must be a non-negative whole number no larger than kMaxId; 0 passes and stays 0,
        // as an absent id does.
        if (!id.isDouble() || id.toDouble() != double(id.toInt()) || id.toInt() < 0 || id.toInt() > kMaxId) {
            *error = QStringLiteral("id must be a whole number from 1 to %1").arg(kMaxId);
            return false;
        }
        read.id = id.toInt();
    }
    const QJsonArray points = object.value(QLatin1String("points")).toArray();
    // A missing or non-array points member reads as empty and fails here; a polygon with 33 points
    // fails against the range 3 to 32.
    if (points.size() < minPoints(type) || points.size() > maxPoints(type)) {
        *error = QStringLiteral("a %1 needs %2 points")
                     .arg(typeName(type), countText(minPoints(type), maxPoints(type)));
        return false;
    }
    for (const QJsonValue& value : points) {
        QPointF point;
        if (!readPoint(value, &point)) {
            *error = QStringLiteral("each point must be [x, y] with x and y from 0 to 1");
            return false;
        }
        read.points.append(point);
    }
    // Style members in the object override the defaults, and update fills in its own reason on
    // failure.
    read.style = defaults;
    if (!read.style.update(object, error))
        return false;
    if (type == Type::Grid) {
        // The grid is sized from the style just read, so the cells must fit any rows or columns
        // given in the same object; with no cells member the grid starts all off.
        read.resetCells();
        if (object.contains(QLatin1String("cells"))) {
            static const QRegularExpression bits(QStringLiteral("^[01]*$"));
            const QString cells = object.value(QLatin1String("cells")).toString();
            // A 2 by 3 grid needs exactly six characters such as "010011"; a cells member that is
            // not a string reads as empty.
            if (cells.size() != read.cells.size() || !bits.match(cells).hasMatch()) {
                *error = QStringLiteral("cells must be rows * columns (%1) characters '0' or '1'")
                             .arg(read.cells.size());
                return false;
            }
            read.cells = cells;
        }
    }
    *shape = read;
    return true;
}

QJsonObject Shape::toJson(bool selected) const
{
    QJsonArray list;
    for (const QPointF& point : points)
        list.append(QJsonArray{point.x(), point.y()});
    // Points go out as [x, y] pairs in the same fractions that fromJson reads; the style then adds
    // its own members.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("type"), typeName(type)},
                       {QStringLiteral("points"), list},
                       {QStringLiteral("selected"), selected}};
    style.writeTo(&object);
    // Direction, rows and columns are written here only for the type they belong to.
    if (type == Type::Line)
        object.insert(QStringLiteral("direction"), style.direction);
    if (type == Type::Grid) {
        object.insert(QStringLiteral("rows"), style.rows);
        object.insert(QStringLiteral("columns"), style.columns);
        object.insert(QStringLiteral("cells"), cells);
    }
    return object;
}

int Shape::gridCellAt(const QPointF& at) const
{
    if (type != Type::Grid || points.size() != 2)
        return -1;
    // Normalized so that the two corners may be given in any order.
    const QRectF area = QRectF(points.at(0), points.at(1)).normalized();
    // The right and bottom edges count as inside; the zero-size check keeps the division below
    // finite.
    if (!area.contains(at) || area.width() <= 0 || area.height() <= 0)
        return -1;
    // qMin puts the far edge into the last cell. On a 4-column grid from x 0.2 to 0.6, x 0.35
    // gives int(1.5) = 1, and x 0.6 gives 4, which is clamped to 3.
    const int column = qMin(int((at.x() - area.left()) / area.width() * style.columns), style.columns - 1);
    const int row = qMin(int((at.y() - area.top()) / area.height() * style.rows), style.rows - 1);
    // Row-major index, in the same order as cells.
    return row * style.columns + column;
}

void Shape::translate(const QPointF& by)
{
    // Nothing here keeps points within 0 to 1; the editor's move bounds the shift before it calls
    // this.
    for (QPointF& point : points)
        point += by;
}

} // namespace OpenVideo
