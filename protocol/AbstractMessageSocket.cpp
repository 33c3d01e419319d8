/*
 * Keeps the connected flag in step with the class's own connected and disconnected signals, so a
 * subclass only emits them and isConnected() follows.
 */
#include "protocol/AbstractMessageSocket.h"

namespace Net
{

AbstractMessageSocket::AbstractMessageSocket(QObject* parent)
    : QObject(parent)
{
    connect(this, &AbstractMessageSocket::connected, this, &AbstractMessageSocket::onConnected);
    connect(this, &AbstractMessageSocket::disconnected, this, &AbstractMessageSocket::onDisconnected);
}

void AbstractMessageSocket::onConnected()
{
    m_connected = true;
}

void AbstractMessageSocket::onDisconnected()
{
    m_connected = false;
}

} // namespace Net
