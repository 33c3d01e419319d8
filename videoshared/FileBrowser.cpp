/*
 * Picks file paths either from the VIDEO_CONTROL_BROWSE variable or from a Qt file dialog. A set
 * variable wins even when it is empty, and then it yields no path and shows no dialog.
 */
#include "videoshared/FileBrowser.h"

#include <QApplication>
#include <QFileDialog>
#include <QThread>

namespace VideoShared
{

namespace
{

const char* const kBrowseVariable = "VIDEO_CONTROL_BROWSE";

// A dialog needs the widget application and its thread; anywhere else the choice is cancelled.
bool canShowDialog()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

QString FileBrowser::chooseFile()
{
    // value(0) gives an empty string when the variable holds no path.
    if (isPreset())
        return presetPaths().value(0);
    return canShowDialog() ? QFileDialog::getOpenFileName() : QString();
}

QStringList FileBrowser::chooseFiles()
{
    if (isPreset())
        return presetPaths();
    return canShowDialog() ? QFileDialog::getOpenFileNames() : QStringList();
}

bool FileBrowser::isPreset()
{
    return qEnvironmentVariableIsSet(kBrowseVariable);
}

QStringList FileBrowser::presetPaths()
{
    // Empty pieces, as in "a;;b", are dropped.
    return qEnvironmentVariable(kBrowseVariable).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

} // namespace VideoShared
