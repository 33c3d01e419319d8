#pragma once

#include "dispatch/ValidPathRegistry.h"
#include "server/ServerDurations.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class MessageDispatch;
class Worker;

// Accepts the page's connections, gives each a Worker in a thread of its own, routes commands
// to the dispatcher and replies and events back by uuid, and keeps the polling sessions of
// HTTP pages.
class WebServer : public QTcpServer, public ValidPathRegistry
{
    Q_OBJECT

public:
    static constexpr int kMaxPendingConnections = 1024;
    static constexpr int kProbeTimeoutMs = 100;
    // Session timer markers: an expired session, fading by one with every poll of another one.
    static constexpr int kExpiredMarker = -5;

    explicit WebServer(QObject* parent = nullptr, ServerDurations durations = ServerDurations());
    ~WebServer() override;

    // Listens on 127.0.0.1 on the first port of [firstPort, limitPort) that nothing answers on.
    void startServer(int firstPort, int limitPort);

    void addValidPath(QString uuid, QString path) override;
    bool isValidPath(QString uuid, QString path) override;

    MessageDispatch* dispatcher() const { return m_pDispatch; }
    const ServerDurations& durations() const { return m_durations; }

    // Answers the session's held poll with "timeout", optionally starting its expiry timer.
    void answerPendingPoll(QString sessionUuid, bool startExpiry);

    // Inspection, for tests.
    QStringList registeredUuids() const { return m_mapWorker.keys(); }
    QStringList pendingPollSessions() const { return m_mapPendingPoll.keys(); }
    QMap<QString, int> sessionTimers() const { return m_mapSessionTimer; }
    QStringList eventQueue() const { return m_listEvent; }

signals:
    // The number of open page connections changed.
    void connectionCountChanged(int count);

public slots:
    void sendConnectReply(QString uuid);

    void onWebsocketMessage(QByteArray strMessage, QString szUUID);
    void onHttpConnect(QString szUUID);
    void onHttpDisconnect(QString szUUID, QByteArray strMessage);
    void onHttpGet(QString szUUID, QByteArray strMessage);
    void onHTTPMessage(QString szUUID, QByteArray strMessage);
    void onConnectClose(int iType, QString strUUID);
    void onHTTPImgMutiPackageMessage(QString strUUID);
    void onHTTPImgMessageDetect(QString strUUID);
    void onMessageResponse(QString strUUID, QString message);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    void timerEvent(QTimerEvent* event) override;

private:
    Worker* registeredWorker(const QString& uuid) const;
    void forgetWorker(Worker* worker);
    void sendToWorker(Worker* worker, QByteArray bytes);
    void answerDetectPort(const QJsonObject& message, const QString& szUUID);
    void fadeExpiredMarkers();
    void deliverQueuedEvent(const QString& sessionUuid);
    void removeQueuedEventsContaining(const QString& text);
    void stopWorkers();

    ServerDurations m_durations;
    QMap<QString, Worker*> m_mapWorker;
    QMap<QString, Worker*> m_mapPendingPoll;
    QMap<QString, int> m_mapSessionTimer;
    QStringList m_listEvent;
    QSet<Worker*> m_setLiveWorker;
    MessageDispatch* m_pDispatch = nullptr;
};
