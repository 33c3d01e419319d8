/*
 * Keeps the library's transfer jobs in a map keyed by a rising id. The start methods check the
 * parameters, the local file and the per-window limit, then create the job through newJob and
 * start it. Job events go to deliver, which routes them to the video widget whose object name is
 * the window's uuid. Each ended job queues forgetOldest, which drops ended jobs beyond
 * kMaxEndedJobs so that recent final states stay readable. find serves the stop and status
 * functions.
 */
#include "videolib/TransferManager.h"

#include "videolib/LibraryContext.h"
#include "videolib/NewFile.h"
#include "videolib/PageFolders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <memory>

namespace OpenVideo
{

namespace
{

const QString kFilePath = QStringLiteral("filepath");

// A name with no folder part. Empty, ".", "..", either slash and an embedded NUL are refused, so
// "../x" and "a/b" fail while "log.txt" passes.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The URL's last path part wins when it is a plain name, so a path ending in /files/a.bin gives
// a.bin. A path ending in a slash falls back to the name for the kind.
QString defaultName(TransferJob::Kind kind, const QUrl& url)
{
    QString fromUrl = url.fileName();
    if (isPlainName(fromUrl))
        return fromUrl;
    switch (kind) {
    case TransferJob::Kind::ExportLog:
        return QStringLiteral("device.log");
    case TransferJob::Kind::ExportConfig:
        return QStringLiteral("device.cfg");
    default:
        return QStringLiteral("download");
    }
}

} // namespace

TransferManager::TransferManager(LibraryContext& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
}

// The bounds are read afresh for every job, so a changed configuration applies from the next
// start. Only this window's running jobs count against maxJobsPerWindow; ended ones kept for
// status do not.
TransferJob* TransferManager::newJob(TransferJob::Kind kind, const TransferRequest& request, QString* error)
{
    const TransferBounds bounds =
        TransferBounds::fromConfig(m_context.config().section(QStringLiteral("transfers")));
    if (runningFor(request.window()) >= bounds.maxJobsPerWindow) {
        *error = QStringLiteral("%1 transfers already run for this window (transfers.maxJobsPerWindow)")
                     .arg(bounds.maxJobsPerWindow);
        return nullptr;
    }
    // Ids start at 1, and each job takes the next one.
    auto* job = new TransferJob(++m_lastId, kind, request, bounds, this);
    m_jobs.insert(job->id(), job);
    const QString& window = request.window();
    // The window string is copied into the lambda, so each event still names the page that started
    // the job.
    connect(job, &TransferJob::reported, this,
            [this, window](const QJsonObject& event) { deliver(window, event); });
    // Queued, so forgetOldest runs after the job's ending has returned, and its deleteLater never
    // lands on a job still inside its own slot.
    connect(job, &TransferJob::ended, this, &TransferManager::forgetOldest, Qt::QueuedConnection);
    return job;
}

TransferJob* TransferManager::startUpload(TransferJob::Kind kind, const QJsonObject& params, QString* error)
{
    const TransferRequest request = TransferRequest::fromParams(params, error);
    if (!request.isValid())
        return nullptr;
    const QString path = params.value(kFilePath).toString();
    // The file is checked and opened before any job is made, so a refused or unreadable file costs
    // no job slot and no id.
    if (!PageFolders(m_context).mayRead(path)) {
        *error = QStringLiteral(
            "filepath must be a file picked in the file chooser or kept in a configured folder");
        return nullptr;
    }
    auto source = std::make_unique<QFile>(path);
    if (!source->open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, source->errorString());
        return nullptr;
    }
    TransferJob* job = newJob(kind, request, error);
    if (!job)
        return nullptr;
    // A form upload is always multipart; an upgrade is multipart only when params sets form, and
    // otherwise a raw body.
    const bool form = kind == TransferJob::Kind::FormUpload ||
                      (kind == TransferJob::Kind::Upgrade && params.value(QStringLiteral("form")).toBool());
    if (form) {
        // The file part's name defaults to "file", and a missing fields member gives an empty
        // object, so no extra parts.
        const QString field = params.value(QStringLiteral("fileField")).toString(QStringLiteral("file"));
        job->startFormUpload(source.release(), field, params.value(QStringLiteral("fields")).toObject());
    } else {
        const QString method = params.value(QStringLiteral("method")).toString(QStringLiteral("POST"));
        // Any method but an exact "PUT", lowercase put included, goes out as POST.
        job->startUpload(source.release(), method == QLatin1String("PUT") ? QByteArrayLiteral("PUT")
                                                                          : QByteArrayLiteral("POST"));
    }
    return job;
}

TransferJob* TransferManager::startDownload(TransferJob::Kind kind, const QJsonObject& params, QString* error)
{
    const TransferRequest request = TransferRequest::fromParams(params, error);
    if (!request.isValid())
        return nullptr;
    // The target path is checked before the job is made, and the file is created only after, so a
    // full window leaves no empty file behind.
    const QString wanted = downloadTarget(kind, params, request.url(), error);
    if (wanted.isEmpty())
        return nullptr;
    TransferJob* job = newJob(kind, request, error);
    if (!job)
        return nullptr;
    QString path;
    // The job and its filepath use the path that NewFile::create reports.
    MediaIpc::UniqueFd descriptor = NewFile::create(wanted, &path, error);
    auto target = std::make_unique<QFile>(path);
    // When the file cannot be made or opened, the job already in the map is removed and deleted.
    // It then no longer counts as running for the window, and find cannot reach it.
    if (!descriptor.isValid() ||
        !target->open(descriptor.get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (error->isEmpty())
            *error = QStringLiteral("cannot write %1").arg(path);
        m_jobs.remove(job->id());
        job->deleteLater();
        return nullptr;
    }
    // With AutoCloseHandle, QFile closes the descriptor, so the UniqueFd lets go of it and the
    // descriptor is not closed twice.
    descriptor.release();
    job->startDownload(target.release(), path);
    return job;
}

// The folder comes from filepath when given, else from directory, else from the configured
// downloadPath, which is created when missing. A filepath also supplies the name, overriding
// fileName. Whatever its source, the folder must pass usableFolder.
QString TransferManager::downloadTarget(TransferJob::Kind kind, const QJsonObject& params, const QUrl& url,
                                        QString* error) const
{
    QString folder;
    QString name = params.value(QStringLiteral("fileName")).toString();
    const QString named = params.value(kFilePath).toString();
    if (!named.isEmpty()) {
        const QFileInfo info(named);
        folder = info.path();
        name = info.fileName();
    } else if (params.contains(QStringLiteral("directory"))) {
        folder = params.value(QStringLiteral("directory")).toString();
    } else {
        folder = m_context.config().folder(QStringLiteral("downloadPath"));
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            *error = QStringLiteral("no usable downloadPath folder configured");
            return QString();
        }
    }
    // A filepath ending in a slash leaves the name empty here, so it gets the default for the
    // kind.
    if (name.isEmpty())
        name = defaultName(kind, url);
    if (!isPlainName(name)) {
        *error = QStringLiteral("fileName must be a plain file name");
        return QString();
    }
    const QString usable = PageFolders(m_context).usableFolder(folder);
    if (usable.isEmpty()) {
        *error = QStringLiteral(
            "the file must go into a folder picked in the file chooser or a configured folder");
        return QString();
    }
    return usable + QLatin1Char('/') + name;
}

// A numeric transferId selects exactly that job. Without one, the loop walks the map from its end
// and takes the first job of the uuid's window among the kinds.
TransferJob* TransferManager::find(const QJsonObject& params, const QList<TransferJob::Kind>& kinds,
                                   QString* error) const
{
    const QJsonValue id = params.value(QStringLiteral("transferId"));
    if (id.isDouble()) {
        // An existing id of the wrong kind gets the same error as an unknown id.
        TransferJob* job = m_jobs.value(id.toInt());
        if (job && kinds.contains(job->kind()))
            return job;
        *error = QStringLiteral("no such transfer: %1").arg(id.toInt());
        return nullptr;
    }
    // With no uuid the window is empty, and only jobs started without a window match.
    const QString window = params.value(QStringLiteral("uuid")).toString();
    for (auto it = m_jobs.constEnd(); it != m_jobs.constBegin();) {
        --it;
        if (it.value()->window() == window && kinds.contains(it.value()->kind()))
            return it.value();
    }
    *error = QStringLiteral("no transfer of this kind was started");
    return nullptr;
}

int TransferManager::runningFor(const QString& window) const
{
    int running = 0;
    for (const TransferJob* job : m_jobs) {
        if (job->window() == window && job->state() == TransferJob::State::Running)
            ++running;
    }
    return running;
}

void TransferManager::deliver(const QString& window, const QJsonObject& event) const
{
    // Transfers name their page window by uuid, the object name the service gives its video widget.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication there are no widgets to search, and an empty window names none, so
    // the event is dropped.
    if (window.isEmpty() || !application)
        return;
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        // The first widget with that object name gets the event. When the page's widget is gone,
        // the event is lost.
        if (widget->objectName() == window) {
            m_context.events().deliver(VC_EVENT_NET_STREAM, widget, event);
            return;
        }
    }
}

// Counts the ended jobs first, then erases ended ones from the map's start until kMaxEndedJobs
// remain. Running jobs are skipped and never dropped here. Each dropped job goes through
// deleteLater, since this runs from a queued signal of these jobs.
void TransferManager::forgetOldest()
{
    int ended = 0;
    for (const TransferJob* job : qAsConst(m_jobs)) {
        if (job->state() != TransferJob::State::Running)
            ++ended;
    }
    for (auto it = m_jobs.begin(); it != m_jobs.end() && ended > kMaxEndedJobs;) {
        if (it.value()->state() == TransferJob::State::Running) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = m_jobs.erase(it);
        --ended;
    }
}

} // namespace OpenVideo
