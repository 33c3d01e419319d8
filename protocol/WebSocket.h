#pragma once

#include "protocol/AbstractMessageSocket.h"
#include "protocol/Headers.h"
#include "protocol/WebSocketFrameReader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>

namespace Net
{

class HttpServerRequest;

// One end of a WebSocket connection (version 13).
//
// Server end: created on a request that asked for an upgrade; answerHandshake() answers it on the
// request's socket, then newMessage() reports every complete message from the peer.
//
// Client end (the page side, used by tests and benchmarks):
//     Net::WebSocket page;
//     QObject::connect(&page, &Net::WebSocket::newMessage, [](QByteArray msg) { ... });
//     page.open(QStringLiteral("127.0.0.1"), port, "/");   // connected() once the 101 checks out
//     page.waitForConnected();                             // or wait on connected() yourself
//     page.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}"));
//     page.close();                                        // closing handshake, then disconnected()
// A refused connection or a bad handshake answer ends in disconnected() without connected().
class WebSocket : public AbstractMessageSocket
{
    Q_OBJECT

public:
    enum MessageKind : int { Text = 0, Binary = 1 };
    enum State { Connecting = 0, Open = 1, Closing = 2, Closed = 3 };

    // Close status codes sent by this endpoint.
    static constexpr quint16 CloseNormal = 1000;
    static constexpr quint16 CloseProtocolError = 1002;
    static constexpr quint16 CloseInvalidPayload = 1007;
    static constexpr quint16 CloseMessageTooBig = 1009;

    explicit WebSocket(QObject* parent);

    bool answerHandshake(const HttpServerRequest& request, const QByteArray& head,
                         const Headers& extraHeaders);
    void setMessageKind(MessageKind kind) { m_messageKind = kind; }
    State state() const { return m_state; }

    // Client mode: connects to host:port and sends the opening handshake for path.
    void open(const QString& host, quint16 port, const QByteArray& path = "/");
    // Client mode: runs an event loop until connected() or disconnected(), at most msecs.
    bool waitForConnected(int msecs = 5000);
    bool sendTextMessage(const QString& text) { return sendUtf8Message(text.toUtf8()); }

signals:
    void pong(QByteArray data);

public slots:
    void close() override;
    bool sendMessage(QByteArray msg) override;
    bool sendBinaryMessage(QByteArray msg);
    bool sendUtf8Message(QByteArray msg);
    bool ping(QByteArray data);

private slots:
    void onSocketError(QAbstractSocket::SocketError error);
#ifndef QT_NO_SSL
    void onSslErrors(QList<QSslError> errors);
#endif
    void onConnected();
    void onReadyRead();
    void onDisconnected();

private:
    bool sendFrame(quint8 opcode, const QByteArray& payload);
    void writeFrame(quint8 opcode, const QByteArray& payload);
    void closeWithStatus(quint16 status);
    void failWithStatus(quint16 status);
    void readFrames();
    bool dispatchControl(quint8 opcode, const QByteArray& payload);
    void readHandshakeAnswer();
    void rejectHandshake(const QByteArray& reason);
    void watchSocket();
    void endConnection();

    MessageKind m_messageKind = Binary;
    QAbstractSocket* m_socket = nullptr;
    QByteArray m_buffer;
    State m_state = Closed;
    bool m_isClient = false;
    bool m_tcpConnected = false;
    bool m_reading = false;
    WebSocketFrameReader m_reader;
    QByteArray m_clientKey;
    QByteArray m_clientPath;
    QByteArray m_clientHost;
};

} // namespace Net
