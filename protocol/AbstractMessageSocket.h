/*
 * Declares a Qt interface for sockets that carry whole messages: subclasses implement close() and
 * sendMessage() and emit connected, disconnected and newMessage, while the base tracks the
 * connected property from those signals.
 */
#pragma once

#include <QByteArray>
#include <QObject>

namespace Net
{

// A message-oriented socket with connect and disconnect notifications.
class AbstractMessageSocket : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected)

public:
    explicit AbstractMessageSocket(QObject* parent = nullptr);

    bool isConnected() const { return m_connected; }

signals:
    void connected();
    void disconnected();
    void newMessage(const QByteArray& msg);

public slots:
    virtual void close() = 0;
    virtual bool sendMessage(const QByteArray& msg) = 0;

private slots:
    void onConnected();
    void onDisconnected();

private:
    bool m_connected = false;
};

} // namespace Net
