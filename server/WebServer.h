#pragma once

#include "dispatch/Command.h"
#include "dispatch/MessageKind.h"
#include "dispatch/ValidPathRegistry.h"
#include "server/OriginQuota.h"
#include "server/ServerDurations.h"
#include "util/ValidPathList.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <deque>

class MessageDispatch;
class OriginPolicy;
class PackageStore;
class Worker;

// Accepts the page's connections, gives each a Worker on this thread, routes commands to the
// dispatcher and replies and events back by uuid, and keeps the polling sessions of HTTP pages.
class WebServer : public QTcpServer, public ValidPathRegistry
{
    Q_OBJECT
    // Test seam: reads the routing tables, held polls, session timers and queued events.
    friend class WebServerInspector;

public:
    static constexpr int kProbeTimeoutMs = 100;
    // Room for a burst of connects that arrive before the loop accepts them.
    static constexpr int kListenBacklog = 1024;
    // Pause before accepting again after accepting failed (out of descriptors).
    static constexpr int kAcceptRetryMs = 100;
    // Session timer markers: an expired session, fading by one with every poll of another one.
    static constexpr int kExpiredMarker = -5;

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

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // The events that wait for one session's polls, oldest first.
    struct EventQueue {
        std::deque<QString> texts;
        // Events were dropped since the session last collected one.
        bool overflowed = false;
    };

    void onAcceptError(QAbstractSocket::SocketError error);
    void refuseConnection(qintptr socketDescriptor);
    void connectWorker(Worker* worker);
    Worker* registeredWorker(const QString& uuid) const;
    bool answersAnotherPagesSession(Worker* worker, const QString& uuid, const QString& session);
    bool namesAnotherConnection(const QString& uuid, const QString& session) const;
    void routeEvent(const QString& uuid, const QString& text);
    void queueEvent(const QString& uuid, const QString& text);
    void forgetWorker(Worker* worker);
    void closeWorker(Worker* worker, int kind, const QString& uuid);
    // Answers the session's held poll with "timeout", optionally starting its expiry timer.
    void answerPendingPoll(const QString& sessionUuid, bool startExpiry);
    void answerDetectPort(const QJsonObject& message, const QString& uuid);
    void fadeExpiredMarkers();
    void deliverQueuedEvent(const QString& sessionUuid);
    void closeConnections();
    const QStringList& configuredFolders();

    ServerDurations m_durations;
    QMap<QString, Worker*> m_workers;
    QMap<QString, Worker*> m_pendingPolls;
    QMap<QString, int> m_sessionTimers;
    // By session uuid; never the empty one.
    QHash<QString, EventQueue> m_events;
    QSet<Worker*> m_liveWorkers;
    OriginQuota m_originQuota;
    // The folders of the library's local configuration, valid on every connection.
    ValidPathList m_configFolders;
    bool m_foldersLoaded = false;
    bool m_refusing = false;
    bool m_acceptFailing = false;
    MessageDispatch& m_dispatch;
    PackageStore& m_packages;
    OriginPolicy* m_originPolicy = nullptr;
};
