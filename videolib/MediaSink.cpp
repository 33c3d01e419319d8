#include "videolib/MediaSink.h"

#include <QJsonDocument>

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
    const QByteArray data =
        body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    // A configuration names its track's format in the header too, so a reader need not parse it first.
    const auto format = VC_MediaFormat(body.value(QStringLiteral("format")).toInt(VC_FORMAT_NONE));
    deliver(widget, {cell, kind, format, true, -1, -1, data.constData(), qint64(data.size())});
}

} // namespace OpenVideo
