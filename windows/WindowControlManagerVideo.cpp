#include "windows/WindowControlManager.h"

#include "video/VideoCommandTable.h"
#include "video/VideoLibraryCalls.h"
#include "video/WebClientComponents.h"
#include "windows/WindowControl.h"

// The text form of every operation: not JSON is answered with the empty text.
#define LOCALSERVICE_DEFINE_TEXT_OP(method, ...)                                                             \
    QString WindowControlManager::method(const QString& text)                                                \
    {                                                                                                        \
        return answerVideoText(text, &WindowControlManager::method);                                         \
    }
LOCALSERVICE_VIDEO_WINDOW_COMMANDS(LOCALSERVICE_DEFINE_TEXT_OP)
LOCALSERVICE_VIDEO_WINDOWLESS_COMMANDS(LOCALSERVICE_DEFINE_TEXT_OP)
LOCALSERVICE_VIDEO_CHOOSER_COMMANDS(LOCALSERVICE_DEFINE_TEXT_OP)
LOCALSERVICE_VIDEO_IGNORED_WINDOW_COMMANDS(LOCALSERVICE_DEFINE_TEXT_OP)
LOCALSERVICE_DEFINE_TEXT_OP(startPlay)
LOCALSERVICE_DEFINE_TEXT_OP(setPlayBackType)
LOCALSERVICE_DEFINE_TEXT_OP(getLastError)
#undef LOCALSERVICE_DEFINE_TEXT_OP

#define LOCALSERVICE_DEFINE_WINDOW_OP(method, ...)                                                           \
    QString WindowControlManager::method(const QJsonObject& request)                                         \
    {                                                                                                        \
        WindowControl* window = windowOf(request);                                                           \
        return window ? window->forwardVideo(#method, &WebClientComponents::method, request) : QString();    \
    }
LOCALSERVICE_VIDEO_WINDOW_COMMANDS(LOCALSERVICE_DEFINE_WINDOW_OP)
LOCALSERVICE_DEFINE_WINDOW_OP(startPlay)
LOCALSERVICE_DEFINE_WINDOW_OP(setPlayBackType)
#undef LOCALSERVICE_DEFINE_WINDOW_OP

#define LOCALSERVICE_DEFINE_WINDOWLESS_OP(method, function)                                                  \
    QString WindowControlManager::method(const QJsonObject& request)                                         \
    {                                                                                                        \
        WindowControl::logForwarding(#method);                                                               \
        return VideoLibraryCalls::method(request);                                                           \
    }
LOCALSERVICE_VIDEO_WINDOWLESS_COMMANDS(LOCALSERVICE_DEFINE_WINDOWLESS_OP)
#undef LOCALSERVICE_DEFINE_WINDOWLESS_OP

#define LOCALSERVICE_DEFINE_CHOOSER_OP(method, function)                                                     \
    QString WindowControlManager::method(const QJsonObject& request)                                         \
    {                                                                                                        \
        return WindowControl::method(m_desktop, request);                                                    \
    }
LOCALSERVICE_VIDEO_CHOOSER_COMMANDS(LOCALSERVICE_DEFINE_CHOOSER_OP)
#undef LOCALSERVICE_DEFINE_CHOOSER_OP

#define LOCALSERVICE_DEFINE_IGNORED_OP(method)                                                               \
    QString WindowControlManager::method(const QJsonObject&)                                                 \
    {                                                                                                        \
        return QString();                                                                                    \
    }
LOCALSERVICE_VIDEO_IGNORED_WINDOW_COMMANDS(LOCALSERVICE_DEFINE_IGNORED_OP)
#undef LOCALSERVICE_DEFINE_IGNORED_OP

QString WindowControlManager::getLastError(const QJsonObject&)
{
    return QString();
}
