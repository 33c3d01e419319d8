/*
 * Keeps one cell's shapes in a vector in drawing order, hands out ids from a counter that wraps,
 * and tracks a single selected id. add and replaceType both draw new ids through takeId and skip
 * any id still in use, so ids stay unique after the counter wraps. remove and clear drop the
 * selection when the selected shape leaves. toJson tells each shape whether it is the selected
 * one.
 */
#include "videolib/ShapeModel.h"

#include <QSet>

namespace OpenVideo
{

QVector<Shape> ShapeModel::shapesOf(Shape::Type type) const
{
    QVector<Shape> found;
    for (const Shape& shape : m_shapes) {
        if (shape.type == type)
            found.append(shape);
    }
    return found;
}

Shape* ShapeModel::find(int id)
{
    for (Shape& shape : m_shapes) {
        if (shape.id == id)
            return &shape;
    }
    return nullptr;
}

const Shape* ShapeModel::find(int id) const
{
    // The const overload reuses the mutable search through a cast; that search only reads.
    return const_cast<ShapeModel*>(this)->find(id);
}

bool ShapeModel::replaceType(Shape::Type type, QVector<Shape> shapes, QString* error)
{
    // The shapes of other types stay, so their count and ids are what the new list must fit
    // beside.
    int kept = 0;
    QSet<int> taken;
    for (const Shape& shape : qAsConst(m_shapes)) {
        if (shape.type != type) {
            ++kept;
            taken.insert(shape.id);
        }
    }
    // The limit counts what would remain after the swap: 60 kept plus 5 given is 65, above 64, so
    // the call fails before anything changes.
    if (kept + shapes.size() > kMaxShapes) {
        *error = QStringLiteral("a window holds at most %1 shapes").arg(kMaxShapes);
        return false;
    }
    // This first pass only checks the given ids, so a clash fails with the model untouched; id 0
    // means the shape still needs one.
    for (const Shape& shape : qAsConst(shapes)) {
        if (shape.id == 0)
            continue;
        if (taken.contains(shape.id)) {
            *error = QStringLiteral("id %1 is used twice or by a shape of another type").arg(shape.id);
            return false;
        }
        taken.insert(shape.id);
    }
    for (Shape& shape : shapes) {
        if (shape.id == 0) {
            do
                shape.id = takeId();
            while (taken.contains(shape.id));
            taken.insert(shape.id);
        }
        // Raising m_lastId to the highest given id makes later takeId calls start past it.
        m_lastId = qMax(m_lastId, shape.id);
    }
    removeType(type);
    m_shapes += shapes;
    return true;
}

int ShapeModel::add(Shape shape)
{
    if (isFull())
        return 0;
    // After a wrap the counter can land on a live id; the loop takes the next until one is free.
    do
        shape.id = takeId();
    while (find(shape.id));
    m_shapes.append(shape);
    return shape.id;
}

bool ShapeModel::remove(int id)
{
    for (int index = 0; index < m_shapes.size(); ++index) {
        if (m_shapes.at(index).id == id) {
            m_shapes.remove(index);
            if (m_selected == id)
                m_selected = 0;
            return true;
        }
    }
    return false;
}

void ShapeModel::removeType(Shape::Type type)
{
    // shapesOf returns a copy, so removing from m_shapes does not disturb this loop.
    for (const Shape& shape : shapesOf(type))
        remove(shape.id);
}

void ShapeModel::clear()
{
    m_shapes.clear();
    m_selected = 0;
}

bool ShapeModel::select(int id)
{
    if (id != 0 && !find(id))
        return false;
    m_selected = id;
    return true;
}

QJsonArray ShapeModel::toJson() const
{
    QJsonArray list;
    for (const Shape& shape : m_shapes)
        list.append(shape.toJson(shape.id == m_selected));
    return list;
}

int ShapeModel::takeId()
{
    // Ids wrap rather than run out; a taken one is skipped by the callers.
    m_lastId = m_lastId >= Shape::kMaxId ? 1 : m_lastId + 1;
    return m_lastId;
}

} // namespace OpenVideo
