#pragma once

#include "server/ServerDurations.h"
#include "util/ValidPathList.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

namespace Net
{
class HttpServerRequest;
class HttpServerResponse;
} // namespace Net

// Owns one accepted connection in a thread of its own: reads it as HTTP, turns an upgrade into a
// WebSocket, passes every complete message to the server and sends back what the server hands it.
class Worker : public QObject
{
    Q_OBJECT

public:
    // Connection kinds, the iType of connectionClose.
    static constexpr int kWebSocketKind = 0;
    static constexpr int kHttpKind = 1;

    explicit Worker(QString uuid, ServerDurations durations = ServerDurations());

    // Main thread, right after the worker has been moved to its thread.
    void startConnection(qintptr socketDescriptor);

    QString uuid() const { return m_strUuid; }
    int connectionKind() const { return m_iKind.loadAcquire(); }

    // Main thread: the poll timer of a held system.get.
    int pollTimerId() const { return m_iPollTimer; }
    void setPollTimerId(int timerId) { m_iPollTimer = timerId; }

    // Main thread: stores the HTTP answer and wakes the waiting worker thread.
    void storeAnswer(QByteArray answer);
    // Main thread, at teardown: releases a waiting worker thread without an answer.
    void abandonWait();

    // The local paths that commands of this connection may use; main thread only.
    void loadValidPaths();
    void addValidPath(QString path);
    bool isValidPath(QString path);
    QStringList validPaths() const { return m_validPaths.paths(); }

signals:
    void newConnection(qintptr socketDescriptor);
    void receiveWebsocketMessage(QByteArray msg, QString szUUID);
    void websocketConnect(QString szUUID);
    void receiveHttpImgTmpMessage(QString szUUID);
    void receiveHttpMessage(QString szUUID, QByteArray msg);
    void httpConnect(QString szUUID);
    void httpGet(QString szUUID, QByteArray msg);
    void receiveHttpImgDetectMessage(QString szUUID);
    void connectionClose(int iType, QString szUUID);
    void sendMessage(QByteArray& msg);
    void httpDisconnect(QString szUUID, QByteArray msg);

private slots:
    void onHttpRequestHead();
    void onHttpRequest();
    void onWebsocketConnect();
    void onNewMessage(QByteArray msg);
    void onNewConnection(qintptr socketDescriptor);
    void onClose();

private:
    void answerCommandRequest(const QByteArray& body);
    void answerPackageRequest(const QString& query);
    void answerDetectRequest(const QString& query);
    void emitCommand(const QByteArray& text);
    QByteArray waitForAnswer();
    void resetAnswer();
    void endResponse(const QByteArray& contentType, const QByteArray& body);

    QString m_strUuid;
    ServerDurations m_durations;
    int m_iPollTimer = 0;
    QAtomicInt m_iKind{kWebSocketKind};
    ValidPathList m_validPaths;

    QMutex m_answerMutex;
    QWaitCondition m_answerReadyCondition;
    int m_iAnswerReady = 0;
    bool m_bWaitAbandoned = false;
    QByteArray m_answer;

    QPointer<Net::HttpServerResponse> m_pResponse;
    bool m_bClosed = false;
};
