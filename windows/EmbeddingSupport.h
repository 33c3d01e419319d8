#pragma once

#include <QProcessEnvironment>
#include <QString>

// Whether the service can put plug-in windows into a browser's window: not in a Wayland session
// (unless the service itself runs on X11), not on Qt's offscreen or minimal platform, and not on the
// simulated desktop, which has no real windows.
class EmbeddingSupport
{
public:
    static bool canEmbed(const QString& platformName, const QProcessEnvironment& environment,
                         bool simulatedDesktop);
};
