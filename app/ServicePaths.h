#pragma once

#include <QString>
#include <QStringList>

// Where the service finds its configuration and the libraries it loads, and where it keeps the
// files it writes for the user: the same rules for a build tree and an installed program.
class ServicePaths
{
public:
    // The configuration file beside the executable first, then in the user's and the system's
    // configuration folders (~/.config/LocalService/, then /etc/xdg/LocalService/ on Linux).
    static QStringList configCandidates();
    // The first candidate that exists; empty when there is none.
    static QString defaultConfigFile();

    // The user's folder for what the service writes: $XDG_STATE_HOME/LocalService, normally
    // ~/.local/state/LocalService.
    static QString stateFolder();
    // The log file of the configuration: a relative path lies in the state folder.
    static QString configuredLogFile(const QString& setting);

    // The SLF library beside the executable, in the installed library folder, then by name.
    static QStringList slfCandidates();
    // The folders of the video control library: beside the executable, then the installed library folder.
    static QStringList videoLibraryFolders();
};
