/*
 * Picks, for each offered frame, the frames a page connection writes next, counting each with its
 * framing against the unsent total so the connection's bound is never passed. Each offer first
 * flushes held control frames, then sends configurations, ends, layouts and overlays through
 * offerControl, which holds what does not fit. Pictures and sound go through offerMedia, where
 * KeyFrameGate may drop them while anything is held or backlogged. Held frames wait per cell in
 * m_held, with the latest layout in m_heldLayout, until a later offer or flush finds room.
 */
#include "server/MediaGate.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

MediaGate::MediaGate(qint64 maxUnsentBytes)
    : m_maxUnsentBytes(maxUnsentBytes)
{
}

QList<QByteArray> MediaGate::offer(const MediaFrame::Frame& frame, qint64 unsent)
{
    // The flushed frames are not yet in the caller's count, so unsent is raised by each before the
    // new frame is judged.
    QList<QByteArray> out = flush(unsent);
    for (const QByteArray& sent : out)
        unsent += sent.size() + kFramingBytes;
    switch (frame.header.kind) {
    case VC_MEDIA_CONFIG:
    case VC_MEDIA_END:
    case VC_MEDIA_LAYOUT:
    case VC_MEDIA_OVERLAY:
        offerControl(frame, unsent, out);
        break;
    case VC_MEDIA_VIDEO:
    case VC_MEDIA_AUDIO:
        offerMedia(frame, unsent, out);
        break;
    }
    return out;
}

QList<QByteArray> MediaGate::flush(qint64 unsent)
{
    QList<QByteArray> out;
    // Cells go out in key order; the first that cannot be emptied stops the flush, keeping it and
    // every later cell held, minus the parts already sent.
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (!flushCell(it.value(), unsent, out))
            return out;
        it = m_held.erase(it);
    }
    // The layout goes only once every cell is empty.
    if (!m_heldLayout.isEmpty() && fits(unsent, m_heldLayout))
        send(std::exchange(m_heldLayout, QByteArray()), unsent, out);
    return out;
}

bool MediaGate::flushCell(HeldControls& held, qint64& unsent, QList<QByteArray>& out)
{
    // The end goes first because hold clears a cell when an end arrives, so any configuration held
    // with it came after it.
    if (!held.end.isEmpty()) {
        if (!fits(unsent, held.end))
            return false;
        send(std::exchange(held.end, QByteArray()), unsent, out);
    }
    for (QByteArray& config : held.configs) {
        if (config.isEmpty())
            continue;
        if (!fits(unsent, config))
            return false;
        send(std::exchange(config, QByteArray()), unsent, out);
    }
    for (QByteArray& overlay : held.overlays) {
        if (overlay.isEmpty())
            continue;
        if (!fits(unsent, overlay))
            return false;
        send(std::exchange(overlay, QByteArray()), unsent, out);
    }
    return true;
}

bool MediaGate::fits(qint64 unsent, const QByteArray& frame) const
{
    // With the 4 MiB bound of 4194304 bytes and 4194000 unsent, a 300-byte frame needs 4194310 and
    // does not fit.
    return unsent + frame.size() + kFramingBytes <= m_maxUnsentBytes;
}

void MediaGate::offerControl(const MediaFrame::Frame& frame, qint64& unsent, QList<QByteArray>& out)
{
    // Never dropped; an end starts the cell's tracks afresh.
    m_gate.admit(frame.header, false);
    // Nothing overtakes what is held, or the page would read a cell in the wrong order.
    if (isHolding() || !fits(unsent, frame.bytes))
        hold(frame.bytes, frame.header);
    else
        send(frame.bytes, unsent, out);
}

void MediaGate::offerMedia(const MediaFrame::Frame& frame, qint64 unsent, QList<QByteArray>& out)
{
    // Pictures and sound are refused from 1 MiB waiting, well under the connection's bound, which
    // leaves room for control frames.
    const bool backlogged = unsent >= kMaxMediaBacklogBytes || !fits(unsent, frame.bytes);
    MediaFrame::Frame sent = frame;
    if (m_gate.admit(sent, isHolding() || backlogged))
        send(sent.bytes, unsent, out);
}

void MediaGate::hold(const QByteArray& frame, const MediaFrame::Header& header)
{
    if (header.kind == VC_MEDIA_LAYOUT) {
        m_heldLayout = frame;
        return;
    }
    HeldControls& held = m_held[header.cell];
    if (header.kind == VC_MEDIA_END) {
        // The configurations before an end describe a stream that is over.
        held = HeldControls();
        held.end = frame;
        return;
    }
    if (header.kind == VC_MEDIA_OVERLAY) {
        held.overlays[std::size_t(overlayPartOf(frame))] = frame;
        return;
    }
    held.configs[std::size_t(trackOf(header))] = frame;
}

void MediaGate::send(const QByteArray& frame, qint64& unsent, QList<QByteArray>& out)
{
    unsent += frame.size() + kFramingBytes;
    out << frame;
}

MediaGate::Track MediaGate::trackOf(const MediaFrame::Header& header)
{
    return header.format >= kFirstAudioFormat ? Audio : Video;
}

MediaGate::OverlayPart MediaGate::overlayPartOf(const QByteArray& frame)
{
    // The page keeps a cell's drawing and its analytics objects apart; a frame with only the objects
    // replaces the objects alone. Parsed only when held, which is rare.
    const QJsonObject overlay = QJsonDocument::fromJson(frame.mid(MediaFrame::kHeaderBytes)).object();
    const bool objectsOnly = overlay.size() == 1 && overlay.value(QStringLiteral("analytics")).isObject();
    return objectsOnly ? AnalyticsObjects : Drawing;
}
