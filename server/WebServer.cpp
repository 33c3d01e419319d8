#include "server/WebServer.h"

#include "dispatch/MessageDispatch.h"
#include "server/ChallengeCheck.h"
#include "server/OriginPolicy.h"
#include "server/Worker.h"
#include "util/PathPolicy.h"
#include "video/BridgeReply.h"
#include "video/VideoControl.h"

#include <QDebug>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <limits>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{

// A JSON number with a whole value in the int range; 0 otherwise.
int wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (std::floor(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

// A JSON string holding a decimal int; 0 otherwise.
int decimalString(const QJsonValue& value)
{
    bool ok = false;
    const int number = value.toString().toInt(&ok);
    return ok ? number : 0;
}

} // namespace

WebServer::WebServer(QObject* parent, ServerDurations durations)
    : QTcpServer(parent)
    , m_durations(durations)
{
    m_pDispatch = new MessageDispatch();
    connect(m_pDispatch, &MessageDispatch::messageResponse, this, &WebServer::onMessageResponse);
    connect(this, &QTcpServer::acceptError, this, &WebServer::onAcceptError);
}

WebServer::~WebServer()
{
    close();
    closeConnections();
    m_mapWorker.clear();
    m_mapPendingPoll.clear();
    m_pDispatch->deleteLater();
}

// Waiting requests are released with the empty answer, then every connection ends; nothing
// reports back any more.
namespace
{

// A descriptor that no socket object took over yet.
void closeDescriptor(qintptr socketDescriptor)
{
#ifdef Q_OS_WIN
    ::closesocket(static_cast<SOCKET>(socketDescriptor));
#else
    ::close(static_cast<int>(socketDescriptor));
#endif
}

} // namespace

void WebServer::closeConnections()
{
    const QSet<Worker*> workers = m_setLiveWorker;
    m_setLiveWorker.clear();
    for (Worker* worker : workers)
        disconnect(worker, nullptr, this, nullptr);
    for (Worker* worker : workers)
        worker->storeAnswer(QByteArray());
    for (Worker* worker : workers) {
        worker->closeConnection();
        delete worker;
    }
}

bool WebServer::listen(const QHostAddress& address, quint16 port)
{
    if (!QTcpServer::listen(address, port))
        return false;
    // Listening again on a listening socket only changes its backlog.
    ::listen(static_cast<int>(socketDescriptor()), kListenBacklog);
    return true;
}

void WebServer::startServer(int firstPort, int limitPort)
{
    for (int port = firstPort; port < limitPort; ++port) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port),
                            QIODevice::ReadWrite);
        if (probe.waitForConnected(kProbeTimeoutMs)) {
            probe.close();
            continue;
        }
        // A port that refuses the probe may still be held (a bound socket that does not listen).
        if (listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port)))
            return;
    }
}

// Read on first use, and again when the configuration changes; shared by all connections.
const QStringList& WebServer::configuredFolders()
{
    if (!m_bFoldersLoaded) {
        const QJsonDocument params{QJsonObject()};
        m_configFolders = ValidPathList();
        m_configFolders.addPathsFromLocalConfig(
            BridgeReply::fromResult(QJsonObject(), VC_GetLocalConfig(&params)));
        m_bFoldersLoaded = true;
    }
    return m_configFolders.folders();
}

void WebServer::localConfigChanged()
{
    m_bFoldersLoaded = false;
}

void WebServer::addValidPath(QString uuid, QString path)
{
    if (Worker* worker = registeredWorker(uuid))
        worker->addValidPath(path);
}

void WebServer::setOriginPolicy(OriginPolicy* policy)
{
    m_pOriginPolicy = policy;
}

bool WebServer::isValidPath(QString uuid, QString path)
{
    Worker* worker = registeredWorker(uuid);
    if (!worker)
        return false;
    return PathPolicy::allows(path, configuredFolders(), {}) || worker->isValidPath(path);
}

Worker* WebServer::registeredWorker(const QString& uuid) const
{
    return m_mapWorker.value(uuid, nullptr);
}

void WebServer::incomingConnection(qintptr socketDescriptor)
{
    if (m_setLiveWorker.size() >= m_durations.maxConnections) {
        refuseConnection(socketDescriptor);
        return;
    }
    m_bRefusing = false;
    const QString uuid = QUuid::createUuid().toString();
    auto* worker = new Worker(uuid, m_durations, this);
    worker->setOriginPolicy(m_pOriginPolicy);
    connectWorker(worker);
    m_mapWorker.insert(uuid, worker);
    m_setLiveWorker.insert(worker);
    emit connectionCountChanged(m_setLiveWorker.size());
    if (!worker->startConnection(socketDescriptor)) {
        forgetWorker(worker);
        worker->deleteLater();
        closeDescriptor(socketDescriptor);
    }
}

// One line per burst: a flood of refusals must not flood the log.
void WebServer::refuseConnection(qintptr socketDescriptor)
{
    closeDescriptor(socketDescriptor);
    if (m_bRefusing)
        return;
    m_bRefusing = true;
    qDebug() << "connection limit reached, refusing new connections:" << m_durations.maxConnections;
}

// Out of descriptors, QTcpServer stops accepting for good; try again once some may be free.
void WebServer::onAcceptError(QAbstractSocket::SocketError error)
{
    if (!m_bAcceptFailing)
        qDebug() << "accepting connections failed:" << error << errorString();
    m_bAcceptFailing = true;
    QTimer::singleShot(kAcceptRetryMs, this, [this] {
        m_bAcceptFailing = false;
        resumeAccepting();
    });
}

void WebServer::connectWorker(Worker* worker)
{
    connect(worker, &Worker::receiveWebsocketMessage, this, &WebServer::onWebsocketMessage);
    connect(worker, &Worker::receiveHttpMessage, this, &WebServer::onHTTPMessage);
    connect(worker, &Worker::receiveHttpImgTmpMessage, this, &WebServer::onHTTPImgMutiPackageMessage);
    connect(worker, &Worker::receiveHttpImgDetectMessage, this, &WebServer::onHTTPImgMessageDetect);
    connect(worker, &Worker::httpConnect, this, &WebServer::onHttpConnect);
    connect(worker, &Worker::httpDisconnect, this, &WebServer::onHttpDisconnect);
    connect(worker, &Worker::httpGet, this, &WebServer::onHttpGet);
    // Not through onConnectClose: finding the sender among thousands of connections costs a scan
    // of them all, and thousands of pages may close at once.
    connect(worker, &Worker::connectionClose, this,
            [this, worker](int iType, QString strUUID) { closeWorker(worker, iType, strUUID); });
}

void WebServer::sendConnectReply(QString uuid)
{
    if (Worker* worker = registeredWorker(uuid))
        worker->sendMessage(m_pDispatch->connectReply(uuid).toUtf8());
}

void WebServer::onWebsocketMessage(QByteArray strMessage, QString szUUID)
{
    const Command command = Command::fromText(strMessage);
    if (!command.isJson())
        return;
    if (command.cmd() == QLatin1String("detectport"))
        answerDetectPort(command.object(), szUUID);
    else if (command.cmd() == QLatin1String("system.webconnect"))
        sendConnectReply(szUUID);
    else
        m_pDispatch->dispatchCommand(command);
}

void WebServer::answerDetectPort(const QJsonObject& message, const QString& szUUID)
{
    const QByteArray expected = message.value(QStringLiteral("sessionID")).toString().toLatin1();
    const QByteArray user =
        QUrl::fromPercentEncoding(message.value(QStringLiteral("user")).toString().toUtf8()).toLatin1();
    const QByteArray challenge = message.value(QStringLiteral("challenge")).toString().toLatin1();
    const int iterations = wholeNumber(message.value(QStringLiteral("iterations")));
    const int random = decimalString(message.value(QStringLiteral("random")));
    Worker* worker = registeredWorker(szUUID);
    if (!worker)
        return;
    const bool passed = ChallengeCheck::checkChallenge(expected, user, challenge, iterations, random) ==
                        ChallengeCheck::kPassed;
    const QString reply = passed ? m_pDispatch->connectReply(szUUID) : m_pDispatch->connectFailReply(szUUID);
    worker->sendMessage(reply.toUtf8());
}

void WebServer::onMessageResponse(QString strUUID, QString message, MessageKind kind)
{
    Worker* worker = registeredWorker(strUUID);
    if (kind == MessageKind::Event) {
        if (worker)
            worker->sendMessage(message.toUtf8());
        m_listEvent.append({strUUID, message});
        answerPendingPoll(strUUID, false);
        return;
    }
    if (!worker)
        return;
    if (worker->connectionKind() == Worker::kHttpKind) {
        m_mapWorker.remove(strUUID);
        worker->storeAnswer(message.toUtf8());
    } else {
        worker->sendMessage(message.toUtf8());
        removeQueuedEventsContaining(strUUID);
    }
}

void WebServer::onConnectClose(int iType, QString strUUID)
{
    closeWorker(qobject_cast<Worker*>(sender()), iType, strUUID);
}

void WebServer::closeWorker(Worker* worker, int iType, const QString& strUUID)
{
    if (iType == Worker::kWebSocketKind) {
        m_pDispatch->closeSession(strUUID);
        // Nobody is left to collect the session's events.
        removeQueuedEventsContaining(strUUID);
    }
    if (worker) {
        forgetWorker(worker);
        worker->deleteLater();
    } else if (iType == Worker::kWebSocketKind) {
        m_mapWorker.remove(strUUID);
    }
}

void WebServer::forgetWorker(Worker* worker)
{
    if (m_setLiveWorker.remove(worker))
        emit connectionCountChanged(m_setLiveWorker.size());
    // A WebSocket page is registered under its own uuid alone and never holds a poll.
    if (worker->isWebSocketPage()) {
        if (m_mapWorker.value(worker->uuid()) == worker)
            m_mapWorker.remove(worker->uuid());
        return;
    }
    for (auto it = m_mapWorker.begin(); it != m_mapWorker.end();)
        it = it.value() == worker ? m_mapWorker.erase(it) : std::next(it);
    for (auto it = m_mapPendingPoll.begin(); it != m_mapPendingPoll.end();) {
        if (it.value() != worker) {
            ++it;
            continue;
        }
        killTimer(worker->pollTimerId());
        it = m_mapPendingPoll.erase(it);
    }
}

void WebServer::onHTTPImgMutiPackageMessage(QString strUUID)
{
    if (registeredWorker(strUUID))
        m_mapWorker.remove(strUUID);
}

void WebServer::onHTTPImgMessageDetect(QString strUUID)
{
    if (registeredWorker(strUUID))
        m_mapWorker.remove(strUUID);
}

void WebServer::onHttpConnect(QString szUUID)
{
    Worker* worker = registeredWorker(szUUID);
    if (!worker)
        return;
    m_mapWorker.remove(szUUID);
    worker->storeAnswer(m_pDispatch->connectReply(szUUID).toUtf8());
}

// A live WebSocket page's session is its own: an HTTP request that names it is answered with the
// empty text, as for an unknown session, and touches nothing of the page.
bool WebServer::answersAnotherPagesSession(Worker* worker, const QString& szUUID, const QString& session)
{
    Worker* owner = registeredWorker(session);
    if (!owner || owner == worker || !owner->isWebSocketPage())
        return false;
    m_mapWorker.remove(szUUID);
    worker->storeAnswer(QByteArray());
    return true;
}

void WebServer::onHTTPMessage(QString szUUID, Command strMessage)
{
    Worker* worker = registeredWorker(szUUID);
    if (worker && answersAnotherPagesSession(worker, szUUID, strMessage.uuid()))
        return;
    if (worker) {
        m_mapWorker.remove(szUUID);
        if (!strMessage.text().isEmpty())
            m_mapWorker.insert(strMessage.uuid(), worker);
    }
    if (strMessage.text().isEmpty() || !m_pDispatch->dispatchCommand(strMessage)) {
        // Never answered by the dispatcher: the request learns that now, not at the bound.
        if (worker && m_mapWorker.value(strMessage.uuid()) == worker)
            m_mapWorker.remove(strMessage.uuid());
        if (worker)
            worker->storeAnswer(QByteArray());
    }
}

void WebServer::onHttpGet(QString szUUID, Command strMessage)
{
    Worker* worker = registeredWorker(szUUID);
    if (!worker || answersAnotherPagesSession(worker, szUUID, strMessage.uuid()))
        return;
    const QString session = strMessage.uuid();
    worker->setPollTimerId(startTimer(m_durations.pollHoldMs, Qt::CoarseTimer));
    bool expired = false;
    if (m_mapSessionTimer.contains(session)) {
        const int value = m_mapSessionTimer.take(session);
        qDebug() << value;
        expired = value == kExpiredMarker;
        if (value >= 0)
            killTimer(value);
    }
    fadeExpiredMarkers();
    m_mapWorker.remove(szUUID);
    if (expired) {
        killTimer(worker->pollTimerId());
        worker->storeAnswer(QByteArrayLiteral("invalid"));
        return;
    }
    // A poll displaced by a newer one of the same session is answered, not left hanging.
    answerPendingPoll(session, false);
    m_mapPendingPoll.insert(session, worker);
    deliverQueuedEvent(session);
}

void WebServer::fadeExpiredMarkers()
{
    for (auto it = m_mapSessionTimer.begin(); it != m_mapSessionTimer.end(); ++it) {
        if (it.value() == -1) {
            m_mapSessionTimer.erase(it);
            return;
        }
        if (it.value() < -1)
            ++it.value();
    }
}

void WebServer::deliverQueuedEvent(const QString& sessionUuid)
{
    for (int i = 0; i < m_listEvent.size(); ++i) {
        if (m_listEvent.at(i).uuid != sessionUuid)
            continue;
        Worker* worker = m_mapPendingPoll.take(sessionUuid);
        if (worker) {
            const QByteArray bytes = m_listEvent.takeAt(i).text.toUtf8();
            killTimer(worker->pollTimerId());
            worker->storeAnswer(bytes);
        }
        return;
    }
}

void WebServer::answerPendingPoll(QString sessionUuid, bool startExpiry)
{
    Worker* worker = m_mapPendingPoll.take(sessionUuid);
    if (!worker)
        return;
    if (startExpiry)
        m_mapSessionTimer.insert(sessionUuid, startTimer(m_durations.sessionExpiryMs, Qt::CoarseTimer));
    killTimer(worker->pollTimerId());
    worker->storeAnswer(QByteArrayLiteral("timeout"));
}

void WebServer::timerEvent(QTimerEvent* event)
{
    const int timerId = event->timerId();
    for (auto it = m_mapPendingPoll.cbegin(); it != m_mapPendingPoll.cend(); ++it) {
        if (it.value() && it.value()->pollTimerId() == timerId) {
            const QString session = it.key();
            answerPendingPoll(session, true);
            break;
        }
    }
    for (auto it = m_mapSessionTimer.begin(); it != m_mapSessionTimer.end(); ++it) {
        if (it.value() != timerId)
            continue;
        qDebug() << "timerEvent get timeout";
        m_pDispatch->closeSession(it.key());
        killTimer(timerId);
        it.value() = kExpiredMarker;
        break;
    }
}

void WebServer::onHttpDisconnect(QString szUUID, Command strMessage)
{
    Worker* worker = registeredWorker(szUUID);
    if (!worker || answersAnotherPagesSession(worker, szUUID, strMessage.uuid()))
        return;
    m_mapWorker.remove(szUUID);
    worker->storeAnswer(QByteArrayLiteral("disconnect"));
    const QString session = strMessage.uuid();
    m_pDispatch->closeSession(session);
    answerPendingPoll(session, false);
    removeQueuedEventsContaining(session);
}

QStringList WebServer::eventQueue() const
{
    QStringList texts;
    for (const QueuedEvent& event : m_listEvent)
        texts << event.text;
    return texts;
}

void WebServer::removeQueuedEventsContaining(const QString& text)
{
    // Every text contains the empty one; a message without a uuid must not sweep every session.
    if (text.isEmpty())
        return;
    for (auto it = m_listEvent.begin(); it != m_listEvent.end();)
        it = it->text.contains(text) ? m_listEvent.erase(it) : std::next(it);
}
