/*
 * Keeps one WindowControl per uuid and turns each JSON page request into calls on it, replying
 * with compact JSON that echoes the request's sequence and uuid with an errorModule and errorCode.
 * createWnd chooses between a native plug-in window and a window whose video goes to the page,
 * from the requested mode, whether embedding is possible and whether the library offers page
 * output. Two coarse timers drive the registered windows: one follows the browser of windows that
 * are not embedded, the other tracks each window's page, foreground and browser moves. Removed
 * windows are scheduled for deletion but remembered, so the destructor can delete any still alive.
 * Frames of page windows leave through the mediaFrame signal, drained from the video widget's
 * queue.
 */
#include "windows/WindowControlManager.h"

#include "LocalServiceVersion.h"
#include "native/SimulatedDesktop.h"
#include "video/VideoCommand.h"
#include "video/VideoWidget.h"
#include "video/WebClientComponents.h"
#include "windows/EmbeddingSupport.h"
#include "windows/WindowControl.h"
#include "windows/WindowsLog.h"

#include <QDebug>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTimerEvent>

namespace
{

// Error module of every failing reply; a successful reply carries module 0.
const int kErrorModuleWindow = 5;
// The code for a malformed request, an unknown mode, or page output that is unavailable or
// refused.
const int kErrorBadRequest = -1;
// These two match the numbers of WindowControl::InitResult.
const int kErrorNoComponents = 5000;
const int kErrorNoBrowser = 5001;
// Mode names the page sends in createWnd and reads back in the createWnd and capabilities replies.
const char* const kModeWindow = "window";
const char* const kModePage = "page";
const char* const kModeAuto = "auto";

// The request of a window command.
struct WindowRequest {
    // Echoed in the reply so the page can match it to its request.
    QString sequence;
    QString uuid;
};

// A missing or non-string key gives an empty string, and the reply then echoes it empty.
WindowRequest windowRequestOf(const QJsonObject& object)
{
    WindowRequest request;
    request.sequence = object.value(QStringLiteral("sequence")).toString();
    request.uuid = object.value(QStringLiteral("uuid")).toString();
    return request;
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

// One line of JSON with no whitespace, which is the form every reply takes.
QString compact(const QJsonObject& reply)
{
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

// The defaults give a success reply.
QString windowReply(const WindowRequest& request, int errorModule = 0, int errorCode = 0)
{
    return compact(replyObject(request, errorModule, errorCode));
}

// Takes the object by value, so the caller's copy keeps no version key.
QString versionReply(QJsonObject reply)
{
    reply.insert(QStringLiteral("localServiceVersion"), QLatin1String(LOCALSERVICE_VERSION));
    return compact(reply);
}

// Runs action on the window when there is one; the window reply either way.
template <typename Action>
QString replyAfter(WindowControl* control, const QJsonObject& object, Action action)
{
    // An unknown uuid still gets a success reply; the action is simply skipped.
    if (control) {
        action(control);
    }
    return windowReply(windowRequestOf(object));
}

// Missing fields read as 0: {"rect":{"left":10,"width":300}} gives QRect(10, 0, 300, 0).
QRect requestRect(const QJsonObject& request)
{
    const QJsonObject rect = request.value(QStringLiteral("rect")).toObject();
    return QRect(rect.value(QStringLiteral("left")).toInt(), rect.value(QStringLiteral("top")).toInt(),
                 rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
}

// A missing or empty colour falls back, so a partial pluginColor only overrides what it names.
QString colour(const QJsonObject& colours, const char* name, const QString& fallback)
{
    const QString value = colours.value(QLatin1String(name)).toString();
    return value.isEmpty() ? fallback : value;
}

} // namespace

WindowControlManager::WindowControlManager(NativeDesktop& desktop, QObject* parent)
    : QObject(parent)
    , m_desktop(desktop)
{
    // Both timers start at the default intervals; tests may set others later.
    setTimerIntervals(kFollowIntervalMs, kTrackIntervalMs);
}

WindowControlManager::~WindowControlManager()
{
    // QPointer is null once its window is deleted, so deleting its data never deletes a window
    // twice; windows scheduled by deleteLaterTracked but not yet deleted are deleted here.
    for (const QPointer<WindowControl>& window : qAsConst(m_windows))
        delete window.data();
    m_windows.clear();
    for (const QPointer<WindowControl>& window : qAsConst(m_closing))
        delete window.data();
    // A timer id of 0 means the timer was disabled and there is nothing to kill.
    if (m_followTimer > 0) {
        killTimer(m_followTimer);
    }
    if (m_trackTimer > 0) {
        killTimer(m_trackTimer);
    }
}

WindowControl* WindowControlManager::window(const QString& uuid) const
{
    // An unknown uuid gives a null pointer, as does a window deleted while still registered.
    return m_windows.value(uuid).data();
}

QList<QString> WindowControlManager::windowUuids() const
{
    return m_windows.keys();
}

WindowControl* WindowControlManager::windowOf(const QJsonObject& request) const
{
    return window(request.value(QStringLiteral("uuid")).toString());
}

// What a page reads in the createWnd reply for what initPlugin found.
int WindowControlManager::createErrorCode(WindowControl::InitResult result)
{
    // The code after the switch covers a value outside the enum, which reads as missing
    // components.
    switch (result) {
    case WindowControl::InitResult::Ok:
        return 0;
    case WindowControl::InitResult::NoComponents:
        return kErrorNoComponents;
    case WindowControl::InitResult::NoBrowser:
        return kErrorNoBrowser;
    }
    return kErrorNoComponents;
}

// With no mode key the window is native and the reply has no mode. With "auto", a page window is
// made only when embedding is impossible and page output is available. With "page" and no page
// output, the request fails.
QString WindowControlManager::createWnd(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    const QJsonValue mode = object.value(QStringLiteral("mode"));
    const QJsonValue pageMedia = object.value(QStringLiteral("pageMedia"));
    const QString modeName = mode.toString();
    const bool knownMode = mode.isUndefined() || modeName == QLatin1String(kModeWindow) ||
                           modeName == QLatin1String(kModePage) || modeName == QLatin1String(kModeAuto);
    // A mode that is present but not one of the three names, including a number or null, is a bad
    // request, as is a pageMedia that is not an object.
    if (!knownMode || (!pageMedia.isUndefined() && !pageMedia.isObject()))
        return windowReply(request, kErrorModuleWindow, kErrorBadRequest);
    const bool asksPage = modeName == QLatin1String(kModePage);
    // The library is asked once, and only when its answer decides the mode.
    const bool inPage =
        (asksPage || (modeName == QLatin1String(kModeAuto) && !canEmbed())) && pageOutputAvailable();
    if (asksPage && !inPage)
        return windowReply(request, kErrorModuleWindow, kErrorBadRequest);

    // A window left under this uuid would stay on screen where no command reaches it.
    tearDown(request.uuid, false);

    // The control has no parent: the registry or the closing list is what keeps it.
    auto* control = new WindowControl(m_desktop);
    const QJsonObject colours = object.value(QStringLiteral("pluginColor")).toObject();
    // Fallback colours for the window's parts when the page sends none.
    control->setWndColor(colour(colours, "backgroundColor", QStringLiteral("343434")),
                         colour(colours, "subBackgroundColor", QStringLiteral("343434")),
                         colour(colours, "borderColor", QStringLiteral("171C20")),
                         colour(colours, "selectBorderColor", QStringLiteral("FFCC00")));
    // Both helpers return 0 or an error code, and on failure they have already scheduled the
    // control for deletion.
    const int errorCode =
        inPage ? createInPage(control, request.uuid, object) : createEmbedded(control, request.uuid, object);
    QJsonObject reply = replyObject(request, errorCode == 0 ? 0 : kErrorModuleWindow, errorCode);
    // The mode in the reply is what was chosen, so for "auto" the page learns which one it got.
    if (!mode.isUndefined())
        reply.insert(QStringLiteral("mode"), QLatin1String(inPage ? kModePage : kModeWindow));
    return compact(reply);
}

int WindowControlManager::createEmbedded(WindowControl* control, const QString& uuid,
                                         const QJsonObject& object)
{
    const QRect rect = requestRect(object);
    const QString className = object.value(QStringLiteral("className")).toString();
    // embed defaults to true only when the key is absent; a present non-boolean value reads as
    // false.
    const bool embed =
        object.contains(QStringLiteral("embed")) ? object.value(QStringLiteral("embed")).toBool() : true;
    const QString parentWnd = object.value(QStringLiteral("parentWnd")).toString();
    const bool clientUsed = object.value(QStringLiteral("bClientUsed")).toBool();

    const WindowControl::InitResult result =
        control->initPlugin(uuid, className, embed, parentWnd, clientUsed);
    // Only missing components discard the window; with no browser found it is still registered,
    // but not shown, and the page gets 5001 while a later showWnd can look for a browser again.
    if (result == WindowControl::InitResult::NoComponents) {
        deleteLaterTracked(control);
        return createErrorCode(result);
    }
    // Needs the components, which exist in every case that reaches this point.
    connectWindow(control);
    // A window given a parent window, without bClientUsed, sits at that window's origin: rect left
    // 40 top 60 with parentWnd set is placed at 0,0 at the requested size.
    const bool pageOrigin = clientUsed || parentWnd.isEmpty();
    control->placeWindow(pageOrigin ? rect.x() : 0, pageOrigin ? rect.y() : 0, rect.width(), rect.height());
    if (result == WindowControl::InitResult::Ok) {
        control->show();
        qCDebug(lcWindows) << "createWnd and show";
    }
    m_windows.insert(uuid, control);
    return createErrorCode(result);
}

// Library events go from the video widget straight to the registry, which the dispatchers listen to.
void WindowControlManager::connectWindow(WindowControl* window)
{
    // The page window path connects the same signal, so both kinds of window report events alike.
    connect(window->components()->videoWidget(), &VideoWidget::eventMessage, this,
            &WindowControlManager::eventMessage);
}

QString WindowControlManager::showWnd(const QJsonObject& object)
{
    // Showing takes four steps in order: find a browser if the window has none, wait for the next
    // browser when it has none, show, then raise it and place it again at its last rectangle.
    const WindowRequest request = windowRequestOf(object);
    WindowControl* control = window(request.uuid);
    // A window in the page is never on screen: it only keeps its rectangle.
    if (control && !control->isInPage() && !control->isVideoFullScreen()) {
        if (!control->parentHwnd()) {
            control->attachToBrowser(QString(), QString());
        }
        // The reply is a success, although the window stays hidden until a browser shows its page.
        if (control->showsWithNextBrowser()) {
            return windowReply(request);
        }
        control->show();
        if (control->isEmbed()) {
            control->browserActivate();
        } else {
            control->updateZOrder(true);
        }
        // Placing again after show gives the native window the rectangle the page last asked for.
        const QRect rect = control->pluginRect();
        control->placeWindow(rect.x(), rect.y(), rect.width(), rect.height());
    }
    return windowReply(request);
}

QString WindowControlManager::hideWnd(const QJsonObject& object)
{
    const WindowRequest request = windowRequestOf(object);
    WindowControl* control = window(request.uuid);
    // A window in the page is never on screen: it only keeps its rectangle.
    if (control && !control->isInPage() && !control->isVideoFullScreen()) {
        control->hideForPage();
    }
    return windowReply(request);
}

QString WindowControlManager::destroyWnd(const QJsonObject& object)
{
    // Only destroyWnd tells the window it was destroyed; createWnd and releaseWindow tear down
    // silently.
    const WindowRequest request = windowRequestOf(object);
    tearDown(request.uuid, true);
    return windowReply(request);
}

void WindowControlManager::releaseWindow(const QString& uuid)
{
    tearDown(uuid, false);
}

void WindowControlManager::tearDown(const QString& uuid, bool notifyDestroyed)
{
    // Taken from the registry first, so a command that arrives during teardown finds no window.
    const QPointer<WindowControl> control = m_windows.take(uuid);
    if (!control) {
        return;
    }
    const QJsonObject request{{QStringLiteral("uuid"), uuid}};
    // The pointer is checked again after each call below, because QPointer becomes null if the
    // window is deleted during one.
    control->stopAll(request);
    if (notifyDestroyed) {
        control->destroyedWnd();
    }
    // The audio, alarm and talk channels are stopped one by one after stopAll.
    for (const char* method : {"stopAudioPlay", "stopAlarmChan", "stopTalk"}) {
        if (control && control->components())
            control->components()->forward(*VideoCommand::find(QLatin1String(method)), request);
    }
    if (control) {
        // The page hears of the ended cells before the window goes.
        drainMedia(uuid, control);
        control->close();
        deleteLaterTracked(control);
    }
}

void WindowControlManager::deleteLaterTracked(WindowControl* window)
{
    // Null entries are pruned on each call, so the list holds only windows not yet deleted.
    m_closing.removeAll(QPointer<WindowControl>());
    m_closing.append(window);
    // Deletion waits for the event loop, so the control can finish what it is doing on the current
    // call stack.
    window->deleteLater();
}

QString WindowControlManager::setWndGeometry(const QJsonObject& object)
{
    return replyAfter(windowOf(object), object, [&object](WindowControl* control) {
        const QRect rect = requestRect(object);
        control->setWndGeometry(rect.x(), rect.y(), rect.width(), rect.height());
    });
}

// The page may ask for a z-order, but the window keeps the one that browser tracking gives it.
QString WindowControlManager::setWndZOrder(const QJsonObject& object)
{
    return windowReply(windowRequestOf(object));
}

QString WindowControlManager::setWndCover(const QJsonObject& object)
{
    return replyAfter(windowOf(object), object, [&object](WindowControl* control) {
        control->setWndCover(object.value(QStringLiteral("position")).toString(),
                             object.value(QStringLiteral("size")).toInt());
    });
}

QString WindowControlManager::updateParentWnd(const QJsonObject& object)
{
    return replyAfter(windowOf(object), object, [](WindowControl* control) { control->updateParentWnd(); });
}

// Needs no window: any uuid gets the version.
QString WindowControlManager::getLocalServiceVersion(const QJsonObject& object)
{
    return versionReply(replyObject(windowRequestOf(object), 0, 0));
}

QString WindowControlManager::cuttingPartWindow(const QJsonObject& object)
{
    return replyAfter(windowOf(object), object, [&object](WindowControl* control) {
        const QRect rect = requestRect(object);
        control->cuttingPartWindow(rect.x(), rect.y(), rect.width(), rect.height(),
                                   object.value(QStringLiteral("round")).toInt());
    });
}

QString WindowControlManager::repairPartWindow(const QJsonObject& object)
{
    return replyAfter(windowOf(object), object, [&object](WindowControl* control) {
        const QRect rect = requestRect(object);
        control->repairPartWindow(rect.x(), rect.y(), rect.width(), rect.height(),
                                  object.value(QStringLiteral("round")).toInt());
    });
}

QString WindowControlManager::setWindowSelected(const QJsonObject& object)
{
    return replyAfter(windowOf(object), object,
                      [&object](WindowControl* control) { control->setWindowSelected(object); });
}

void WindowControlManager::followBrowsers()
{
    // Iterates over a copy, so a call that changes the registry does not disturb the loop; null
    // pointers skip windows deleted meanwhile.
    const auto windows = m_windows;
    for (const QPointer<WindowControl>& control : windows) {
        if (control && !control->isEmbed()) {
            control->followBrowser();
        }
    }
}

void WindowControlManager::trackBrowsers()
{
    // Each of the three steps checks the pointer again, since any of them may delete the window.
    const auto windows = m_windows;
    for (const QPointer<WindowControl>& control : windows) {
        if (control) {
            control->followPage();
        }
        if (control) {
            control->trackForeground();
        }
        if (control) {
            control->checkBrowserMove();
        }
    }
}

// A non-positive interval disables that timer and leaves its id at 0.
void WindowControlManager::setTimerIntervals(int followMs, int trackMs)
{
    if (m_followTimer > 0) {
        killTimer(m_followTimer);
    }
    if (m_trackTimer > 0) {
        killTimer(m_trackTimer);
    }
    m_followTimer = followMs > 0 ? startTimer(followMs, Qt::CoarseTimer) : 0;
    m_trackTimer = trackMs > 0 ? startTimer(trackMs, Qt::CoarseTimer) : 0;
}

void WindowControlManager::timerEvent(QTimerEvent* event)
{
    // The id 0 of a disabled timer never matches, because timer events carry positive ids.
    if (event->timerId() == m_followTimer) {
        followBrowsers();
    } else if (event->timerId() == m_trackTimer) {
        trackBrowsers();
    }
}

bool WindowControlManager::canEmbed() const
{
    // A simulated desktop is passed as a flag to the embedding check.
    return EmbeddingSupport::canEmbed(QGuiApplication::platformName(),
                                      QProcessEnvironment::systemEnvironment(),
                                      dynamic_cast<const SimulatedDesktop*>(&m_desktop) != nullptr);
}

QJsonObject WindowControlManager::pageOutputCapabilities()
{
    return WebClientComponents::queryPageOutput();
}

bool WindowControlManager::pageOutputAvailable()
{
    // A reply without errorCode reads as -1, so page output counts as unavailable.
    return pageOutputCapabilities().value(QStringLiteral("errorCode")).toInt(-1) == 0;
}

int WindowControlManager::createInPage(WindowControl* control, const QString& uuid, const QJsonObject& object)
{
    // The window gets the requested rectangle as its size; no browser is searched for.
    if (!control->initInPage(uuid, requestRect(object))) {
        deleteLaterTracked(control);
        return kErrorNoComponents;
    }
    // Without pageMedia the page gets WebCodecs delivery of H.264 video and PCM audio.
    QJsonObject params = object.contains(QStringLiteral("pageMedia"))
                             ? object.value(QStringLiteral("pageMedia")).toObject()
                             : QJsonObject{{"delivery", "webcodecs"},
                                           {"video", QJsonArray{"h264"}},
                                           {"audio", QJsonArray{"pcm"}}};
    // Enabling is forced whatever the page sent.
    params.insert(QStringLiteral("enable"), true);
    const QJsonObject result = control->components()->setPageOutput(params);
    // Here a reply without errorCode reads as 0, so only an explicit nonzero code refuses; the
    // window is then closed and the page gets a bad request.
    if (result.value(QStringLiteral("errorCode")).toInt(0) != 0) {
        qCWarning(lcWindows).noquote()
            << uuid + " page output refused:" << result.value(QStringLiteral("errorModule")).toString();
        control->close();
        deleteLaterTracked(control);
        return kErrorBadRequest;
    }
    connectWindow(control);
    VideoWidget* video = control->components()->videoWidget();
    // The guarded pointer lets a late mediaReady signal do nothing once the window is gone.
    const QPointer<WindowControl> guarded(control);
    connect(video, &VideoWidget::mediaReady, this, [this, uuid, guarded] {
        if (guarded)
            drainMedia(uuid, guarded);
    });
    // Registered before draining, so the page can already address the window when its first frames
    // arrive.
    m_windows.insert(uuid, control);
    // Frames the library handed out while the window was being made.
    drainMedia(uuid, control);
    return 0;
}

void WindowControlManager::drainMedia(const QString& uuid, WindowControl* control)
{
    // Only page windows queue frames; any other window is ignored.
    if (!control->isInPage() || !control->components() || !control->components()->videoWidget())
        return;
    // Takes the whole queue at once and emits each frame in queue order.
    const QList<MediaFrame::Frame> frames = control->components()->videoWidget()->mediaQueue().takeAll();
    for (const MediaFrame::Frame& frame : frames)
        emit mediaFrame(uuid, frame);
}

QString WindowControlManager::getCapabilities(const QJsonObject& object)
{
    // The capabilities are read once here, so modes, autoMode and pageMedia agree with one
    // another.
    const QJsonObject capabilities = pageOutputCapabilities();
    const bool page = capabilities.value(QStringLiteral("errorCode")).toInt(-1) == 0;
    const bool embeds = canEmbed();
    QJsonArray modes;
    // window is listed when embedding works or page output is unavailable, so the list is never
    // empty: with no embedding and page output available it is ["page"] and autoMode is page, the
    // same choice createWnd makes for "auto".
    if (embeds || !page)
        modes.append(QLatin1String(kModeWindow));
    if (page)
        modes.append(QLatin1String(kModePage));
    QJsonObject reply = replyObject(windowRequestOf(object), 0, 0);
    reply.insert(QStringLiteral("modes"), modes);
    reply.insert(QStringLiteral("autoMode"), QLatin1String(page && !embeds ? kModePage : kModeWindow));
    if (page) {
        QJsonObject media;
        // Only the media members are passed on, each as an array, or empty when absent.
        for (const char* member : {"delivery", "video", "audio"})
            media.insert(QLatin1String(member), capabilities.value(QLatin1String(member)).toArray());
        reply.insert(QStringLiteral("pageMedia"), media);
    }
    return compact(reply);
}

QString WindowControlManager::pageInput(const QJsonObject& object)
{
    // Every check must pass before any input reaches the window; any failure gives a bad request.
    const WindowRequest request = windowRequestOf(object);
    WindowControl* control = window(request.uuid);
    const QJsonValue x = object.value(QStringLiteral("x"));
    const QJsonValue y = object.value(QStringLiteral("y"));
    const QJsonValue button = object.value(QStringLiteral("button"));
    const auto isFraction = [](const QJsonValue& value) {
        // The ends are allowed, but a value such as 1.2 or the string "0.5" is refused here,
        // although the window would clamp it.
        return value.isDouble() && value.toDouble() >= 0.0 && value.toDouble() <= 1.0;
    };
    const std::optional<PageMouse::Action> action =
        PageMouse::actionNamed(object.value(QStringLiteral("action")).toString());
    // An absent button means the left one; a present but unknown name is refused.
    const std::optional<Qt::MouseButton> pressed =
        button.isUndefined() ? Qt::LeftButton : PageMouse::buttonNamed(button.toString());
    if (!control || !control->isInPage() || !isFraction(x) || !isFraction(y) || !action || !pressed)
        return windowReply(request, kErrorModuleWindow, kErrorBadRequest);
    control->pageInput(QPointF(x.toDouble(), y.toDouble()), *action, *pressed);
    return windowReply(request);
}
