#pragma once

#include "video/VideoControl.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

// Collects what the library reports through its installed handlers, from whatever thread.
class StreamEvents
{
public:
    struct Event {
        int type;
        QWidget* widget;
        QJsonObject body;
    };

    static StreamEvents& instance();
    void install();
    void clear();
    QList<Event> all() const;
    // Stream events (kind 3) of one cell whose "event" member is kind.
    int count(const QString& kind, int cell = -1) const;
    // Waits (running the event loop) until count(kind, cell) reaches atLeast.
    bool waitFor(const QString& kind, int cell = -1, int timeoutMs = 10000, int atLeast = 1) const;
    QJsonObject last(const QString& kind) const;

private:
    static void handler(VC_EventType type, QWidget* widget, const QJsonDocument* event);

    mutable QMutex m_mutex;
    QList<Event> m_events;
};
