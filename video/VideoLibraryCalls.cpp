/*
 * Defines every VideoLibraryCalls method from the two command tables. Each (method, function) pair
 * becomes a method that wraps the whole request in a QJsonDocument, passes its address to the
 * function with no widget, and turns the result into a bridge reply.
 */
#include "video/VideoLibraryCalls.h"

#include "video/BridgeReply.h"
#include "video/VideoCommandTable.h"
#include "video/VideoControl.h"

#include <QJsonDocument>

#define LOCALSERVICE_DEFINE_LIBRARY_CALL(method, function)                                                   \
    QString VideoLibraryCalls::method(const QJsonObject& request)                                            \
    {                                                                                                        \
        const QJsonDocument params(request);                                                                 \
        return BridgeReply::fromResult(request, function(&params));                                          \
    }
// Each table entry must match a declaration in the header. A declared method missing from both
// tables stays without a body.
LOCALSERVICE_VIDEO_WINDOWLESS_COMMANDS(LOCALSERVICE_DEFINE_LIBRARY_CALL)
LOCALSERVICE_VIDEO_CHOOSER_COMMANDS(LOCALSERVICE_DEFINE_LIBRARY_CALL)
#undef LOCALSERVICE_DEFINE_LIBRARY_CALL
