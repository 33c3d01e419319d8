#include "server/WebServer.h"

#include "server/ServerLog.h"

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

WebServer::WebServer(MessageDispatch& dispatch, PackageStore& packages, ServerDurations durations,
                     QObject* parent)
    : QTcpServer(parent)
    , m_durations(durations)
    , m_originQuota(durations.maxConnectionsPerOrigin)
    , m_dispatch(dispatch)
    , m_packages(packages)
{
    connect(&m_dispatch, &MessageDispatch::messageResponse, this, &WebServer::onMessageResponse);
    connect(this, &QTcpServer::acceptError, this, &WebServer::onAcceptError);
}

WebServer::~WebServer()
{
    close();
    closeConnections();
    m_workers.clear();
    m_pendingPolls.clear();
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
    const QSet<Worker*> workers = m_liveWorkers;
    m_liveWorkers.clear();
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
    if (!m_foldersLoaded) {
        const QJsonDocument params{QJsonObject()};
        m_configFolders = ValidPathList();
        m_configFolders.addPathsFromLocalConfig(
            BridgeReply::fromResult(QJsonObject(), VC_GetLocalConfig(&params)));
        m_foldersLoaded = true;
    }
    return m_configFolders.folders();
}

void WebServer::localConfigChanged()
{
    m_foldersLoaded = false;
}

void WebServer::addValidPath(const QString& uuid, const QString& path)
{
    if (Worker* worker = registeredWorker(uuid))
        worker->addValidPath(path);
}

void WebServer::setOriginPolicy(OriginPolicy* policy)
{
    m_originPolicy = policy;
}

bool WebServer::isValidPath(const QString& uuid, const QString& path)
{
    Worker* worker = registeredWorker(uuid);
    if (!worker)
        return false;
    return PathPolicy::allows(path, configuredFolders(), {}) || worker->isValidPath(path);
}

Worker* WebServer::registeredWorker(const QString& uuid) const
{
    return m_workers.value(uuid, nullptr);
}

void WebServer::incomingConnection(qintptr socketDescriptor)
{
    if (m_liveWorkers.size() >= m_durations.maxConnections) {
        refuseConnection(socketDescriptor);
        return;
    }
    m_refusing = false;
    const QString uuid = QUuid::createUuid().toString();
    auto* worker = new Worker(uuid, m_durations, m_packages, this);
    worker->setOriginPolicy(m_originPolicy);
    worker->setOriginQuota(&m_originQuota);
    connectWorker(worker);
    m_workers.insert(uuid, worker);
    m_liveWorkers.insert(worker);
    emit connectionCountChanged(m_liveWorkers.size());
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
    if (m_refusing)
        return;
    m_refusing = true;
    qCDebug(lcServer) << "connection limit reached, refusing new connections:" << m_durations.maxConnections;
}

// Out of descriptors, QTcpServer stops accepting for good; try again once some may be free.
void WebServer::onAcceptError(QAbstractSocket::SocketError error)
{
    if (!m_acceptFailing)
        qCDebug(lcServer) << "accepting connections failed:" << error << errorString();
    m_acceptFailing = true;
    QTimer::singleShot(kAcceptRetryMs, this, [this] {
        m_acceptFailing = false;
        resumeAccepting();
    });
}

void WebServer::connectWorker(Worker* worker)
{
    connect(worker, &Worker::receiveWebsocketMessage, this, &WebServer::onWebsocketMessage);
    connect(worker, &Worker::receiveHttpMessage, this, &WebServer::onHttpMessage);
    connect(worker, &Worker::receiveHttpImagePackageMessage, this, &WebServer::onHttpImagePackageMessage);
    connect(worker, &Worker::receiveHttpImageDetectMessage, this, &WebServer::onHttpImageDetectMessage);
    connect(worker, &Worker::httpConnect, this, &WebServer::onHttpConnect);
    connect(worker, &Worker::httpDisconnect, this, &WebServer::onHttpDisconnect);
    connect(worker, &Worker::httpGet, this, &WebServer::onHttpGet);
    // The worker is bound here: finding the sender among thousands of connections costs a scan of
    // them all, and thousands of pages may close at once.
    connect(worker, &Worker::connectionClose, this,
            [this, worker](int kind, const QString& uuid) { closeWorker(worker, kind, uuid); });
}

void WebServer::sendConnectReply(const QString& uuid)
{
    if (Worker* worker = registeredWorker(uuid))
        worker->sendMessage(m_dispatch.connectReply(uuid).toUtf8());
}

void WebServer::onWebsocketMessage(const QByteArray& text, const QString& uuid)
{
    const Command command = Command::fromText(text);
    if (!command.isJson())
        return;
    if (command.cmd() == QLatin1String("detectport"))
        answerDetectPort(command.object(), uuid);
    else if (command.cmd() == QLatin1String("system.webconnect"))
        sendConnectReply(uuid);
    else if (namesAnotherConnection(uuid, command.uuid()))
        registeredWorker(uuid)->sendMessage(QByteArray());
    else
        m_dispatch.dispatchCommand(command);
}

// Another live connection's session is its own: a page that names it gets the empty reply, as
// over HTTP, and nothing runs on it.
bool WebServer::namesAnotherConnection(const QString& uuid, const QString& session) const
{
    Worker* page = registeredWorker(uuid);
    Worker* owner = registeredWorker(session);
    return page && owner && owner != page;
}

void WebServer::answerDetectPort(const QJsonObject& message, const QString& uuid)
{
    const QByteArray expected = message.value(QStringLiteral("sessionID")).toString().toLatin1();
    const QByteArray user =
        QUrl::fromPercentEncoding(message.value(QStringLiteral("user")).toString().toUtf8()).toLatin1();
    const QByteArray challenge = message.value(QStringLiteral("challenge")).toString().toLatin1();
    const int iterations = wholeNumber(message.value(QStringLiteral("iterations")));
    const int random = decimalString(message.value(QStringLiteral("random")));
    Worker* worker = registeredWorker(uuid);
    if (!worker)
        return;
    const bool passed = ChallengeCheck::checkChallenge(expected, user, challenge, iterations, random) ==
                        ChallengeCheck::kPassed;
    const QString reply = passed ? m_dispatch.connectReply(uuid) : m_dispatch.connectFailReply(uuid);
    worker->sendMessage(reply.toUtf8());
}

void WebServer::onMessageResponse(const QString& uuid, const QString& message, MessageKind kind)
{
    if (kind == MessageKind::Event) {
        routeEvent(uuid, message);
        return;
    }
    Worker* worker = registeredWorker(uuid);
    if (!worker)
        return;
    if (worker->connectionKind() == Worker::kHttpKind) {
        m_workers.remove(uuid);
        worker->storeAnswer(message.toUtf8());
    } else {
        worker->sendMessage(message.toUtf8());
        m_events.remove(uuid);
    }
}

// A WebSocket page gets its events pushed; the others wait for a poll of their session.
void WebServer::routeEvent(const QString& uuid, const QString& text)
{
    if (uuid.isEmpty()) {
        qCDebug(lcServer).noquote()
            << "event of no page dropped:"
            << QJsonDocument::fromJson(text.toUtf8()).object().value("cmd").toString();
        return;
    }
    Worker* worker = registeredWorker(uuid);
    if (worker && worker->isWebSocketPage()) {
        worker->sendMessage(text.toUtf8());
        return;
    }
    queueEvent(uuid, text);
    answerPendingPoll(uuid, false);
}

void WebServer::queueEvent(const QString& uuid, const QString& text)
{
    EventQueue& queue = m_events[uuid];
    if (int(queue.texts.size()) >= ServerDurations::kMaxQueuedEvents) {
        queue.texts.pop_front();
        if (!queue.overflowed)
            qCWarning(lcServer).noquote()
                << "events of a session that does not poll dropped, oldest first:" << uuid
                << ServerDurations::kMaxQueuedEvents;
        queue.overflowed = true;
    }
    queue.texts.push_back(text);
}

void WebServer::closeWorker(Worker* worker, int kind, const QString& uuid)
{
    if (kind == Worker::kWebSocketKind) {
        m_dispatch.closeSession(uuid);
        // Nobody is left to collect the session's events.
        m_events.remove(uuid);
    }
    if (worker) {
        forgetWorker(worker);
        worker->deleteLater();
    } else if (kind == Worker::kWebSocketKind) {
        m_workers.remove(uuid);
    }
}

void WebServer::forgetWorker(Worker* worker)
{
    if (m_liveWorkers.remove(worker))
        emit connectionCountChanged(m_liveWorkers.size());
    // A WebSocket page is registered under its own uuid alone and never holds a poll.
    if (worker->isWebSocketPage()) {
        if (m_workers.value(worker->uuid()) == worker)
            m_workers.remove(worker->uuid());
        return;
    }
    for (auto it = m_workers.begin(); it != m_workers.end();)
        it = it.value() == worker ? m_workers.erase(it) : std::next(it);
    for (auto it = m_pendingPolls.begin(); it != m_pendingPolls.end();) {
        if (it.value() != worker) {
            ++it;
            continue;
        }
        killTimer(worker->pollTimerId());
        it = m_pendingPolls.erase(it);
    }
}

void WebServer::onHttpImagePackageMessage(const QString& uuid)
{
    if (registeredWorker(uuid))
        m_workers.remove(uuid);
}

void WebServer::onHttpImageDetectMessage(const QString& uuid)
{
    if (registeredWorker(uuid))
        m_workers.remove(uuid);
}

void WebServer::onHttpConnect(const QString& uuid)
{
    Worker* worker = registeredWorker(uuid);
    if (!worker)
        return;
    m_workers.remove(uuid);
    worker->storeAnswer(m_dispatch.connectReply(uuid).toUtf8());
}

// A live WebSocket page's session is its own: an HTTP request that names it is answered with the
// empty text, as for an unknown session, and touches nothing of the page.
bool WebServer::answersAnotherPagesSession(Worker* worker, const QString& uuid, const QString& session)
{
    Worker* owner = registeredWorker(session);
    if (!owner || owner == worker || !owner->isWebSocketPage())
        return false;
    m_workers.remove(uuid);
    worker->storeAnswer(QByteArray());
    return true;
}

void WebServer::onHttpMessage(const QString& uuid, const Command& command)
{
    Worker* worker = registeredWorker(uuid);
    if (worker && answersAnotherPagesSession(worker, uuid, command.uuid()))
        return;
    if (worker) {
        m_workers.remove(uuid);
        if (!command.text().isEmpty())
            m_workers.insert(command.uuid(), worker);
    }
    if (command.text().isEmpty() || !m_dispatch.dispatchCommand(command)) {
        // Never answered by the dispatcher: the request learns that now, not at the bound.
        if (worker && m_workers.value(command.uuid()) == worker)
            m_workers.remove(command.uuid());
        if (worker)
            worker->storeAnswer(QByteArray());
    }
}

void WebServer::onHttpGet(const QString& uuid, const Command& command)
{
    Worker* worker = registeredWorker(uuid);
    if (!worker || answersAnotherPagesSession(worker, uuid, command.uuid()))
        return;
    const QString& session = command.uuid();
    m_workers.remove(uuid);
    // The empty session is nobody's: there is nothing to collect under it.
    if (session.isEmpty()) {
        worker->storeAnswer(QByteArray());
        return;
    }
    worker->setPollTimerId(startTimer(m_durations.pollHoldMs, Qt::CoarseTimer));
    bool expired = false;
    if (m_sessionTimers.contains(session)) {
        const int value = m_sessionTimers.take(session);
        qCDebug(lcServer) << value;
        expired = value == kExpiredMarker;
        if (value >= 0)
            killTimer(value);
    }
    fadeExpiredMarkers();
    if (expired) {
        killTimer(worker->pollTimerId());
        worker->storeAnswer(QByteArrayLiteral("invalid"));
        return;
    }
    // A poll displaced by a newer one of the same session is answered, not left hanging.
    answerPendingPoll(session, false);
    m_pendingPolls.insert(session, worker);
    deliverQueuedEvent(session);
}

void WebServer::fadeExpiredMarkers()
{
    for (auto it = m_sessionTimers.begin(); it != m_sessionTimers.end(); ++it) {
        if (it.value() == -1) {
            m_sessionTimers.erase(it);
            return;
        }
        if (it.value() < -1)
            ++it.value();
    }
}

void WebServer::deliverQueuedEvent(const QString& sessionUuid)
{
    auto queue = m_events.find(sessionUuid);
    if (queue == m_events.end())
        return;
    Worker* worker = m_pendingPolls.take(sessionUuid);
    if (!worker)
        return;
    const QByteArray bytes = queue->texts.front().toUtf8();
    queue->texts.pop_front();
    queue->overflowed = false;
    if (queue->texts.empty())
        m_events.erase(queue);
    killTimer(worker->pollTimerId());
    worker->storeAnswer(bytes);
}

void WebServer::answerPendingPoll(const QString& sessionUuid, bool startExpiry)
{
    Worker* worker = m_pendingPolls.take(sessionUuid);
    if (!worker)
        return;
    if (startExpiry)
        m_sessionTimers.insert(sessionUuid, startTimer(m_durations.sessionExpiryMs, Qt::CoarseTimer));
    killTimer(worker->pollTimerId());
    worker->storeAnswer(QByteArrayLiteral("timeout"));
}

void WebServer::timerEvent(QTimerEvent* event)
{
    const int timerId = event->timerId();
    for (auto it = m_pendingPolls.cbegin(); it != m_pendingPolls.cend(); ++it) {
        if (it.value() && it.value()->pollTimerId() == timerId) {
            // A copy: answering the poll removes the entry the key lives in.
            const QString session = it.key(); // NOLINT(performance-unnecessary-copy-initialization)
            answerPendingPoll(session, true);
            break;
        }
    }
    for (auto it = m_sessionTimers.begin(); it != m_sessionTimers.end(); ++it) {
        if (it.value() != timerId)
            continue;
        qCDebug(lcServer) << "timerEvent get timeout";
        m_dispatch.closeSession(it.key());
        // The page is told "invalid" and starts a new session; the old one's events are stale.
        m_events.remove(it.key());
        killTimer(timerId);
        it.value() = kExpiredMarker;
        break;
    }
}

void WebServer::onHttpDisconnect(const QString& uuid, const Command& command)
{
    Worker* worker = registeredWorker(uuid);
    if (!worker || answersAnotherPagesSession(worker, uuid, command.uuid()))
        return;
    m_workers.remove(uuid);
    worker->storeAnswer(QByteArrayLiteral("disconnect"));
    const QString& session = command.uuid();
    m_dispatch.closeSession(session);
    answerPendingPoll(session, false);
    m_events.remove(session);
}
