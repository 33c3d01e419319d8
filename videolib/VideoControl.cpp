/*
 * Implements the exported video functions on the shared library context. Most of them look up the
 * grid of cells for the caller's widget, resolve a cell from the request's parameters, and then
 * act on the grid, a cell view or the cell's remote stream. Replies are JSON documents built by
 * Replies: a failure that names the function, an object with the result, or null when there is
 * nothing to report. The helpers in the anonymous namespace share the lookup, file naming and
 * target-path logic, so the functions answer with the same error texts. VC_Release frees any
 * returned document.
 */
#include "video/VideoControl.h"

#include "videolib/CellGrid.h"
#include "videolib/CellView.h"
#include "videolib/LibraryContext.h"
#include "videolib/NewFile.h"
#include "videolib/PlayRequest.h"
#include "videolib/RemoteStream.h"
#include "videolib/Replies.h"
#include "videolib/VideoLibLog.h"
#include "videoshared/FileBrowser.h"
#include "videoshared/PageOutputSettings.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using OpenVideo::CellGrid;
using OpenVideo::LibraryContext;
using OpenVideo::NewFile;
using OpenVideo::PlayRequest;
using OpenVideo::RemoteStream;
using OpenVideo::Replies;
using VideoShared::PageOutputSettings;

namespace
{

// The key under which replies report the cell they acted on. VC_SetWndRatioMode also reads it to
// tell one cell from all of them.
const QString kWndIndex = QStringLiteral("wndIndex");
// Holds a caller-chosen target path on input, and the path of the written file in replies.
const QString kFilePath = QStringLiteral("filepath");
// Callers give volume on a 0..100 scale, and it reaches the stream as a fraction: 50 becomes 0.5.
constexpr int kMaxVolume = 100;

// Every function goes through the one process-wide context, so grids, configuration, colours and
// sound state are shared.
LibraryContext& context()
{
    return LibraryContext::instance();
}

// A request's cell in the widget's grid; answers a failure document when there is none.
struct Cell {
    // Null only when the widget has no grid; in that case failure is set and index stays -1.
    CellGrid* grid = nullptr;
    int index = -1;
    QJsonObject params;
    // Set when the lookup failed; callers return it and must not touch grid or index.
    QJsonDocument* failure = nullptr;

    // Null when nothing plays in the cell. It dereferences grid, so check failure first.
    RemoteStream* player() const { return grid->stream(index); }
};

// Parses the parameters once and keeps them in the Cell, so callers read the rest of their request
// from cell.params. It fails with "no video widget" before resolving anything, and with "no such
// window" when resolve gives a negative index.
Cell cellOf(const char* function, QWidget* widget, const QJsonDocument* params)
{
    Cell cell;
    cell.params = Replies::params(params);
    cell.grid = context().grid(widget);
    if (!cell.grid) {
        cell.failure = Replies::failure(function, QStringLiteral("no video widget"));
        return cell;
    }
    cell.index = cell.grid->resolve(cell.params);
    if (cell.index < 0)
        cell.failure = Replies::failure(function, QStringLiteral("no such window"));
    return cell;
}

// The cell's stream for functions that need one playing.
Cell playingCellOf(const char* function, QWidget* widget, const QJsonDocument* params)
{
    Cell cell = cellOf(function, widget, params);
    // The playing check runs only after a successful lookup, because player() dereferences grid.
    if (!cell.failure && !cell.player())
        cell.failure =
            Replies::failure(function, QStringLiteral("nothing plays in window %1").arg(cell.index));
    return cell;
}

// The shared path for functions that call one stream method. It looks up a playing cell, runs the
// action with an error slot, and answers the cell index on success or the action's error text on
// failure.
template <typename Action>
QJsonDocument* onPlayer(const char* function, QWidget* widget, const QJsonDocument* params, Action action)
{
    const Cell cell = playingCellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    QString error;
    if (!action(cell.player(), &error))
        return Replies::failure(function, error);
    return Replies::object({{kWndIndex, cell.index}});
}

// Shared by VC_Play and VC_Play2. The checks run in this order: a file URL the context does not
// allow is refused before the grid is asked, otherwise the grid starts the stream, and a failure
// that left no text gets a generic one.
QJsonDocument* play(const char* function, QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = cellOf(function, widget, params);
    if (cell.failure)
        return cell.failure;
    QString error;
    const PlayRequest request = PlayRequest::fromParams(cell.params, &error);
    // Only file URLs are checked against the context; network URLs go straight to the grid.
    if (request.isValid() && request.isFile() && !context().mayPlayFile(request.url().toLocalFile()))
        error = QStringLiteral(
            "this file may not be played: pick it in the file chooser or keep it in a configured folder");
    else if (request.isValid() && cell.grid->play(cell.index, request, &error))
        error.clear();
    else if (error.isEmpty())
        error = QStringLiteral("the stream could not be started");
    if (!error.isEmpty())
        return Replies::failure(function, error);
    QJsonObject result{{kWndIndex, cell.index}};
    // playGroup is echoed back unchanged, of whatever JSON type, so the caller can match the reply
    // to its request.
    if (cell.params.contains(QStringLiteral("playGroup")))
        result.insert(QStringLiteral("playGroup"), cell.params.value(QStringLiteral("playGroup")));
    return Replies::object(result);
}

// Prefix "record", cell 2 and suffix "mkv" on the first call give
// "record_2_yyyyMMdd_hhmmss_zzz_0.mkv" with the current time filled in. The counter keeps names
// apart when two calls fall in the same millisecond.
QString stampedName(const QString& prefix, int cell, const QString& suffix)
{
    // Starts at 0 and is shared by every caller; the atomic add gives each call its own number.
    static QAtomicInt sequence;
    return QStringLiteral("%1_%2_%3_%4.%5")
        .arg(prefix)
        .arg(cell)
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss_zzz")))
        .arg(sequence.fetchAndAddRelaxed(1))
        .arg(suffix);
}

// The path a request names, else a new file in the configured folder.
QString targetPath(const QJsonObject& params, const QString& folderKey, const QString& name, QString* error)
{
    // An explicit filepath wins over the folder and the generated name. It must be absolute and
    // contain no NUL character, and otherwise it is used as given.
    QString named = params.value(kFilePath).toString();
    if (!named.isEmpty()) {
        if (!QDir::isAbsolutePath(named) || named.contains(QChar(0))) {
            *error = QStringLiteral("the file path must be absolute");
            return QString();
        }
        return named;
    }
    // The folder is created if it is missing. An empty setting or a failed mkpath refuses the
    // request and names the key, for example "no usable recordPath folder configured".
    const QString folder = context().config().folder(folderKey);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        *error = QStringLiteral("no usable %1 folder configured").arg(folderKey);
        return QString();
    }
    return QDir(folder).filePath(name);
}

// Wraps each path as {"path": p} in a FileList array; an empty list still answers an object with
// an empty array.
QJsonDocument* fileList(const QStringList& paths)
{
    QJsonArray list;
    for (const QString& path : paths)
        list.append(QJsonObject{{QStringLiteral("path"), path}});
    return Replies::object({{QStringLiteral("FileList"), list}});
}

// Whether GStreamer's plug-in of that file is installed, where the media process loads plug-ins from.
bool hasPlugin(const char* file)
{
    // Searches the user plug-in paths, then the system paths if either variable sets them, else
    // the folder fixed at build time. Entries are colon-separated and empty ones are skipped; both
    // variable names of each pair are read.
    QStringList folders;
    for (const char* variable : {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH"})
        folders += qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList system;
    for (const char* variable : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH"})
        system += qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders += system.isEmpty() ? QStringList{QStringLiteral(VIDEOLIB_GST_PLUGIN_DIR)} : system;
    // Only the presence of the file is checked, not whether it loads.
    for (const QString& folder : qAsConst(folders)) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(file)))
            return true;
    }
    return false;
}

// What this library can hand to a page, by the plug-ins installed: mp4mux for MSE, the video parsers
// for coded pictures, the audio parsers for AAC.
QJsonObject pageCapabilities()
{
    // webcodecs delivery and pcm audio need no plug-in and are always offered. The rest depends on
    // the files found: without libgstisomp4.so, for example, the only delivery is webcodecs.
    QStringList deliveries{QStringLiteral("webcodecs")};
    if (hasPlugin("libgstisomp4.so"))
        deliveries.append(QStringLiteral("mse"));
    QStringList video;
    if (hasPlugin("libgstvideoparsersbad.so"))
        video << QStringLiteral("h264") << QStringLiteral("h265");
    QStringList audio;
    if (hasPlugin("libgstaudioparsers.so"))
        audio.append(QStringLiteral("aac"));
    audio.append(QStringLiteral("pcm"));
    return PageOutputSettings::capabilities(deliveries, video, audio);
}

// "ff0000" and "#ff0000" both parse. Anything QColor rejects, an empty string included, keeps the
// fallback, so one bad argument leaves that colour as it was.
QColor colour(const QString& hex, const QColor& fallback)
{
    const QColor parsed(hex.startsWith(QLatin1Char('#')) ? hex : QLatin1Char('#') + hex);
    return parsed.isValid() ? parsed : fallback;
}

} // namespace

// Library set-up, layout and sub-windows

QJsonDocument* VC_Initialize(QWidget* widget)
{
    // Only checks that the widget has a grid; null means success, as in the other functions here
    // that have nothing to report.
    if (!context().grid(widget))
        return Replies::failure("VC_Initialize", QStringLiteral("no video widget"));
    return nullptr;
}

VC_EventHandler VC_InstallEventCallback(VC_EventType type, VC_EventHandler handler)
{
    return context().events().install(type, handler);
}

VC_MediaHandler VC_InstallMediaCallback(VC_MediaHandler handler)
{
    return context().media().install(handler);
}

QJsonDocument* VC_SetPageOutput(QWidget* widget, const QJsonDocument* params)
{
    const QJsonObject request = Replies::params(params);
    // A capability query is answered before the widget is checked, so it works without a grid.
    if (PageOutputSettings::isQuery(request))
        return Replies::object(pageCapabilities());
    CellGrid* grid = context().grid(widget);
    if (!grid)
        return Replies::failure("VC_SetPageOutput", QStringLiteral("no video widget"));
    PageOutputSettings settings;
    QString error;
    // Settings apply only when the whole request parses; on failure the grid keeps its current
    // page output.
    if (!PageOutputSettings::parse(request, &settings, &error))
        return Replies::failure("VC_SetPageOutput", error);
    grid->setPageOutput(settings);
    return nullptr;
}

QJsonDocument* VC_SetLayout(QWidget* widget, const QJsonDocument* params)
{
    CellGrid* grid = context().grid(widget);
    if (!grid)
        return Replies::failure("VC_SetLayout", QStringLiteral("no video widget"));
    // The layout is the document's top-level array. A null document is refused, and an object
    // document gives an empty array for setRows to judge.
    if (!params || !grid->setRows(params->array()))
        return Replies::failure(
            "VC_SetLayout",
            QStringLiteral("the layout needs rows of 1 to %1 cells").arg(CellGrid::kMaxCells));
    return nullptr;
}

int VC_WindowCount(QWidget* widget)
{
    CellGrid* grid = context().grid(widget);
    // A widget without a grid counts as zero windows, so callers can loop over the result without
    // checking the widget first.
    return grid ? grid->count() : 0;
}

void VC_ShowWindow(QWidget* widget, int index)
{
    // Does nothing for a widget without a grid; the grid itself checks the index.
    if (CellGrid* grid = context().grid(widget))
        grid->setHidden(index, false);
}

void VC_HideWindow(QWidget* widget, int index)
{
    if (CellGrid* grid = context().grid(widget))
        grid->setHidden(index, true);
}

bool VC_IsWindowHidden(QWidget* widget, int index)
{
    CellGrid* grid = context().grid(widget);
    // An unknown widget reads as not hidden, and in the next function as not playing.
    return grid && grid->isHidden(index);
}

bool VC_IsWindowPlaying(QWidget* widget, int index)
{
    CellGrid* grid = context().grid(widget);
    return grid && grid->isPlaying(index);
}

void VC_SetWndColor(const QString& background, const QString& subBackground, const QString& border,
                    const QString& selectedBorder)
{
    // The colours are held by the context rather than by one grid, which is why no widget is
    // passed. Only the colours that parse are replaced before the set is written back.
    OpenVideo::CellColors colours = context().colors();
    colours.background = colour(background, colours.background);
    colours.subBackground = colour(subBackground, colours.subBackground);
    colours.border = colour(border, colours.border);
    colours.selectedBorder = colour(selectedBorder, colours.selectedBorder);
    context().setColors(colours);
}

QJsonDocument* VC_SelectPlayWindow(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = cellOf("VC_SelectPlayWindow", widget, params);
    if (cell.failure)
        return cell.failure;
    cell.grid->select(cell.index);
    return nullptr;
}

// Stops every cell and any talk session on the widget's grid; the grid itself stays. It answers
// null even for an unknown widget.
QJsonDocument* VC_DestroyedWnd(QWidget* widget)
{
    if (CellGrid* grid = context().grid(widget)) {
        grid->stopAll();
        grid->endTalk();
    }
    return nullptr;
}

void VC_Release(void* result)
{
    // Frees a document returned by the functions here. Deleting null does nothing, so a null reply
    // can be passed as well.
    delete static_cast<QJsonDocument*>(result);
}

// Live view, playback and stream settings

QJsonDocument* VC_Play(QWidget* widget, const QJsonDocument* params)
{
    return play("VC_Play", widget, params);
}

QJsonDocument* VC_Play2(QWidget* widget, const QJsonDocument* params)
{
    return play("VC_Play2", widget, params);
}

QJsonDocument* VC_Stop(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = cellOf("VC_Stop", widget, params);
    if (cell.failure)
        return cell.failure;
    // Stopping needs only a valid cell, not a playing one, so stopping an idle window succeeds.
    cell.grid->stop(cell.index);
    return nullptr;
}

QJsonDocument* VC_StopRealPlayAll(QWidget* widget)
{
    CellGrid* grid = context().grid(widget);
    if (!grid)
        return Replies::failure("VC_StopRealPlayAll", QStringLiteral("no video widget"));
    grid->stopAll();
    return nullptr;
}

QJsonDocument* VC_ReversePlay(QWidget* widget, const QJsonDocument* params)
{
    return onPlayer("VC_ReversePlay", widget, params,
                    [](RemoteStream* player, QString* error) { return player->playBackwards(error); });
}

QJsonDocument* VC_Pause(QWidget* widget, const QJsonDocument* params)
{
    return onPlayer("VC_Pause", widget, params,
                    [](RemoteStream* player, QString* error) { return player->pause(error); });
}

QJsonDocument* VC_Resume(QWidget* widget, const QJsonDocument* params)
{
    return onPlayer("VC_Resume", widget, params,
                    [](RemoteStream* player, QString* error) { return player->resume(error); });
}

QJsonDocument* VC_Slow(QWidget* widget, const QJsonDocument* params)
{
    // The rates are fixed factors passed to the stream: VC_Slow asks for 0.5 and VC_Fast for 2.0.
    return onPlayer("VC_Slow", widget, params,
                    [](RemoteStream* player, QString* error) { return player->changeRate(0.5, error); });
}

QJsonDocument* VC_Fast(QWidget* widget, const QJsonDocument* params)
{
    return onPlayer("VC_Fast", widget, params,
                    [](RemoteStream* player, QString* error) { return player->changeRate(2.0, error); });
}

QJsonDocument* VC_FrameForward(QWidget* widget, const QJsonDocument* params)
{
    return onPlayer("VC_FrameForward", widget, params,
                    [](RemoteStream* player, QString* error) { return player->stepFrame(error); });
}

QJsonDocument* VC_SetTrsPlayBackParam(QWidget* widget, const QJsonDocument* params)
{
    // position is checked before the cell, so a missing value fails even for a bad window. It is
    // in milliseconds and truncated, so 1500.9 seeks to 1500.
    const QJsonValue position = Replies::params(params).value(QStringLiteral("position"));
    if (!position.isDouble())
        return Replies::failure("VC_SetTrsPlayBackParam", QStringLiteral("position (ms) is missing"));
    return onPlayer("VC_SetTrsPlayBackParam", widget, params,
                    [&position](RemoteStream* player, QString* error) {
                        return player->seek(qint64(position.toDouble()), error);
                    });
}

QJsonDocument* VC_QueryPlayStatus(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = cellOf("VC_QueryPlayStatus", widget, params);
    if (cell.failure)
        return cell.failure;
    // An idle window is not an error here. It reports state "stopped" with its index, while a
    // playing one reports the stream's own info.
    QJsonObject info = cell.player() ? cell.player()->playInfo()
                                     : QJsonObject{{QStringLiteral("state"), QStringLiteral("stopped")}};
    info.insert(kWndIndex, cell.index);
    return Replies::object(info);
}

QJsonDocument* VC_GetOSDTime(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = playingCellOf("VC_GetOSDTime", widget, params);
    if (cell.failure)
        return cell.failure;
    const qint64 time = cell.player()->streamTimeMs();
    // A negative time means the stream has no picture yet.
    if (time < 0)
        return Replies::failure("VC_GetOSDTime", QStringLiteral("no picture yet"));
    return Replies::object({{kWndIndex, cell.index}, {QStringLiteral("osdTime"), double(time)}});
}

QJsonDocument* VC_GetPictureSize(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = playingCellOf("VC_GetPictureSize", widget, params);
    if (cell.failure)
        return cell.failure;
    const QSize size = cell.player()->pictureSize();
    // An empty size, with either side 0, means no picture has arrived.
    if (size.isEmpty())
        return Replies::failure("VC_GetPictureSize", QStringLiteral("no picture yet"));
    return Replies::object({{kWndIndex, cell.index},
                            {QStringLiteral("width"), size.width()},
                            {QStringLiteral("height"), size.height()}});
}

QJsonDocument* VC_ArrangeWindow(QWidget* widget, const QJsonDocument* params)
{
    CellGrid* grid = context().grid(widget);
    if (!grid)
        return Replies::failure("VC_ArrangeWindow", QStringLiteral("no video widget"));
    // toInt gives 0 for a missing or non-numeric layout; the error text lists the counts that are
    // accepted.
    if (!grid->setSquare(Replies::params(params).value(QStringLiteral("layout")).toInt()))
        return Replies::failure("VC_ArrangeWindow", QStringLiteral("layout must be 1, 4, 9 or 16"));
    return nullptr;
}

QJsonDocument* VC_SetWndRatioMode(QWidget* widget, const QJsonDocument* params)
{
    CellGrid* grid = context().grid(widget);
    if (!grid)
        return Replies::failure("VC_SetWndRatioMode", QStringLiteral("no video widget"));
    const QJsonObject request = Replies::params(params);
    const QJsonValue mode = request.value(QStringLiteral("mode"));
    // mode may be a string or a number: "fill" or 1 means fill, "keep" or a numeric 0 means keep.
    // Anything else is refused, a missing mode included, since it converts to 0 but is not a
    // double.
    const bool fill = mode.toString() == QLatin1String("fill") || mode.toInt() == 1;
    if (!fill && mode.toString() != QLatin1String("keep") && !(mode.isDouble() && mode.toInt() == 0))
        return Replies::failure("VC_SetWndRatioMode",
                                QStringLiteral("mode must be \"keep\" (0) or \"fill\" (1)"));
    // With a numeric wndIndex only the resolved cell changes; without one every cell does. If that
    // index does not resolve, no cell matches and the call still answers null.
    const bool one = request.value(kWndIndex).isDouble();
    const int cell = grid->resolve(request);
    for (int index = 0; index < grid->count(); ++index) {
        if (!one || index == cell)
            grid->view(index)->setFill(fill);
    }
    return nullptr;
}

QJsonDocument* VC_SetReconnectInfo(QWidget* widget, const QJsonDocument* params)
{
    CellGrid* grid = context().grid(widget);
    if (!grid)
        return Replies::failure("VC_SetReconnectInfo", QStringLiteral("no video widget"));
    // The policy is copied, updated and set back only when the update succeeds, so a bad field
    // leaves the grid's policy unchanged.
    OpenVideo::ReconnectPolicy policy = grid->reconnectPolicy();
    QString error;
    if (!policy.update(Replies::params(params), &error))
        return Replies::failure("VC_SetReconnectInfo", error);
    grid->setReconnectPolicy(policy);
    return nullptr;
}

// Recording, snapshot and zoom

QJsonDocument* VC_StartSave(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = playingCellOf("VC_StartSave", widget, params);
    if (cell.failure)
        return cell.failure;
    // Any format other than exactly "mp4" records to Matroska (.mkv).
    const bool mp4 = cell.params.value(QStringLiteral("format")).toString() == QLatin1String("mp4");
    QString error;
    // Without a filepath the file goes into the recordPath folder under a generated name such as
    // record_0_..._0.mkv.
    const QString wanted = targetPath(cell.params, QStringLiteral("recordPath"),
                                      stampedName(QStringLiteral("record"), cell.index,
                                                  mp4 ? QStringLiteral("mp4") : QStringLiteral("mkv")),
                                      &error);
    if (wanted.isEmpty())
        return Replies::failure("VC_StartSave", error);
    // Recording is checked before a file is created, so a refusal leaves no empty file behind.
    if (!cell.player()->mayRecord(&error))
        return Replies::failure("VC_StartSave", error);
    QString path;
    // path receives the file actually created, so the reply and the cleanup use it instead of
    // wanted.
    MediaIpc::UniqueFd file = NewFile::create(wanted, &path, &error);
    if (!file.isValid())
        return Replies::failure("VC_StartSave", error);
    // The descriptor is moved to the stream. If it refuses to start, the created file is removed,
    // so a failed start leaves nothing on disk.
    if (!cell.player()->startRecording(std::move(file), path, mp4, &error)) {
        QFile::remove(path);
        return Replies::failure("VC_StartSave", error);
    }
    return Replies::object({{kWndIndex, cell.index}, {kFilePath, path}});
}

QJsonDocument* VC_StopSave(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = playingCellOf("VC_StopSave", widget, params);
    if (cell.failure)
        return cell.failure;
    // An empty path means the cell was not recording.
    const QString path = cell.player()->stopRecording();
    if (path.isEmpty())
        return Replies::failure("VC_StopSave", QStringLiteral("window %1 is not recording").arg(cell.index));
    return Replies::object({{kWndIndex, cell.index}, {kFilePath, path}});
}

QJsonDocument* VC_Snapshot(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = playingCellOf("VC_Snapshot", widget, params);
    if (cell.failure)
        return cell.failure;
    // Checked before any file is created, so a window without a picture leaves no file.
    if (!cell.player()->hasPicture())
        return Replies::failure("VC_Snapshot", QStringLiteral("no picture yet"));
    const bool png = cell.params.value(QStringLiteral("format")).toString() == QLatin1String("png");
    QString error;
    const QString wanted = targetPath(cell.params, QStringLiteral("capturePath"),
                                      stampedName(QStringLiteral("capture"), cell.index,
                                                  png ? QStringLiteral("png") : QStringLiteral("jpg")),
                                      &error);
    if (wanted.isEmpty())
        return Replies::failure("VC_Snapshot", error);
    QString path;
    MediaIpc::UniqueFd file = NewFile::create(wanted, &path, &error);
    if (!file.isValid())
        return Replies::failure("VC_Snapshot", error);
    // overlays is false when it is missing or not a bool.
    const bool overlays = cell.params.value(QStringLiteral("overlays")).toBool(false);
    if (!cell.player()->snapshot(std::move(file), png, overlays, &error)) {
        QFile::remove(path);
        return Replies::failure("VC_Snapshot", error);
    }
    return Replies::object({{kWndIndex, cell.index}, {kFilePath, path}});
}

QJsonDocument* VC_EnableEZoom(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = cellOf("VC_EnableEZoom", widget, params);
    if (cell.failure)
        return cell.failure;
    // The rectangle is in fractions of the picture: x 0.5, y 0, width 0.5, height 0.5 zooms into
    // the top-right quarter. Missing members read as 0, so an empty request gives an empty
    // rectangle and is refused.
    const QRectF part(cell.params.value(QStringLiteral("x")).toDouble(),
                      cell.params.value(QStringLiteral("y")).toDouble(),
                      cell.params.value(QStringLiteral("width")).toDouble(),
                      cell.params.value(QStringLiteral("height")).toDouble());
    if (part.isEmpty() || !QRectF(0, 0, 1, 1).contains(part))
        return Replies::failure(
            "VC_EnableEZoom",
            QStringLiteral(
                "x, y, width and height must name a part of the picture in fractions from 0 to 1"));
    // Zoom is set even when nothing plays, since only the cell lookup is required.
    cell.grid->view(cell.index)->setZoom(part);
    return Replies::object({{kWndIndex, cell.index}});
}

QJsonDocument* VC_DisableEZoom(QWidget* widget)
{
    CellGrid* grid = context().grid(widget);
    if (!grid)
        return Replies::failure("VC_DisableEZoom", QStringLiteral("no video widget"));
    // An empty rectangle turns zoom off for every cell of the grid.
    for (int index = 0; index < grid->count(); ++index)
        grid->view(index)->setZoom(QRectF());
    return nullptr;
}

// Sound

QJsonDocument* VC_OpenSound(QWidget* widget, const QJsonDocument* params)
{
    const Cell cell = playingCellOf("VC_OpenSound", widget, params);
    if (cell.failure)
        return cell.failure;
    // Sound is set on the context by grid and index rather than on the stream, which is why
    // VC_CloseSound needs no widget.
    context().setSoundCell(cell.grid, cell.index);
    return Replies::object({{kWndIndex, cell.index}});
}

QJsonDocument* VC_CloseSound()
{
    context().closeSound();
    return nullptr;
}

QJsonDocument* VC_SetVolume(QWidget* widget, const QJsonDocument* params)
{
    const QJsonValue volume = Replies::params(params).value(QStringLiteral("volume"));
    // Checked before the cell is looked up. Both 0 and 100 are allowed, and the reply carries the
    // cell index like the other stream actions.
    if (!volume.isDouble() || volume.toDouble() < 0 || volume.toDouble() > kMaxVolume)
        return Replies::failure("VC_SetVolume",
                                QStringLiteral("volume must be a number from 0 to %1").arg(kMaxVolume));
    return onPlayer("VC_SetVolume", widget, params, [&volume](RemoteStream* player, QString*) {
        player->setVolume(volume.toDouble() / kMaxVolume);
        return true;
    });
}

// Files and local configuration

QJsonDocument* VC_OpenFileBrowser(const QJsonDocument*)
{
    const QString chosen = VideoShared::FileBrowser::chooseFile();
    // Chosen files are admitted to the context; play's error text names the chooser as one way a
    // file becomes playable.
    context().admitChosen({chosen});
    return Replies::object({{kFilePath, chosen}});
}

QJsonDocument* VC_ChangeSaveFilePath2(const QJsonDocument*)
{
    const QStringList chosen = VideoShared::FileBrowser::chooseFiles();
    context().admitChosen(chosen);
    return fileList(chosen);
}

QJsonDocument* VC_GetLocalConfig(const QJsonDocument*)
{
    return Replies::object({{QStringLiteral("localConfig"), context().config().localConfig()}});
}

QJsonDocument* VC_SetLocalConfig(const QJsonDocument* params)
{
    const QJsonValue config = Replies::params(params).value(QStringLiteral("localConfig"));
    if (!config.isObject())
        return Replies::failure("VC_SetLocalConfig", QStringLiteral("no localConfig object"));
    // Only an object is accepted, and the reply fails when the configuration cannot be written.
    if (!context().config().setLocalConfig(config.toObject()))
        return Replies::failure("VC_SetLocalConfig", QStringLiteral("cannot write the configuration"));
    return nullptr;
}
