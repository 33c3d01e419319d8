/*
 * Holds the single media handler in an atomic, so install and send can run on different threads
 * without a lock. send wraps raw bytes in a VC_MediaPacket, and sendJson passes a JSON body to
 * MediaMessage for delivery.
 */
#include "standins/video_control/MediaOutlet.h"

#include "videoshared/MediaMessage.h"

namespace VideoControlStandIn
{

MediaOutlet& MediaOutlet::instance()
{
    static MediaOutlet outlet;
    return outlet;
}

VC_MediaHandler MediaOutlet::install(VC_MediaHandler handler)
{
    return m_handler.exchange(handler);
}

void MediaOutlet::send(QWidget* widget, int cell, VC_MediaKind kind, VC_MediaFormat format,
                       const QByteArray& data, qint64 timestampUs, qint64 durationUs) const
{
    const VC_MediaHandler handler = m_handler.load();
    // With no handler installed, packets are dropped.
    if (!handler)
        return;
    // The stand-in sends only whole pictures: every one of them is a key frame.
    const VC_MediaPacket packet{cell,        kind,       format,           true,
                                timestampUs, durationUs, data.constData(), qint64(data.size())};
    handler(widget, &packet);
}

void MediaOutlet::sendJson(QWidget* widget, int cell, VC_MediaKind kind, const QJsonObject& body) const
{
    VideoShared::MediaMessage::deliver(m_handler.load(), widget, cell, kind, body);
}

} // namespace VideoControlStandIn
