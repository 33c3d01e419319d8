#pragma once

#include <QString>
#include <QStringList>

// Chooses the video control library when the service starts, loads it and binds the executable's
// VC_* functions to it. A bound library stays loaded until the process ends; before anything is
// bound, every VC_* function does nothing and returns null, 0 or false.
class VideoLibraryLoader
{
public:
    // The environment variable that chooses: unset or "open", "standin", or an absolute file path.
    static constexpr char kSettingName[] = "LOCALSERVICE_VIDEO_LIBRARY";
    static constexpr char kOpenLibraryFile[] = "libvideo_open.so";
    static constexpr char kStandInLibraryFile[] = "libvideo_control.so";

    // The files the setting names, in the order they are tried: the chosen library's file in each
    // folder, or the absolute path itself. Empty, with the reason in *error, for a setting that names
    // none of these.
    static QStringList candidates(const QString& setting, const QStringList& folders, QString* error);

    // Loads the first candidate that is a file and binds every VC_* function to it. On failure the
    // binding stays as it was and *error is one line naming the file and the reason.
    bool load(const QStringList& candidates, QString* error);

    // The absolute path of the library bound by load().
    QString fileName() const { return m_fileName; }

private:
    bool bind(const QString& path, QString* error);

    QString m_fileName;
};
