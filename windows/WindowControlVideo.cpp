/*
 * Prepares and raises a local window while forwarding a video chooser request with no parent.
 */
#include "windows/WindowControl.h"

#include "video/VideoCommand.h"

QString WindowControl::openChooser(NativeDesktop& desktop, const VideoCommand& command,
                                   const QJsonObject& request)
{
    WindowControl chooserOwner(desktop);
    chooserOwner.prepareNativeWindow();
    chooserOwner.updateZOrder(true);
    // chooserOwner is destroyed only after forward returns, so its window stays up while the
    // chooser runs.
    return command.forward(nullptr, request);
}
