#include "server/Connection.h"

#include "server/ServerLog.h"

#include "protocol/HttpServerRequest.h"
#include "protocol/HttpServerResponse.h"
#include "protocol/WebSocket.h"
#include "server/ChallengeCheck.h"
#include "server/HttpQuery.h"
#include "server/OriginPolicy.h"
#include "server/OriginQuota.h"
#include "server/PackageStore.h"
#include "server/RequestGate.h"
#include "util/ImageUtil.h"
#include "util/ZIPUtil.h"

#include <QDebug>
#include <QTcpSocket>
#include <QUrl>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{

const QByteArray kTextType = QByteArrayLiteral("text/html");
const QByteArray kImageType = QByteArrayLiteral("image/bmp");

QByteArray pictureOf(const QByteArray& text)
{
    return ImageUtil::getImgData(text.constData());
}

} // namespace

Connection::Connection(const QString& uuid, ServerDurations durations, PackageStore& packages,
                       QObject* parent)
    : QObject(parent)
    , m_uuid(uuid)
    , m_durations(durations)
    , m_packages(packages)
{
    m_guardTimer.setSingleShot(true);
    connect(&m_guardTimer, &QTimer::timeout, this, &Connection::onGuardExpired);
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, &Connection::onAnswerOverdue);
    m_responseBuffer.open(QIODevice::WriteOnly);
}

Connection::~Connection()
{
    releaseKeptDescriptor();
}

void Connection::setOriginPolicy(OriginPolicy* policy)
{
    m_originPolicy = policy;
}

bool Connection::startConnection(qintptr socketDescriptor)
{
    m_socket = new QTcpSocket(this);
    if (!m_socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                       QIODevice::ReadWrite))
        return false;
    m_socket->setReadBufferSize(kReadBufferBytes);
    // Ahead of the reader's own connection, so that the first bytes start the head's bound.
    connect(m_socket, &QAbstractSocket::readyRead, this, &Connection::onFirstBytes);
    auto* request = new Net::HttpServerRequest(*m_socket, this);
    m_request = request;
    connect(request, &Net::HttpServerRequest::ready, this, &Connection::onHttpRequestHead);
    connect(request, &Net::HttpServerRequest::upgrade, this, &Connection::onWebsocketConnect);
    connect(request, &Net::HttpServerRequest::close, this, &Connection::onClose);
    guard(Stage::FirstByte);
    return true;
}

void Connection::guard(Stage stage)
{
    m_stage = stage;
    switch (stage) {
    case Stage::FirstByte:
        m_guardTimer.start(m_durations.idleAfterConnectMs);
        break;
    case Stage::Head:
        m_guardTimer.start(m_durations.headCompleteMs);
        break;
    case Stage::Body:
        m_guardTimer.start(m_durations.bodyProgressMs);
        break;
    case Stage::Served:
        m_guardTimer.stop();
        break;
    }
}

void Connection::onFirstBytes()
{
    disconnect(m_socket, &QAbstractSocket::readyRead, this, &Connection::onFirstBytes);
    if (m_stage == Stage::FirstByte)
        guard(Stage::Head);
}

void Connection::writeAnswer(const QByteArray& answer)
{
    const Road road = m_road;
    m_road = Road::None;
    m_answerTimer.stop();
    if (road == Road::Text)
        endResponse(kTextType, answer);
    else if (road == Road::Image)
        endResponse(kImageType, pictureOf(answer));
}

// The peer missed a bound: the connection ends like any other, reported to the server.
void Connection::onGuardExpired()
{
    abortConnection();
}

void Connection::abortConnection()
{
    if (m_socket)
        m_socket->abort();
}

void Connection::onAnswerOverdue()
{
    // The server forgets this connection once it closes.
    writeAnswer(QByteArray());
}

void Connection::sendMessage(const QByteArray& msg)
{
    if (!m_endpoint || m_unread)
        return;
    if (m_socket->bytesToWrite() > kMaxUnsentBytes) {
        closeUnreadPage();
        return;
    }
    m_endpoint->sendMessage(msg);
    m_socket->flush();
}

void Connection::sendMedia(const MediaFrame::Frame& frame)
{
    if (!m_endpoint || m_unread)
        return;
    writeMedia(m_mediaGate.offer(frame, m_socket->bytesToWrite()));
}

void Connection::writeMedia(const QList<QByteArray>& frames)
{
    if (frames.isEmpty())
        return;
    for (const QByteArray& frame : frames)
        m_endpoint->sendBinaryMessage(frame);
    m_socket->flush();
}

// Closed from the event loop: the server may still be busy with the message this one answers.
void Connection::closeUnreadPage()
{
    if (m_unread)
        return;
    m_unread = true;
    qCWarning(lcServer) << "page does not read what is sent to it, closing it:" << m_socket->bytesToWrite()
                        << "bytes unsent";
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_socket)
                m_socket->abort();
        },
        Qt::QueuedConnection);
}

void Connection::closeConnection()
{
    releaseOriginPlace();
    m_closed = true;
    m_guardTimer.stop();
    m_answerTimer.stop();
    releaseKeptDescriptor();
    if (m_socket)
        m_socket->abort();
}

void Connection::addValidPath(const QString& path)
{
    m_validPaths.addValidPath(path);
}

bool Connection::isValidPath(const QString& path)
{
    return m_validPaths.isValidPath(path);
}

void Connection::onWebsocketConnect()
{
    judgeHead(*qobject_cast<Net::HttpServerRequest*>(sender()), HeadKind::Upgrade);
}

void Connection::startWebSocket(Net::HttpServerRequest& request)
{
    m_kind = ConnectionKind::WebSocket;
    // A page that stays connected is never closed by the bounds of a request.
    guard(Stage::Served);
    auto* endpoint = new Net::WebSocket(this);
    m_endpoint = endpoint;
    endpoint->setMessageKind(Net::WebSocket::Text);
    // Connected before the handshake, so that a message sent along with it is not lost.
    connect(endpoint, &Net::WebSocket::newMessage, this, &Connection::onNewMessage);
    connect(endpoint, &Net::WebSocket::disconnected, this, &Connection::onClose);
    // A configuration or layout held for lack of room goes as soon as the page has read.
    connect(m_socket, &QIODevice::bytesWritten, this, [this] {
        if (m_endpoint && !m_unread && m_mediaGate.isHolding())
            writeMedia(m_mediaGate.flush(m_socket->bytesToWrite()));
    });
    const QByteArray head = request.takeBody();
    if (!endpoint->answerHandshake(request, head, Net::Headers())) {
        // The refusal has been written; end the connection once it is out.
        connect(m_socket, &QAbstractSocket::disconnected, this, &Connection::onClose);
        endpoint->deleteLater();
        m_socket->disconnectFromHost();
    }
    m_socket->flush();
    request.deleteLater();
}

void Connection::onNewMessage(const QByteArray& msg)
{
    // A page that does not take its replies gets no new ones built.
    if (m_unread || m_socket->bytesToWrite() > kMaxUnsentBytes) {
        closeUnreadPage();
        return;
    }
    emit receiveWebsocketMessage(msg, m_uuid);
}

void Connection::onClose()
{
    if (m_closed)
        return;
    if (isWaitingForAnswer() && m_keptDescriptor >= 0) {
        // The answer still goes out, through the kept descriptor; the close is reported then.
        m_peerDone = true;
        return;
    }
    m_closed = true;
    releaseOriginPlace();
    m_guardTimer.stop();
    m_answerTimer.stop();
    emit connectionClose(m_kind, m_uuid);
}

void Connection::onHttpRequestHead()
{
    judgeHead(*qobject_cast<Net::HttpServerRequest*>(sender()), HeadKind::Http);
}

// Every request head passes here, complete and before anything of it is served.
void Connection::judgeHead(Net::HttpServerRequest& request, HeadKind kind)
{
    if (!m_headComplete) {
        m_headComplete = true;
        emit requestHeadComplete();
    }
    if (kind == HeadKind::Http) {
        // Judged once its whole message is in (onHttpRequest), where an answer may wait.
        startHttpResponse(request);
        return;
    }
    if (!claimOriginPlace(request.headers())) {
        Net::HttpServerResponse response(m_responseBuffer, request.responseFlags(), nullptr);
        refuseBusy(response);
        sendResponseBytes();
        connect(m_socket, &QAbstractSocket::disconnected, this, &Connection::onClose);
        m_socket->disconnectFromHost();
        request.deleteLater();
        return;
    }
    // No handshake until the policy, or the user, has decided; meanwhile only the bound of the
    // question applies.
    guard(Stage::Served);
    QPointer<Net::HttpServerRequest> pending(&request);
    RequestGate::admit(
        request.headers(), m_originPolicy, this,
        [this, pending] {
            if (pending)
                startWebSocket(*pending);
        },
        [this, pending](const QByteArray& reason) {
            if (pending)
                refuseWebSocket(*pending, reason);
        });
}

// No handshake: the page learns of the refusal from the status, and the connection ends.
void Connection::refuseWebSocket(Net::HttpServerRequest& request, const QByteArray& reason)
{
    Net::HttpServerResponse response(m_responseBuffer, request.responseFlags(), nullptr);
    RequestGate::answerForbidden(response, request.headers(), reason);
    sendResponseBytes();
    connect(m_socket, &QAbstractSocket::disconnected, this, &Connection::onClose);
    m_socket->disconnectFromHost();
    request.deleteLater();
}

void Connection::startHttpResponse(Net::HttpServerRequest& request)
{
    guard(Stage::Body);
    m_response = new Net::HttpServerResponse(m_responseBuffer, request.responseFlags(), this);
    // The client holds its body back until it is told to go on.
    if (request.headers().contains(QByteArrayLiteral("Expect"), QByteArrayLiteral("100-continue"))) {
        m_response->writeContinue();
        sendResponseBytes();
    }
    connect(&request, &Net::HttpServerRequest::data, this, &Connection::onBodyProgress);
    // A request is answered only once its whole message is in; at once, so that an answer is
    // out before the end of a client that half-closed is read.
    connect(&request, &Net::HttpServerRequest::end, this, &Connection::onHttpRequest);
}

void Connection::onBodyProgress()
{
    if (m_stage == Stage::Body)
        guard(Stage::Body);
}

void Connection::onHttpRequest()
{
    if (!m_request || !m_response)
        return;
    guard(Stage::Served);
    m_kind = ConnectionKind::Http;
    // Never held and never asks: a page may poll it while its other requests wait.
    if (RequestGate::isAccessQuery(m_request->method(), m_request->url())) {
        RequestGate::answerAccess(*m_response, m_request->method(), m_request->headers(), m_originPolicy);
        finishAnswer();
        return;
    }
    if (!claimOriginPlace(m_request->headers())) {
        refuseBusy(*m_response);
        finishAnswer();
        return;
    }
    RequestGate::admit(
        m_request->headers(), m_originPolicy, this, [this] { serveHttpRequest(); },
        [this](const QByteArray& reason) { refuseHttpRequest(reason); });
}

void Connection::refuseHttpRequest(const QByteArray& reason)
{
    if (!m_response || !m_request)
        return;
    RequestGate::answerForbidden(*m_response, m_request->headers(), reason);
    finishAnswer();
}

bool Connection::claimOriginPlace(const Net::Headers& headers)
{
    if (m_holdsPlace)
        return true;
    m_placeOrigin = RequestGate::originOf(headers);
    if (!m_quota)
        return true;
    m_holdsPlace = m_quota->claim(m_placeOrigin);
    return m_holdsPlace;
}

void Connection::releaseOriginPlace()
{
    if (m_holdsPlace && m_quota)
        m_quota->release(m_placeOrigin);
    m_holdsPlace = false;
}

// The origin holds all its places: the page learns it from the status, and may try again later.
void Connection::refuseBusy(Net::HttpServerResponse& response)
{
    response.writeHead(Net::HttpResponseStatus::ServiceUnavailable);
    response.headers().replace(QByteArrayLiteral("Content-Type"),
                               QByteArrayLiteral("text/plain; charset=utf-8"));
    response.end(QByteArrayLiteral("too-many-connections"));
}

void Connection::serveHttpRequest()
{
    if (!m_request || !m_response)
        return;
    m_allowedOrigin = RequestGate::originOf(m_request->headers());
    if (RequestGate::isPreflight(m_request->method(), m_request->headers())) {
        RequestGate::answerPreflight(*m_response, m_request->headers());
        finishAnswer();
        return;
    }
    m_response->writeHead(Net::HttpResponseStatus::OK);
    const QByteArray body = m_request->takeBody();
    const QString query = m_request->url().query();
    if (!body.isEmpty())
        answerCommandRequest(body);
    else if (!HttpQuery::field(query, QStringLiteral("data")).isEmpty())
        answerPackageRequest(query);
    else
        answerDetectRequest(query);
}

void Connection::answerCommandRequest(const QByteArray& body)
{
    waitForAnswer(Road::Text, body);
}

void Connection::answerPackageRequest(const QString& query)
{
    const QString sequence = HttpQuery::field(query, QStringLiteral("sequence"));
    const QString data = HttpQuery::field(query, QStringLiteral("data"));
    if (!HttpQuery::isLastPackage(query)) {
        if (!m_packages.append(QString::fromUtf8(m_allowedOrigin), sequence, data)) {
            endResponse(kImageType, pictureOf(QByteArray()));
            return;
        }
        emit receiveHttpImagePackageMessage(m_uuid);
        endResponse(kImageType, pictureOf(QByteArrayLiteral("continue")));
        return;
    }
    QString stored;
    QString whole;
    if (!m_packages.takeWhole(QString::fromUtf8(m_allowedOrigin), sequence, data, &stored, &whole)) {
        endResponse(kImageType, pictureOf(QByteArray()));
        return;
    }
    const QString text = ZIPUtil::zdecompress(whole);
    if (text.isEmpty()) {
        qCDebug(lcServer) << stored;
        qCDebug(lcServer) << data;
    }
    waitForAnswer(Road::Image, text.toUtf8());
}

void Connection::answerDetectRequest(const QString& query)
{
    const QByteArray expected = HttpQuery::field(query, QStringLiteral("sessionID")).toLatin1();
    const QByteArray user =
        QUrl::fromPercentEncoding(HttpQuery::field(query, QStringLiteral("user")).toUtf8()).toLatin1();
    const QByteArray challenge = HttpQuery::field(query, QStringLiteral("challenge")).toLatin1();
    const int iterations = HttpQuery::toInt(HttpQuery::field(query, QStringLiteral("iterations")));
    const int random = HttpQuery::toInt(HttpQuery::field(query, QStringLiteral("random")));
    if (ChallengeCheck::checkChallenge(expected, user, challenge, iterations, random) !=
        ChallengeCheck::kPassed) {
        // No answer: the connection just closes.
        m_request->setIdleTimeout(m_durations.httpCloseMs);
        return;
    }
    emit receiveHttpImageDetectMessage(m_uuid);
    endResponse(kImageType, pictureOf(QByteArrayLiteral("detect")));
}

// The server answers through writeAnswer, at once or later; the bound answers the rest empty.
void Connection::waitForAnswer(Road road, const QByteArray& text)
{
    m_road = road;
    m_answerTimer.start(m_durations.answerWaitMs);
    emitCommand(Command::fromText(text));
    if (isWaitingForAnswer())
        keepDescriptorForAnswer();
}

void Connection::keepDescriptorForAnswer()
{
#ifdef Q_OS_WIN
    // Not kept on Windows: a peer that half-closes before its answer is closed without it.
#else
    m_keptDescriptor = ::fcntl(static_cast<int>(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
#endif
}

void Connection::releaseKeptDescriptor()
{
    if (m_keptDescriptor < 0)
        return;
#ifndef Q_OS_WIN
    ::close(m_keptDescriptor);
#endif
    m_keptDescriptor = -1;
}

void Connection::emitCommand(const Command& command)
{
    const QString& cmd = command.cmd();
    if (cmd == QLatin1String("system.webconnect"))
        emit httpConnect(m_uuid);
    else if (cmd == QLatin1String("system.get"))
        emit httpGet(m_uuid, command);
    else if (cmd == QLatin1String("system.disconnect"))
        emit httpDisconnect(m_uuid, command);
    else
        emit receiveHttpMessage(m_uuid, command);
}

void Connection::endResponse(const QByteArray& contentType, const QByteArray& body)
{
    if (!m_response)
        return;
    m_response->headers().replace(QByteArrayLiteral("Content-Type"), contentType);
    RequestGate::addCorsFields(*m_response, m_allowedOrigin);
    m_response->end(body);
    finishAnswer();
}

// The answer is complete: out it goes, and the connection closes shortly after.
void Connection::finishAnswer()
{
    sendResponseBytes();
    releaseKeptDescriptor();
    if (m_peerDone)
        onClose();
    else if (m_request)
        m_request->setIdleTimeout(m_durations.httpCloseMs);
}

void Connection::sendResponseBytes()
{
    // The writer closes the buffer after an answer that ends the connection; start it afresh.
    const QByteArray bytes = m_responseBuffer.data();
    m_responseBuffer.close();
    m_responseBuffer.setData(QByteArray());
    m_responseBuffer.open(QIODevice::WriteOnly);
#ifndef Q_OS_WIN
    if (m_peerDone) {
        // Small answers fit the socket's send buffer; a peer that cannot take it has gone.
        ::send(m_keptDescriptor, bytes.constData(), static_cast<size_t>(bytes.size()),
               MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
#endif
    m_socket->write(bytes);
    m_socket->flush();
}
