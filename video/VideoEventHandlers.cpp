/*
 * Turns the library's event callbacks into page messages emitted by the VideoWidget that raised
 * them. installAll registers one handler per event kind and installs the page media handler. Each
 * handler drops events whose widget is not a VideoWidget, builds a JSON message with one of the
 * helpers below and emits it together with its uuid. The helpers differ in how the window's uuid
 * and the event's members are combined, which decides the page that receives the message.
 * Double-click work is moved onto the widget's own thread, because callbacks may arrive on any
 * thread.
 */
#include "video/VideoEventHandlers.h"

#include "video/EventMessage.h"
#include "video/PageMediaHandler.h"
#include "video/VideoLog.h"
#include "video/VideoWidget.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace
{

VideoWidget* videoWidget(QWidget* widget)
{
    // qobject_cast yields null both for a null widget and for a widget of another class, and every
    // handler returns early on null.
    auto* video = qobject_cast<VideoWidget*>(widget);
    if (!video)
        qCDebug(lcVideo) << "event of no video window dropped";
    return video;
}

QJsonObject eventObject(const QJsonDocument* event)
{
    // A null event, or one holding an array, becomes an empty object, so merging adds nothing and
    // nested stores {}.
    return event && event->isObject() ? event->object() : QJsonObject();
}

QString compact(const QJsonDocument* event)
{
    // A null event logs as an empty string.
    return event ? QString::fromUtf8(event->toJson(QJsonDocument::Compact)) : QString();
}

// Message with the window uuid and the event's members copied over: an event that names a uuid of
// its own goes to that page.
QJsonObject mergedWithUuid(const QString& cmd, VideoWidget* widget, const QJsonDocument* event)
{
    QJsonObject message = EventMessage::withUuid(cmd, widget->objectName());
    EventMessage::merge(message, eventObject(event));
    return message;
}

// The library names no window in these events, but raises them for one: they belong to that
// window's page, whatever uuid the event's own members carry.
QJsonObject mergedForWindow(const QString& cmd, VideoWidget* widget, const QJsonDocument* event)
{
    // base starts with no uuid, and the window's uuid is inserted last, overwriting any merged
    // one. For example, event {"uuid":"A"} raised on window "B" gives uuid "B".
    QJsonObject message = EventMessage::base(cmd);
    EventMessage::merge(message, eventObject(event));
    message.insert(QStringLiteral("uuid"), widget->objectName());
    return message;
}

QJsonObject nested(const QString& cmd, VideoWidget* widget, const QString& member, const QJsonDocument* event)
{
    // The event is kept whole under member, so none of its keys, uuid included, can replace the
    // window's uuid.
    QJsonObject message = EventMessage::withUuid(cmd, widget->objectName());
    message.insert(member, eventObject(event));
    return message;
}

// The page is the one the message names, so that routing never reads the text again.
void send(VideoWidget* widget, const QJsonObject& message)
{
    // The uuid is read back from the finished message, so with mergedWithUuid an event's own uuid
    // wins. A message without one yields an empty page string.
    emit widget->eventMessage(message.value(QStringLiteral("uuid")).toString(), EventMessage::text(message));
}

} // namespace

void VideoEventHandlers::installAll()
{
    // The returned handlers are discarded. VC_EVENT_RESERVED gets no handler, and draw-changed and
    // draw-removed share onDrawEvent, which ignores the type, so both reach the page as the same
    // cmd.
    VC_InstallEventCallback(VC_EVENT_WINDOW_SELECTED, &onWindowSelected);
    VC_InstallEventCallback(VC_EVENT_WINDOW_DOUBLE_CLICKED, &onWindowDoubleClicked);
    VC_InstallEventCallback(VC_EVENT_DRAW_END, &onDrawEnd);
    VC_InstallEventCallback(VC_EVENT_NET_STREAM, &onNetStream);
    VC_InstallEventCallback(VC_EVENT_FISHEYE_PTZ, &onFisheyePTZ);
    VC_InstallEventCallback(VC_EVENT_MOUSE, &onMouse);
    VC_InstallEventCallback(VC_EVENT_DRAW_CHANGED, &onDrawEvent);
    VC_InstallEventCallback(VC_EVENT_DRAW_REMOVED, &onDrawEvent);
    VC_InstallEventCallback(VC_EVENT_VOICE_INFO, &onVoiceInfo);
    VC_InstallEventCallback(VC_EVENT_AUDIO_INFO, &onAudioInfo);
    VC_InstallEventCallback(VC_EVENT_UPLOAD_ALARM_INFO, &onUploadAlarmInfo);
    PageMediaHandler::install();
}

void VideoEventHandlers::onWindowSelected(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    const QJsonObject message = mergedWithUuid(QStringLiteral("window.onGetSelectWndInfo"), video, event);
    qCDebug(lcVideo).noquote() << "An window is selected:" << EventMessage::text(message);
    send(video, message);
}

void VideoEventHandlers::onWindowDoubleClicked(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    // A missing or non-numeric wndIndex reads as 0.
    const int wndIndex = eventObject(event).value(QStringLiteral("wndIndex")).toInt();
    // Full screen is widget work: it must run on the widget's own thread.
    if (QThread::currentThread() == video->thread()) {
        video->toggleSubWindowFullScreen(wndIndex);
        return;
    }
    // With video as the context object, the queued call is dropped if the widget is destroyed
    // first; wndIndex is captured by value.
    QMetaObject::invokeMethod(
        video, [video, wndIndex] { video->toggleSubWindowFullScreen(wndIndex); }, Qt::QueuedConnection);
}

void VideoEventHandlers::onDrawEnd(VC_EventType type, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    qCDebug(lcVideo).noquote() << compact(event);
    QJsonObject message = EventMessage::withUuid(QStringLiteral("video.onDrawCallback"), video->objectName());
    message.insert(QStringLiteral("shapeInfo"), eventObject(event));
    // The shape is nested under shapeInfo; VC_EVENT_DRAW_END gives "ended" and any other type
    // gives "selected".
    message.insert(QStringLiteral("type"),
                   type == VC_EVENT_DRAW_END ? QStringLiteral("ended") : QStringLiteral("selected"));
    send(video, message);
}

void VideoEventHandlers::onNetStream(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    qCDebug(lcVideo).noquote() << compact(event);
    // This uses the same cmd as onAudioInfo, but here an event's own uuid can send the message to
    // another page.
    send(video, mergedWithUuid(QStringLiteral("window.onPluginEventHandler"), video, event));
}

void VideoEventHandlers::onFisheyePTZ(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    send(video, mergedWithUuid(QStringLiteral("window.onFisheyePTZInfo"), video, event));
}

void VideoEventHandlers::onMouse(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    qCDebug(lcVideo).noquote() << compact(event);
    // Mouse data is nested under mouseInfo instead of being merged into the message.
    send(video, nested(QStringLiteral("window.onMouseEvent"), video, QStringLiteral("mouseInfo"), event));
}

void VideoEventHandlers::onDrawEvent(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    qCDebug(lcVideo).noquote() << compact(event);
    send(video, mergedWithUuid(QStringLiteral("video.onDrawEvent"), video, event));
}

void VideoEventHandlers::onVoiceInfo(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    qCDebug(lcVideo).noquote() << compact(event);
    // The message always goes to the raising window's page, whatever uuid the event carries.
    send(video, mergedForWindow(QStringLiteral("video.onGetVoiceInfo"), video, event));
}

void VideoEventHandlers::onAudioInfo(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    qCDebug(lcVideo).noquote() << compact(event);
    send(video, mergedForWindow(QStringLiteral("window.onPluginEventHandler"), video, event));
}

void VideoEventHandlers::onUploadAlarmInfo(VC_EventType, QWidget* widget, const QJsonDocument* event)
{
    VideoWidget* video = videoWidget(widget);
    if (!video) {
        return;
    }
    qCDebug(lcVideo).noquote().nospace() << "uploadAlarmInfoCallback: " << compact(event);
    // The alarm message, like voice and audio info, always goes to the raising window's page.
    send(video, mergedForWindow(QStringLiteral("window.onUploadAlarmInfo"), video, event));
}
