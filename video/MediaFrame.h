#pragma once

#include "video/VideoControl.h"

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

#include <limits>
#include <optional>

// One media packet as one binary WebSocket message: a 24-byte big-endian header, then the payload.
// Other clients parse the same layout, so every field keeps its place and width.
class MediaFrame
{
public:
    static constexpr int kHeaderBytes = 24;
    static constexpr quint8 kVersion = 1;
    static constexpr quint8 kFlagKeyFrame = 0x01;
    // Frames of this cell's track were dropped before this one.
    static constexpr quint8 kFlagDiscontinuity = 0x02;
    // Decoded for the pictures after it, never shown.
    static constexpr quint8 kFlagDecodeOnly = 0x04;
    static constexpr int kLayoutCell = VC_LAYOUT_CELL;
    // A whole frame is one QByteArray, whose size is an int; this also fits the 32-bit length field.
    static constexpr qint64 kMaxPayloadBytes = std::numeric_limits<int>::max() - kHeaderBytes;
    // The duration is an unsigned 32-bit field; 0 means unknown.
    static constexpr qint64 kMaxDurationUs = 0xFFFFFFFFLL;

    struct Header {
        VC_MediaKind kind = VC_MEDIA_CONFIG;
        int cell = 0;
        int format = VC_FORMAT_NONE;
        quint8 flags = 0;
        qint64 timestampUs = -1;
        qint64 durationUs = 0;
        qint64 payloadBytes = 0;

        bool keyFrame() const { return flags & kFlagKeyFrame; }
        bool discontinuity() const { return flags & kFlagDiscontinuity; }
        bool decodeOnly() const { return flags & kFlagDecodeOnly; }
    };

    // A frame with its header, read once where it is made and passed along with it.
    struct Frame {
        Header header;
        QByteArray bytes;
    };

    // Nothing when the packet cannot be framed (see encode).
    static std::optional<Frame> frame(const VC_MediaPacket* packet);
    // Empty when the packet cannot be framed: no packet, an unknown kind, a cell outside 0-254 (255 is
    // the layout's), a negative or too large size, or no data for its size.
    // A duration it cannot carry (unknown, negative or too long) goes as 0, unknown.
    static QByteArray encode(const VC_MediaPacket* packet);
    // Nothing for a frame that is too short, has the wrong magic, version or kind, or whose length
    // field disagrees with its size.
    static std::optional<Header> decode(const QByteArray& frame);
    // A frame of bytes read once: nothing where decode finds nothing.
    static std::optional<Frame> frame(const QByteArray& bytes);
    static void setDiscontinuity(QByteArray& frame);
    static void setDiscontinuity(Frame& frame);
};

Q_DECLARE_METATYPE(MediaFrame::Frame)
