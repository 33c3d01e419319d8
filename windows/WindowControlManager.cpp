#include "windows/WindowControlManager.h"

#include "LocalServiceVersion.h"
#include "windows/WindowControl.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimerEvent>

namespace
{

const int kErrorModuleWindow = 5;
const int kErrorInvalidJson = 1;

// The request of a window command; parsed is false when the text is not JSON.
struct WindowRequest {
    bool parsed = false;
    QJsonObject object;
    QString sequence;
    QString uuid;
};

WindowRequest windowRequestOf(const QJsonObject& object)
{
    WindowRequest request;
    request.parsed = true;
    request.object = object;
    request.sequence = object.value(QStringLiteral("sequence")).toString();
    request.uuid = object.value(QStringLiteral("uuid")).toString();
    return request;
}

WindowRequest parseWindowRequest(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        return WindowRequest();
    }
    return windowRequestOf(document.object());
}

QJsonObject replyObject(const WindowRequest& request, int errorModule, int errorCode)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("sequence"), request.sequence);
    reply.insert(QStringLiteral("uuid"), request.uuid);
    reply.insert(QStringLiteral("errorModule"), errorModule);
    reply.insert(QStringLiteral("errorCode"), errorCode);
    return reply;
}

QString compact(const QJsonObject& reply)
{
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

QString windowReply(const WindowRequest& request, int errorModule = 0, int errorCode = 0)
{
    return compact(replyObject(request, errorModule, errorCode));
}

QString versionReply(QJsonObject reply)
{
    reply.insert(QStringLiteral("localServiceVersion"), QLatin1String(LOCALSERVICE_VERSION));
    return compact(reply);
}

QString invalidJsonReply()
{
    return windowReply(WindowRequest(), kErrorModuleWindow, kErrorInvalidJson);
}

QRect requestRect(const QJsonObject& request)
{
    const QJsonObject rect = request.value(QStringLiteral("rect")).toObject();
    return QRect(rect.value(QStringLiteral("left")).toInt(), rect.value(QStringLiteral("top")).toInt(),
                 rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
}

QString colour(const QJsonObject& colours, const char* name, const QString& fallback)
{
    const QString value = colours.value(QLatin1String(name)).toString();
    return value.isEmpty() ? fallback : value;
}

} // namespace

WindowControlManager::WindowControlManager()
{
    setTimerIntervals(kFollowIntervalMs, kTrackIntervalMs);
}

WindowControlManager::~WindowControlManager()
{
    m_mapWindow.clear();
    if (m_iFollowTimer > 0) {
        killTimer(m_iFollowTimer);
    }
    if (m_iTrackTimer > 0) {
        killTimer(m_iTrackTimer);
    }
}

WindowControl* WindowControlManager::window(QString uuid) const
{
    return m_mapWindow.value(uuid).data();
}

QList<QString> WindowControlManager::windowUuids() const
{
    return m_mapWindow.keys();
}

WindowControl* WindowControlManager::windowFor(const QJsonObject& request) const
{
    return window(request.value(QStringLiteral("uuid")).toString());
}

QString WindowControlManager::createWnd(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? createWnd(request.object) : invalidJsonReply();
}

QString WindowControlManager::createWnd(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    const QRect rect = requestRect(object);

    // A window left under this uuid would stay on screen where no command reaches it.
    tearDown(request.uuid, false);

    WindowControl* control = new WindowControl(nullptr);
    const QJsonObject colours = object.value(QStringLiteral("pluginColor")).toObject();
    control->setWndColor(colour(colours, "backgroundColor", QStringLiteral("343434")),
                         colour(colours, "subBackgroundColor", QStringLiteral("343434")),
                         colour(colours, "borderColor", QStringLiteral("171C20")),
                         colour(colours, "selectBorderColor", QStringLiteral("FFCC00")));

    const QString className = object.value(QStringLiteral("className")).toString();
    const bool embed =
        object.contains(QStringLiteral("embed")) ? object.value(QStringLiteral("embed")).toBool() : true;
    const QString parentWnd = object.value(QStringLiteral("parentWnd")).toString();
    const bool clientUsed = object.value(QStringLiteral("bClientUsed")).toBool();

    const int result = control->initPlugin(request.uuid, className, embed, parentWnd, clientUsed);
    if (result == WindowControl::kResultNoComponents) {
        control->deleteLater();
        return windowReply(request, kErrorModuleWindow, result);
    }
    connectWindow(control);
    const bool pageOrigin = clientUsed || parentWnd.isEmpty();
    control->placeWindow(pageOrigin ? rect.x() : 0, pageOrigin ? rect.y() : 0, rect.width(), rect.height(),
                         true);
    if (result == WindowControl::kResultOk) {
        control->show();
        qDebug() << "createWnd and show";
    }
    m_mapWindow.insert(request.uuid, control);
    return result == WindowControl::kResultOk ? windowReply(request)
                                              : windowReply(request, kErrorModuleWindow, result);
}

void WindowControlManager::connectWindow(WindowControl* window)
{
    connect(window, &WindowControl::sigWindowSelected, this, &WindowControlManager::sigWindowSelected);
    connect(window, &WindowControl::sigDrawEnd, this, &WindowControlManager::sigDrawEnd);
    connect(window, &WindowControl::sigNetStreamEvent, this, &WindowControlManager::sigNetStreamEvent);
    connect(window, &WindowControl::sigFisheyePTZEvent, this, &WindowControlManager::sigFisheyePTZEvent);
    connect(window, &WindowControl::sigMouseEvent, this, &WindowControlManager::sigMouseEvent);
    connect(window, &WindowControl::sigFullScreenChange, this, &WindowControlManager::sigFullScreenChange);
    connect(window, &WindowControl::sigVoiceInfo, this, &WindowControlManager::sigVoiceInfo);
    connect(window, &WindowControl::sigAudioInfoEvent, this, &WindowControlManager::sigAudioInfoEvent);
    connect(window, &WindowControl::sigUploadAlarmInfo, this, &WindowControlManager::sigUploadAlarmInfo);
}

QString WindowControlManager::showWnd(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? showWnd(request.object) : invalidJsonReply();
}

QString WindowControlManager::showWnd(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    WindowControl* control = window(request.uuid);
    if (control && !control->isVideoFullScreen()) {
        if (!control->parentHwnd()) {
            control->attachToBrowser(QString(), QString());
        }
        control->show();
        if (control->isEmbed()) {
            control->browserActivate();
        } else {
            control->updateZOrder(true);
        }
        const QRect rect = control->pluginRect();
        control->placeWindow(rect.x(), rect.y(), rect.width(), rect.height(), true);
    }
    return windowReply(request);
}

QString WindowControlManager::hideWnd(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? hideWnd(request.object) : invalidJsonReply();
}

QString WindowControlManager::hideWnd(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    WindowControl* control = window(request.uuid);
    if (control && !control->isVideoFullScreen()) {
        control->hide();
    }
    return windowReply(request);
}

QString WindowControlManager::destroyWnd(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? destroyWnd(request.object) : invalidJsonReply();
}

QString WindowControlManager::destroyWnd(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    tearDown(request.uuid, true);
    return windowReply(request);
}

void WindowControlManager::releaseWindow(QString strUUID)
{
    tearDown(strUUID, false);
}

void WindowControlManager::tearDown(const QString& uuid, bool notifyDestroyed)
{
    const auto it = m_mapWindow.constFind(uuid);
    if (it == m_mapWindow.constEnd()) {
        return;
    }
    const QPointer<WindowControl> control = it.value();
    m_mapWindow.remove(uuid);
    if (!control) {
        return;
    }
    const QJsonObject request{{QStringLiteral("uuid"), uuid}};
    control->stopAll(request);
    if (notifyDestroyed) {
        control->destroyedWnd();
    }
    control->stopAudioPlay(request);
    control->stopAlarmChan(request);
    control->stopTalk(request);
    if (control) {
        control->close();
        control->deleteLater();
    }
}

QString WindowControlManager::setWndGeometry(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? setWndGeometry(request.object) : invalidJsonReply();
}

QString WindowControlManager::setWndGeometry(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    if (WindowControl* control = window(request.uuid)) {
        const QRect rect = requestRect(request.object);
        control->setWndGeometry(rect.x(), rect.y(), rect.width(), rect.height());
    }
    return windowReply(request);
}

QString WindowControlManager::setWndZOrder(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? setWndZOrder(request.object) : invalidJsonReply();
}

// The page may ask for a z-order, but the window keeps the one that browser tracking gives it.
QString WindowControlManager::setWndZOrder(const QJsonObject& object)
{
    return windowReply(windowRequestOf(object));
}

QString WindowControlManager::setWndCover(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? setWndCover(request.object) : invalidJsonReply();
}

QString WindowControlManager::setWndCover(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    if (WindowControl* control = window(request.uuid)) {
        control->setWndCover(request.object.value(QStringLiteral("position")).toString(),
                             request.object.value(QStringLiteral("size")).toInt());
    }
    return windowReply(request);
}

QString WindowControlManager::updateParentWnd(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? updateParentWnd(request.object) : invalidJsonReply();
}

QString WindowControlManager::updateParentWnd(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    if (WindowControl* control = window(request.uuid)) {
        control->updateParentWnd();
    }
    return windowReply(request);
}

QString WindowControlManager::getLocalServiceVersion(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return versionReply(request.parsed ? replyObject(request, 0, 0)
                                       : replyObject(request, kErrorModuleWindow, kErrorInvalidJson));
}

QString WindowControlManager::getLocalServiceVersion(const QJsonObject& object)
{
    return versionReply(replyObject(windowRequestOf(object), 0, 0));
}

QString WindowControlManager::cuttingPartWindow(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? cuttingPartWindow(request.object) : invalidJsonReply();
}

QString WindowControlManager::cuttingPartWindow(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    if (WindowControl* control = window(request.uuid)) {
        const QRect rect = requestRect(request.object);
        control->cuttingPartWindow(rect.x(), rect.y(), rect.width(), rect.height(),
                                   request.object.value(QStringLiteral("round")).toInt());
    }
    return windowReply(request);
}

QString WindowControlManager::repairPartWindow(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? repairPartWindow(request.object) : invalidJsonReply();
}

QString WindowControlManager::repairPartWindow(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    if (WindowControl* control = window(request.uuid)) {
        const QRect rect = requestRect(request.object);
        control->repairPartWindow(rect.x(), rect.y(), rect.width(), rect.height(),
                                  request.object.value(QStringLiteral("round")).toInt());
    }
    return windowReply(request);
}

QString WindowControlManager::setWindowSelected(QString strRequest)
{
    const WindowRequest request = parseWindowRequest(strRequest);
    return request.parsed ? setWindowSelected(request.object) : invalidJsonReply();
}

QString WindowControlManager::setWindowSelected(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    if (WindowControl* control = window(request.uuid)) {
        control->setWindowSelected(request.object);
    }
    return windowReply(request);
}

QString WindowControlManager::fullScreen(QString strRequest)
{
    QJsonObject request;
    return parseRequest(strRequest, &request) ? fullScreen(request) : QString();
}

QString WindowControlManager::fullScreen(const QJsonObject& request)
{
    WindowControl* control = windowFor(request);
    return control ? control->fullScreen(request) : QString();
}

QString WindowControlManager::setFullScreenCapability(QString strRequest)
{
    QJsonObject request;
    return parseRequest(strRequest, &request) ? setFullScreenCapability(request) : QString();
}

QString WindowControlManager::setFullScreenCapability(const QJsonObject& request)
{
    WindowControl* control = windowFor(request);
    return control ? control->setFullScreenCapability(request) : QString();
}

QString WindowControlManager::stopAll(QString strRequest)
{
    QJsonObject request;
    return parseRequest(strRequest, &request) ? stopAll(request) : QString();
}

QString WindowControlManager::stopAll(const QJsonObject& request)
{
    WindowControl* control = windowFor(request);
    return control ? control->stopAll(request) : QString();
}

void WindowControlManager::followBrowsers()
{
    const auto windows = m_mapWindow;
    for (const QPointer<WindowControl>& control : windows) {
        if (control && !control->isEmbed()) {
            control->followBrowser();
        }
    }
}

void WindowControlManager::trackBrowsers()
{
    const auto windows = m_mapWindow;
    for (const QPointer<WindowControl>& control : windows) {
        if (control) {
            control->trackForeground();
        }
        if (control) {
            control->checkBrowserMove();
        }
    }
}

void WindowControlManager::setTimerIntervals(int followMs, int trackMs)
{
    if (m_iFollowTimer > 0) {
        killTimer(m_iFollowTimer);
    }
    if (m_iTrackTimer > 0) {
        killTimer(m_iTrackTimer);
    }
    m_iFollowTimer = followMs > 0 ? startTimer(followMs, Qt::CoarseTimer) : 0;
    m_iTrackTimer = trackMs > 0 ? startTimer(trackMs, Qt::CoarseTimer) : 0;
}

void WindowControlManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_iFollowTimer) {
        followBrowsers();
    } else if (event->timerId() == m_iTrackTimer) {
        trackBrowsers();
    }
}

bool WindowControlManager::parseRequest(const QString& strRequest, QJsonObject* request)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(strRequest.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        return false;
    }
    *request = document.object();
    return true;
}
