/*
 * Decides from the Qt platform name and the session environment alone, with no window-system
 * calls.
 */
#include "windows/EmbeddingSupport.h"

bool EmbeddingSupport::canEmbed(const QString& platformName, const QProcessEnvironment& environment,
                                bool simulatedDesktop)
{
    if (simulatedDesktop || platformName == QLatin1String("offscreen") ||
        platformName == QLatin1String("minimal"))
        return false;
    // Through XWayland a browser started on X11 still takes our windows.
    const bool onX11 = platformName == QLatin1String("xcb");
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
                         environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    // WAYLAND_DISPLAY set on platform "wayland" gives false. The same session on "xcb" gives true,
    // and so does a session with no Wayland marker.
    return !wayland || onX11;
}
