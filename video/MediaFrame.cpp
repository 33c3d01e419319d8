/*
 * Builds the binary media frame from a library packet and reads its header back. frame(packet)
 * checks the packet and derives the header fields. It then writes magic, version, kind, cell,
 * format and flags as single bytes, the timestamp as 8 bytes and the duration and payload length
 * as 4 bytes each, all big-endian, followed by the payload. encode keeps only those bytes. decode
 * checks magic, version, kind and that the length field equals the bytes after the header.
 * setDiscontinuity sets the flag in the header struct and in the flags byte.
 */
#include "video/MediaFrame.h"

#include <QtEndian>

#include <cstring>
#include <utility>

namespace
{

// Layout: bytes 0-1 magic, 2 version, 3 kind, 4 cell, 5 format, 6 flags, 7 left zero, 8-15
// timestamp, 16-19 duration, 20-23 payload length, ending at kHeaderBytes.
constexpr char kMagic0 = 'L';
constexpr char kMagic1 = 'S';
constexpr int kKindAt = 3;
constexpr int kCellAt = 4;
constexpr int kFormatAt = 5;
constexpr int kFlagsAt = 6;
constexpr int kTimestampAt = 8;
constexpr int kDurationAt = 16;
constexpr int kLengthAt = 20;

bool knownKind(int kind)
{
    return kind >= VC_MEDIA_CONFIG && kind <= VC_MEDIA_OVERLAY;
}

bool validPacket(const VC_MediaPacket& packet)
{
    // A layout packet must name kLayoutCell exactly; every other kind must name a cell from 0 to
    // kLayoutCell - 1.
    const bool cellFits = packet.kind == VC_MEDIA_LAYOUT
                              ? packet.cell == MediaFrame::kLayoutCell
                              : packet.cell >= 0 && packet.cell < MediaFrame::kLayoutCell;
    // Null data passes only with size 0, so the memcpy below never reads through a null pointer.
    return knownKind(packet.kind) && cellFits && packet.size >= 0 &&
           packet.size <= MediaFrame::kMaxPayloadBytes && (packet.data || packet.size == 0);
}

quint8 flagsOf(const VC_MediaPacket& packet)
{
    // Only video has frames a decoder cannot start at.
    const bool key = packet.kind != VC_MEDIA_VIDEO || packet.keyFrame;
    const bool decodeOnly = packet.kind == VC_MEDIA_VIDEO && packet.decodeOnly;
    return quint8((key ? MediaFrame::kFlagKeyFrame : 0) | (decodeOnly ? MediaFrame::kFlagDecodeOnly : 0));
}

quint32 durationField(qint64 durationUs)
{
    // For example, -5 and 0 give 0, 40000 gives 40000, and 0x100000000 gives 0 because it does not
    // fit the 32-bit field.
    return durationUs > 0 && durationUs <= MediaFrame::kMaxDurationUs ? static_cast<quint32>(durationUs) : 0;
}

uchar* at(QByteArray& frame, int offset)
{
    return reinterpret_cast<uchar*>(frame.data()) + offset;
}

const uchar* at(const QByteArray& frame, int offset)
{
    return reinterpret_cast<const uchar*>(frame.constData()) + offset;
}

} // namespace

std::optional<MediaFrame::Frame> MediaFrame::frame(const VC_MediaPacket* packet)
{
    if (!packet || !validPacket(*packet))
        return std::nullopt;
    Frame framed;
    Header& header = framed.header;
    header.kind = packet->kind;
    header.cell = packet->cell;
    header.format = static_cast<quint8>(packet->format);
    header.flags = flagsOf(*packet);
    header.timestampUs = packet->timestampUs;
    header.durationUs = durationField(packet->durationUs);
    header.payloadBytes = packet->size;

    QByteArray& bytes = framed.bytes;
    // Zero-filled, so byte 7 stays 0. The size cap of kMaxPayloadBytes keeps 24 plus the payload
    // within int.
    bytes = QByteArray(kHeaderBytes + static_cast<int>(packet->size), '\0');
    bytes[0] = kMagic0;
    bytes[1] = kMagic1;
    bytes[2] = static_cast<char>(kVersion);
    bytes[kKindAt] = static_cast<char>(header.kind);
    bytes[kCellAt] = static_cast<char>(header.cell);
    bytes[kFormatAt] = static_cast<char>(header.format);
    bytes[kFlagsAt] = static_cast<char>(header.flags);
    qToBigEndian<qint64>(header.timestampUs, at(bytes, kTimestampAt));
    qToBigEndian<quint32>(static_cast<quint32>(header.durationUs), at(bytes, kDurationAt));
    qToBigEndian<quint32>(static_cast<quint32>(packet->size), at(bytes, kLengthAt));
    if (packet->size > 0)
        std::memcpy(bytes.data() + kHeaderBytes, packet->data, static_cast<size_t>(packet->size));
    return framed;
}

QByteArray MediaFrame::encode(const VC_MediaPacket* packet)
{
    std::optional<Frame> framed = frame(packet);
    return framed ? std::move(framed->bytes) : QByteArray();
}

std::optional<MediaFrame::Header> MediaFrame::decode(const QByteArray& frame)
{
    // The size is checked first, so reading bytes up to offset 23 stays inside the array.
    if (frame.size() < kHeaderBytes || frame[0] != kMagic0 || frame[1] != kMagic1 ||
        static_cast<quint8>(frame[2]) != kVersion)
        return std::nullopt;
    const int kind = static_cast<quint8>(frame[kKindAt]);
    // For example, a 124-byte frame decodes only if its length field reads 100.
    const qint64 payloadBytes = qFromBigEndian<quint32>(at(frame, kLengthAt));
    if (!knownKind(kind) || payloadBytes != frame.size() - kHeaderBytes)
        return std::nullopt;
    Header header;
    header.kind = static_cast<VC_MediaKind>(kind);
    header.cell = static_cast<quint8>(frame[kCellAt]);
    header.format = static_cast<quint8>(frame[kFormatAt]);
    header.flags = static_cast<quint8>(frame[kFlagsAt]);
    header.timestampUs = qFromBigEndian<qint64>(at(frame, kTimestampAt));
    // Read as unsigned 32-bit, so the whole field range comes back non-negative.
    header.durationUs = qFromBigEndian<quint32>(at(frame, kDurationAt));
    header.payloadBytes = payloadBytes;
    return header;
}

std::optional<MediaFrame::Frame> MediaFrame::frame(const QByteArray& bytes)
{
    const std::optional<Header> header = decode(bytes);
    if (!header)
        return std::nullopt;
    return Frame{*header, bytes};
}

void MediaFrame::setDiscontinuity(Frame& frame)
{
    // Both places are updated, so the header and the bytes agree about the flag.
    frame.header.flags |= kFlagDiscontinuity;
    setDiscontinuity(frame.bytes);
}

void MediaFrame::setDiscontinuity(QByteArray& frame)
{
    // A frame shorter than the header is left unchanged.
    if (frame.size() >= kHeaderBytes)
        frame[kFlagsAt] = static_cast<char>(static_cast<quint8>(frame[kFlagsAt]) | kFlagDiscontinuity);
}
