/*
 * Runs one misbehaving RTSP or HTTP server on a free localhost port, with a Session for each
 * accepted socket. Incoming bytes are cut into requests at the blank line plus any Content-Length
 * body. answer then reacts by Kind: it stays silent, queues a reply for the one-byte-a-second
 * trickle timer, sends a well-formed RTSP reply, or marks the session as flooding. Every 10 ms,
 * flood sends each flooding session a chunk of endless header lines, garbage interleaved RTP or
 * random bytes, while its unsent backlog stays under kMaxBacklogBytes. Both timers start only once
 * listen succeeds.
 */
#include "tests/hostile/HostileServer.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstring>

namespace
{

// A fixed seed gives the same random bytes on every run.
constexpr quint32 kSeed = 28;
constexpr quint32 kRtpTicksPerPacket = 3600; // 90 kHz at 25 packets a second
const QByteArray kSessionId = QByteArrayLiteral("4711");

// Looks up a header by name, ignoring case; the first matching line wins. A missing header gives
// an empty array, which toInt reads as 0. trimmed strips the trailing CR.
QByteArray headerValue(const QByteArray& request, const QByteArray& name)
{
    for (const QByteArray& line : request.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// Echoes the request's CSeq after the status; the caller adds any further headers and the closing
// blank line.
QByteArray statusLine(const QByteArray& request, int code, const QByteArray& text)
{
    return "RTSP/1.0 " + QByteArray::number(code) + ' ' + text + "\r\nCSeq: " + headerValue(request, "CSeq") +
           "\r\n";
}

} // namespace

HostileServer::HostileServer(Kind kind, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_random(kSeed)
{
    // The timers are set up here but started only by listen, so a server that fails to listen
    // never ticks.
    connect(&m_server, &QTcpServer::newConnection, this, &HostileServer::accept);
    m_floodTimer.setInterval(kTickMs);
    connect(&m_floodTimer, &QTimer::timeout, this, &HostileServer::flood);
    m_trickleTimer.setInterval(kTrickleIntervalMs);
    connect(&m_trickleTimer, &QTimer::timeout, this, &HostileServer::trickle);
}

QList<HostileServer::Kind> HostileServer::allKinds()
{
    // Every RTSP kind comes before every HTTP kind here and in Kind; isRtsp depends on that order.
    return {Kind::RtspSilent,      Kind::RtspEndlessHeader, Kind::RtspTrickle, Kind::RtspHugeSdp,
            Kind::RtspGarbageRtp,  Kind::HttpSilent,        Kind::HttpTrickle, Kind::HttpEndlessHeader,
            Kind::HttpEndlessBody, Kind::HttpRandomBytes};
}

QString HostileServer::name(Kind kind)
{
    switch (kind) {
    case Kind::RtspSilent:
        return QStringLiteral("rtsp silent");
    case Kind::RtspEndlessHeader:
        return QStringLiteral("rtsp endless header");
    case Kind::RtspTrickle:
        return QStringLiteral("rtsp one byte a second");
    case Kind::RtspHugeSdp:
        return QStringLiteral("rtsp 20000-line sdp");
    case Kind::RtspGarbageRtp:
        return QStringLiteral("rtsp garbage rtp");
    case Kind::HttpSilent:
        return QStringLiteral("http silent");
    case Kind::HttpTrickle:
        return QStringLiteral("http one byte a second");
    case Kind::HttpEndlessHeader:
        return QStringLiteral("http endless header");
    case Kind::HttpEndlessBody:
        return QStringLiteral("http endless body");
    case Kind::HttpRandomBytes:
        return QStringLiteral("http random bytes");
    }
    return QString();
}

bool HostileServer::isRtsp() const
{
    // True for every kind declared up to RtspGarbageRtp, which relies on all RTSP kinds coming
    // first in Kind.
    return m_kind <= Kind::RtspGarbageRtp;
}

bool HostileServer::listen()
{
    // Port 0 lets the system pick a free port; url reads it back.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return false;
    m_floodTimer.start();
    m_trickleTimer.start();
    return true;
}

QString HostileServer::url() const
{
    return isRtsp() ? QStringLiteral("rtsp://127.0.0.1:%1/hostile").arg(m_server.serverPort())
                    : QStringLiteral("http://127.0.0.1:%1/hostile.ts").arg(m_server.serverPort());
}

void HostileServer::accept()
{
    // One newConnection signal may stand for several connections, so all pending ones are drained.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connectionsSeen;
        // Ours, not the listening socket's: our connections are gone before our children are deleted.
        socket->setParent(this);
        m_sessions.insert(socket, Session());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    }
}

// deleteLater rather than delete, because this runs from the socket's own disconnected signal.
void HostileServer::forget(QTcpSocket* socket)
{
    m_sessions.remove(socket);
    socket->deleteLater();
}

void HostileServer::read(QTcpSocket* socket)
{
    // Bytes for a socket already forgotten are ignored.
    auto session = m_sessions.find(socket);
    if (session == m_sessions.end())
        return;
    session->input += socket->readAll();
    for (;;) {
        const int end = session->input.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Keeps the request line and headers up to the last CRLF, without the blank line or body.
        const QByteArray request = session->input.left(end + 2);
        const int body = headerValue(request, "Content-Length").toInt();
        // Headers ending at index 100 with Content-Length 20 need 124 buffered bytes (100 + 4 +
        // 20); with fewer, reading waits for more.
        if (session->input.size() < end + 4 + body)
            return;
        session->input.remove(0, end + 4 + body);
        answer(socket, request);
    }
}

void HostileServer::answer(QTcpSocket* socket, const QByteArray& request)
{
    Session& session = m_sessions[socket];
    switch (m_kind) {
    case Kind::RtspSilent:
    case Kind::HttpSilent:
        return;
    case Kind::RtspEndlessHeader:
        // Only the first request gets the status line; later ones leave the session flooding.
        if (!session.flooding)
            send(socket, statusLine(request, 200, "OK"));
        session.flooding = true;
        return;
    case Kind::HttpEndlessHeader:
        if (!session.flooding)
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n");
        session.flooding = true;
        return;
    case Kind::HttpEndlessBody:
        if (!session.flooding)
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
        session.flooding = true;
        return;
    case Kind::HttpRandomBytes:
        // Nothing valid is ever sent; flood starts the random bytes at the next tick.
        session.flooding = true;
        return;
    case Kind::HttpTrickle:
        // Each request queues a full header that promises 1 MiB of body; trickle hands it out one
        // byte a second, and no body is ever queued.
        session.trickle += "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 1048576\r\n\r\n";
        return;
    case Kind::RtspTrickle:
        session.trickle += rtspAnswer(request);
        return;
    case Kind::RtspHugeSdp:
        send(socket, rtspAnswer(request));
        return;
    case Kind::RtspGarbageRtp:
        send(socket, rtspAnswer(request));
        // Garbage RTP begins only after PLAY has been answered.
        if (request.startsWith("PLAY "))
            session.flooding = true;
        return;
    }
}

// A camera's well-formed answers, over TCP-interleaved RTP only.
QByteArray HostileServer::rtspAnswer(const QByteArray& request)
{
    if (request.startsWith("OPTIONS "))
        return statusLine(request, 200, "OK") +
               "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
    if (request.startsWith("DESCRIBE ")) {
        const QByteArray description = sdp();
        // Content-Base is the url plus "/", which is what the SDP's relative control "track1" is
        // resolved against.
        return statusLine(request, 200, "OK") +
               "Content-Type: application/sdp\r\nContent-Base: " + url().toUtf8() +
               "/\r\nContent-Length: " + QByteArray::number(description.size()) + "\r\n\r\n" + description;
    }
    if (request.startsWith("SETUP ")) {
        // Only TCP-interleaved transport is accepted; any other SETUP gets 461.
        if (!headerValue(request, "Transport").contains("TCP"))
            return statusLine(request, 461, "Unsupported Transport") + "\r\n";
        return statusLine(request, 200, "OK") +
               "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: " + kSessionId +
               ";timeout=60\r\n\r\n";
    }
    if (request.startsWith("PLAY "))
        return statusLine(request, 200, "OK") + "Session: " + kSessionId + "\r\nRange: npt=0.000-\r\n\r\n";
    // Any other method, such as TEARDOWN or GET_PARAMETER, gets a plain OK with the session.
    return statusLine(request, 200, "OK") + "Session: " + kSessionId + "\r\n\r\n";
}

QByteArray HostileServer::sdp() const
{
    QByteArray text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=hostile\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                      "a=fmtp:96 packetization-mode=1\r\na=control:track1\r\n";
    if (m_kind != Kind::RtspHugeSdp)
        return text;
    for (int line = int(text.count('\n')); line < kSdpLines; ++line)
        text += "a=x-hostile-" + QByteArray::number(line) + ":" + QByteArray(40, 'x') + "\r\n";
    return text;
}

void HostileServer::send(QTcpSocket* socket, const QByteArray& bytes)
{
    // Bytes for a socket that is no longer connected are dropped.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->write(bytes);
}

void HostileServer::flood()
{
    for (auto session = m_sessions.begin(); session != m_sessions.end(); ++session) {
        QTcpSocket* socket = session.key();
        // A reader that stops reading is skipped until its backlog drains below kMaxBacklogBytes.
        if (session->flooding && socket->bytesToWrite() < kMaxBacklogBytes)
            send(socket, floodChunk(session.value()));
    }
}

QByteArray HostileServer::floodChunk(Session& session)
{
    QByteArray chunk;
    switch (m_kind) {
    case Kind::RtspEndlessHeader:
    case Kind::HttpEndlessHeader:
        // headerLine carries over between ticks, so header names never repeat within a session.
        for (int line = 0; line < kHeaderLinesPerTick; ++line, ++session.headerLine)
            chunk +=
                "X-Hostile-" + QByteArray::number(session.headerLine) + ": " + QByteArray(64, 'h') + "\r\n";
        return chunk;
    case Kind::RtspGarbageRtp:
        for (int packet = 0; packet < kRtpPacketsPerTick; ++packet) {
            // Version 2, payload type 96, a well-formed header; what follows is random.
            QByteArray rtp(12, '\0');
            rtp[0] = char(0x80);
            rtp[1] = char(96);
            // The sequence number is big-endian and wraps after 65535 as a quint16.
            rtp[2] = char(session.sequence >> 8);
            rtp[3] = char(session.sequence & 0xff);
            for (int byte = 0; byte < 4; ++byte)
                rtp[4 + byte] = char(session.rtpTime >> (24 - 8 * byte));
            // Bytes 8 to 11 are the SSRC; only the first of them is set.
            rtp[8] = 0x12;
            ++session.sequence;
            session.rtpTime += kRtpTicksPerPacket;
            rtp += randomBytes(kRtpPayloadBytes);
            // TCP interleaving frames each packet as '$', channel 0, then a 16-bit big-endian
            // length, here 12 + 1200 = 1212.
            chunk += '$';
            chunk += char(0);
            chunk += char(rtp.size() >> 8);
            chunk += char(rtp.size() & 0xff);
            chunk += rtp;
        }
        return chunk;
    default:
        // The HTTP body kinds get 64 KiB of random bytes a tick.
        return randomBytes(kBodyBytesPerTick);
    }
}

void HostileServer::trickle()
{
    // Once a second, each session with queued bytes sends exactly one of them.
    for (auto session = m_sessions.begin(); session != m_sessions.end(); ++session) {
        if (session->trickle.isEmpty())
            continue;
        send(session.key(), session->trickle.left(1));
        session->trickle.remove(0, 1);
    }
}

QByteArray HostileServer::randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    // Each generated word fills four bytes, and the last copy is cut short: 10 bytes take three
    // words, the last giving only 2 bytes.
    for (int at = 0; at < count; at += int(sizeof(quint32))) {
        const quint32 word = m_random.generate();
        std::memcpy(bytes.data() + at, &word, size_t(qMin(int(sizeof(quint32)), count - at)));
    }
    return bytes;
}
