/*
 * Implements the VC_ fisheye entry points: each resolves the widget's grid and target cell, checks
 * its JSON parameters, applies them through the grid's FisheyeControl and returns a JSON reply. A
 * failure at any step returns a failure reply naming the function and the reason, and no setting
 * is changed. Moves asked for by the page go through moveByPage, so they end any cruise or scan,
 * while settings that are not view moves use change directly. Most successful replies carry the
 * cell's current view from viewInfo.
 */
#include "video/VideoControl.h"

#include "videolib/CellGrid.h"
#include "videolib/FisheyeControl.h"
#include "videolib/LibraryContext.h"
#include "videolib/Replies.h"

#include <QJsonArray>

#include <cmath>
#include <functional>

// Fisheye views of a cell: each function changes or reads the cell's state in its grid's
// FisheyeControl, which the media process follows.

using OpenVideo::CellGrid;
using OpenVideo::FisheyeControl;
using OpenVideo::LibraryContext;
using OpenVideo::Replies;
using Settings = MediaIpc::FisheyeSettings;

namespace
{

// Reply key for the cell index, the same key viewInfo uses.
const QString kWndIndex = QStringLiteral("wndIndex");

// On failure only params and failure are filled and the caller returns failure as it is; otherwise
// control is non-null and index is a valid cell.
struct FishCell {
    FisheyeControl* control = nullptr;
    int index = -1;
    QJsonObject params;
    QJsonDocument* failure = nullptr;
};

FishCell fishCellOf(const char* function, QWidget* widget, const QJsonDocument* params)
{
    FishCell cell;
    // Parsed before the grid lookup because resolve picks the cell from these params.
    cell.params = Replies::params(params);
    LibraryContext& context = LibraryContext::instance();
    CellGrid* grid = context.grid(widget);
    if (!grid) {
        cell.failure = Replies::failure(function, QStringLiteral("no video widget"));
        return cell;
    }
    cell.index = grid->resolve(cell.params);
    if (cell.index < 0) {
        cell.failure = Replies::failure(function, QStringLiteral("no such window"));
        return cell;
    }
    // The grid's control is created on the first fisheye call, so even a read-only call leaves one
    // behind.
    cell.control = FisheyeControl::of(grid, context.events());
    return cell;
}

// A member that must be a number when it is there; false with the reason when it is something else.
bool optionalNumber(const QJsonObject& params, const QString& name, double* value, QString* error)
{
    const QJsonValue member = params.value(name);
    // Absent and null both leave *value untouched, so callers preload it with a default or the
    // current value.
    if (member.isUndefined() || member.isNull())
        return true;
    // Infinities and NaN are refused along with strings, bools and other kinds.
    if (!member.isDouble() || !std::isfinite(member.toDouble())) {
        *error = QStringLiteral("%1 must be a number").arg(name);
        return false;
    }
    *value = member.toDouble();
    return true;
}

// A required whole number from first to last.
bool choice(const QJsonObject& params, const QString& name, int first, int last, int* value, QString* error)
{
    const QJsonValue member = params.value(name);
    // The -1 fallback only feeds the range test, since a non-number already fails on isDouble;
    // with range 0 to 3, 2.5 fails the floor test and 3.0 gives 3.
    const double number = member.toDouble(-1);
    if (!member.isDouble() || number != std::floor(number) || number < first || number > last) {
        *error = QStringLiteral("%1 must be a whole number from %2 to %3").arg(name).arg(first).arg(last);
        return false;
    }
    *value = int(number);
    return true;
}

QJsonDocument* viewReply(const FishCell& cell)
{
    return Replies::object(cell.control->viewInfo(cell.index));
}

QJsonDocument* setChoice(const char* function, QWidget* widget, const QJsonDocument* params,
                         const QString& name, int last, const std::function<void(Settings&, int)>& apply)
{
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    int value = 0;
    QString error;
    if (!choice(cell.params, name, 0, last, &value, &error))
        return Replies::failure(function, error);
    // Uses change rather than moveByPage, so a running cruise or scan goes on.
    cell.control->change(cell.index, [&apply, value](Settings& settings) { apply(settings, value); });
    return viewReply(cell);
}

QJsonDocument* zoomBy(const char* function, QWidget* widget, const QJsonDocument* params, bool in)
{
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    double step = FisheyeControl::kZoomStep;
    QString error;
    // The step may be a fraction such as 1.1; when absent, kZoomStep stays.
    if (!optionalNumber(cell.params, QStringLiteral("step"), &step, &error))
        return Replies::failure(function, error);
    // A step of 1 or less would leave the zoom as it is or move it the other way; with the default
    // 1.25, zoom 2 becomes 2.5 on zoom in and 1.6 on zoom out.
    if (step <= 1)
        return Replies::failure(function, QStringLiteral("step must be more than 1"));
    cell.control->moveByPage(cell.index, [step, in](Settings& settings) {
        settings.zoom = in ? settings.zoom * step : settings.zoom / step;
    });
    return viewReply(cell);
}

bool presetId(const QJsonObject& params, int* id, QString* error)
{
    // Preset numbers are whole numbers from 1 to kMaxPresets, so 0 and 257 fail.
    return choice(params, QStringLiteral("presetId"), 1, FisheyeControl::kMaxPresets, id, error);
}

} // namespace

QJsonDocument* VC_SetCorrectionType(QWidget* widget, const QJsonDocument* params)
{
    return setChoice("VC_SetCorrectionType", widget, params, QStringLiteral("correctionType"),
                     int(Settings::Correction::OneView), [](Settings& settings, int value) {
                         settings.correction = Settings::Correction(value);
                     });
}

QJsonDocument* VC_SetPlaceType(QWidget* widget, const QJsonDocument* params)
{
    return setChoice("VC_SetPlaceType", widget, params, QStringLiteral("placeType"),
                     int(Settings::Mount::Desk),
                     [](Settings& settings, int value) { settings.mount = Settings::Mount(value); });
}

QJsonDocument* VC_ArrangeFECWindow(QWidget* widget, const QJsonDocument* params)
{
    return setChoice("VC_ArrangeFECWindow", widget, params, QStringLiteral("layout"),
                     int(Settings::Layout::Column),
                     [](Settings& settings, int value) { settings.layout = Settings::Layout(value); });
}

QJsonDocument* VC_SetFishWndProperty(QWidget* widget, const QJsonDocument* params)
{
    const char* function = "VC_SetFishWndProperty";
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    // Starts from the cell's current settings, so members not given keep their values and only the
    // lens circle and smoothing can change here.
    Settings settings = cell.control->settings(cell.index);
    QString error;
    if (!optionalNumber(cell.params, QStringLiteral("centreX"), &settings.centreX, &error) ||
        !optionalNumber(cell.params, QStringLiteral("centreY"), &settings.centreY, &error) ||
        !optionalNumber(cell.params, QStringLiteral("radius"), &settings.radius, &error))
        return Replies::failure(function, error);
    // Checks the merged values, whether given now or kept from before.
    for (const double fraction : {settings.centreX, settings.centreY, settings.radius}) {
        if (fraction < 0 || fraction > 1)
            return Replies::failure(function,
                                    QStringLiteral("centreX, centreY and radius are fractions from 0 to 1"));
    }
    const QJsonValue smooth = cell.params.value(QStringLiteral("smooth"));
    // Unlike the numeric members, where null means keep, a null smooth is refused; toBool's
    // fallback keeps the current smoothing when the member is absent.
    if (!smooth.isUndefined() && !smooth.isBool())
        return Replies::failure(function, QStringLiteral("smooth must be true or false"));
    settings.smooth = smooth.toBool(settings.smooth);
    // Uses change, so cruise and scan go on; the reply then adds the lens members, which viewInfo
    // does not carry.
    cell.control->change(cell.index, [&settings](Settings& current) { current = settings; });
    QJsonObject reply = cell.control->viewInfo(cell.index);
    reply.insert(QStringLiteral("centreX"), settings.centreX);
    reply.insert(QStringLiteral("centreY"), settings.centreY);
    reply.insert(QStringLiteral("radius"), settings.radius);
    reply.insert(QStringLiteral("smooth"), settings.smooth);
    return Replies::object(reply);
}

QJsonDocument* VC_FishEyePTZ(QWidget* widget, const QJsonDocument* params)
{
    const char* function = "VC_FishEyePTZ";
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    // Absent or non-bool relative means absolute.
    const bool relative = cell.params.value(QStringLiteral("relative")).toBool(false);
    const Settings current = cell.control->settings(cell.index);
    // Relative mode preloads the identity values 0, 0 and 1 so a missing member does nothing, and
    // absolute mode preloads the current view so a missing member keeps it; relative pan 10 from
    // pan 30 gives 40, and relative zoom 2 from zoom 1.5 gives 3.
    double pan = relative ? 0 : current.pan;
    double tilt = relative ? 0 : current.tilt;
    double zoom = relative ? 1 : current.zoom;
    QString error;
    if (!optionalNumber(cell.params, QStringLiteral("pan"), &pan, &error) ||
        !optionalNumber(cell.params, QStringLiteral("tilt"), &tilt, &error) ||
        !optionalNumber(cell.params, QStringLiteral("zoom"), &zoom, &error))
        return Replies::failure(function, error);
    // In relative mode zoom is a factor, so 0.5 halves the zoom; 0 or less is refused in both
    // modes.
    if (zoom <= 0)
        return Replies::failure(function, QStringLiteral("zoom must be more than 0"));
    // Relative values are added to, or multiplied into, the settings as they stand when change
    // applies the edit.
    cell.control->moveByPage(cell.index, [=](Settings& settings) {
        settings.pan = relative ? settings.pan + pan : pan;
        settings.tilt = relative ? settings.tilt + tilt : tilt;
        settings.zoom = relative ? settings.zoom * zoom : zoom;
    });
    return viewReply(cell);
}

QJsonDocument* VC_FishEyeZoomIn(QWidget* widget, const QJsonDocument* params)
{
    return zoomBy("VC_FishEyeZoomIn", widget, params, true);
}

QJsonDocument* VC_FishEyeZoomOut(QWidget* widget, const QJsonDocument* params)
{
    return zoomBy("VC_FishEyeZoomOut", widget, params, false);
}

QJsonDocument* VC_FishEyeSetPreset(QWidget* widget, const QJsonDocument* params)
{
    const char* function = "VC_FishEyeSetPreset";
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    int id = 0;
    QString error;
    if (!presetId(cell.params, &id, &error))
        return Replies::failure(function, error);
    // Stores the current view under id, replacing any preset already there.
    cell.control->setPreset(cell.index, id);
    QJsonObject reply = cell.control->viewInfo(cell.index);
    reply.insert(QStringLiteral("presetId"), id);
    return Replies::object(reply);
}

QJsonDocument* VC_FishEyeGetPreset(QWidget* widget, const QJsonDocument* params)
{
    const char* function = "VC_FishEyeGetPreset";
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    // Without presetId the call lists all the cell's presets in number order instead.
    if (!cell.params.contains(QStringLiteral("presetId")))
        return Replies::object(
            {{kWndIndex, cell.index}, {QStringLiteral("presets"), cell.control->presets(cell.index)}});
    int id = 0;
    QString error;
    if (!presetId(cell.params, &id, &error))
        return Replies::failure(function, error);
    FisheyeControl::View view;
    if (!cell.control->preset(cell.index, id, &view))
        return Replies::failure(function, QStringLiteral("preset %1 is not set").arg(id));
    // goTo moves the view to the preset as a page move, ending cruise and scan; the reply still
    // carries the stored preset values.
    if (cell.params.value(QStringLiteral("goTo")).toBool(false)) {
        cell.control->moveByPage(cell.index, [&view](Settings& settings) {
            settings.pan = view.pan;
            settings.tilt = view.tilt;
            settings.zoom = view.zoom;
        });
    }
    return Replies::object({{kWndIndex, cell.index},
                            {QStringLiteral("presetId"), id},
                            {QStringLiteral("pan"), view.pan},
                            {QStringLiteral("tilt"), view.tilt},
                            {QStringLiteral("zoom"), view.zoom}});
}

QJsonDocument* VC_StartFECCruise(QWidget* widget, const QJsonDocument* params)
{
    const char* function = "VC_StartFECCruise";
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    double dwellMs = FisheyeControl::kDefaultDwellMs;
    QString error;
    if (!optionalNumber(cell.params, QStringLiteral("dwellMs"), &dwellMs, &error))
        return Replies::failure(function, error);
    // Checked here to give an error, where startCruise would only clamp.
    if (dwellMs < FisheyeControl::kMinDwellMs || dwellMs > FisheyeControl::kMaxDwellMs)
        return Replies::failure(function, QStringLiteral("dwellMs must be from %1 to %2")
                                              .arg(FisheyeControl::kMinDwellMs)
                                              .arg(FisheyeControl::kMaxDwellMs));
    QList<int> ids;
    const QJsonValue presets = cell.params.value(QStringLiteral("presets"));
    // Each listed number is wrapped in an object so presetId's checks apply, and the first bad
    // entry fails the whole call; whether each preset is set is checked by startCruise.
    if (!presets.isUndefined() && !presets.isArray())
        return Replies::failure(function, QStringLiteral("presets must be a list of preset numbers"));
    const QJsonArray route = presets.toArray();
    for (const QJsonValue id : route) {
        const QJsonObject one{{QStringLiteral("presetId"), id}};
        int number = 0;
        if (!presetId(one, &number, &error))
            return Replies::failure(function, error);
        ids.append(number);
    }
    // int() drops a fraction, so 250.7 becomes 250.
    if (!cell.control->startCruise(cell.index, ids, int(dwellMs), &error))
        return Replies::failure(function, error);
    return viewReply(cell);
}

QJsonDocument* VC_StopFECCruise(QWidget* widget, const QJsonDocument* params)
{
    const FishCell cell = fishCellOf("VC_StopFECCruise", widget, params);
    if (cell.failure)
        return cell.failure;
    // A cell that has no cruise timer is left as it is; the reply is the current view either way.
    cell.control->stopCruise(cell.index);
    return viewReply(cell);
}

QJsonDocument* VC_StartFECScan(QWidget* widget, const QJsonDocument* params)
{
    const char* function = "VC_StartFECScan";
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    double speed = FisheyeControl::kDefaultScanSpeed;
    double tickMs = FisheyeControl::kDefaultScanTickMs;
    QString error;
    if (!optionalNumber(cell.params, QStringLiteral("speed"), &speed, &error) ||
        !optionalNumber(cell.params, QStringLiteral("tickMs"), &tickMs, &error))
        return Replies::failure(function, error);
    // Negative speeds pan the other way; 0 is refused.
    if (speed == 0 || std::fabs(speed) > FisheyeControl::kMaxScanSpeed)
        return Replies::failure(function, QStringLiteral("speed must be a number of degrees a second, not 0, "
                                                         "at most %1 either way")
                                              .arg(FisheyeControl::kMaxScanSpeed));
    if (tickMs < FisheyeControl::kMinScanTickMs || tickMs > FisheyeControl::kMaxScanTickMs)
        return Replies::failure(function, QStringLiteral("tickMs must be from %1 to %2")
                                              .arg(FisheyeControl::kMinScanTickMs)
                                              .arg(FisheyeControl::kMaxScanTickMs));
    // int() drops a fraction of tickMs, so 100.9 becomes 100.
    cell.control->startScan(cell.index, speed, int(tickMs));
    return viewReply(cell);
}

QJsonDocument* VC_StopFECScan(QWidget* widget, const QJsonDocument* params)
{
    const FishCell cell = fishCellOf("VC_StopFECScan", widget, params);
    if (cell.failure)
        return cell.failure;
    cell.control->stopScan(cell.index);
    return viewReply(cell);
}

QJsonDocument* VC_SetFishBoxListInfo(QWidget* widget, const QJsonDocument* params)
{
    const char* function = "VC_SetFishBoxListInfo";
    const FishCell cell = fishCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    const QJsonValue boxes = cell.params.value(QStringLiteral("boxes"));
    if (!boxes.isArray())
        return Replies::failure(function, QStringLiteral("boxes must be a list of objects"));
    const QJsonArray list = boxes.toArray();
    // The size is checked before the per-item loop, so a long list fails early.
    if (list.size() > FisheyeControl::kMaxBoxes)
        return Replies::failure(function, QStringLiteral("at most %1 boxes").arg(FisheyeControl::kMaxBoxes));
    for (const QJsonValue& box : list) {
        if (!box.isObject())
            return Replies::failure(function, QStringLiteral("boxes must be a list of objects"));
    }
    // The list replaces the cell's previous boxes; the members of each object are not examined.
    cell.control->setBoxes(cell.index, list);
    return Replies::object({{kWndIndex, cell.index}, {QStringLiteral("count"), list.size()}});
}

QJsonDocument* VC_GetFishBoxListInfo(QWidget* widget, const QJsonDocument* params)
{
    const FishCell cell = fishCellOf("VC_GetFishBoxListInfo", widget, params);
    if (cell.failure)
        return cell.failure;
    // Returns the boxes as last set, or an empty list for a cell never given any.
    return Replies::object(
        {{kWndIndex, cell.index}, {QStringLiteral("boxes"), cell.control->boxes(cell.index)}});
}

QJsonDocument* VC_ClearAllWndFishBoxInfo(QWidget* widget, const QJsonDocument* params)
{
    const FishCell cell = fishCellOf("VC_ClearAllWndFishBoxInfo", widget, params);
    if (cell.failure)
        return cell.failure;
    // Clears the boxes of every cell in the grid, though the request must still resolve to a valid
    // cell.
    cell.control->clearBoxes();
    return Replies::object(QJsonObject());
}

QJsonDocument* VC_StartFishListener(QWidget* widget, const QJsonDocument* params)
{
    const FishCell cell = fishCellOf("VC_StartFishListener", widget, params);
    if (cell.failure)
        return cell.failure;
    cell.control->setListening(cell.index, true);
    // Only turns on reports of later view moves; nothing is delivered now.
    return viewReply(cell);
}

QJsonDocument* VC_StopFishListener(QWidget* widget, const QJsonDocument* params)
{
    const FishCell cell = fishCellOf("VC_StopFishListener", widget, params);
    if (cell.failure)
        return cell.failure;
    cell.control->setListening(cell.index, false);
    // The cell's entry and all its other state remain.
    return Replies::object({{kWndIndex, cell.index}});
}
