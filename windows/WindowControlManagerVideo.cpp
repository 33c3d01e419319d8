#include "windows/WindowControlManager.h"

#include "video/VideoLibraryCalls.h"
#include "windows/WindowControl.h"

WindowControl* WindowControlManager::videoCommandWindow(const QString& strRequest, QJsonObject* request) const
{
    if (!parseRequest(strRequest, request))
        return nullptr;
    return m_mapWindow.value(request->value(QStringLiteral("uuid")).toString());
}

QString WindowControlManager::ignoreOnWindow(const QString& strRequest) const
{
    QJsonObject request;
    videoCommandWindow(strRequest, &request);
    return QString();
}

#define LOCALSERVICE_DEFINE_WINDOW_OP(method, ...)                                                           \
    QString WindowControlManager::method(QString strRequest)                                                 \
    {                                                                                                        \
        QJsonObject request;                                                                                 \
        WindowControl* window = videoCommandWindow(strRequest, &request);                                    \
        return window ? window->method(request) : QString();                                                 \
    }
LOCALSERVICE_VIDEO_WINDOW_COMMANDS(LOCALSERVICE_DEFINE_WINDOW_OP)
LOCALSERVICE_DEFINE_WINDOW_OP(startPlay)
LOCALSERVICE_DEFINE_WINDOW_OP(setPlayBackType)
#undef LOCALSERVICE_DEFINE_WINDOW_OP

#define LOCALSERVICE_DEFINE_WINDOWLESS_OP(method, function)                                                  \
    QString WindowControlManager::method(QString strRequest)                                                 \
    {                                                                                                        \
        QJsonObject request;                                                                                 \
        if (!parseRequest(strRequest, &request))                                                             \
            return QString();                                                                                \
        WindowControl::logForwarding(#method);                                                               \
        return VideoLibraryCalls::method(request);                                                           \
    }
LOCALSERVICE_VIDEO_WINDOWLESS_COMMANDS(LOCALSERVICE_DEFINE_WINDOWLESS_OP)
#undef LOCALSERVICE_DEFINE_WINDOWLESS_OP

#define LOCALSERVICE_DEFINE_CHOOSER_OP(method, function)                                                     \
    QString WindowControlManager::method(QString strRequest)                                                 \
    {                                                                                                        \
        QJsonObject request;                                                                                 \
        return parseRequest(strRequest, &request) ? WindowControl::method(request) : QString();              \
    }
LOCALSERVICE_VIDEO_CHOOSER_COMMANDS(LOCALSERVICE_DEFINE_CHOOSER_OP)
#undef LOCALSERVICE_DEFINE_CHOOSER_OP

#define LOCALSERVICE_DEFINE_IGNORED_OP(method)                                                               \
    QString WindowControlManager::method(QString strRequest)                                                 \
    {                                                                                                        \
        return ignoreOnWindow(strRequest);                                                                   \
    }
LOCALSERVICE_VIDEO_IGNORED_WINDOW_COMMANDS(LOCALSERVICE_DEFINE_IGNORED_OP)
#undef LOCALSERVICE_DEFINE_IGNORED_OP

QString WindowControlManager::getLastError(QString)
{
    return QString();
}
