// Echo server over the protocol layer for the strict-client check: every message comes back as a
// text message; the message "close" makes the server start the closing handshake. Prints the port.
#include "protocol/HttpServerRequest.h"
#include "protocol/WebSocket.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace
{

void serve(QTcpSocket* socket)
{
    auto* request = new Net::HttpServerRequest(*socket, socket);
    auto* endpoint = new Net::WebSocket(socket);
    QObject::connect(endpoint, &Net::WebSocket::newMessage, endpoint, [endpoint](QByteArray msg) {
        if (msg == "close")
            endpoint->close();
        else
            endpoint->sendMessage(msg);
    });
    QObject::connect(request, &Net::HttpServerRequest::upgrade, endpoint, [request, endpoint, socket] {
        if (!endpoint->answerHandshake(*request, request->takeBody(), Net::Headers()))
            return socket->disconnectFromHost();
        endpoint->setMessageKind(Net::WebSocket::Text);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost))
        return 1;
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&listener] {
        while (QTcpSocket* socket = listener.nextPendingConnection())
            serve(socket);
    });
    std::printf("%u\n", unsigned(listener.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
