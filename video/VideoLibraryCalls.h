#pragma once

#include "video/VideoCommandTable.h"

#include <QJsonObject>
#include <QString>

// The video commands that need no window: each calls its library function with the request
// document and returns the bridge reply.
class VideoLibraryCalls
{
public:
#define LOCALSERVICE_DECLARE_LIBRARY_CALL(method, function) static QString method(const QJsonObject& request);
    LOCALSERVICE_VIDEO_WINDOWLESS_COMMANDS(LOCALSERVICE_DECLARE_LIBRARY_CALL)
    LOCALSERVICE_VIDEO_CHOOSER_COMMANDS(LOCALSERVICE_DECLARE_LIBRARY_CALL)
#undef LOCALSERVICE_DECLARE_LIBRARY_CALL
};
