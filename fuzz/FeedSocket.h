#pragma once

#include <QAbstractSocket>
#include <QByteArray>

// A connected socket without a network: feed() hands bytes to its reader at once, and close()
// is recorded instead of reaching a peer.
class FeedSocket : public QAbstractSocket
{
    Q_OBJECT

public:
    explicit FeedSocket(QObject* parent = nullptr);

    // Makes bytes readable and emits readyRead().
    void feed(const QByteArray& bytes);
    bool wasClosed() const { return m_closed; }
    QByteArray unread() const { return m_pending; }

    void close() override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QByteArray m_pending;
    bool m_closed = false;
};
