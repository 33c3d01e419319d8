/*
 * Serves one accepted socket on the thread the worker lives in. onNewConnection wraps the
 * descriptor in a socket and an HTTP request reader. An upgrade goes to onWebsocketConnect, which
 * answers the handshake and passes each text message on through receiveWebsocketMessage. A plain
 * request is answered in onHttpRequest once its whole message is in, taking one of three routes: a
 * body is a command, a query with a data field is one piece of a compressed package, and anything
 * else is a detect challenge. A command's answer arrives through storeAnswer on another thread
 * while waitForAnswer blocks under m_answerMutex. onClose reports the end once, with the
 * connection's kind.
 */
#include "server/Worker.h"

#include "protocol/HttpServerRequest.h"
#include "protocol/HttpServerResponse.h"
#include "protocol/WebSocket.h"
#include "server/ChallengeCheck.h"
#include "server/HttpQuery.h"
#include "server/PackageStore.h"
#include "util/ImageUtil.h"
#include "util/ZIPUtil.h"
#include "video/BridgeReply.h"
#include "video/VideoControl.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QUrl>

namespace
{

const QByteArray kTextType = QByteArrayLiteral("text/html");
const QByteArray kImageType = QByteArrayLiteral("image/bmp");

QByteArray pictureOf(const QByteArray& text)
{
    return ImageUtil::getImgData(text.constData());
}

} // namespace

Worker::Worker(QString uuid, ServerDurations durations)
    : m_strUuid(uuid)
    , m_durations(durations)
{
    // The queued newConnection carries a qintptr, and a queued connection can only copy an
    // argument whose type is registered.
    qRegisterMetaType<qintptr>("qintptr");
    // Queued, so onNewConnection runs in the event loop of the thread this worker lives in, and
    // the socket is created there rather than on the thread that called startConnection.
    connect(this, &Worker::newConnection, this, &Worker::onNewConnection, Qt::QueuedConnection);
}

void Worker::startConnection(qintptr socketDescriptor)
{
    // Loaded before the queued setup even creates the socket, so the paths are in place before any
    // command of this connection can arrive.
    loadValidPaths();
    emit newConnection(socketDescriptor);
}

void Worker::storeAnswer(QByteArray answer)
{
    QMutexLocker locker(&m_answerMutex);
    m_answer = answer;
    // The flag is set under the same lock as the answer, so a woken waitForAnswer never sees the
    // flag without the bytes.
    m_iAnswerReady = 1;
    m_answerReadyCondition.wakeAll();
}

void Worker::abandonWait()
{
    QMutexLocker locker(&m_answerMutex);
    // Wakes waitForAnswer with the flag set, so the loop ends and returns empty, unless an answer
    // was stored first.
    m_bWaitAbandoned = true;
    m_answerReadyCondition.wakeAll();
}

void Worker::loadValidPaths()
{
    // VC_GetLocalConfig is called with an empty JSON object as its parameters, and the folders of
    // its reply are added to this connection's paths.
    const QJsonDocument params{QJsonObject()};
    m_validPaths.addPathsFromLocalConfig(BridgeReply::fromResult(QJsonObject(), VC_GetLocalConfig(&params)));
}

void Worker::addValidPath(QString path)
{
    m_validPaths.addValidPath(path);
}

bool Worker::isValidPath(QString path)
{
    return m_validPaths.isValidPath(path);
}

void Worker::onNewConnection(qintptr socketDescriptor)
{
    auto* socket = new QTcpSocket(this);
    // On failure nothing else holds the descriptor, and no signal would ever report the connection
    // closed.
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        delete socket;
        // Nothing will ever close this connection otherwise; let the server and the thread go.
        onClose();
        return;
    }
    auto* request = new Net::HttpServerRequest(*socket, this);
    connect(request, &Net::HttpServerRequest::ready, this, &Worker::onHttpRequestHead);
    connect(request, &Net::HttpServerRequest::upgrade, this, &Worker::onWebsocketConnect);
    connect(request, &Net::HttpServerRequest::close, this, &Worker::onClose);
    // Both objects go only when the peer disconnects, so a connection kept alive can carry several
    // requests through the same reader.
    connect(socket, &QAbstractSocket::disconnected, request, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
}

void Worker::onWebsocketConnect()
{
    // The release store pairs with the acquire loads in connectionKind and onClose, which may run
    // on another thread.
    m_iKind.storeRelease(kWebSocketKind);
    auto* request = qobject_cast<Net::HttpServerRequest*>(sender());
    auto* endpoint = new Net::WebSocket(this);
    endpoint->setMessageKind(Net::WebSocket::Text);
    // Connected before the handshake, so that a message sent along with it is not lost.
    connect(endpoint, &Net::WebSocket::newMessage, this, &Worker::onNewMessage);
    // Blocking: the emitting thread waits until the WebSocket, in this worker's thread, has sent
    // msg, so the referenced bytes stay valid for the whole call.
    connect(this, &Worker::sendMessage, endpoint, &Net::WebSocket::sendMessage, Qt::BlockingQueuedConnection);
    connect(endpoint, &Net::WebSocket::disconnected, this, &Worker::onClose);
    connect(endpoint, &Net::WebSocket::disconnected, endpoint, &QObject::deleteLater);
    // Bytes the reader already holds beyond the handshake request go to the WebSocket with it.
    const QByteArray head = request->takeBody();
    if (!endpoint->answerHandshake(*request, head, Net::Headers())) {
        // The refusal has been written; end the connection once it is out.
        QAbstractSocket& socket = request->socket();
        connect(&socket, &QAbstractSocket::disconnected, this, &Worker::onClose);
        endpoint->deleteLater();
        socket.disconnectFromHost();
    }
    request->deleteLater();
}

void Worker::onNewMessage(QByteArray msg)
{
    emit receiveWebsocketMessage(msg, m_strUuid);
}

void Worker::onClose()
{
    // Reached from several places: the reader's close, the WebSocket's disconnect, a refused
    // handshake and a descriptor that failed; the flag keeps connectionClose to one emission.
    if (m_bClosed)
        return;
    m_bClosed = true;
    emit connectionClose(m_iKind.loadAcquire(), m_strUuid);
}

void Worker::onHttpRequestHead()
{
    auto* request = qobject_cast<Net::HttpServerRequest*>(sender());
    // m_pResponse is a QPointer, so once the response is deleted, after it finishes or when the
    // socket disconnects, it reads null and onHttpRequest and endResponse do nothing.
    m_pResponse = new Net::HttpServerResponse(request->socket(), request->responseFlags(), this);
    connect(&request->socket(), &QAbstractSocket::disconnected, m_pResponse, &QObject::deleteLater);
    connect(m_pResponse, &Net::HttpServerResponse::finished, m_pResponse, &QObject::deleteLater);
    // The client holds its body back until it is told to go on.
    if (request->headers().contains(QByteArrayLiteral("Expect"), QByteArrayLiteral("100-continue")))
        m_pResponse->writeContinue();
    // A request is answered only once its whole message is in.
    connect(request, &Net::HttpServerRequest::end, this, &Worker::onHttpRequest, Qt::QueuedConnection);
}

void Worker::onHttpRequest()
{
    auto* request = qobject_cast<Net::HttpServerRequest*>(sender());
    // The response can be gone already when the peer disconnected before its message was complete.
    if (!request || !m_pResponse)
        return;
    m_iKind.storeRelease(kHttpKind);
    // The status goes out before the route is known, so every route only adds headers and a body.
    m_pResponse->writeHead(Net::HttpResponseStatus::OK);
    const QByteArray body = request->takeBody();
    request->setIdleTimeout(m_durations.httpCloseMs);
    const QString query = request->url().query();
    // The body decides first: a POST carrying both a body and a data field in its query is taken
    // as a command.
    if (!body.isEmpty())
        answerCommandRequest(body);
    else if (!HttpQuery::field(query, QStringLiteral("data")).isEmpty())
        answerPackageRequest(query);
    else
        answerDetectRequest(query);
}

void Worker::answerCommandRequest(const QByteArray& body)
{
    emitCommand(body);
    endResponse(kTextType, waitForAnswer());
    // Only after the response has ended, so the next request on this connection waits for an
    // answer of its own.
    resetAnswer();
}

void Worker::answerPackageRequest(const QString& query)
{
    const QString sequence = HttpQuery::field(query, QStringLiteral("sequence"));
    const QString data = HttpQuery::field(query, QStringLiteral("data"));
    PackageStore& store = PackageStore::instance();
    // A piece before the last is stored under its sequence and answered with the picture of
    // "continue"; a piece the store refuses gets the picture of empty text.
    if (!HttpQuery::isLastPackage(query)) {
        if (!store.append(sequence, data)) {
            endResponse(kImageType, pictureOf(QByteArray()));
            return;
        }
        emit receiveHttpImgTmpMessage(m_strUuid);
        endResponse(kImageType, pictureOf(QByteArrayLiteral("continue")));
        return;
    }
    QString stored;
    QString whole;
    // The last piece is joined with those stored under its sequence; the joined text is
    // decompressed and sent on as a command whose answer comes back as a picture.
    if (!store.takeWhole(sequence, data, &stored, &whole)) {
        endResponse(kImageType, pictureOf(QByteArray()));
        return;
    }
    const QString text = ZIPUtil::zdecompress(whole);
    // Undecompressable text is still sent on as an empty command; emitCommand then finds no cmd
    // and routes it to receiveHttpMessage.
    if (text.isEmpty()) {
        qDebug() << stored;
        qDebug() << data;
    }
    emitCommand(text.toUtf8());
    endResponse(kImageType, pictureOf(waitForAnswer()));
    resetAnswer();
}

void Worker::answerDetectRequest(const QString& query)
{
    const QByteArray expected = HttpQuery::field(query, QStringLiteral("sessionID")).toLatin1();
    // The user field is percent-decoded before the check; the other fields are passed as they
    // arrive.
    const QByteArray user =
        QUrl::fromPercentEncoding(HttpQuery::field(query, QStringLiteral("user")).toUtf8()).toLatin1();
    const QByteArray challenge = HttpQuery::field(query, QStringLiteral("challenge")).toLatin1();
    const int iterations = HttpQuery::toInt(HttpQuery::field(query, QStringLiteral("iterations")));
    const int random = HttpQuery::toInt(HttpQuery::field(query, QStringLiteral("random")));
    // Only a passed check reaches the server and gets the picture of "detect".
    if (ChallengeCheck::checkChallenge(expected, user, challenge, iterations, random) !=
        ChallengeCheck::kPassed)
        return;
    emit receiveHttpImgDetectMessage(m_strUuid);
    endResponse(kImageType, pictureOf(QByteArrayLiteral("detect")));
}

void Worker::emitCommand(const QByteArray& text)
{
    // Text that is not a JSON object yields an empty cmd, which falls through to
    // receiveHttpMessage.
    const QString cmd = QJsonDocument::fromJson(text).object().value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("system.webconnect"))
        emit httpConnect(m_strUuid);
    else if (cmd == QLatin1String("system.get"))
        emit httpGet(m_strUuid, text);
    else if (cmd == QLatin1String("system.disconnect"))
        emit httpDisconnect(m_strUuid, text);
    else
        emit receiveHttpMessage(m_strUuid, text);
}

QByteArray Worker::waitForAnswer()
{
    QMutexLocker locker(&m_answerMutex);
    QDeadlineTimer deadline(m_durations.answerWaitMs);
    // The loop absorbs spurious wakeups; a wait that reaches the answerWaitMs deadline returns
    // false and ends it.
    while (!m_iAnswerReady && !m_bWaitAbandoned) {
        if (!m_answerReadyCondition.wait(&m_answerMutex, deadline))
            break;
    }
    // Unanswered in time: the request gets an empty answer, and the server forgets this worker
    // when its connection closes.
    return m_iAnswerReady ? m_answer : QByteArray();
}

void Worker::resetAnswer()
{
    QMutexLocker locker(&m_answerMutex);
    // Only the flag is cleared; the old bytes stay in m_answer but are never returned until
    // storeAnswer sets the flag again.
    m_iAnswerReady = 0;
}

void Worker::endResponse(const QByteArray& contentType, const QByteArray& body)
{
    if (!m_pResponse)
        return;
    m_pResponse->headers().replace(QByteArrayLiteral("Content-Type"), contentType);
    // The wildcard lets scripts of a page from any origin read the answer.
    m_pResponse->headers().replace(QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*"));
    m_pResponse->end(body);
}
