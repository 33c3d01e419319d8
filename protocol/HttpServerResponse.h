#pragma once

#include "protocol/Headers.h"
#include "protocol/HttpResponseStatus.h"
#include "protocol/ResponseFlag.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>

namespace Net
{

// Writes one HTTP response in order: [writeContinue], writeHead, [write...], [addTrailer...], end.
// Calls out of order return false and write nothing. Fields put into headers() are written when the
// body starts. After end() the socket is closed unless keep-alive applies, and finished() is emitted.
class HttpServerResponse : public QObject
{
    Q_OBJECT

public:
    HttpServerResponse(QIODevice& device, ResponseFlags flags, QObject* parent);

    Headers& headers() { return m_headers; }

signals:
    void finished();

public slots:
    bool writeContinue();
    bool writeHead(int statusCode, const QByteArray& reasonPhrase, const Net::Headers& headers);
    bool writeHead(int statusCode, const QByteArray& reasonPhrase);
    bool writeHead(Net::HttpResponseStatus statusCode, const QByteArray& reasonPhrase,
                   const Net::Headers& headers);
    bool writeHead(Net::HttpResponseStatus statusCode, const QByteArray& reasonPhrase);
    bool writeHead(Net::HttpResponseStatus statusCode, const Net::Headers& headers);
    bool writeHead(Net::HttpResponseStatus statusCode);
    bool write(const QByteArray& chunk);
    bool addTrailers(const Net::Headers& headers);
    bool addTrailer(const QByteArray& headerName, const QByteArray& headerValue);
    bool end(const QByteArray& chunk);
    bool end();

private:
    enum class State { Idle, Headers, Body, Trailers, Finished };

    bool isHttp10() const { return m_flags.testFlag(Http10); }
    void writeStatusLine(int statusCode, const QByteArray& reasonPhrase);
    void writeFields(const Headers& headers);
    void startBody(bool endCall, bool hasBody, qint64 lastChunkSize);
    void writeChunk(const QByteArray& chunk);
    bool finish();

    QIODevice* m_device;
    State m_state = State::Idle;
    ResponseFlags m_flags;
    Headers m_headers;
    QByteArray m_bodyBuffer;
};

} // namespace Net
