/*
 * Fakes a connected TCP socket: fed bytes queue in m_pending and are drained by readData, writes
 * are discarded but reported as fully written, and close records the closure.
 */
#include "FeedSocket.h"

#include <cstring>

FeedSocket::FeedSocket(QObject* parent)
    : QAbstractSocket(TcpSocket, parent)
{
    setOpenMode(QIODevice::ReadWrite | QIODevice::Unbuffered);
    setSocketState(ConnectedState);
}

void FeedSocket::feed(const QByteArray& bytes)
{
    m_pending += bytes;
    emit readyRead();
}

void FeedSocket::close()
{
    m_closed = true;
    QIODevice::close();
    setSocketState(UnconnectedState);
}

qint64 FeedSocket::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + m_pending.size();
}

qint64 FeedSocket::readData(char* data, qint64 maxSize)
{
    // Copies at most what is pending and removes it, so a read past the fed bytes returns 0 rather
    // than waiting.
    const int n = int(qMin<qint64>(maxSize, m_pending.size()));
    std::memcpy(data, m_pending.constData(), std::size_t(n));
    m_pending.remove(0, n);
    return n;
}

qint64 FeedSocket::writeData(const char*, qint64 size)
{
    return size;
}
