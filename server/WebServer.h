#pragma once

#include "dispatch/Command.h"
#include "dispatch/MessageKind.h"
#include "dispatch/ServicePorts.h"
#include "dispatch/ValidPathRegistry.h"
#include "server/HttpSession.h"
#include "server/OriginQuota.h"
#include "server/ServerDurations.h"
#include "util/ValidPathList.h"
#include "video/MediaFrame.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class MessageDispatch;
class OriginPolicy;
class PackageStore;
class Connection;
enum class ConnectionKind;

// Accepts the pages' connections, each a Connection on this thread, routes commands to the
// dispatcher and replies and events back by uuid, and keeps the polling sessions of HTTP pages.
class WebServer : public QTcpServer, public ValidPathRegistry, public ServicePorts
{
    Q_OBJECT
    // Test seam: reads the routing tables and the sessions.
    friend class WebServerInspector;

public:
    static constexpr int kProbeTimeoutMs = 100;
    // Room for a burst of connects that arrive before the loop accepts them.
    static constexpr int kListenBacklog = 1024;
    // Pause before accepting again after accepting failed (out of descriptors).
    static constexpr int kAcceptRetryMs = 100;
    // Commands go to dispatch, image-road pieces to packages; both must outlive the server.
    WebServer(MessageDispatch& dispatch, PackageStore& packages,
              ServerDurations durations = ServerDurations(), QObject* parent = nullptr);
    ~WebServer() override;

    // QTcpServer::listen with the backlog widened to kListenBacklog.
    bool listen(const QHostAddress& address, quint16 port);
    // Listens on 127.0.0.1 on the first port of [firstPort, limitPort) that nothing answers on.
    void startServer(int firstPort, int limitPort);

    // Who may drive the service; until one is set, requests of every origin are served.
    void setOriginPolicy(OriginPolicy* policy);

    void addValidPath(const QString& uuid, const QString& path) override;
    bool isValidPath(const QString& uuid, const QString& path) override;
    void localConfigChanged() override;
    bool isServicePort(quint16 port) const override;

signals:
    // The number of open page connections changed.
    void connectionCountChanged(int count);

public slots:
    void sendConnectReply(const QString& uuid);

    void onWebsocketMessage(const QByteArray& text, const QString& uuid);
    void onHttpConnect(const QString& uuid);
    void onHttpDisconnect(const QString& uuid, const Command& command);
    void onHttpGet(const QString& uuid, const Command& command);
    void onHttpMessage(const QString& uuid, const Command& command);
    void onHttpImagePackageMessage(const QString& uuid);
    void onHttpImageDetectMessage(const QString& uuid);
    void onMessageResponse(const QString& uuid, const QString& message, MessageKind kind);
    // One binary media frame for the WebSocket page of uuid; a page on HTTP gets none.
    void sendMedia(const QString& uuid, const MediaFrame::Frame& frame);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // An origin the user denied loses its open pages (their windows close with them) and its
    // waiting requests; its later requests are refused.
    void closePagesOfDeniedOrigin(const QString& origin);
    // Ends an HTTP page's session: its windows close, its events go.
    void closeHttpSession(const QString& sessionUuid);
    void onAcceptError(QAbstractSocket::SocketError error);
    void refuseConnection(qintptr socketDescriptor);
    // Full: room is made by closing the oldest connection without a request head; false when every
    // connection has sent one.
    bool makeRoom();
    void watchConnection(Connection* connection);
    // The connection a reply or event for uuid goes to: an HTTP request waiting for the reply of
    // that session, else the page registered under it.
    Connection* connectionFor(const QString& uuid) const;
    void unregister(const QString& uuid, const Connection* connection);
    // session is a live WebSocket page's own and connection is not that page.
    bool isAnotherPagesSession(const Connection* connection, const QString& session) const;
    // A request that may not touch the session it names: answered with the empty text.
    void refuseForeignSession(const QString& uuid, Connection* connection);
    bool namesAnotherConnection(const QString& uuid, const QString& session) const;
    void routeEvent(const QString& uuid, const QString& text);
    void queueEvent(const QString& uuid, const QString& text);
    void dropEvents(const QString& sessionUuid);
    void forgetConnection(Connection* connection);
    void onConnectionClosed(Connection* connection, ConnectionKind kind, const QString& uuid);
    void holdPoll(const QString& sessionUuid, Connection* connection);
    // Stops the poll timer and forgets the held poll; the caller answers it.
    Connection* releaseHeldPoll(HttpSession& session);
    // Answers the session's held poll with "timeout", optionally starting its expiry timer.
    void answerPendingPoll(const QString& sessionUuid, bool startExpiry);
    void stopExpiry(HttpSession& session);
    void expireSession(const QString& sessionUuid);
    // A poll of another session ends the expired state of every session that expired before it.
    void settleExpiredSessions();
    void dropIfIdle(const QString& sessionUuid);
    void answerDetectPort(const QJsonObject& message, const QString& uuid);
    void deliverQueuedEvent(const QString& sessionUuid);
    void closeConnections();
    const QStringList& configuredFolders();

    ServerDurations m_durations;
    // By connection uuid: WebSocket pages for their whole life, HTTP connections until their
    // request is taken.
    QHash<QString, Connection*> m_pages;
    // By session uuid: HTTP requests that wait for the dispatcher's reply to their command.
    QHash<QString, Connection*> m_awaitingReply;
    // By session uuid; never the empty one. A record goes once it is idle.
    QHash<QString, HttpSession> m_sessions;
    // The session of each running poll or expiry timer.
    QHash<int, QString> m_timerSessions;
    // Sessions in the Expired state; all leave it at the next poll.
    QStringList m_expiredSessions;
    QSet<Connection*> m_liveConnections;
    // The live connections that have not completed a request head, oldest first.
    QList<Connection*> m_withoutHead;
    OriginQuota m_originQuota;
    // The folders of the library's local configuration, valid on every connection.
    ValidPathList m_configFolders;
    bool m_foldersLoaded = false;
    bool m_refusing = false;
    bool m_makingRoom = false;
    bool m_acceptFailing = false;
    MessageDispatch& m_dispatch;
    PackageStore& m_packages;
    OriginPolicy* m_originPolicy = nullptr;
};
