/*
 * Two entry points of the library's interface that answer in JSON. One opens a folder in the
 * desktop's file manager, but only when the path is one the page may use. The other lists the
 * engines and protocols the library supports, and says that media runs in a separate process.
 */
#include "video/VideoControl.h"

#include "videolib/LibraryContext.h"
#include "videolib/PageFolders.h"
#include "videolib/Replies.h"
#include "videolib/VideoLibLog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

using OpenVideo::LibraryContext;
using OpenVideo::PageFolders;
using OpenVideo::Replies;

QJsonDocument* VC_OpenDirectory(const QJsonDocument* params)
{
    const QJsonObject request = Replies::params(params);
    QString path = request.value(QStringLiteral("path")).toString();
    // The "filepath" key is read only when "path" is absent or empty.
    if (path.isEmpty())
        path = request.value(QStringLiteral("filepath")).toString();
    // A file stands for the folder that holds it.
    if (QFileInfo(path).isFile())
        path = QFileInfo(path).absolutePath();
    // An empty answer means the folder is not one the page may open, and it becomes the failure
    // reply below.
    const QString folder = PageFolders(LibraryContext::instance()).usableFolder(path);
    if (folder.isEmpty())
        return Replies::failure(
            "VC_OpenDirectory",
            QStringLiteral("path must be a folder picked in the file chooser or a configured folder"));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return Replies::failure("VC_OpenDirectory", QStringLiteral("the desktop could not open the folder"));
    qCInfo(lcVideoLib).noquote() << "opened folder" << folder;
    // The reply names the folder actually opened, which differs from the given path when a file
    // was passed.
    return Replies::object({{QStringLiteral("path"), folder}});
}

QJsonDocument* VC_GetEngineSupport(const QJsonDocument*)
{
    return Replies::object(
        {{QStringLiteral("engines"), QJsonArray{QStringLiteral("gstreamer")}},
         {QStringLiteral("protocols"),
          QJsonArray{QStringLiteral("rtsp"), QStringLiteral("rtsps"), QStringLiteral("http"),
                     QStringLiteral("https"), QStringLiteral("file")}},
         {QStringLiteral("separateProcess"), true}});
}
