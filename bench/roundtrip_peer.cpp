/*
 * Runs a plain QtWebSocket server on the loopback address that answers each text message with one
 * compact JSON reply. listen binds to a port the system picks and returns it. onNewConnection then
 * adopts each incoming socket and gives it a UUID of its own. It wires the socket so every message
 * goes through replyTo and the answer is sent back on the same socket.
 */
#include "bench/roundtrip_peer.h"

#include "LocalServiceVersion.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

namespace
{

// An unparsable message yields an empty object, so it gets the generic reply; sequence and uuid
// keys absent from the command stay out of the reply.
QString replyTo(const QString& text, const QString& connectionUuid)
{
    const QJsonObject command = QJsonDocument::fromJson(text.toUtf8()).object();
    QJsonObject reply{{"errorCode", 0}, {"errorModule", 0}};
    if (command.value("cmd").toString() == QLatin1String("system.webconnect")) {
        reply.insert("uuid", connectionUuid);
        reply.insert("version", "1.0");
    } else {
        reply.insert("sequence", command.value("sequence"));
        reply.insert("uuid", command.value("uuid"));
        reply.insert("localServiceVersion", LOCALSERVICE_VERSION);
    }
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

} // namespace

WebSocketPeer::WebSocketPeer()
    : m_server(new QWebSocketServer(QStringLiteral("peer"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketPeer::onNewConnection);
}

quint16 WebSocketPeer::listen()
{
    // Port 0 lets the system choose a free port, which serverPort then reports.
    return m_server->listen(QHostAddress(QHostAddress::LocalHost), 0) ? m_server->serverPort() : 0;
}

void WebSocketPeer::onNewConnection()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // Made once per connection, so repeated system.webconnect commands on one socket get the
        // same uuid.
        const QString uuid = QUuid::createUuid().toString();
        // The socket is the context object, so the handler goes away with the socket after
        // deleteLater.
        connect(socket, &QWebSocket::textMessageReceived, socket,
                [socket, uuid](const QString& text) { socket->sendTextMessage(replyTo(text, uuid)); });
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    }
}
