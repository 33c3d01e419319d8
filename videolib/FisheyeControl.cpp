/*
 * Holds each grid cell's fisheye state in a hash keyed by cell index and pushes each change that
 * has an effect to the cell's stream. Every view edit goes through change, which bounds the
 * settings, sends them only when they differ and reports pan, tilt or zoom moves to a listening
 * page. Cruise and scan are per-cell QTimers owned by this object, and each tick calls change.
 * Const readers use value(), so asking about an unknown cell gives default settings without
 * creating an entry.
 */
#include "videolib/FisheyeControl.h"

#include "videolib/CellGrid.h"
#include "videolib/EventSink.h"
#include "videolib/RemoteStream.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace OpenVideo
{

// Parented to the grid so Qt deletes it with the grid; the event sink is held by reference and
// must outlive this object.
FisheyeControl::FisheyeControl(CellGrid* grid, const EventSink& events)
    : QObject(grid)
    , m_grid(grid)
    , m_events(events)
{
}

FisheyeControl* FisheyeControl::of(CellGrid* grid, const EventSink& events)
{
    if (!grid)
        return nullptr;
    // A grid has at most one control: an existing direct child is reused, so the events passed on
    // later calls are not used.
    if (auto* control = grid->findChild<FisheyeControl*>(QString(), Qt::FindDirectChildrenOnly))
        return control;
    return new FisheyeControl(grid, events);
}

void FisheyeControl::appendFields(const CellGrid* grid, int cell, MediaIpc::Fields* fields)
{
    const auto* control =
        grid ? grid->findChild<FisheyeControl*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    (control ? control->settings(cell) : Settings()).toFields(fields);
}

FisheyeControl::Settings FisheyeControl::settings(int cell) const
{
    return m_cells.value(cell).settings;
}

FisheyeControl::Cell& FisheyeControl::cellAt(int cell)
{
    // operator[] inserts a default Cell for an unseen index; a later insertion into the hash can
    // invalidate the returned reference.
    return m_cells[cell];
}

void FisheyeControl::change(int cell, const std::function<void(Settings&)>& edit)
{
    Cell& state = cellAt(cell);
    // The copy lets the method skip sending and reporting when the edit, once bounded, leaves the
    // settings as they were.
    const Settings before = state.settings;
    edit(state.settings);
    state.settings.clampView();
    if (state.settings == before)
        return;
    send(cell);
    // Only view moves are reported; a change of correction, mount, layout or lens circle is sent
    // but not reported.
    if (state.settings.pan != before.pan || state.settings.tilt != before.tilt ||
        state.settings.zoom != before.zoom)
        report(cell);
}

void FisheyeControl::moveByPage(int cell, const std::function<void(Settings&)>& edit)
{
    // Stopping both first keeps a running cruise or scan from overriding the page's move on its
    // next tick.
    stopCruise(cell);
    stopScan(cell);
    change(cell, edit);
}

QJsonObject FisheyeControl::viewInfo(int cell) const
{
    const Settings current = settings(cell);
    return {{QStringLiteral("wndIndex"), cell},
            {QStringLiteral("pan"), current.pan},
            {QStringLiteral("tilt"), current.tilt},
            {QStringLiteral("zoom"), current.zoom},
            {QStringLiteral("correctionType"), int(current.correction)},
            {QStringLiteral("placeType"), int(current.mount)}};
}

void FisheyeControl::send(int cell)
{
    RemoteStream* stream = m_grid->stream(cell);
    if (!stream)
        return;
    MediaIpc::Fields fields;
    settings(cell).toFields(&fields);
    stream->sendFisheye(fields);
}

void FisheyeControl::report(int cell)
{
    if (m_cells.value(cell).listening)
        m_events.deliver(VC_EVENT_FISHEYE_PTZ, m_grid->parentWidget(), viewInfo(cell));
}

void FisheyeControl::setPreset(int cell, int id)
{
    const Settings current = settings(cell);
    cellAt(cell).presets.insert(id, View{current.pan, current.tilt, current.zoom});
}

bool FisheyeControl::preset(int cell, int id, View* view) const
{
    const auto found = m_cells.value(cell).presets.constFind(id);
    if (found == m_cells.value(cell).presets.constEnd())
        return false;
    *view = found.value();
    return true;
}

QJsonArray FisheyeControl::presets(int cell) const
{
    QJsonArray list;
    const QMap<int, View> kept = m_cells.value(cell).presets;
    for (auto it = kept.constBegin(); it != kept.constEnd(); ++it) {
        list.append(QJsonObject{{QStringLiteral("presetId"), it.key()},
                                {QStringLiteral("pan"), it.value().pan},
                                {QStringLiteral("tilt"), it.value().tilt},
                                {QStringLiteral("zoom"), it.value().zoom}});
    }
    return list;
}

bool FisheyeControl::startCruise(int cell, const QList<int>& ids, int dwellMs, QString* error)
{
    Cell& state = cellAt(cell);
    // Empty ids means all presets in ascending number order, since QMap keys are sorted;
    // duplicates in ids are kept and each is visited.
    QList<int> route = ids.isEmpty() ? state.presets.keys() : ids;
    for (const int id : qAsConst(route)) {
        if (!state.presets.contains(id)) {
            *error = QStringLiteral("preset %1 is not set").arg(id);
            return false;
        }
    }
    if (route.isEmpty()) {
        *error = QStringLiteral("no preset is set");
        return false;
    }
    // Cruise and scan exclude each other: starting one stops the other.
    stopScan(cell);
    // The timer is made once per cell and reused; its lambda captures the cell index rather than a
    // Cell reference, so it survives the hash growing.
    if (!state.cruise) {
        state.cruise = new QTimer(this);
        connect(state.cruise, &QTimer::timeout, this, [this, cell] { cruiseStep(cell); });
    }
    state.cruiseIds = route;
    state.cruiseNext = 0;
    state.cruise->start(std::clamp(dwellMs, kMinDwellMs, kMaxDwellMs));
    // The first preset at once; the dwell counts from there.
    cruiseStep(cell);
    return true;
}

void FisheyeControl::cruiseStep(int cell)
{
    Cell& state = cellAt(cell);
    if (state.cruiseIds.isEmpty())
        return stopCruise(cell);
    // With route {3, 7}, the first call shows 3 and sets cruiseNext to 1, the next tick shows 7
    // and sets it back to 0, and so on.
    const int id = state.cruiseIds.at(state.cruiseNext % state.cruiseIds.size());
    state.cruiseNext = (state.cruiseNext + 1) % state.cruiseIds.size();
    View view;
    if (!preset(cell, id, &view))
        return;
    change(cell, [&view](Settings& settings) {
        settings.pan = view.pan;
        settings.tilt = view.tilt;
        settings.zoom = view.zoom;
    });
}

void FisheyeControl::stopCruise(int cell)
{
    const auto found = m_cells.find(cell);
    if (found == m_cells.end() || !found->cruise)
        return;
    found->cruise->stop();
    // Clearing the ids makes a late timeout stop the cruise through cruiseStep instead of moving
    // the view.
    found->cruiseIds.clear();
}

bool FisheyeControl::isCruising(int cell) const
{
    const Cell state = m_cells.value(cell);
    return state.cruise && state.cruise->isActive();
}

void FisheyeControl::startScan(int cell, double speed, int tickMs)
{
    stopCruise(cell);
    Cell& state = cellAt(cell);
    if (!state.scan) {
        state.scan = new QTimer(this);
        connect(state.scan, &QTimer::timeout, this, [this, cell] { scanStep(cell); });
    }
    state.scanSpeed = std::clamp(speed, -kMaxScanSpeed, kMaxScanSpeed);
    state.scanTickMs = std::clamp(tickMs, kMinScanTickMs, kMaxScanTickMs);
    state.scan->start(state.scanTickMs);
}

void FisheyeControl::scanStep(int cell)
{
    Cell& state = cellAt(cell);
    // The step is in degrees per tick: speed 10 with a 100 ms tick moves the pan 1 degree each
    // time.
    const double step = state.scanSpeed * state.scanTickMs / 1000.0;
    if (state.settings.mount == Settings::Mount::Wall) {
        // A wall's view cannot go round: it turns back at either side.
        const double next = state.settings.pan + step;
        // The direction flips once the next position reaches the wall limit; this tick still
        // applies the old step, and change bounds the result.
        if (std::fabs(next) >= Settings::kMaxWallAngle)
            state.scanSpeed = -state.scanSpeed;
    }
    change(cell, [step](Settings& settings) { settings.pan += step; });
}

void FisheyeControl::stopScan(int cell)
{
    const auto found = m_cells.find(cell);
    if (found != m_cells.end() && found->scan)
        found->scan->stop();
}

bool FisheyeControl::isScanning(int cell) const
{
    const Cell state = m_cells.value(cell);
    return state.scan && state.scan->isActive();
}

void FisheyeControl::setBoxes(int cell, const QJsonArray& boxes)
{
    cellAt(cell).boxes = boxes;
}

QJsonArray FisheyeControl::boxes(int cell) const
{
    return m_cells.value(cell).boxes;
}

void FisheyeControl::clearBoxes()
{
    // Only the boxes are cleared; every cell keeps its entry and all its other state.
    for (Cell& state : m_cells)
        state.boxes = QJsonArray();
}

void FisheyeControl::setListening(int cell, bool on)
{
    // Creates the cell's entry if needed, so listening can be turned on before any view change.
    cellAt(cell).listening = on;
}

} // namespace OpenVideo
