#pragma once

#include "videolib/CellOverlay.h"
#include "videolib/OverlayThrottle.h"
#include "videolib/ShapeEditor.h"

#include <QJsonObject>
#include <QPointF>

#include <memory>
#include <vector>

class QWidget;

namespace OpenVideo
{

class CellGrid;
class LibraryContext;
class MediaProcess;

// The drawing over each cell of a video widget: the cells' overlays and mouse editors, the drawing
// events the page asked for, and the description of each cell sent to the media process (and in page
// mode to the page) whenever it changes (paced while the mouse drags) and at every new run. Lives on
// the main thread with its grid.
class DrawingLayer
{
public:
    // Analytics objects handed on per picture, at most.
    static constexpr int kMaxAnalyticsObjects = 64;

    DrawingLayer(CellGrid& grid, LibraryContext& context, QWidget* videoWidget);
    ~DrawingLayer();
    DrawingLayer(const DrawingLayer&) = delete;
    DrawingLayer& operator=(const DrawingLayer&) = delete;

    // Cells kept keep their drawing.
    void resize(int cells);
    CellOverlay& overlay(int cell) { return *m_overlays.at(std::size_t(cell)); }
    ShapeEditor& editor(int cell) { return *m_editors.at(std::size_t(cell)); }
    // After a command changed the cell's overlay.
    void publish(int cell);
    // A new run of the cell's stream starts without overlays.
    void runStarted(int cell, MediaProcess* process);
    // Page output began: the page gets every cell's drawing.
    void publishToPage();
    // Objects from the media process's analytics, for the page.
    void analytics(int cell, qint64 timestampUs, const QByteArray& objects);

    // Mouse input in the grid's pixels; each answers whether drawing took it.
    bool press(int cell, const QPointF& at);
    bool move(const QPointF& at);
    bool release(const QPointF& at);
    bool doubleClick(int cell, const QPointF& at);
    bool deleteSelected(int cell);

private:
    void report(int cell, const QString& event, const Shape& shape);
    void changedByMouse(int cell);
    void send(int cell);
    void toPage(int cell, const QJsonObject& body, qint64 timestampUs);

    CellGrid& m_grid;
    LibraryContext& m_context;
    QWidget* m_videoWidget;
    std::vector<std::unique_ptr<CellOverlay>> m_overlays;
    std::vector<std::unique_ptr<ShapeEditor>> m_editors;
    std::vector<std::unique_ptr<OverlayThrottle>> m_throttles;
    // The cell a press began an edit in: its moves and release go there wherever the mouse is.
    int m_activeCell = -1;
};

} // namespace OpenVideo
