#pragma once

#include <QStringList>

namespace VideoShared
{

// The library's file chooser: the paths in VIDEO_CONTROL_BROWSE (";"-separated) when the variable
// is set, otherwise a file dialog. A cancelled choice gives no path.
class FileBrowser
{
public:
    static QString chooseFile();
    static QStringList chooseFiles();

private:
    static bool isPreset();
    static QStringList presetPaths();
};

} // namespace VideoShared
