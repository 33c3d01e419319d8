#pragma once

#include "videolib/CellOverlay.h"
#include "videolib/PicturePlacement.h"

#include <functional>

namespace OpenVideo
{

// The mouse drawing on one cell while its drawing is on: drags draw rectangles, lines and grids,
// clicks add points and polygon corners (a double click closes the polygon), clicks on a grid in
// grid mode toggle its cells; a click selects a shape, a drag moves it, a drag of a selected
// shape's handle moves that point. Shapes the user may not edit are never changed here.
// Positions are the grid's pixels; the placement maps them to the picture.
class ShapeEditor
{
public:
    // Half the side of a handle's square, with a little slack for the hand.
    static constexpr double kHandleReachPx = 5;
    // A press that moves less than this is a click, not a drag.
    static constexpr double kMinDragPx = 4;
    // How near a line or point a click must be to hit it.
    static constexpr double kHitReachPx = 5;

    // "finished", "changed", "editStarted", "editEnded", "selected", "deselected", "deleted".
    using Report = std::function<void(const QString& event, const Shape& shape)>;
    // The cell's description changed.
    using Changed = std::function<void()>;

    ShapeEditor(CellOverlay& overlay, Report report, Changed changed);

    // Each answers whether the event was the drawing's.
    bool press(const QPointF& at, const PicturePlacement& placement);
    bool move(const QPointF& at, const PicturePlacement& placement);
    bool release(const QPointF& at, const PicturePlacement& placement);
    bool doubleClick(const QPointF& at, const PicturePlacement& placement);
    bool isEditing() const { return m_action != Action::None; }

    // Removes the selected shape; byUser: only an editable one.
    bool deleteSelected(bool byUser);
    // Ends an edit under way, keeping the shapes as they were before it.
    void cancel();
    // 0 selects nothing; false for an id that is not there.
    bool select(int id);

private:
    enum class Action { None, NewShape, Polygon, Move, Handle };

    int hitShape(const QPointF& at, const PicturePlacement& placement) const;
    int hitHandle(const Shape& shape, const QPointF& at, const PicturePlacement& placement) const;
    bool toggleGrid(const QPointF& at, const PicturePlacement& placement);
    void startNew(const QPointF& fraction);
    void addCorner(const QPointF& fraction);
    void closePolygon();
    void begin();
    void finish(const QString& event);
    Shape* current();

    CellOverlay& m_overlay;
    Report m_report;
    Changed m_changed;
    Action m_action = Action::None;
    int m_id = 0;
    int m_handle = -1;
    QPointF m_pressPixel;
    QPointF m_pressFraction;
    QVector<QPointF> m_original;
    bool m_started = false;
};

} // namespace OpenVideo
