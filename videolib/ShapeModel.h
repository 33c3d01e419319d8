#pragma once

#include "videolib/Shape.h"

#include <QJsonArray>
#include <QVector>

namespace OpenVideo
{

// The shapes of one cell in drawing order (the last on top), their ids and the one selected.
class ShapeModel
{
public:
    static constexpr int kMaxShapes = 64;

    const QVector<Shape>& shapes() const { return m_shapes; }
    QVector<Shape> shapesOf(Shape::Type type) const;
    Shape* find(int id);
    const Shape* find(int id) const;
    bool isFull() const { return m_shapes.size() >= kMaxShapes; }

    // Replaces every shape of the type; shapes without an id get a new one. False with the reason,
    // and nothing changed, for ids used twice or too many shapes.
    bool replaceType(Shape::Type type, QVector<Shape> shapes, QString* error);
    // Answers the new shape's id; 0 when the model is full.
    int add(Shape shape);
    bool remove(int id);
    void removeType(Shape::Type type);
    void clear();

    int selected() const { return m_selected; }
    // 0 selects nothing; false for an id that is not there.
    bool select(int id);

    QJsonArray toJson() const;

private:
    int takeId();

    QVector<Shape> m_shapes;
    int m_selected = 0;
    int m_lastId = 0;
};

} // namespace OpenVideo
