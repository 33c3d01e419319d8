#pragma once

#include "video/KeyFrameGate.h"
#include "video/MediaFrame.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <array>

// Decides which media frames go to a page that may read slower than they come. Pictures and
// sound wait in no queue: past the backlog bound they are dropped under KeyFrameGate's rule.
// Configurations, ends, layouts and overlays are never dropped; one that does not fit under the
// connection's bound is held (only the latest of each kind per cell; for overlays, the latest
// drawing and the latest analytics objects) and goes out first once there is room, and no
// picture or sound goes before it.
class MediaGate
{
public:
    // Unsent bytes of a page past which pictures and sound are dropped.
    static constexpr qint64 kMaxMediaBacklogBytes = qint64{1} * 1024 * 1024;
    // Formats from here on are sound; a configuration names its track by its format.
    static constexpr int kFirstAudioFormat = VC_FORMAT_AAC;
    // Bytes the WebSocket framing adds to a message at most.
    static constexpr qint64 kFramingBytes = 10;

    // maxUnsentBytes: the connection's own bound, which media never pushes it past.
    explicit MediaGate(qint64 maxUnsentBytes);

    // The frames to write now, in order, when frame is offered with unsent bytes still waiting.
    QList<QByteArray> offer(const MediaFrame::Frame& frame, qint64 unsent);
    // Held frames that fit now.
    QList<QByteArray> flush(qint64 unsent);
    bool isHolding() const { return !m_held.isEmpty() || !m_heldLayout.isEmpty(); }

private:
    enum Track { Video = 0, Audio = 1, TrackCount = 2 };
    // The two things an overlay frame may replace on the page.
    enum OverlayPart { Drawing = 0, AnalyticsObjects = 1, OverlayPartCount = 2 };
    // What a cell holds back, flushed in this order.
    struct HeldControls {
        QByteArray end;
        std::array<QByteArray, TrackCount> configs;
        std::array<QByteArray, OverlayPartCount> overlays;
    };

    bool fits(qint64 unsent, const QByteArray& frame) const;
    void offerControl(const MediaFrame::Frame& frame, qint64& unsent, QList<QByteArray>& out);
    void offerMedia(const MediaFrame::Frame& frame, qint64 unsent, QList<QByteArray>& out);
    void hold(const QByteArray& frame, const MediaFrame::Header& header);
    // Sends what fits of one cell's held frames; true when none is left.
    bool flushCell(HeldControls& held, qint64& unsent, QList<QByteArray>& out);
    void send(const QByteArray& frame, qint64& unsent, QList<QByteArray>& out);
    static Track trackOf(const MediaFrame::Header& header);
    static OverlayPart overlayPartOf(const QByteArray& frame);

    qint64 m_maxUnsentBytes;
    KeyFrameGate m_gate;
    QMap<int, HeldControls> m_held;
    QByteArray m_heldLayout;
};
