#pragma once

#include "videolib/ShapeStyle.h"

#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <QVector>

namespace OpenVideo
{

// One shape drawn over a cell's picture. Points are fractions (0 to 1) of the picture, from its
// top-left corner, so a shape stays on the same part of the scene whatever the window does.
struct Shape {
    enum class Type { Rect, Line, Polygon, Point, Grid };

    static constexpr int kMaxPolygonPoints = 32;
    static constexpr int kMaxId = 1000000000;

    int id = 0;
    Type type = Type::Rect;
    QVector<QPointF> points;
    ShapeStyle style;
    // Grids: rows * columns of '0' or '1' in row order.
    QString cells;

    static QString typeName(Type type);
    static bool typeFromName(const QString& name, Type* type);
    static int minPoints(Type type);
    static int maxPoints(Type type);

    // A shape of that type from its JSON; members it lacks take the defaults. False with the reason
    // for anything out of place. An absent or 0 id is left 0 for the model to give one.
    static bool fromJson(const QJsonObject& object, Type type, const ShapeStyle& defaults, Shape* shape,
                         QString* error);
    QJsonObject toJson(bool selected) const;

    // A new grid's cells, all off.
    void resetCells() { cells = QString(style.rows * style.columns, QLatin1Char('0')); }
    // The grid cell at a picture point, -1 outside the grid.
    int gridCellAt(const QPointF& at) const;
    void translate(const QPointF& by);
};

} // namespace OpenVideo
