#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// A server on 127.0.0.1 that a page may name and that misbehaves in one chosen way: it accepts and
// never answers, answers one byte a second, never ends a header, floods, or speaks garbage. It runs on
// the thread that made it; a reader that stops reading is never sent more than kMaxBacklogBytes.
class HostileServer : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        RtspSilent,        // accepts, never answers
        RtspEndlessHeader, // "RTSP/1.0 200 OK", then header lines forever
        RtspTrickle,       // a well-formed session, one byte a second
        RtspHugeSdp,       // DESCRIBE answers kSdpLines lines of SDP
        RtspGarbageRtp,    // a TCP-interleaved session whose RTP packets carry random bytes
        HttpSilent,
        HttpTrickle,
        HttpEndlessHeader,
        HttpEndlessBody, // random bytes forever, sent as video
        HttpRandomBytes, // random bytes instead of a response
    };

    static constexpr int kTickMs = 10;
    static constexpr int kTrickleIntervalMs = 1000;
    static constexpr qint64 kMaxBacklogBytes = 256 * 1024;
    static constexpr int kSdpLines = 20000;
    static constexpr int kHeaderLinesPerTick = 20;
    static constexpr int kBodyBytesPerTick = 64 * 1024;
    static constexpr int kRtpPacketsPerTick = 8;
    static constexpr int kRtpPayloadBytes = 1200;

    explicit HostileServer(Kind kind, QObject* parent = nullptr);

    static QList<Kind> allKinds();
    static QString name(Kind kind);
    Kind kind() const { return m_kind; }
    bool isRtsp() const;

    bool listen();
    QString errorString() const { return m_server.errorString(); }
    // rtsp://127.0.0.1:PORT/hostile or http://127.0.0.1:PORT/hostile.ts
    QString url() const;
    int connectionsSeen() const { return m_connectionsSeen; }

private:
    struct Session {
        QByteArray input;
        QByteArray trickle; // what a trickling server still has to send
        bool flooding = false;
        int headerLine = 0;
        quint16 sequence = 0;
        quint32 rtpTime = 0;
    };

    void accept();
    void read(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& request);
    QByteArray rtspAnswer(const QByteArray& request);
    QByteArray sdp() const;
    void send(QTcpSocket* socket, const QByteArray& bytes);
    void flood();
    void trickle();
    QByteArray floodChunk(Session& session);
    QByteArray randomBytes(int count);

    Kind m_kind;
    QTcpServer m_server;
    QTimer m_floodTimer;
    QTimer m_trickleTimer;
    QHash<QTcpSocket*, Session> m_sessions;
    QRandomGenerator m_random;
    int m_connectionsSeen = 0;
};
