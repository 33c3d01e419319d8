#pragma once

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// A connected pair of TCP sockets over 127.0.0.1, both in the test's thread: client() plays the
// page, server() is the accepted end that the unit under test reads and writes.
class Loopback
{
public:
    Loopback()
    {
        QVERIFY(m_listener.listen(QHostAddress::LocalHost));
        m_client.connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        QVERIFY(m_client.waitForConnected(5000));
        QVERIFY(m_listener.waitForNewConnection(5000));
        m_server = m_listener.nextPendingConnection();
        QVERIFY(m_server);
    }

    QTcpSocket& client() { return m_client; }
    QTcpSocket& server() { return *m_server; }

    // Sends bytes from the client and waits until the server end has had its readyRead.
    bool send(const QByteArray& bytes)
    {
        QSignalSpy arrived(m_server, &QTcpSocket::readyRead);
        m_client.write(bytes);
        m_client.flush();
        return arrived.wait(5000);
    }

    // Runs the event loop until the client has received at least n bytes; returns all it has.
    QByteArray receive(int n)
    {
        QElapsedTimer timer;
        timer.start();
        m_received += m_client.readAll();
        while (m_received.size() < n && timer.elapsed() < TimeoutMs) {
            QTest::qWait(2);
            m_received += m_client.readAll();
        }
        return std::exchange(m_received, QByteArray());
    }

    // Everything the client receives until the server end closes the connection.
    QByteArray receiveUntilClosed()
    {
        QElapsedTimer timer;
        timer.start();
        while (m_client.state() == QAbstractSocket::ConnectedState && timer.elapsed() < TimeoutMs) {
            m_received += m_client.readAll();
            QTest::qWait(2);
        }
        m_received += m_client.readAll();
        return std::exchange(m_received, QByteArray());
    }

    bool clientSeesClose()
    {
        receiveUntilClosed();
        return m_client.state() != QAbstractSocket::ConnectedState;
    }

    // Lets the event loop run for a while and tells whether the connection is still up.
    bool stillOpenAfter(int msecs)
    {
        QTest::qWait(msecs);
        m_received += m_client.readAll();
        return m_client.state() == QAbstractSocket::ConnectedState;
    }

    static constexpr int TimeoutMs = 5000;

private:
    QTcpServer m_listener;
    QTcpSocket m_client;
    QTcpSocket* m_server = nullptr;
    QByteArray m_received;
};
