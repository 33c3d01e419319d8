#pragma once

#include "server/Connection.h"
#include "server/WebServer.h"

#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <algorithm>

// Reads what a WebServer keeps to itself: whom it routes to, and the sessions of HTTP pages with
// their held polls, expiry and the events that wait for polls.
class WebServerInspector
{
public:
    explicit WebServerInspector(const WebServer& server)
        : m_server(server)
    {
    }

    // The uuids that a reply or event would reach a connection under.
    QStringList registeredUuids() const
    {
        QStringList uuids = m_server.m_pages.keys() + m_server.m_awaitingReply.keys();
        std::sort(uuids.begin(), uuids.end());
        return uuids;
    }
    QStringList pendingPollSessions() const
    {
        return sessionsWhere([](const HttpSession& session) { return session.heldPoll != nullptr; });
    }
    HttpSession::Expiry expiryOf(const QString& session) const
    {
        return m_server.m_sessions.value(session).expiry;
    }
    // The sessions the server keeps a record of; an idle session has none.
    QStringList sessions() const
    {
        return sessionsWhere([](const HttpSession&) { return true; });
    }
    // The sessions with events waiting, and the events of one, oldest first.
    QStringList queuedSessions() const
    {
        return sessionsWhere([](const HttpSession& session) { return !session.events.empty(); });
    }
    QStringList eventQueue(const QString& session) const
    {
        QStringList texts;
        for (const QString& text : m_server.m_sessions.value(session).events)
            texts << text;
        return texts;
    }
    // Bytes waiting to be sent to the page of uuid; -1 when there is none.
    qint64 unsentBytes(const QString& uuid) const
    {
        const Connection* page = m_server.m_pages.value(uuid, nullptr);
        return page && page->m_socket ? page->m_socket->bytesToWrite() : -1;
    }
    int connectionCount() const { return m_server.m_liveConnections.size(); }

private:
    template <typename Predicate>
    QStringList sessionsWhere(Predicate predicate) const
    {
        QStringList uuids;
        for (auto it = m_server.m_sessions.cbegin(); it != m_server.m_sessions.cend(); ++it) {
            if (predicate(it.value()))
                uuids << it.key();
        }
        std::sort(uuids.begin(), uuids.end());
        return uuids;
    }

    const WebServer& m_server;
};
