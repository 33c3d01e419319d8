/*
 * Routes video-module commands through a static method-to-handler table built on first use. Each
 * row of the command table first gets a forwarding handler, and the window-bound, path-registering
 * and special handlers are then inserted by method name over it. dispatchCommand requires JSON and
 * a known method, then applies the own-port refusal, the local-path guard and the per-origin play
 * quota, in that order, before the handler runs. Handlers answer through messageResponse under the
 * command's uuid, and a false return means the command is dropped unanswered. The path registry
 * and service ports are optional raw pointers set after construction and may be null.
 */
#include "dispatch/VideoMessageDispatch.h"

#include "dispatch/DispatchLog.h"
#include "dispatch/LocalPathCommands.h"
#include "dispatch/OwnPortCheck.h"
#include "dispatch/ValidPathRegistry.h"
#include "slf/SlfPointList.h"
#include "video/VideoCommand.h"
#include "windows/WindowControlManager.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace
{

// The single chosen file of a browseFilePath reply; a reply with no "filepath" still yields one
// entry, an empty string.
QStringList pickedFileOf(const QJsonObject& reply)
{
    return {reply.value(QStringLiteral("filepath")).toString()};
}

// Each "path" of the objects in a browseFilePathV2 reply's "FileList"; a missing list yields none,
// and a non-object entry yields an empty string.
QStringList pickedFileListOf(const QJsonObject& reply)
{
    QStringList paths;
    for (const QJsonValue entry : reply.value(QStringLiteral("FileList")).toArray())
        paths << entry.toObject().value(QStringLiteral("path")).toString();
    return paths;
}

} // namespace

VideoMessageDispatch::VideoMessageDispatch(WindowControlManager& windows, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
    , m_playQuota(windows)
{
    registerMessageKind();
}

void VideoMessageDispatch::setPathRegistry(ValidPathRegistry* paths)
{
    m_paths = paths;
}

void VideoMessageDispatch::setServicePorts(const ServicePorts* ports)
{
    m_ports = ports;
}

// Checked only for a stream-source method with ports set; the url comes from the request's "url"
// field, which is empty when missing. When it names a service port, a refusal is sent and true
// tells dispatchCommand the command was served.
bool VideoMessageDispatch::refusesOwnPort(const Command& command)
{
    if (!m_ports || !OwnPortCheck::readsStreamSource(command.method()))
        return false;
    const QString url = command.object().value(QStringLiteral("url")).toString();
    if (!OwnPortCheck::namesServicePort(url, *m_ports))
        return false;
    qCInfo(lcDispatch).noquote()
        << QStringLiteral("video.%1 refused, its url names the service's own port").arg(command.method());
    reply(command, OwnPortCheck::refusal(command.method(), command.object()));
    return true;
}

// Only stream-starting methods are counted; true means a refusal was already sent, so the caller
// must not run the handler.
bool VideoMessageDispatch::refusesOverOriginQuota(const Command& command)
{
    if (!OriginPlayQuota::startsStream(command.method()) || m_playQuota.admits(command))
        return false;
    reply(command, m_playQuota.refusal(command));
    return true;
}

bool VideoMessageDispatch::dispatchCommand(const Command& command)
{
    if (!command.isJson())
        return false;
    const auto handler = handlers().constFind(command.method());
    if (handler == handlers().constEnd())
        return false;
    // The own-port check comes before the path guard, so a refused url is answered even for a
    // local-file command.
    if (refusesOwnPort(command))
        return true;
    // Commands that touch no local files skip the path guard; the quota check comes first, so an
    // over-quota stream never reaches its handler.
    if (!LocalPathCommands::touchesLocalFiles(command.method()))
        return refusesOverOriginQuota(command) || (*handler)(*this, command);
    // A refused path is dropped like any command that cannot be served.
    if (!LocalPathCommands::admits(command.method(), command.object(), m_paths))
        return false;
    // The quota is checked only after the path guard passed, so a refused path is dropped silently
    // and never answered with a quota refusal.
    if (refusesOverOriginQuota(command))
        return true;
    // passedOn may rewrite the request; if it is unchanged the original command goes on, otherwise
    // the new object is serialized compactly and parsed into a fresh Command for the handler.
    const QJsonObject passed = LocalPathCommands::passedOn(command.method(), command.object());
    if (passed == command.object())
        return (*handler)(*this, command);
    return (*handler)(*this, Command::fromText(QJsonDocument(passed).toJson(QJsonDocument::Compact)));
}

// Keys of the built table in QHash's unspecified order, including the routes added beside the
// command table rows.
QStringList VideoMessageDispatch::methods()
{
    return handlers().keys();
}

const QHash<QString, VideoMessageDispatch::Handler>& VideoMessageDispatch::handlers()
{
    // Built once, on the first call; QHash::insert replaces an existing key, so each later insert
    // under a row's method overrides that row's plain forwarding route.
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> routes;
        for (const QString& method : VideoCommand::methods()) {
            const VideoCommand* command = VideoCommand::find(method);
            // Each plain route answers through answer(), which picks window, chooser or direct
            // forwarding from the row's needs.
            routes.insert(method, [command](VideoMessageDispatch& self, const Command& request) {
                return self.forward(*command, request);
            });
        }
        const auto windowBound = [&routes](const char* method, WindowOperation operation) {
            routes.insert(QLatin1String(method),
                          [operation](VideoMessageDispatch& self, const Command& command) {
                              // Calls the member operation on the dispatcher's window manager with
                              // the request object and replies with its text; the command always
                              // counts as served.
                              self.reply(command, (self.m_windows.*operation)(command.object()).text);
                              return true;
                          });
        };
        windowBound("startPlay", &WindowControlManager::startPlay);
        windowBound("setPlayBackType", &WindowControlManager::setPlayBackType);
        windowBound("stopAll", &WindowControlManager::stopAll);
        windowBound("fullScreen", &WindowControlManager::fullScreen);
        windowBound("setFullScreenCapability", &WindowControlManager::setFullScreenCapability);
        // These replace the plain routes of their rows.
        const auto pathRegistering = [&routes](const char* method,
                                               QStringList (*pathsOf)(const QJsonObject&)) {
            const VideoCommand* row = VideoCommand::find(QLatin1String(method));
            routes.insert(QLatin1String(method),
                          [row, pathsOf](VideoMessageDispatch& self, const Command& command) {
                              return self.serveRegisteringPaths(*row, command, pathsOf);
                          });
        };
        pathRegistering("browseFilePath", pickedFileOf);
        pathRegistering("browseFilePathV2", pickedFileListOf);
        // A member function pointer fits Handler because std::function invokes it with the
        // dispatcher reference as the object argument.
        routes.insert(QStringLiteral("setLocalConfig"), &VideoMessageDispatch::setLocalConfig);
        routes.insert(QStringLiteral("deleteDownloadFile"), &VideoMessageDispatch::deleteDownloadFile);
        routes.insert(QStringLiteral("getSlfPointList"), &VideoMessageDispatch::getSlfPointList);
        return routes;
    }();
    return table;
}

void VideoMessageDispatch::reply(const Command& command, const QString& text)
{
    emit messageResponse(command.uuid(), text, MessageKind::Reply);
}

// Window rows go through the page's window, chooser rows open a chooser, and rows needing nothing
// go to the row's own forward with no window.
QString VideoMessageDispatch::answer(const VideoCommand& command, const QJsonObject& request)
{
    switch (command.needs()) {
    case VideoCommand::Needs::Window:
        return m_windows.forwardVideo(command, request).text;
    case VideoCommand::Needs::Chooser:
        return m_windows.openChooser(command, request);
    case VideoCommand::Needs::Nothing:
        break;
    }
    return command.forward(nullptr, request);
}

bool VideoMessageDispatch::forward(const VideoCommand& command, const Command& request)
{
    reply(request, answer(command, request.object()));
    return true;
}

// The answer text is sent unchanged. The paths in it are registered under the request's uuid
// before the reply, so that a later command from the page naming the picked file passes the path
// guard. Without a registry nothing is registered, but the answer is still sent.
bool VideoMessageDispatch::serveRegisteringPaths(const VideoCommand& command, const Command& request,
                                                 QStringList (*pathsOfReply)(const QJsonObject&))
{
    const QString text = answer(command, request.object());
    if (m_paths) {
        // pathsOfReply reads the answer's object as Command::fromText parses it from the UTF-8
        // text.
        const QJsonObject replyObject = Command::fromText(text.toUtf8()).object();
        for (const QString& path : pathsOfReply(replyObject))
            m_paths->addValidPath(request.uuid(), path);
    }
    reply(request, text);
    return true;
}

// The folders of the new configuration become valid before the page hears of the change.
bool VideoMessageDispatch::setLocalConfig(const Command& command)
{
    // Only errorCode 0 triggers localConfigChanged. A missing or non-numeric errorCode reads as
    // -1, so a string "0" counts as failure.
    const QString text = answer(*VideoCommand::find(command.method()), command.object());
    const QJsonObject replyObject = Command::fromText(text.toUtf8()).object();
    if (m_paths && replyObject.value(QStringLiteral("errorCode")).toInt(-1) == 0)
        m_paths->localConfigChanged();
    reply(command, text);
    return true;
}

// Answers success without touching any file: errorCode 0, an empty errorModule, and the request's
// sequence and uuid echoed back in indented JSON.
bool VideoMessageDispatch::deleteDownloadFile(const Command& command)
{
    QJsonObject answer;
    answer.insert(QStringLiteral("errorCode"), 0);
    answer.insert(QStringLiteral("errorModule"), QString());
    answer.insert(QStringLiteral("sequence"), command.sequence());
    answer.insert(QStringLiteral("uuid"), command.uuid());
    reply(command, QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Indented)));
    return true;
}

// run gets this object and a callback that emits the reply itself; true is returned at once, so
// the command counts as served before its answer is emitted.
bool VideoMessageDispatch::getSlfPointList(const Command& command)
{
    SlfPointList::run(command.object(), this, [this](const QString& uuid, const QString& text) {
        emit messageResponse(uuid, text, MessageKind::Reply);
    });
    return true;
}
