#pragma once

#include "video/VideoControl.h"

class QJsonDocument;
class QWidget;

// The handlers that turn the library's events into event messages of the window's video widget.
// They may run on any thread: they only read the widget's name, build text and emit a signal.
class VideoEventHandlers
{
public:
    // Installs the handlers for every event kind the service listens to (all but kind 6).
    static void installAll();

    static void onWindowSelected(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onWindowDoubleClicked(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onDrawEnd(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onNetStream(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onFisheyePTZ(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onMouse(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onDrawEvent(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onVoiceInfo(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onAudioInfo(VC_EventType type, QWidget* widget, const QJsonDocument* event);
    static void onUploadAlarmInfo(VC_EventType type, QWidget* widget, const QJsonDocument* event);
};
