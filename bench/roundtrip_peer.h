#pragma once

#include <QObject>

class QWebSocketServer;

// The comparison peer: the same command work as the service's cheapest command, on QtWebSockets,
// in one event loop. Answers system.webconnect with a connect reply and every other command with
// a compact reply.
class WebSocketPeer : public QObject
{
    Q_OBJECT

public:
    WebSocketPeer();

    // Listens on 127.0.0.1; the port, or 0 when that failed.
    quint16 listen();

private:
    void onNewConnection();

    QWebSocketServer* m_server = nullptr;
};
