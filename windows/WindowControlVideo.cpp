#include "windows/WindowControl.h"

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
