#pragma once

#include "mediaipc/Fields.h"
#include "mediaipc/FisheyeSettings.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>

class QTimer;

namespace OpenVideo
{

class CellGrid;
class EventSink;

// The fisheye views of a video widget's cells: what each cell shows (correction, mounting, pan, tilt,
// zoom, layout, lens circle), its presets, cruise and scan, its list of boxes and whether the page
// hears of view changes. The media process dewarps; this keeps the state, so it outlives a cell's
// runs, and sends each change to the cell's run. A child of its grid; lives on the main thread, and
// its cruise and scan run on its timers there.
class FisheyeControl : public QObject
{
    Q_OBJECT

public:
    using Settings = MediaIpc::FisheyeSettings;

    // Preset numbers run from 1 to this.
    static constexpr int kMaxPresets = 256;
    static constexpr int kMaxBoxes = 256;
    // One zoom step multiplies or divides the zoom by this.
    static constexpr double kZoomStep = 1.25;
    static constexpr int kDefaultDwellMs = 5000;
    static constexpr int kMinDwellMs = 10;
    static constexpr int kMaxDwellMs = 3600000;
    // Scan: degrees per second, moved every tick.
    static constexpr double kDefaultScanSpeed = 10.0;
    static constexpr double kMaxScanSpeed = 180.0;
    static constexpr int kDefaultScanTickMs = 100;
    static constexpr int kMinScanTickMs = 10;
    static constexpr int kMaxScanTickMs = 1000;

    struct View {
        double pan = 0;
        double tilt = 0;
        double zoom = 1;
    };

    FisheyeControl(CellGrid* grid, const EventSink& events);

    // The grid's control, made on first use.
    static FisheyeControl* of(CellGrid* grid, const EventSink& events);
    // The members of a cell's fisheye views that its Play and View carry (the plain picture when the
    // grid has no control yet).
    static void appendFields(const CellGrid* grid, int cell, MediaIpc::Fields* fields);

    Settings settings(int cell) const;
    // Changes a cell's settings (bounded), sends them to its run and, when the view moved and the
    // page listens, tells the page.
    void change(int cell, const std::function<void(Settings&)>& edit);
    // A page's own move ends the cell's cruise and scan.
    void moveByPage(int cell, const std::function<void(Settings&)>& edit);
    QJsonObject viewInfo(int cell) const;

    void setPreset(int cell, int id);
    bool preset(int cell, int id, View* view) const;
    QJsonArray presets(int cell) const;

    // Visits the presets (all, in number order, when ids is empty) in turn, dwellMs at each.
    bool startCruise(int cell, const QList<int>& ids, int dwellMs, QString* error);
    void stopCruise(int cell);
    bool isCruising(int cell) const;
    // Pans on by speed degrees per second (negative: the other way), a step every tickMs.
    void startScan(int cell, double speed, int tickMs);
    void stopScan(int cell);
    bool isScanning(int cell) const;

    void setBoxes(int cell, const QJsonArray& boxes);
    QJsonArray boxes(int cell) const;
    void clearBoxes();

    void setListening(int cell, bool on);

private:
    struct Cell {
        Settings settings;
        QMap<int, View> presets;
        QJsonArray boxes;
        bool listening = false;
        QTimer* cruise = nullptr;
        QList<int> cruiseIds;
        int cruiseNext = 0;
        QTimer* scan = nullptr;
        double scanSpeed = 0;
        int scanTickMs = 0;
    };

    Cell& cellAt(int cell);
    void send(int cell);
    void report(int cell);
    void cruiseStep(int cell);
    void scanStep(int cell);

    CellGrid* m_grid;
    const EventSink& m_events;
    QHash<int, Cell> m_cells;
};

} // namespace OpenVideo
