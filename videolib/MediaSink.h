#pragma once

#include "video/VideoControl.h"

#include <QByteArray>
#include <QJsonObject>

#include <atomic>

namespace OpenVideo
{

// The installed media handler. Delivery may happen on any thread.
class MediaSink
{
public:
    // Answers the handler installed before.
    VC_MediaHandler install(VC_MediaHandler handler) { return m_handler.exchange(handler); }
    void deliver(QWidget* widget, const VC_MediaPacket& packet) const;
    // CONFIG, END and LAYOUT: their body is JSON (none for END).
    void deliverJson(QWidget* widget, int cell, VC_MediaKind kind, const QJsonObject& body) const;

private:
    std::atomic<VC_MediaHandler> m_handler{nullptr};
};

} // namespace OpenVideo
