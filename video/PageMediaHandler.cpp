#include "video/PageMediaHandler.h"

#include "video/MediaFrame.h"
#include "video/VideoLog.h"
#include "video/VideoWidget.h"

#include <QDebug>
#include <QMetaObject>

void PageMediaHandler::install()
{
    VC_InstallMediaCallback(&PageMediaHandler::onMedia);
}

void PageMediaHandler::onMedia(QWidget* widget, const VC_MediaPacket* packet)
{
    auto* video = qobject_cast<VideoWidget*>(widget);
    if (!video)
        return;
    std::optional<MediaFrame::Frame> frame = MediaFrame::frame(packet);
    if (!frame) {
        qCDebug(lcVideo) << "media packet that cannot be framed dropped";
        return;
    }
    if (video->mediaQueue().push(std::move(*frame)) != MediaQueue::Push::QueuedFirst)
        return;
    // Queued even when the library calls from the widget's own thread, so that nobody drains the
    // queue inside the library's call; dropped with the widget if it goes first.
    QMetaObject::invokeMethod(
        video, [video] { emit video->mediaReady(); }, Qt::QueuedConnection);
}
