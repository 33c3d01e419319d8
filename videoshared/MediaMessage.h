#pragma once

#include "video/VideoControl.h"

#include <QJsonObject>
#include <QSize>
#include <QString>

class QWidget;

namespace VideoShared
{

// The JSON messages of page media (config, end, layout) as both libraries hand them to the
// service's media handler. The media process writes the same configurations on its own, without Qt.
class MediaMessage
{
public:
    // {"codec":…,"format":…,"height":…,"track":"video","width":…}
    static QJsonObject videoConfig(VC_MediaFormat format, const QString& codec, const QSize& size);
    // The body as compact JSON, none when it is empty (an end); a configuration names its track's
    // format in the header too, so a reader need not parse it first. Nothing without a handler.
    static void deliver(VC_MediaHandler handler, QWidget* widget, int cell, VC_MediaKind kind,
                        const QJsonObject& body);
};

} // namespace VideoShared
