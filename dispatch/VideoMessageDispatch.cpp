#include "dispatch/VideoMessageDispatch.h"

#include "dispatch/CommandText.h"
#include "dispatch/ValidPathRegistry.h"
#include "slf/SlfPointList.h"
#include "util/ValidPathList.h"
#include "video/VideoCommandTable.h"
#include "windows/WindowControlManager.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace
{

QString methodOf(const QString& cmd)
{
    const QStringList parts = cmd.split(QLatin1Char('.'));
    return parts.size() > 1 ? parts.at(1) : QString();
}

QString uuidOf(const QJsonObject& request)
{
    return request.value(QStringLiteral("uuid")).toString();
}

QStringList filePathOf(const QJsonObject& request)
{
    return {request.value(QStringLiteral("filepath")).toString()};
}

QStringList localConfigPathsOf(const QJsonObject& request)
{
    const QJsonObject config = request.value(QStringLiteral("localConfig")).toObject();
    QStringList paths;
    for (const QString& key : ValidPathList::localConfigKeys())
        paths << config.value(key).toString();
    return paths;
}

QStringList pickedFileOf(const QJsonObject& reply)
{
    return {reply.value(QStringLiteral("filepath")).toString()};
}

QStringList pickedFileListOf(const QJsonObject& reply)
{
    QStringList paths;
    for (const QJsonValue& entry : reply.value(QStringLiteral("FileList")).toArray())
        paths << entry.toObject().value(QStringLiteral("path")).toString();
    return paths;
}

} // namespace

VideoMessageDispatch::VideoMessageDispatch(QObject* parent)
    : QObject(parent)
{
    WindowControlManager* manager = WindowControlManager::instance();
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

void VideoMessageDispatch::dispatchMessage(QString message)
{
    QJsonObject request;
    if (!CommandText::parseObject(message, &request))
        return;
    const auto handler = handlers().constFind(methodOf(request.value(QStringLiteral("cmd")).toString()));
    if (handler != handlers().constEnd())
        (*handler)(*this, message);
}

void VideoMessageDispatch::onMessageProcess(QString strResponse)
{
    QJsonObject event;
    if (!CommandText::parseObject(strResponse, &event))
        return;
    emit messageResponse(uuidOf(event), strResponse);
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
                          [operation](VideoMessageDispatch& self, const QString& message) {
                              self.serve(message, operation);
                          });
        };
        const auto pathChecked = [&routes](const char* method, ManagerOperation operation,
                                           QStringList (*pathsOf)(const QJsonObject&)) {
            routes.insert(QLatin1String(method),
                          [operation, pathsOf](VideoMessageDispatch& self, const QString& message) {
                              self.servePathChecked(message, operation, pathsOf);
                          });
        };
        const auto pathRegistering = [&routes](const char* method, ManagerOperation operation,
                                               QStringList (*pathsOf)(const QJsonObject&)) {
            routes.insert(QLatin1String(method),
                          [operation, pathsOf](VideoMessageDispatch& self, const QString& message) {
                              self.serveRegisteringPaths(message, operation, pathsOf);
                          });
        };
#define LOCALSERVICE_OPERATION(method)                                                                       \
    [](QString strRequest) { return WindowControlManager::instance()->method(strRequest); }
#define LOCALSERVICE_ROUTE_STANDARD(method, ...) standard(#method, LOCALSERVICE_OPERATION(method));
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
        // The path-checked ones replace the standard routes of the same names entered above.
        pathRegistering("browseFilePath", LOCALSERVICE_OPERATION(browseFilePath), pickedFileOf);
        pathRegistering("browseFilePathV2", LOCALSERVICE_OPERATION(browseFilePathV2), pickedFileListOf);
        pathChecked("startAsynUpload", LOCALSERVICE_OPERATION(startAsynUpload), filePathOf);
        pathChecked("startFormAsynUpload", LOCALSERVICE_OPERATION(startFormAsynUpload), filePathOf);
        pathChecked("startUpgrade", LOCALSERVICE_OPERATION(startUpgrade), filePathOf);
        pathChecked("uploadFile", LOCALSERVICE_OPERATION(uploadFile), filePathOf);
        pathChecked("setLocalConfig", LOCALSERVICE_OPERATION(setLocalConfig), localConfigPathsOf);
#undef LOCALSERVICE_OPERATION
        routes.insert(QStringLiteral("deleteDownloadFile"), &VideoMessageDispatch::deleteDownloadFile);
        routes.insert(QStringLiteral("getSlfPointList"), &VideoMessageDispatch::getSlfPointList);
        return routes;
    }();
    return table;
}

void VideoMessageDispatch::serve(const QString& message, ManagerOperation operation)
{
    const QString reply = operation(message);
    QJsonObject request;
    CommandText::parseObject(message, &request);
    emit messageResponse(uuidOf(request), reply);
}

void VideoMessageDispatch::serveRegisteringPaths(const QString& message, ManagerOperation operation,
                                                 QStringList (*pathsOfReply)(const QJsonObject&))
{
    const QString reply = operation(message);
    QJsonObject request;
    if (!CommandText::parseObject(message, &request))
        return;
    const QString uuid = uuidOf(request);
    QJsonObject replyObject;
    CommandText::parseObject(reply, &replyObject);
    if (ValidPathRegistry* registry = ValidPathRegistry::published()) {
        for (const QString& path : pathsOfReply(replyObject))
            registry->addValidPath(uuid, path);
    }
    emit messageResponse(uuid, reply);
}

void VideoMessageDispatch::servePathChecked(const QString& message, ManagerOperation operation,
                                            QStringList (*pathsOfRequest)(const QJsonObject&))
{
    QJsonObject request;
    if (!CommandText::parseObject(message, &request))
        return;
    const QString uuid = uuidOf(request);
    ValidPathRegistry* registry = ValidPathRegistry::published();
    if (!registry)
        return;
    for (const QString& path : pathsOfRequest(request)) {
        if (!registry->isValidPath(uuid, path))
            return;
    }
    emit messageResponse(uuid, operation(message));
}

void VideoMessageDispatch::deleteDownloadFile(const QString& message)
{
    QJsonObject request;
    if (!CommandText::parseObject(message, &request))
        return;
    QJsonObject reply;
    reply.insert(QStringLiteral("errorCode"), 0);
    reply.insert(QStringLiteral("errorModule"), QString());
    reply.insert(QStringLiteral("sequence"), request.value(QStringLiteral("sequence")).toString());
    reply.insert(QStringLiteral("uuid"), uuidOf(request));
    emit messageResponse(uuidOf(request),
                         QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented)));
}

// The reply comes from the pool thread; receivers on this thread get it queued.
void VideoMessageDispatch::getSlfPointList(const QString& message)
{
    SlfPointList::run(message,
                      [this](QString strUUID, QString reply) { emit messageResponse(strUUID, reply); });
}
