#pragma once

#include "dispatch/Command.h"
#include "server/MediaGate.h"
#include "server/ServerDurations.h"
#include "util/ValidPathList.h"

#include <QBuffer>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class OriginPolicy;
class OriginQuota;
class PackageStore;
class QTcpSocket;

// What a connection turned out to be; a connection that never finished a request counts as a page.
enum class ConnectionKind { WebSocket, Http };

namespace Net
{
class Headers;
class HttpServerRequest;
class HttpServerResponse;
class WebSocket;
} // namespace Net

// Owns one accepted connection on the server's thread: reads it as HTTP, turns an upgrade into a
// WebSocket, passes every complete message to the server and writes back what the server hands
// it. An HTTP request that waits for the server holds no thread: its answer is written when it
// is stored.
class Connection : public QObject
{
    Q_OBJECT
    // Test seam: reads how many bytes wait to be sent to the page.
    friend class WebServerInspector;

public:
    // Bytes read ahead of the protocol layer; once reached, the socket is read no further until
    // they are taken, so a peer that sends while its request waits holds only this much.
    static constexpr qint64 kReadBufferBytes = qint64{64} * 1024;
    // Bytes that may wait to be sent to a page; one that lets more pile up is not reading and is
    // closed. Past it only the message being sent is buffered, at most one WebSocket message.
    static constexpr qint64 kMaxUnsentBytes = qint64{4} * 1024 * 1024;

    // packages holds the image road's pieces across connections; it must outlive the connection.
    Connection(const QString& uuid, ServerDurations durations, PackageStore& packages, QObject* parent);
    ~Connection() override;

    // Who may drive the service; requests are served without asking when none is set.
    void setOriginPolicy(OriginPolicy* policy);
    // Where the connection takes its origin's place once it is a page or a waiting request; the
    // quota must outlive the connection's close.
    void setOriginQuota(OriginQuota* quota) { m_quota = quota; }

    // Adopts the accepted socket; false when that fails.
    bool startConnection(qintptr socketDescriptor);

    QString uuid() const { return m_uuid; }
    ConnectionKind connectionKind() const { return m_kind; }
    // A page that completed its WebSocket handshake on this connection.
    bool isWebSocketPage() const { return !m_endpoint.isNull(); }

    // The session whose poll this request is, while the server holds it.
    QString heldPollSession() const { return m_heldPollSession; }
    void setHeldPollSession(const QString& session) { m_heldPollSession = session; }

    // Writes the answer of the HTTP request that waits for one; nothing when none waits.
    void writeAnswer(const QByteArray& answer);
    bool isWaitingForAnswer() const { return m_road != Road::None; }
    // Pushes one WebSocket text message; nothing before the upgrade.
    void sendMessage(const QByteArray& msg);
    // Pushes one binary media frame of a page-mode window, or drops it when the page does not
    // keep up (see MediaGate); nothing before the upgrade.
    void sendMedia(const MediaFrame::Frame& frame);
    // Ends the connection at once, without signals.
    void closeConnection();
    // Ends the connection at once; its close is reported like any other.
    void abortConnection();
    // The Origin of the page or of the request being served; empty before that, or without one.
    QByteArray origin() const { return m_placeOrigin; }
    // A WebSocket page, or an HTTP request waiting for its answer or holding a poll.
    bool isServingPage() const
    {
        return isWebSocketPage() || isWaitingForAnswer() || !m_heldPollSession.isEmpty();
    }

    // The paths the user picked on this connection.
    void addValidPath(const QString& path);
    bool isValidPath(const QString& path);
    QStringList validPaths() const { return m_validPaths.paths(); }

signals:
    void receiveWebsocketMessage(const QByteArray& msg, const QString& uuid);
    void receiveHttpImagePackageMessage(const QString& uuid);
    void receiveHttpMessage(const QString& uuid, const Command& msg);
    void httpConnect(const QString& uuid);
    void httpGet(const QString& uuid, const Command& msg);
    void receiveHttpImageDetectMessage(const QString& uuid);
    void connectionClose(ConnectionKind kind, const QString& uuid);
    // The first request head is complete: the connection is no longer an idle socket.
    void requestHeadComplete();
    void httpDisconnect(const QString& uuid, const Command& msg);

private slots:
    void onFirstBytes();
    void onHttpRequestHead();
    void onBodyProgress();
    void onHttpRequest();
    void onWebsocketConnect();
    void onNewMessage(const QByteArray& msg);
    void onClose();
    void onGuardExpired();
    void onAnswerOverdue();

private:
    // What the connection waits for; each stage has its own bound.
    enum class Stage { FirstByte, Head, Body, Served };
    // The road of a request waiting for its answer, which sets the answer's form.
    enum class Road { None, Text, Image };
    enum class HeadKind { Http, Upgrade };

    void guard(Stage stage);
    void judgeHead(Net::HttpServerRequest& request, HeadKind kind);
    void startWebSocket(Net::HttpServerRequest& request);
    void startHttpResponse(Net::HttpServerRequest& request);
    void refuseWebSocket(Net::HttpServerRequest& request, const QByteArray& reason);
    void serveHttpRequest();
    void refuseHttpRequest(const QByteArray& reason);
    void finishAnswer();
    void answerCommandRequest(const QByteArray& body);
    void answerPackageRequest(const QString& query);
    void answerDetectRequest(const QString& query);
    void waitForAnswer(Road road, const QByteArray& text);
    void emitCommand(const Command& command);
    void endResponse(const QByteArray& contentType, const QByteArray& body);
    void sendResponseBytes();
    void keepDescriptorForAnswer();
    bool claimOriginPlace(const Net::Headers& headers);
    void releaseOriginPlace();
    void refuseBusy(Net::HttpServerResponse& response);
    void closeUnreadPage();
    void writeMedia(const QList<QByteArray>& frames);
    void releaseKeptDescriptor();

    QString m_uuid;
    ServerDurations m_durations;
    PackageStore& m_packages;
    QString m_heldPollSession;
    ConnectionKind m_kind = ConnectionKind::WebSocket;
    ValidPathList m_validPaths;

    QTcpSocket* m_socket = nullptr;
    QPointer<Net::HttpServerRequest> m_request;
    QPointer<Net::HttpServerResponse> m_response;
    QPointer<Net::WebSocket> m_endpoint;
    QPointer<OriginPolicy> m_originPolicy;
    OriginQuota* m_quota = nullptr;
    // The origin of the page or request; its place is held while m_holdsPlace.
    QByteArray m_placeOrigin;
    bool m_holdsPlace = false;
    // The page stopped reading: nothing more is sent, the close is on its way.
    bool m_unread = false;
    MediaGate m_mediaGate{kMaxUnsentBytes};
    // The Origin of the request being answered, echoed to the browser; empty without one.
    QByteArray m_allowedOrigin;
    Stage m_stage = Stage::FirstByte;
    QTimer m_guardTimer;
    Road m_road = Road::None;
    QTimer m_answerTimer;
    // The response is built here and written in one piece.
    QBuffer m_responseBuffer;
    // A second descriptor of the connection while an answer is awaited: a client that shut down
    // its sending side is still answered after the socket has seen the end of its input.
    int m_keptDescriptor = -1;
    bool m_peerDone = false;
    bool m_closed = false;
    bool m_headComplete = false;
};
