/*
 * Implements the two voice-talk entry points. Each finds the video window by the uuid in its
 * parameters, picks the RTSP stream to talk to, and hands start or stop to the talk session of
 * that window's cell grid. A failure comes back as a failure reply that names the function and
 * carries the error text.
 */
#include "video/VideoControl.h"

#include "videolib/CellGrid.h"
#include "videolib/LibraryContext.h"
#include "videolib/RemoteStream.h"
#include "videolib/Replies.h"
#include "videolib/TalkSession.h"

#include <QApplication>
#include <QWidget>

// Talk: the request names its window by uuid (the video widget's object name), since these functions
// take no widget. Each answers at once; how the talk goes comes as the window's voice events.

using OpenVideo::CellGrid;
using OpenVideo::LibraryContext;
using OpenVideo::PlayRequest;
using OpenVideo::Replies;
using OpenVideo::TalkSession;

namespace
{

const QString kUuid = QStringLiteral("uuid");

// Searches every widget of the application, and the first one whose object name matches is
// returned. An empty uuid matches none.
QWidget* windowNamed(const QString& uuid)
{
    if (uuid.isEmpty())
        return nullptr;
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        if (widget->objectName() == uuid)
            return widget;
    }
    return nullptr;
}

CellGrid* gridOf(const QJsonObject& params, QString* error)
{
    QWidget* widget = windowNamed(params.value(kUuid).toString());
    CellGrid* grid = widget ? LibraryContext::instance().grid(widget) : nullptr;
    if (!grid)
        *error = QStringLiteral("no video window has the uuid given");
    return grid;
}

// The request's own url, else the stream of its cell.
bool talkTarget(CellGrid& grid, const QJsonObject& params, TalkSession::Target* target, QString* error)
{
    target->uuid = params.value(kUuid).toString();
    // A url in the parameters wins over the cell and leaves the cell at -1, which the reply and
    // the voice events then carry.
    if (!params.value(QStringLiteral("url")).toString().isEmpty()) {
        target->request = PlayRequest::fromParams(params, error);
        target->cell = -1;
    } else {
        const int cell = grid.resolve(params);
        const OpenVideo::RemoteStream* stream = cell < 0 ? nullptr : grid.stream(cell);
        if (!stream) {
            *error = QStringLiteral(
                "the cell plays no stream to talk to; give wndIndex of a playing cell or a url");
            return false;
        }
        target->request = stream->request();
        target->cell = cell;
    }
    // An invalid request fails here without setting an error text of its own.
    if (!target->request.isValid())
        return false;
    if (!target->request.isRtsp()) {
        *error = QStringLiteral("talk needs an RTSP stream (rtsp:// or rtsps://)");
        return false;
    }
    return true;
}

} // namespace

QJsonDocument* VC_StartVoiceTalk(const QJsonDocument* params)
{
    const QJsonObject request = Replies::params(params);
    QString error;
    CellGrid* grid = gridOf(request, &error);
    TalkSession::Target target;
    // The checks run in order and stop at the first failure, so error holds the first reason.
    if (!grid || !talkTarget(*grid, request, &target, &error) || !grid->talk()->start(target, &error))
        return Replies::failure("VC_StartVoiceTalk", error);
    return Replies::object({{kUuid, target.uuid}, {QStringLiteral("wndIndex"), target.cell}});
}

QJsonDocument* VC_StopVoiceTalk(const QJsonDocument* params)
{
    const QJsonObject request = Replies::params(params);
    QString error;
    CellGrid* grid = gridOf(request, &error);
    if (!grid || !grid->talk()->stop(&error))
        return Replies::failure("VC_StopVoiceTalk", error);
    // Stop answers with the uuid exactly as given, and the end of the talk is reported through the
    // window's voice event.
    return Replies::object({{kUuid, request.value(kUuid).toString()}});
}
