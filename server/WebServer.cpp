#include "server/WebServer.h"

#include "dispatch/MessageDispatch.h"
#include "server/ChallengeCheck.h"
#include "server/Worker.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimerEvent>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <limits>

namespace
{

bool parseObject(const QByteArray& text, QJsonObject* object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    *object = document.object();
    return true;
}

QString sessionUuidOf(const QByteArray& message)
{
    return QJsonDocument::fromJson(message).object().value(QStringLiteral("uuid")).toString();
}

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
    setMaxPendingConnections(kMaxPendingConnections);
    m_pDispatch = new MessageDispatch();
    connect(m_pDispatch, &MessageDispatch::messageResponse, this, &WebServer::onMessageResponse);
}

WebServer::~WebServer()
{
    stopWorkers();
    m_mapWorker.clear();
    m_mapPendingPoll.clear();
    m_pDispatch->deleteLater();
}

void WebServer::stopWorkers()
{
    close();
    for (Worker* worker : qAsConst(m_setLiveWorker))
        worker->abandonWait();
    // A finishing thread deletes its worker; the threads themselves are our children.
    for (QThread* thread : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly)) {
        thread->quit();
        thread->wait();
    }
    m_setLiveWorker.clear();
}

void WebServer::startServer(int firstPort, int limitPort)
{
    for (int port = firstPort; port < limitPort; ++port) {
        auto* probe = new QTcpSocket(this);
        probe->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port),
                             QIODevice::ReadWrite);
        if (probe->waitForConnected(kProbeTimeoutMs)) {
            probe->close();
            probe->deleteLater();
            continue;
        }
        listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
        probe->deleteLater();
        return;
    }
}

void WebServer::addValidPath(QString uuid, QString path)
{
    if (Worker* worker = registeredWorker(uuid))
        worker->addValidPath(path);
}

bool WebServer::isValidPath(QString uuid, QString path)
{
    Worker* worker = registeredWorker(uuid);
    return worker && worker->isValidPath(path);
}

Worker* WebServer::registeredWorker(const QString& uuid) const
{
    return m_mapWorker.value(uuid, nullptr);
}

void WebServer::incomingConnection(qintptr socketDescriptor)
{
    const QString uuid = QUuid::createUuid().toString();
    auto* worker = new Worker(uuid, m_durations);
    auto* thread = new QThread(this);
    worker->moveToThread(thread);
    connect(worker, &Worker::receiveWebsocketMessage, this, &WebServer::onWebsocketMessage);
    connect(worker, &Worker::websocketConnect, this, &WebServer::sendConnectReply);
    connect(worker, &Worker::receiveHttpMessage, this, &WebServer::onHTTPMessage);
    connect(worker, &Worker::receiveHttpImgTmpMessage, this, &WebServer::onHTTPImgMutiPackageMessage);
    connect(worker, &Worker::receiveHttpImgDetectMessage, this, &WebServer::onHTTPImgMessageDetect);
    connect(worker, &Worker::httpConnect, this, &WebServer::onHttpConnect);
    connect(worker, &Worker::httpDisconnect, this, &WebServer::onHttpDisconnect);
    connect(worker, &Worker::httpGet, this, &WebServer::onHttpGet);
    connect(worker, &Worker::connectionClose, this, &WebServer::onConnectClose);
    connect(worker, &Worker::connectionClose, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_mapWorker.insert(uuid, worker);
    m_setLiveWorker.insert(worker);
    emit connectionCountChanged(m_setLiveWorker.size());
    thread->start(QThread::InheritPriority);
    worker->startConnection(socketDescriptor);
}

void WebServer::sendToWorker(Worker* worker, QByteArray bytes)
{
    emit worker->sendMessage(bytes);
}

void WebServer::sendConnectReply(QString uuid)
{
    if (Worker* worker = registeredWorker(uuid))
        sendToWorker(worker, m_pDispatch->connectReply(uuid).toUtf8());
}

void WebServer::onWebsocketMessage(QByteArray strMessage, QString szUUID)
{
    QJsonObject message;
    if (!parseObject(QString::fromUtf8(strMessage).toUtf8(), &message))
        return;
    const QString cmd = message.value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("detectport"))
        answerDetectPort(message, szUUID);
    else if (cmd == QLatin1String("system.webconnect"))
        sendConnectReply(szUUID);
    else
        m_pDispatch->dispatchMessage(QString::fromUtf8(strMessage));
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
    sendToWorker(worker, reply.toUtf8());
}

void WebServer::onMessageResponse(QString strUUID, QString message)
{
    const QByteArray bytes = message.toUtf8();
    QJsonObject object;
    const bool isEvent = parseObject(bytes, &object) && object.contains(QStringLiteral("cmd"));
    Worker* worker = registeredWorker(strUUID);
    if (isEvent) {
        if (worker)
            sendToWorker(worker, bytes);
        m_listEvent.append(message);
        answerPendingPoll(strUUID, false);
        return;
    }
    if (!worker)
        return;
    sendToWorker(worker, bytes);
    if (worker->connectionKind() == Worker::kHttpKind) {
        worker->storeAnswer(bytes);
        m_mapWorker.remove(strUUID);
    } else {
        removeQueuedEventsContaining(strUUID);
    }
}

void WebServer::onConnectClose(int iType, QString strUUID)
{
    if (iType == Worker::kWebSocketKind) {
        m_pDispatch->closeSession(strUUID);
        // Nobody is left to collect the session's events.
        removeQueuedEventsContaining(strUUID);
    }
    // The worker is deleted once its thread has stopped: nothing may point at it any more.
    if (auto* worker = qobject_cast<Worker*>(sender()))
        forgetWorker(worker);
    else if (iType == Worker::kWebSocketKind)
        m_mapWorker.remove(strUUID);
}

void WebServer::forgetWorker(Worker* worker)
{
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
    if (m_setLiveWorker.remove(worker))
        emit connectionCountChanged(m_setLiveWorker.size());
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
    worker->storeAnswer(m_pDispatch->connectReply(szUUID).toUtf8());
    m_mapWorker.remove(szUUID);
}

void WebServer::onHTTPMessage(QString szUUID, QByteArray strMessage)
{
    if (Worker* worker = registeredWorker(szUUID)) {
        const QString messageUuid = sessionUuidOf(strMessage);
        if (!strMessage.isEmpty()) {
            m_mapWorker.remove(szUUID);
            m_mapWorker.insert(messageUuid, worker);
        }
    }
    if (!strMessage.isEmpty())
        m_pDispatch->dispatchMessage(QString::fromUtf8(strMessage));
}

void WebServer::onHttpGet(QString szUUID, QByteArray strMessage)
{
    Worker* worker = registeredWorker(szUUID);
    if (!worker)
        return;
    const QString session = sessionUuidOf(strMessage);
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
        if (sessionUuidOf(m_listEvent.at(i).toUtf8()) != sessionUuid)
            continue;
        Worker* worker = m_mapPendingPoll.take(sessionUuid);
        if (worker) {
            const QByteArray bytes = m_listEvent.takeAt(i).toUtf8();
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
    worker->storeAnswer(QByteArrayLiteral("timeout"));
    if (startExpiry)
        m_mapSessionTimer.insert(sessionUuid, startTimer(m_durations.sessionExpiryMs, Qt::CoarseTimer));
    killTimer(worker->pollTimerId());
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

void WebServer::onHttpDisconnect(QString szUUID, QByteArray strMessage)
{
    Worker* worker = registeredWorker(szUUID);
    if (!worker)
        return;
    worker->storeAnswer(QByteArrayLiteral("disconnect"));
    const QString session = sessionUuidOf(strMessage);
    m_pDispatch->closeSession(session);
    answerPendingPoll(session, false);
    removeQueuedEventsContaining(session);
    m_mapWorker.remove(szUUID);
}

void WebServer::removeQueuedEventsContaining(const QString& text)
{
    // Every text contains the empty one; a message without a uuid must not sweep every session.
    if (text.isEmpty())
        return;
    for (auto it = m_listEvent.begin(); it != m_listEvent.end();)
        it = it->contains(text) ? m_listEvent.erase(it) : std::next(it);
}
