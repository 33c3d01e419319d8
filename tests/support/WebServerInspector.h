#pragma once

#include "server/WebServer.h"

#include <QMap>
#include <QString>
#include <QStringList>

// Reads what a WebServer keeps to itself: whom it routes to, which polls it holds, its session
// timers and the events that wait for polls.
class WebServerInspector
{
public:
    explicit WebServerInspector(const WebServer& server)
        : m_server(server)
    {
    }

    // The uuids that a reply or event would reach a connection under.
    QStringList registeredUuids() const { return m_server.m_workers.keys(); }
    QStringList pendingPollSessions() const { return m_server.m_pendingPolls.keys(); }
    // By session: the running expiry timer's id, or a marker of an expired session.
    QMap<QString, int> sessionTimers() const { return m_server.m_sessionTimers; }
    // The sessions with events waiting, and the events of one, oldest first.
    QStringList queuedSessions() const { return m_server.m_events.keys(); }
    QStringList eventQueue(const QString& session) const
    {
        QStringList texts;
        for (const QString& text : m_server.m_events.value(session).texts)
            texts << text;
        return texts;
    }
    int connectionCount() const { return m_server.m_liveWorkers.size(); }

private:
    const WebServer& m_server;
};
