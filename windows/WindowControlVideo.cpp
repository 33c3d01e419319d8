#include "windows/WindowControl.h"

#include "video/VideoLibraryCalls.h"
#include "video/WebClientComponents.h"

#define LOCALSERVICE_DEFINE_WINDOW_FORWARD(method, ...)                                                      \
    QString WindowControl::method(const QJsonObject& request)                                                \
    {                                                                                                        \
        return m_pComponents ? m_pComponents->method(request) : QString();                                   \
    }
LOCALSERVICE_VIDEO_WINDOW_COMMANDS(LOCALSERVICE_DEFINE_WINDOW_FORWARD)
LOCALSERVICE_DEFINE_WINDOW_FORWARD(startPlay)
LOCALSERVICE_DEFINE_WINDOW_FORWARD(setPlayBackType)
#undef LOCALSERVICE_DEFINE_WINDOW_FORWARD

#define LOCALSERVICE_DEFINE_WINDOW_CHOOSER(method, ...)                                                      \
    QString WindowControl::method(const QJsonObject& request)                                                \
    {                                                                                                        \
        WindowControl chooserOwner;                                                                          \
        chooserOwner.updateZOrder(true);                                                                     \
        return VideoLibraryCalls::method(request);                                                           \
    }
LOCALSERVICE_VIDEO_CHOOSER_COMMANDS(LOCALSERVICE_DEFINE_WINDOW_CHOOSER)
#undef LOCALSERVICE_DEFINE_WINDOW_CHOOSER
