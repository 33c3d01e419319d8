#pragma once

#include "video/VideoControl.h"

#include <QByteArray>
#include <QJsonObject>

#include <atomic>

namespace VideoControlStandIn
{

// The installed media handler and the packets handed to it.
class MediaOutlet
{
public:
    static MediaOutlet& instance();

    // Answers the handler installed before.
    VC_MediaHandler install(VC_MediaHandler handler);
    void send(QWidget* widget, int cell, VC_MediaKind kind, VC_MediaFormat format, const QByteArray& data,
              qint64 timestampUs = -1, qint64 durationUs = -1) const;
    void sendJson(QWidget* widget, int cell, VC_MediaKind kind, const QJsonObject& body) const;

private:
    MediaOutlet() = default;

    std::atomic<VC_MediaHandler> m_handler{nullptr};
};

} // namespace VideoControlStandIn
