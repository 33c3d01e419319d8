#pragma once

#include "protocol/Headers.h"
#include "protocol/RequestTokenizer.h"
#include "protocol/ResponseFlag.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUrl>

namespace Net
{

// Reads HTTP/1.0 and 1.1 requests from one socket, in any number of pieces, and reports them:
// ready() when the head is complete, data() for body bytes, end() when the message is complete,
// upgrade() when the request switches protocols (the socket is then handed over), close() when the
// socket disconnected. After end() nothing more is read until resume(). Connect to data() and end()
// from within the ready() handler: ready() drops their earlier receivers.
class HttpServerRequest : public QObject
{
    Q_OBJECT

public:
    // Longest request line plus header section, and longest body; past either the socket is closed.
    static constexpr qint64 MaxHeadSize = qint64{4} * 1024 * 1024;
    static constexpr qint64 MaxBodySize = qint64{16} * 1024 * 1024;

    enum class HttpVersion { Http10, Http11 };

    HttpServerRequest(QAbstractSocket& socket, QObject* parent);

    Headers& headers() { return m_headers; }
    const Headers& headers() const { return m_headers; }
    const Headers& trailers() const { return m_trailers; }
    QByteArray method() const { return m_method; }
    HttpVersion httpVersion() const { return m_version; }
    QUrl url() const { return m_url; }
    // Returns the body received so far and leaves it empty; after upgrade() the bytes that
    // followed the request.
    QByteArray takeBody();
    QAbstractSocket& socket() const { return m_socket; }
    ResponseFlags responseFlags() const { return m_responseFlags; }
    // 0 disables the timeout; otherwise the socket is closed after msecs without received data.
    void setIdleTimeout(int msecs);

signals:
    void ready();
    void data();
    void end();
    void close();
    void upgrade();

public slots:
    void resume();

private slots:
    void onReadyRead();
    void onTimeout();

private:
    enum Pending { ReadyPending = 1, DataPending = 2, EndPending = 4, UpgradePending = 8 };

    bool actOnToken(int& pending, qint64 consumed);
    void beginRequest();
    void evaluateConnection(int& pending);
    bool exceedsHeadBound(qint64 unparsed) const;
    bool announcedBodyTooLarge() const;
    void abort();
    void handOver();
    void emitPending(int pending);

    QAbstractSocket& m_socket;
    QByteArray m_buffer;
    RequestTokenizer m_tokenizer;
    QByteArray m_pendingFieldName;
    QByteArray m_body;
    QByteArray m_method;
    QUrl m_url;
    HttpVersion m_version = HttpVersion::Http11;
    Headers m_headers;
    Headers m_trailers;
    ResponseFlags m_responseFlags;
    int m_idleTimeout = 0;
    QTimer m_idleTimer;
    bool m_inHead = true;
    qint64 m_headSize = 0;
    qint64 m_bodySize = 0;
};

} // namespace Net
