/*
 * Answers the window-bound video commands by finding the window named in the request's uuid and
 * running one step on it or on its components. answerWithWindow holds the shared check: a missing
 * window, or one whose components are null, gives NoSuchWindow with empty text, and otherwise the
 * lambda's string becomes the answer with Error::None. openChooser is the one command here that
 * looks up no registered window and goes straight to WindowControl with the desktop.
 */
#include "windows/WindowControlManager.h"

#include "video/VideoCommand.h"
#include "video/WebClientComponents.h"
#include "windows/WindowControl.h"

template <typename Action>
WindowControlManager::VideoAnswer WindowControlManager::answerWithWindow(const QJsonObject& request,
                                                                         Action action)
{
    WindowControl* control = windowOf(request);
    // Both checks come before the action, so the lambdas below can call components() without
    // testing it for null.
    if (!control || !control->components())
        return VideoAnswer{VideoAnswer::Error::NoSuchWindow, QString()};
    // The action runs only here, after the checks, and its text is passed on unchanged.
    return VideoAnswer{VideoAnswer::Error::None, action(control)};
}

WindowControlManager::VideoAnswer WindowControlManager::forwardVideo(const VideoCommand& command,
                                                                     const QJsonObject& request)
{
    return answerWithWindow(
        request, [&](WindowControl* control) { return control->components()->forward(command, request); });
}

QString WindowControlManager::openChooser(const VideoCommand& command, const QJsonObject& request)
{
    // A static call on the desktop rather than on a registered window, so no uuid look-up happens
    // and there is no NoSuchWindow case.
    return WindowControl::openChooser(m_desktop, command, request);
}

WindowControlManager::VideoAnswer WindowControlManager::fullScreen(const QJsonObject& request)
{
    return answerWithWindow(request, [&](WindowControl* control) { return control->fullScreen(request); });
}

WindowControlManager::VideoAnswer WindowControlManager::setFullScreenCapability(const QJsonObject& request)
{
    return answerWithWindow(
        request, [&](WindowControl* control) { return control->setFullScreenCapability(request); });
}

WindowControlManager::VideoAnswer WindowControlManager::stopAll(const QJsonObject& request)
{
    return answerWithWindow(request, [&](WindowControl* control) { return control->stopAll(request); });
}

WindowControlManager::VideoAnswer WindowControlManager::startPlay(const QJsonObject& request)
{
    return answerWithWindow(
        request, [&](WindowControl* control) { return control->components()->startPlay(request); });
}

WindowControlManager::VideoAnswer WindowControlManager::setPlayBackType(const QJsonObject& request)
{
    return answerWithWindow(
        request, [&](WindowControl* control) { return control->components()->setPlayBackType(request); });
}
