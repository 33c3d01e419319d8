/*
 * Builds the video configuration JSON and hands page-media messages to a VC_MediaHandler as one
 * packet whose payload is compact JSON.
 */
#include "videoshared/MediaMessage.h"

#include <QJsonDocument>

namespace VideoShared
{

QJsonObject MediaMessage::videoConfig(VC_MediaFormat format, const QString& codec, const QSize& size)
{
    return {{QStringLiteral("track"), QStringLiteral("video")},
            {QStringLiteral("format"), int(format)},
            {QStringLiteral("codec"), codec},
            {QStringLiteral("width"), size.width()},
            {QStringLiteral("height"), size.height()}};
}

void MediaMessage::deliver(VC_MediaHandler handler, QWidget* widget, int cell, VC_MediaKind kind,
                           const QJsonObject& body)
{
    if (!handler)
        return;
    const QByteArray data =
        body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    // A body without "format" puts VC_FORMAT_NONE in the header.
    const auto format = VC_MediaFormat(body.value(QStringLiteral("format")).toInt(VC_FORMAT_NONE));
    // The packet points into data, which lives only until this function returns, so a handler that
    // keeps the bytes must copy them.
    const VC_MediaPacket packet{cell, kind, format, true, -1, -1, data.constData(), qint64(data.size())};
    handler(widget, &packet);
}

} // namespace VideoShared
