#include "dispatch/VideoMessageDispatch.h"

#include "dispatch/LocalPathCommands.h"
#include "dispatch/ValidPathRegistry.h"
#include "slf/SlfPointList.h"
#include "video/VideoCommandTable.h"
#include "windows/WindowControlManager.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace
{

QStringList pickedFileOf(const QJsonObject& reply)
{
    return {reply.value(QStringLiteral("filepath")).toString()};
}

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
{
    registerMessageKind();
    const WindowControlManager* manager = &m_windows;
    connect(manager, &WindowControlManager::sigDrawEnd, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigNetStreamEvent, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigFisheyePTZEvent, this,
            &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigFullScreenChange, this,
            &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigMouseEvent, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigVoiceInfo, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigAudioInfoEvent, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigUploadAlarmInfo, this,
            &VideoMessageDispatch::onMessageProcess);
}

void VideoMessageDispatch::setPathRegistry(ValidPathRegistry* paths)
{
    m_paths = paths;
}

bool VideoMessageDispatch::dispatchCommand(const Command& command)
{
    if (!command.isJson())
        return false;
    const auto handler = handlers().constFind(command.method());
    if (handler == handlers().constEnd())
        return false;
    if (!LocalPathCommands::touchesLocalFiles(command.method()))
        return (*handler)(*this, command);
    // A refused path is dropped like any command that cannot be served.
    if (!LocalPathCommands::admits(command.method(), command.object(), m_paths))
        return false;
    const QJsonObject passed = LocalPathCommands::passedOn(command.method(), command.object());
    if (passed == command.object())
        return (*handler)(*this, command);
    return (*handler)(*this, Command::fromText(QJsonDocument(passed).toJson(QJsonDocument::Compact)));
}

void VideoMessageDispatch::onMessageProcess(const QString& text)
{
    const Command event = Command::fromText(text.toUtf8());
    if (event.isJson())
        emit messageResponse(event.uuid(), text, MessageKind::Event);
}

QStringList VideoMessageDispatch::methods()
{
    return handlers().keys();
}

const QHash<QString, VideoMessageDispatch::Handler>& VideoMessageDispatch::handlers()
{
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> routes;
        const auto standard = [&routes](const char* method, ManagerOperation operation) {
            routes.insert(QLatin1String(method),
                          [operation](VideoMessageDispatch& self, const Command& command) {
                              return self.serve(command, operation);
                          });
        };
        const auto pathRegistering = [&routes](const char* method, ManagerOperation operation,
                                               QStringList (*pathsOf)(const QJsonObject&)) {
            routes.insert(QLatin1String(method),
                          [operation, pathsOf](VideoMessageDispatch& self, const Command& command) {
                              return self.serveRegisteringPaths(command, operation, pathsOf);
                          });
        };
#define LOCALSERVICE_ROUTE_STANDARD(method, ...) standard(#method, &WindowControlManager::method);
        LOCALSERVICE_VIDEO_WINDOW_COMMANDS(LOCALSERVICE_ROUTE_STANDARD)
        LOCALSERVICE_VIDEO_WINDOWLESS_COMMANDS(LOCALSERVICE_ROUTE_STANDARD)
        LOCALSERVICE_VIDEO_IGNORED_WINDOW_COMMANDS(LOCALSERVICE_ROUTE_STANDARD)
        LOCALSERVICE_ROUTE_STANDARD(startPlay)
        LOCALSERVICE_ROUTE_STANDARD(setPlayBackType)
        LOCALSERVICE_ROUTE_STANDARD(getLastError)
        LOCALSERVICE_ROUTE_STANDARD(stopAll)
        LOCALSERVICE_ROUTE_STANDARD(fullScreen)
        LOCALSERVICE_ROUTE_STANDARD(setFullScreenCapability)
#undef LOCALSERVICE_ROUTE_STANDARD
        // The path-registering ones replace the standard routes of the same names entered above.
        pathRegistering("browseFilePath", &WindowControlManager::browseFilePath, pickedFileOf);
        pathRegistering("browseFilePathV2", &WindowControlManager::browseFilePathV2, pickedFileListOf);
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

bool VideoMessageDispatch::serve(const Command& command, ManagerOperation operation)
{
    reply(command, (m_windows.*operation)(command.object()));
    return true;
}

bool VideoMessageDispatch::serveRegisteringPaths(const Command& command, ManagerOperation operation,
                                                 QStringList (*pathsOfReply)(const QJsonObject&))
{
    const QString text = (m_windows.*operation)(command.object());
    if (m_paths) {
        const QJsonObject replyObject = Command::fromText(text.toUtf8()).object();
        for (const QString& path : pathsOfReply(replyObject))
            m_paths->addValidPath(command.uuid(), path);
    }
    reply(command, text);
    return true;
}

// The folders of the new configuration become valid before the page hears of the change.
bool VideoMessageDispatch::setLocalConfig(const Command& command)
{
    const QString text = m_windows.setLocalConfig(command.object());
    const QJsonObject replyObject = Command::fromText(text.toUtf8()).object();
    if (m_paths && replyObject.value(QStringLiteral("errorCode")).toInt(-1) == 0)
        m_paths->localConfigChanged();
    reply(command, text);
    return true;
}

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

bool VideoMessageDispatch::getSlfPointList(const Command& command)
{
    SlfPointList::run(command.object(), this, [this](const QString& uuid, const QString& text) {
        emit messageResponse(uuid, text, MessageKind::Reply);
    });
    return true;
}
