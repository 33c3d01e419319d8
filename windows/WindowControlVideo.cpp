#include "windows/WindowControl.h"

#include "video/VideoCommandTable.h"
#include "video/VideoLibraryCalls.h"
#include "video/WebClientComponents.h"
#include "windows/WindowsLog.h"

#include <QDebug>

#include <cstring>

void WindowControl::logForwarding(const char* method)
{
    static const char* const logged[] = {"audioPlay",      "getEngineSupport", "getLocalConfig",
                                         "startAlarmChan", "startAudioRecord", "stopAlarmChan",
                                         "stopAudioPlay",  "stopAudioSave"};
    for (const char* name : logged) {
        if (std::strcmp(name, method) == 0) {
            qCDebug(lcWindows) << method;
            return;
        }
    }
}

QString WindowControl::forwardVideo(const char* method, VideoOperation operation, const QJsonObject& request)
{
    logForwarding(method);
    return m_components ? (m_components->*operation)(request) : QString();
}

#define LOCALSERVICE_DEFINE_WINDOW_CHOOSER(method, ...)                                                      \
    QString WindowControl::method(NativeDesktop& desktop, const QJsonObject& request)                        \
    {                                                                                                        \
        WindowControl chooserOwner(desktop);                                                                 \
        chooserOwner.updateZOrder(true);                                                                     \
        return VideoLibraryCalls::method(request);                                                           \
    }
LOCALSERVICE_VIDEO_CHOOSER_COMMANDS(LOCALSERVICE_DEFINE_WINDOW_CHOOSER)
#undef LOCALSERVICE_DEFINE_WINDOW_CHOOSER
