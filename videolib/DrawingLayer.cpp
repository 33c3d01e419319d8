/*
 * Holds each cell's overlay, mouse editor and send throttle in three vectors indexed by cell.
 * Commands call publish for an immediate send. Mouse edits reach changedByMouse through the
 * editor's callback, and sends are paced while an edit is under way. Each send goes to the cell's
 * remote stream if it has one, and in page output mode also to the page as an overlay media frame.
 * Editor events are filtered by the events the cell chose and then delivered as drawing events.
 */
#include "videolib/DrawingLayer.h"

#include "mediaipc/Fields.h"
#include "videolib/CellGrid.h"
#include "videolib/LibraryContext.h"
#include "videolib/MediaProcess.h"
#include "videolib/RemoteStream.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace OpenVideo
{

namespace
{

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

DrawingLayer::DrawingLayer(CellGrid& grid, LibraryContext& context, QWidget* videoWidget)
    : m_grid(grid)
    , m_context(context)
    , m_videoWidget(videoWidget)
{
}

DrawingLayer::~DrawingLayer() = default;

// Editors are cancelled and rebuilt, because each holds a reference to its overlay and callbacks
// that capture the cell number. Overlays and throttles past the new count are dropped.
// m_activeCell is reset, so no later move or release reaches a rebuilt editor.
void DrawingLayer::resize(int cells)
{
    for (auto& editor : m_editors)
        editor->cancel();
    m_activeCell = -1;
    m_editors.clear();
    m_overlays.resize(std::size_t(cells));
    // A kept cell keeps its throttle: a description it holds back still goes.
    m_throttles.resize(std::size_t(cells));
    for (int cell = 0; cell < cells; ++cell) {
        auto& overlay = m_overlays.at(std::size_t(cell));
        if (!overlay)
            overlay = std::make_unique<CellOverlay>();
        auto& throttle = m_throttles.at(std::size_t(cell));
        if (!throttle)
            throttle = std::make_unique<OverlayThrottle>([this, cell] { send(cell); });
        m_editors.push_back(std::make_unique<ShapeEditor>(
            *overlay, [this, cell](const QString& event, const Shape& shape) { report(cell, event, shape); },
            [this, cell] { changedByMouse(cell); }));
    }
}

void DrawingLayer::publish(int cell)
{
    m_throttles.at(std::size_t(cell))->sendNow();
}

void DrawingLayer::changedByMouse(int cell)
{
    OverlayThrottle& throttle = *m_throttles.at(std::size_t(cell));
    // While an edit is under way the description is sent paced. The change that ends the edit is
    // sent at once, so the final shape is not held back.
    if (editor(cell).isEditing())
        throttle.sendPaced();
    else
        throttle.sendNow();
}

void DrawingLayer::send(int cell)
{
    // The description is built when the send happens, so a paced send carries the latest state
    // rather than the state at the time it was scheduled.
    const QJsonObject description = overlay(cell).description();
    if (RemoteStream* stream = m_grid.stream(cell))
        stream->sendOverlay(compact(description).toStdString());
    if (m_grid.inPageOutput())
        toPage(cell, description, -1);
}

void DrawingLayer::runStarted(int cell, MediaProcess* process)
{
    // An out-of-range cell is ignored. Otherwise the new process gets the cell's current
    // description, so the new run draws what the cell already has.
    if (cell < 0 || std::size_t(cell) >= m_overlays.size())
        return;
    const QJsonObject description = overlay(cell).description();
    MediaIpc::Fields fields;
    fields.set("overlay", compact(description).toStdString());
    process->send(MediaIpc::MessageType::Overlay, cell, 0, fields);
    // The page keeps what it was sent across runs; an empty one it has had already.
    if (m_grid.inPageOutput() && !description.isEmpty())
        toPage(cell, description, -1);
}

void DrawingLayer::publishToPage()
{
    for (std::size_t cell = 0; cell < m_overlays.size(); ++cell) {
        const QJsonObject description = m_overlays.at(cell)->description();
        if (!description.isEmpty())
            toPage(int(cell), description, -1);
    }
}

void DrawingLayer::analytics(int cell, qint64 timestampUs, const QByteArray& objects)
{
    if (cell < 0 || std::size_t(cell) >= m_overlays.size() || !overlay(cell).analytics ||
        !m_grid.inPageOutput())
        return;
    // Objects that do not parse as a JSON array give an empty list. More than kMaxAnalyticsObjects
    // are cut from the end, so 70 objects become the first 64.
    QJsonArray list = QJsonDocument::fromJson(objects).array();
    while (list.size() > kMaxAnalyticsObjects)
        list.removeLast();
    toPage(cell,
           {{QStringLiteral("analytics"), QJsonObject{{QStringLiteral("timestampUs"), double(timestampUs)},
                                                      {QStringLiteral("objects"), list}}}},
           timestampUs);
}

void DrawingLayer::toPage(int cell, const QJsonObject& body, qint64 timestampUs)
{
    // Unlike the other JSON frames an empty overlay says something: everything is gone.
    const QByteArray data = compact(body);
    // Overlay descriptions go out with timestamp -1. Analytics frames carry the picture's
    // timestamp.
    m_context.media().deliver(m_videoWidget, {cell, VC_MEDIA_OVERLAY, VC_FORMAT_NONE, true, timestampUs, -1,
                                              data.constData(), qint64(data.size())});
}

bool DrawingLayer::press(int cell, const QPointF& at)
{
    if (cell < 0 || std::size_t(cell) >= m_editors.size())
        return false;
    // The check runs before the new press, so an unfinished polygon in another cell is dropped
    // rather than left half-drawn.
    if (m_activeCell >= 0 && m_activeCell != cell && editor(m_activeCell).isEditing()) {
        // A polygon under way takes its corners in its own cell only.
        editor(m_activeCell).cancel();
    }
    if (!editor(cell).press(at, m_grid.placement(cell)))
        return false;
    // The cell becomes active only when its editor takes the press, so presses it ignores keep the
    // previous routing.
    m_activeCell = cell;
    return true;
}

bool DrawingLayer::move(const QPointF& at)
{
    return m_activeCell >= 0 && editor(m_activeCell).move(at, m_grid.placement(m_activeCell));
}

bool DrawingLayer::release(const QPointF& at)
{
    return m_activeCell >= 0 && editor(m_activeCell).release(at, m_grid.placement(m_activeCell));
}

bool DrawingLayer::doubleClick(int cell, const QPointF& at)
{
    if (cell < 0 || std::size_t(cell) >= m_editors.size())
        return false;
    return editor(cell).doubleClick(at, m_grid.placement(cell));
}

bool DrawingLayer::deleteSelected(int cell)
{
    // Deleting by key works only while drawing is enabled in that cell.
    if (cell < 0 || std::size_t(cell) >= m_editors.size() || !overlay(cell).drawing)
        return false;
    return editor(cell).deleteSelected(true);
}

void DrawingLayer::report(int cell, const QString& event, const Shape& shape)
{
    if (!overlay(cell).events.contains(event))
        return;
    const QString wndIndex = QStringLiteral("wndIndex");
    // finished and changed carry the full shape JSON as a draw-end event. Every other event
    // carries only the id and type: deleted is sent as a removal, and the rest as a change.
    if (event == QLatin1String("finished") || event == QLatin1String("changed")) {
        QJsonObject members = shape.toJson(shape.id == overlay(cell).shapes.selected());
        members.insert(QStringLiteral("event"), event);
        members.insert(wndIndex, cell);
        m_context.events().deliver(VC_EVENT_DRAW_END, m_videoWidget, members);
        return;
    }
    const QJsonObject members{{QStringLiteral("event"), event},
                              {wndIndex, cell},
                              {QStringLiteral("id"), shape.id},
                              {QStringLiteral("type"), Shape::typeName(shape.type)}};
    m_context.events().deliver(event == QLatin1String("deleted") ? VC_EVENT_DRAW_REMOVED
                                                                 : VC_EVENT_DRAW_CHANGED,
                               m_videoWidget, members);
}

} // namespace OpenVideo
