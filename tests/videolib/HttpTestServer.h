#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for transfer tests: keeps every request it receives, answers
// with a set payload, and can stall, leave out the length or ask for a password.
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;
        // Header names in lower case.
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    explicit HttpTestServer(QObject* parent = nullptr);

    bool listen();
    QString url(const QString& path) const;

    // What every request is answered with.
    void setPayload(const QByteArray& payload) { m_payload = payload; }
    void setStatus(int status) { m_status = status; }
    // Without a length the payload ends when the connection closes.
    void setSendLength(bool sendLength) { m_sendLength = sendLength; }
    // Sends the headers and this many bytes of the payload, then nothing more; -1 sends it all.
    void setStallAfter(qint64 bytes) { m_stallAfter = bytes; }
    // Serves byte ranges ("Range: bytes=first-last"), and says so in every answer.
    void setServesRanges(bool ranges) { m_ranges = ranges; }
    // "user:password" a request must carry as Basic authentication, else 401.
    void setRequiredCredentials(const QByteArray& credentials) { m_credentials = credentials; }

    const QList<Request>& requests() const { return m_requests; }

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    // The part of the payload a Range header asks for; false when it asks for none or is out of bounds.
    bool range(const Request& request, qint64* first, qint64* last) const;

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    QByteArray m_payload;
    int m_status = 200;
    bool m_sendLength = true;
    bool m_ranges = false;
    qint64 m_stallAfter = -1;
    QByteArray m_credentials;
};
