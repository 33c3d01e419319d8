/*
 * Implements the play-related commands. It forwards a table command to the widget, starts playback
 * tagged with the widget's play group, and counts playing sub-windows through the library.
 */
#include "video/WebClientComponents.h"

#include "video/BridgeReply.h"
#include "video/VideoCommand.h"
#include "video/VideoControl.h"
#include "video/VideoWidget.h"

#include <QJsonDocument>

QString WebClientComponents::forward(const VideoCommand& command, const QJsonObject& request)
{
    return command.forward(m_videoWidget, request);
}

QString WebClientComponents::startPlay(const QJsonObject& request)
{
    QJsonObject params = request;
    // The library sees a copy with playGroup added, -1 unless setPlayBackType stored another. The
    // reply is built from the untouched request.
    params.insert(QStringLiteral("playGroup"), m_videoWidget->playGroup());
    const QJsonDocument document(params);
    return BridgeReply::fromResult(request, VC_Play(m_videoWidget, &document));
}

QString WebClientComponents::setPlayBackType(const QJsonObject& request)
{
    // A missing or non-numeric "type" stores 0.
    m_videoWidget->setPlayGroup(request.value(QStringLiteral("type")).toInt());
    return BridgeReply::skeletonText(request);
}

int WebClientComponents::playingCells() const
{
    if (!m_videoWidget)
        return 0;
    int playing = 0;
    const int count = VC_WindowCount(m_videoWidget);
    for (int index = 0; index < count; ++index) {
        if (VC_IsWindowPlaying(m_videoWidget, index))
            ++playing;
    }
    return playing;
}

bool WebClientComponents::isCellPlaying(int wndIndex) const
{
    // The index is range-checked before the library is asked, and a missing widget gives false.
    return m_videoWidget && wndIndex >= 0 && wndIndex < VC_WindowCount(m_videoWidget) &&
           VC_IsWindowPlaying(m_videoWidget, wndIndex);
}
