/*
 * Runs the local connection server: it accepts sockets, wraps each in a Connection under a fresh
 * uuid, and routes page messages to MessageDispatch and its replies, events and media back by
 * uuid. m_pages holds connections under their own uuid until they send a request, m_awaitingReply
 * holds HTTP requests under the session uuid their reply will carry, and m_liveConnections and
 * m_withoutHead enforce the connection limits. WebSocket pages get events pushed to them; other
 * sessions queue events in m_sessions and collect them one per system.get poll. A poll is held
 * until an event arrives or pollHoldMs passes; after a timed-out poll, a session left silent for
 * sessionExpiryMs is closed, and its next poll gets "invalid". Every session timer id is also kept
 * in m_timerSessions so that timerEvent can find its session.
 */
#include "server/WebServer.h"

#include "server/ServerLog.h"

#include "dispatch/MessageDispatch.h"
#include "server/ChallengeCheck.h"
#include "server/Connection.h"
#include "server/OriginPolicy.h"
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
#include <utility>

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
    // Anything but a JSON number yields 0, and so do fractions, NaN and values out of range: 3.5
    // floors to 3, which differs from 3.5; 1e10 is above INT_MAX; floor(NaN) never equals NaN.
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
    // A non-string value converts to an empty string, which fails toInt; so do "12a" and a JSON
    // number like 12. All of these yield 0.
    const int number = value.toString().toInt(&ok);
    return ok ? number : 0;
}

} // namespace

// m_originQuota is a single counter that every accepted Connection shares by pointer, so the
// per-origin limit counts across all connections.
WebServer::WebServer(MessageDispatch& dispatch, PackageStore& packages, ServerDurations durations,
                     QObject* parent)
    : QTcpServer(parent)
    , m_durations(durations)
    , m_originQuota(durations.maxConnectionsPerOrigin)
    , m_dispatch(dispatch)
    , m_packages(packages)
{
    // Replies, events and media frames come back tagged only with a uuid; the handlers look up the
    // connection under it.
    connect(&m_dispatch, &MessageDispatch::messageResponse, this, &WebServer::onMessageResponse);
    connect(&m_dispatch, &MessageDispatch::mediaFrame, this, &WebServer::sendMedia);
    connect(this, &QTcpServer::acceptError, this, &WebServer::onAcceptError);
}

// Listening stops first, so no connection is accepted while the others are torn down.
WebServer::~WebServer()
{
    close();
    closeConnections();
    m_pages.clear();
    m_awaitingReply.clear();
    m_sessions.clear();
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
    // Signals are cut on every connection before any is answered or closed. Otherwise a
    // connectionClose raised while closing would reach onConnectionClosed, which schedules
    // deleteLater for an object deleted here.
    const QSet<Connection*> connections = m_liveConnections;
    m_liveConnections.clear();
    m_withoutHead.clear();
    for (Connection* connection : connections)
        disconnect(connection, nullptr, this, nullptr);
    for (Connection* connection : connections)
        connection->writeAnswer(QByteArray());
    for (Connection* connection : connections) {
        connection->closeConnection();
        delete connection;
    }
}

bool WebServer::listen(const QHostAddress& address, quint16 port)
{
    // QTcpServer sets up its own backlog; the listening socket is then given kListenBacklog so
    // that a burst of page connects can queue.
    if (!QTcpServer::listen(address, port))
        return false;
    // Listening again on a listening socket only changes its backlog.
    ::listen(static_cast<int>(socketDescriptor()), kListenBacklog);
    return true;
}

void WebServer::startServer(int firstPort, int limitPort)
{
    // Tries the ports of [firstPort, limitPort) in order, e.g. 8000 to 8002 for 8000 and 8003. A
    // port that accepts the probe belongs to another server and is skipped. If no port works,
    // nothing listens, which isListening shows.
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
        // Resetting first means a reload after localConfigChanged starts from nothing rather than
        // adding to the earlier folders.
        m_configFolders = ValidPathList();
        m_configFolders.addPathsFromLocalConfig(
            BridgeReply::fromResult(QJsonObject(), VC_GetLocalConfig(&params)));
        m_foldersLoaded = true;
    }
    return m_configFolders.folders();
}

void WebServer::localConfigChanged()
{
    // Only marks the list stale; the configuration is read again on the next configuredFolders
    // call.
    m_foldersLoaded = false;
}

bool WebServer::isServicePort(quint16 port) const
{
    return isListening() && serverPort() == port;
}

void WebServer::addValidPath(const QString& uuid, const QString& path)
{
    // The uuid may be a session awaiting a reply or a connection's own uuid (see connectionFor);
    // an unknown one is ignored.
    if (Connection* connection = connectionFor(uuid))
        connection->addValidPath(path);
}

void WebServer::setOriginPolicy(OriginPolicy* policy)
{
    // The old policy's accessChanged must no longer close pages. This file gives the policy to
    // connections only when it accepts them, so connections already open keep the one they got
    // then.
    if (m_originPolicy)
        disconnect(m_originPolicy, nullptr, this, nullptr);
    m_originPolicy = policy;
    if (m_originPolicy)
        connect(m_originPolicy, &OriginPolicy::accessChanged, this, &WebServer::closePagesOfDeniedOrigin);
}

void WebServer::closePagesOfDeniedOrigin(const QString& origin)
{
    // accessChanged fires on every change; only a change to Denied closes anything.
    if (!m_originPolicy || m_originPolicy->accessOf(origin) != OriginPolicy::Access::Denied)
        return;
    const QByteArray name = origin.toUtf8();
    QList<Connection*> pages;
    // Connections are collected first because closing and forgetting them alters
    // m_liveConnections.
    for (Connection* connection : qAsConst(m_liveConnections)) {
        if (connection->origin() == name && connection->isServingPage())
            pages << connection;
    }
    if (pages.isEmpty())
        return;
    qCInfo(lcServer).noquote() << QStringLiteral("origin denied, closing its %1 page connection(s): %2")
                                      .arg(pages.size())
                                      .arg(origin);
    QStringList httpSessions;
    for (Connection* connection : qAsConst(pages)) {
        // A WebSocket page's close is reported like any other: its session closes with it.
        if (connection->isWebSocketPage()) {
            connection->abortConnection();
            continue;
        }
        // The sessions are read before forgetConnection erases this connection's m_awaitingReply
        // entries. They are closed only after every page is gone; heldPollSession may be empty,
        // which closeHttpSession ignores.
        httpSessions << connection->heldPollSession() << m_awaitingReply.keys(connection);
        connection->closeConnection();
        forgetConnection(connection);
        connection->deleteLater();
    }
    for (const QString& session : qAsConst(httpSessions))
        closeHttpSession(session);
}

void WebServer::closeHttpSession(const QString& sessionUuid)
{
    // The empty uuid names no session. Otherwise the dispatcher closes the session, its expiry
    // timer stops, its queued events go, and dropEvents removes the entry if it is idle.
    if (sessionUuid.isEmpty())
        return;
    m_dispatch.closeSession(sessionUuid);
    const auto it = m_sessions.find(sessionUuid);
    if (it != m_sessions.end())
        stopExpiry(*it);
    dropEvents(sessionUuid);
}

bool WebServer::isValidPath(const QString& uuid, const QString& path)
{
    // An unknown uuid is refused even for a path under the configured folders. Otherwise a path
    // passes if it is under those folders or was added to this connection.
    Connection* connection = connectionFor(uuid);
    if (!connection)
        return false;
    return PathPolicy::allows(path, configuredFolders(), {}) || connection->isValidPath(path);
}

Connection* WebServer::connectionFor(const QString& uuid) const
{
    // A session awaiting a reply is found before a connection's own uuid, so a reply keyed by
    // session reaches the request that is waiting for it.
    if (Connection* waiting = m_awaitingReply.value(uuid, nullptr))
        return waiting;
    return m_pages.value(uuid, nullptr);
}

void WebServer::unregister(const QString& uuid, const Connection* connection)
{
    // Removes the entry only while it still maps to this connection, so a newer connection
    // registered under the same uuid stays.
    if (m_awaitingReply.value(uuid) == connection)
        m_awaitingReply.remove(uuid);
    else if (m_pages.value(uuid) == connection)
        m_pages.remove(uuid);
}

void WebServer::incomingConnection(qintptr socketDescriptor)
{
    // The server counts as full at either bound. For example, with 4096 of 4096 open and 10
    // without a head, the oldest of those 10 is closed and the new one is taken, so the count
    // stays 4096. If every open connection has sent its head, the new one is refused.
    const bool full = m_liveConnections.size() >= m_durations.maxConnections ||
                      m_withoutHead.size() >= m_durations.maxConnectionsWithoutHead;
    if (!full)
        m_makingRoom = false;
    else if (!makeRoom()) {
        refuseConnection(socketDescriptor);
        return;
    }
    m_refusing = false;
    // Until the connection sends a request, this uuid is its key in m_pages.
    const QString uuid = QUuid::createUuid().toString();
    auto* connection = new Connection(uuid, m_durations, m_packages, this);
    connection->setOriginPolicy(m_originPolicy);
    connection->setOriginQuota(&m_originQuota);
    watchConnection(connection);
    m_pages.insert(uuid, connection);
    m_liveConnections.insert(connection);
    m_withoutHead.append(connection);
    emit connectionCountChanged(m_liveConnections.size());
    // A descriptor the connection did not take over is closed here so it does not leak.
    if (!connection->startConnection(socketDescriptor)) {
        forgetConnection(connection);
        connection->deleteLater();
        closeDescriptor(socketDescriptor);
    }
}

// One line per burst: a flood of idle sockets must not flood the log.
bool WebServer::makeRoom()
{
    // With no connection still waiting for its head, there is nothing to evict, and the caller
    // refuses.
    if (m_withoutHead.isEmpty())
        return false;
    // takeFirst already removes it from m_withoutHead, so the log adds one back to report the
    // count before eviction.
    Connection* oldest = m_withoutHead.takeFirst();
    if (!m_makingRoom)
        qCWarning(lcServer).noquote()
            << QStringLiteral("service full, closing the oldest connections that sent no request to make "
                              "room (%1 open, %2 without a request)")
                   .arg(m_liveConnections.size())
                   .arg(m_withoutHead.size() + 1);
    m_makingRoom = true;
    oldest->closeConnection();
    forgetConnection(oldest);
    oldest->deleteLater();
    return true;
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
    // Logged once per failure; the flag clears when the retry runs. The single-shot is bound to
    // this, so it does not fire after destruction.
    if (!m_acceptFailing)
        qCDebug(lcServer) << "accepting connections failed:" << error << errorString();
    m_acceptFailing = true;
    QTimer::singleShot(kAcceptRetryMs, this, [this] {
        m_acceptFailing = false;
        resumeAccepting();
    });
}

void WebServer::watchConnection(Connection* connection)
{
    connect(connection, &Connection::receiveWebsocketMessage, this, &WebServer::onWebsocketMessage);
    connect(connection, &Connection::receiveHttpMessage, this, &WebServer::onHttpMessage);
    connect(connection, &Connection::receiveHttpImagePackageMessage, this,
            &WebServer::onHttpImagePackageMessage);
    connect(connection, &Connection::receiveHttpImageDetectMessage, this,
            &WebServer::onHttpImageDetectMessage);
    connect(connection, &Connection::httpConnect, this, &WebServer::onHttpConnect);
    connect(connection, &Connection::httpDisconnect, this, &WebServer::onHttpDisconnect);
    connect(connection, &Connection::httpGet, this, &WebServer::onHttpGet);
    // The connection is bound here: finding the sender among thousands of connections costs a scan of
    // them all, and thousands of pages may close at once.
    connect(connection, &Connection::requestHeadComplete, this,
            [this, connection] { m_withoutHead.removeOne(connection); });
    connect(connection, &Connection::connectionClose, this,
            [this, connection](ConnectionKind kind, const QString& uuid) {
                onConnectionClosed(connection, kind, uuid);
            });
}

void WebServer::sendConnectReply(const QString& uuid)
{
    if (Connection* connection = connectionFor(uuid))
        connection->sendMessage(m_dispatch.connectReply(uuid).toUtf8());
}

void WebServer::onWebsocketMessage(const QByteArray& text, const QString& uuid)
{
    // The origin is taken from the connection, not from the page's text, and is set before
    // anything is dispatched.
    Command command = Command::fromText(text);
    if (const Connection* connection = connectionFor(uuid))
        command.setOrigin(connection->origin());
    if (!command.isJson())
        return;
    if (command.cmd() == QLatin1String("detectport"))
        answerDetectPort(command.object(), uuid);
    else if (command.cmd() == QLatin1String("system.webconnect"))
        sendConnectReply(uuid);
    else if (namesAnotherConnection(uuid, command.uuid()))
        connectionFor(uuid)->sendMessage(QByteArray());
    else
        m_dispatch.dispatchCommand(command);
}

// Another live connection's session is its own: a page that names it gets the empty reply, as
// over HTTP, and nothing runs on it.
bool WebServer::namesAnotherConnection(const QString& uuid, const QString& session) const
{
    // A session that matches nothing, or that is the page itself, is not another's. If page A
    // sends B's connection uuid, owner is B, not A, and the result is true.
    Connection* page = connectionFor(uuid);
    Connection* owner = connectionFor(session);
    return page && owner && owner != page;
}

void WebServer::answerDetectPort(const QJsonObject& message, const QString& uuid)
{
    // Missing or malformed fields become empty or 0 and go to checkChallenge anyway, which decides
    // on them. The user field is percent-decoded first.
    const QByteArray expected = message.value(QStringLiteral("sessionID")).toString().toLatin1();
    const QByteArray user =
        QUrl::fromPercentEncoding(message.value(QStringLiteral("user")).toString().toUtf8()).toLatin1();
    const QByteArray challenge = message.value(QStringLiteral("challenge")).toString().toLatin1();
    const int iterations = wholeNumber(message.value(QStringLiteral("iterations")));
    const int random = decimalString(message.value(QStringLiteral("random")));
    // The connection is looked up after parsing; if it closed meanwhile, no reply is sent.
    Connection* connection = connectionFor(uuid);
    if (!connection)
        return;
    const bool passed = ChallengeCheck::checkChallenge(expected, user, challenge, iterations, random) ==
                        ChallengeCheck::kPassed;
    const QString reply = passed ? m_dispatch.connectReply(uuid) : m_dispatch.connectFailReply(uuid);
    connection->sendMessage(reply.toUtf8());
}

void WebServer::onMessageResponse(const QString& uuid, const QString& message, MessageKind kind)
{
    if (kind == MessageKind::Event) {
        routeEvent(uuid, message);
        return;
    }
    Connection* connection = connectionFor(uuid);
    if (!connection)
        return;
    // For HTTP the reply is the whole answer and ends the request, so the request is unregistered
    // first.
    if (connection->connectionKind() == ConnectionKind::Http) {
        unregister(uuid, connection);
        connection->writeAnswer(message.toUtf8());
    } else {
        connection->sendMessage(message.toUtf8());
        // A WebSocket page never polls, so any events queued under its uuid would never be
        // collected.
        dropEvents(uuid);
    }
}

void WebServer::sendMedia(const QString& uuid, const MediaFrame::Frame& frame)
{
    // Media goes only to WebSocket pages found under their own uuid; HTTP requests never receive
    // frames.
    Connection* connection = m_pages.value(uuid, nullptr);
    if (connection && connection->isWebSocketPage())
        connection->sendMedia(frame);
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
    Connection* connection = connectionFor(uuid);
    if (connection && connection->isWebSocketPage()) {
        connection->sendMessage(text.toUtf8());
        return;
    }
    queueEvent(uuid, text);
    // A held poll is answered "timeout" right away, without starting expiry. The page's next poll
    // then finds the queued event and gets it at once in onHttpGet.
    answerPendingPoll(uuid, false);
}

void WebServer::queueEvent(const QString& uuid, const QString& text)
{
    // operator[] creates the session when it is new, so an event can arrive before its first poll.
    HttpSession& session = m_sessions[uuid];
    // At 1000 queued events the oldest is popped before the push, so the queue stays at 1000. The
    // warning is logged once per overflow run and re-armed when events are delivered or dropped.
    if (int(session.events.size()) >= ServerDurations::kMaxQueuedEvents) {
        session.events.pop_front();
        if (!session.eventsOverflowed)
            qCWarning(lcServer).noquote()
                << "events of a session that does not poll dropped, oldest first:" << uuid
                << ServerDurations::kMaxQueuedEvents;
        session.eventsOverflowed = true;
    }
    session.events.push_back(text);
}

void WebServer::dropEvents(const QString& sessionUuid)
{
    const auto it = m_sessions.find(sessionUuid);
    if (it == m_sessions.end())
        return;
    // The overflow flag is reset too, so a later overflow logs again.
    it->events.clear();
    it->eventsOverflowed = false;
    dropIfIdle(sessionUuid);
}

void WebServer::dropIfIdle(const QString& sessionUuid)
{
    const auto it = m_sessions.find(sessionUuid);
    if (it != m_sessions.end() && it->isIdle())
        m_sessions.erase(it);
}

void WebServer::onConnectionClosed(Connection* connection, ConnectionKind kind, const QString& uuid)
{
    if (kind == ConnectionKind::WebSocket) {
        // A WebSocket page's session is its own connection uuid. HTTP sessions outlive their
        // connections and close through disconnect or expiry.
        m_dispatch.closeSession(uuid);
        // Nobody is left to collect the session's events.
        dropEvents(uuid);
    }
    forgetConnection(connection);
    connection->deleteLater();
}

void WebServer::forgetConnection(Connection* connection)
{
    // Removing it from every table keeps all lookups from reaching a connection that is about to
    // be deleted.
    m_withoutHead.removeOne(connection);
    if (m_liveConnections.remove(connection))
        emit connectionCountChanged(m_liveConnections.size());
    if (m_pages.value(connection->uuid()) == connection)
        m_pages.remove(connection->uuid());
    // A WebSocket page never waits for a reply nor holds a poll.
    if (connection->isWebSocketPage())
        return;
    // One connection may be registered under several session uuids, so all of its entries are
    // erased.
    for (auto it = m_awaitingReply.begin(); it != m_awaitingReply.end();)
        it = it.value() == connection ? m_awaitingReply.erase(it) : std::next(it);
    const QString session = connection->heldPollSession();
    const auto held = m_sessions.find(session);
    // If a newer poll displaced this one, the session already belongs to the newer poll and is
    // left alone.
    if (held == m_sessions.end() || held->heldPoll != connection)
        return;
    // The poll is released without an answer because its connection is going away, and no expiry
    // is started.
    releaseHeldPoll(*held);
    dropIfIdle(session);
}

void WebServer::onHttpImagePackageMessage(const QString& uuid)
{
    // Only unregisters the connection's uuid; this file writes no answer for these requests.
    m_pages.remove(uuid);
}

void WebServer::onHttpImageDetectMessage(const QString& uuid)
{
    m_pages.remove(uuid);
}

void WebServer::onHttpConnect(const QString& uuid)
{
    // take also unregisters the connection, so a second request on it finds nothing.
    Connection* connection = m_pages.take(uuid);
    if (!connection)
        return;
    connection->writeAnswer(m_dispatch.connectReply(uuid).toUtf8());
}

// A live WebSocket page's session is its own: an HTTP request that names it is answered with the
// empty text, as for an unknown session, and touches nothing of the page.
bool WebServer::isAnotherPagesSession(const Connection* connection, const QString& session) const
{
    // Only a WebSocket owner is protected; an HTTP connection's uuid in m_pages is not.
    const Connection* owner = m_pages.value(session, nullptr);
    return owner && owner != connection && owner->isWebSocketPage();
}

void WebServer::refuseForeignSession(const QString& uuid, Connection* connection)
{
    m_pages.remove(uuid);
    connection->writeAnswer(QByteArray());
}

void WebServer::onHttpMessage(const QString& uuid, const Command& command)
{
    Connection* connection = m_pages.value(uuid, nullptr);
    Command fromPage = command;
    if (connection)
        fromPage.setOrigin(connection->origin());
    if (connection && isAnotherPagesSession(connection, fromPage.uuid())) {
        refuseForeignSession(uuid, connection);
        return;
    }
    if (connection) {
        m_pages.remove(uuid);
        // The reply carries the command's session uuid, not the connection's. A later request
        // naming the same session replaces this entry.
        if (!fromPage.text().isEmpty())
            m_awaitingReply.insert(fromPage.uuid(), connection);
    }
    // A false from dispatchCommand means no reply will come. The entry is removed only if it is
    // still this connection's.
    if (fromPage.text().isEmpty() || !m_dispatch.dispatchCommand(fromPage)) {
        // Never answered by the dispatcher: the request learns that now, not at the bound.
        if (connection && m_awaitingReply.value(fromPage.uuid()) == connection)
            m_awaitingReply.remove(fromPage.uuid());
        if (connection)
            connection->writeAnswer(QByteArray());
    }
}

void WebServer::onHttpGet(const QString& uuid, const Command& command)
{
    Connection* connection = m_pages.value(uuid, nullptr);
    if (!connection)
        return;
    const QString& session = command.uuid();
    if (isAnotherPagesSession(connection, session)) {
        refuseForeignSession(uuid, connection);
        return;
    }
    m_pages.remove(uuid);
    // The empty session is nobody's: there is nothing to collect under it.
    if (session.isEmpty()) {
        connection->writeAnswer(QByteArray());
        return;
    }
    const auto found = m_sessions.find(session);
    // Read before stopExpiry, which resets any state, Expired included, to None.
    const bool expired = found != m_sessions.end() && found->expiry == HttpSession::Expiry::Expired;
    if (found != m_sessions.end())
        stopExpiry(*found);
    // Expired marks last only until the next poll of any session. Settling removes them all, so a
    // session whose page polls later is treated as new.
    settleExpiredSessions();
    if (expired) {
        dropIfIdle(session);
        // The page learns that its session expired and must start over; no poll is held.
        connection->writeAnswer(QByteArrayLiteral("invalid"));
        return;
    }
    // A poll displaced by a newer one of the same session is answered, not left hanging.
    answerPendingPoll(session, false);
    // Holding first lets deliverQueuedEvent hand over the oldest event at once. With 3 queued,
    // this poll gets one and 2 wait for the next polls.
    holdPoll(session, connection);
    deliverQueuedEvent(session);
}

void WebServer::stopExpiry(HttpSession& session)
{
    // Only a Running expiry owns a timer; Expired and None are reset to None without killing
    // anything.
    if (session.expiry == HttpSession::Expiry::Running) {
        killTimer(session.expiryTimerId);
        m_timerSessions.remove(session.expiryTimerId);
        session.expiryTimerId = 0;
    }
    session.expiry = HttpSession::Expiry::None;
}

void WebServer::settleExpiredSessions()
{
    const QStringList expired = std::exchange(m_expiredSessions, {});
    for (const QString& uuid : expired) {
        const auto it = m_sessions.find(uuid);
        if (it == m_sessions.end())
            continue;
        if (it->expiry == HttpSession::Expiry::Expired)
            it->expiry = HttpSession::Expiry::None;
        dropIfIdle(uuid);
    }
}

void WebServer::holdPoll(const QString& sessionUuid, Connection* connection)
{
    HttpSession& session = m_sessions[sessionUuid];
    session.heldPoll = connection;
    // startTimer timers repeat until killed, so releaseHeldPoll kills this one. The id is mapped
    // to the session so that timerEvent can find it.
    session.pollTimerId = startTimer(m_durations.pollHoldMs, Qt::CoarseTimer);
    m_timerSessions.insert(session.pollTimerId, sessionUuid);
    // The connection records its session so forgetConnection can release the poll if the
    // connection closes.
    connection->setHeldPollSession(sessionUuid);
}

Connection* WebServer::releaseHeldPoll(HttpSession& session)
{
    // Returns null if no poll is held. Otherwise the timer and both links are cleared, and the
    // caller writes the answer.
    Connection* connection = std::exchange(session.heldPoll, nullptr);
    if (!connection)
        return nullptr;
    killTimer(session.pollTimerId);
    m_timerSessions.remove(session.pollTimerId);
    session.pollTimerId = 0;
    connection->setHeldPollSession(QString());
    return connection;
}

void WebServer::deliverQueuedEvent(const QString& sessionUuid)
{
    const auto it = m_sessions.find(sessionUuid);
    if (it == m_sessions.end() || it->events.empty() || !it->heldPoll)
        return;
    const QByteArray bytes = it->events.front().toUtf8();
    it->events.pop_front();
    // One event per poll. Taking one ends the overflow run, so a later overflow logs again.
    it->eventsOverflowed = false;
    Connection* connection = releaseHeldPoll(*it);
    // Session bookkeeping is settled before the answer is written, so whatever writeAnswer sets
    // off finds the session already consistent.
    dropIfIdle(sessionUuid);
    connection->writeAnswer(bytes);
}

void WebServer::answerPendingPoll(const QString& sessionUuid, bool startExpiry)
{
    const auto it = m_sessions.find(sessionUuid);
    if (it == m_sessions.end())
        return;
    Connection* connection = releaseHeldPoll(*it);
    if (!connection)
        return;
    // Only a poll timer passes true. With the defaults, a poll held at 0 s gets "timeout" at about
    // 15 s and the session expires at about 75 s unless the page polls again before then.
    if (startExpiry) {
        stopExpiry(*it);
        it->expiry = HttpSession::Expiry::Running;
        it->expiryTimerId = startTimer(m_durations.sessionExpiryMs, Qt::CoarseTimer);
        m_timerSessions.insert(it->expiryTimerId, sessionUuid);
    }
    dropIfIdle(sessionUuid);
    connection->writeAnswer(QByteArrayLiteral("timeout"));
}

void WebServer::timerEvent(QTimerEvent* event)
{
    const int timerId = event->timerId();
    // Each timer id is checked against the session's current ids, so a stale mapping does nothing.
    const QString sessionUuid = m_timerSessions.value(timerId);
    const auto it = m_sessions.constFind(sessionUuid);
    if (it == m_sessions.constEnd())
        return;
    if (it->heldPoll && it->pollTimerId == timerId)
        answerPendingPoll(sessionUuid, true);
    else if (it->expiry == HttpSession::Expiry::Running && it->expiryTimerId == timerId)
        expireSession(sessionUuid);
}

void WebServer::expireSession(const QString& sessionUuid)
{
    qCDebug(lcServer) << "timerEvent get timeout";
    m_dispatch.closeSession(sessionUuid);
    // The session is known to exist, since timerEvent found it.
    HttpSession& session = m_sessions[sessionUuid];
    stopExpiry(session);
    // The page is told "invalid" and starts a new session; the old one's events are stale.
    session.events.clear();
    session.eventsOverflowed = false;
    session.expiry = HttpSession::Expiry::Expired;
    // The next poll of this session is answered "invalid"; settleExpiredSessions clears the mark
    // later.
    m_expiredSessions.append(sessionUuid);
}

void WebServer::onHttpDisconnect(const QString& uuid, const Command& command)
{
    Connection* connection = m_pages.value(uuid, nullptr);
    if (!connection)
        return;
    const QString& session = command.uuid();
    if (isAnotherPagesSession(connection, session)) {
        refuseForeignSession(uuid, connection);
        return;
    }
    m_pages.remove(uuid);
    // The request is answered first. The dispatcher session is then closed, a poll held for it
    // gets "timeout", and its queued events are dropped.
    connection->writeAnswer(QByteArrayLiteral("disconnect"));
    m_dispatch.closeSession(session);
    answerPendingPoll(session, false);
    dropEvents(session);
}
