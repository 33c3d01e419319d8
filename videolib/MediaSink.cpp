/*
 * Hands media to the installed handler, which is read atomically on each delivery; raw packets are
 * dropped when no handler is installed.
 */
#include "videolib/MediaSink.h"

#include "videoshared/MediaMessage.h"

namespace OpenVideo
{

void MediaSink::deliver(QWidget* widget, const VC_MediaPacket& packet) const
{
    const VC_MediaHandler handler = m_handler.load();
    if (handler)
        handler(widget, &packet);
}

void MediaSink::deliverJson(QWidget* widget, int cell, VC_MediaKind kind, const QJsonObject& body) const
{
    VideoShared::MediaMessage::deliver(m_handler.load(), widget, cell, kind, body);
}

} // namespace OpenVideo
