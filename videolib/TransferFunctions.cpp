/*
 * Maps the page's transfer functions onto the shared transfer manager. Each start function picks a
 * job kind and hands the parameters over, and each stop or status function looks a job up among a
 * set of kinds. Every reply is either the job's status object or a failure carrying the function's
 * name and the manager's error text. Several exported names share one behaviour: VC_UploadFile and
 * VC_StartAsynUpload both start the same upload kind.
 */
#include "video/VideoControl.h"

#include "videolib/LibraryContext.h"
#include "videolib/Replies.h"
#include "videolib/TransferManager.h"

// Uploads, downloads, upgrades and exports: each starts a job and answers at once; the job reports
// through the page window's events and the status functions.

using OpenVideo::LibraryContext;
using OpenVideo::Replies;
using OpenVideo::TransferJob;
using Kind = OpenVideo::TransferJob::Kind;

namespace
{

// Log and configuration exports are downloads too, so the download stop and status functions find
// them as well as plain downloads.
const QList<Kind> kDownloads{Kind::Download, Kind::ExportLog, Kind::ExportConfig};

OpenVideo::TransferManager& transfers()
{
    return LibraryContext::instance().transfers();
}

// A null job means the manager refused the start and filled error. A job that did start answers at
// once with its current status.
QJsonDocument* started(const char* function, TransferJob* job, const QString& error)
{
    return job ? Replies::object(job->status()) : Replies::failure(function, error);
}

QJsonDocument* upload(const char* function, Kind kind, const QJsonDocument* params)
{
    QString error;
    return started(function, transfers().startUpload(kind, Replies::params(params), &error), error);
}

QJsonDocument* download(const char* function, Kind kind, const QJsonDocument* params)
{
    QString error;
    return started(function, transfers().startDownload(kind, Replies::params(params), &error), error);
}

// The lookup takes a transferId, or else the page's uuid. A transferId whose job is of another
// kind is reported just like an unknown one.
QJsonDocument* status(const char* function, const QList<Kind>& kinds, const QJsonDocument* params)
{
    QString error;
    const TransferJob* job = transfers().find(Replies::params(params), kinds, &error);
    return job ? Replies::object(job->status()) : Replies::failure(function, error);
}

// Stopping a job that has already ended changes nothing, so the reply is then its final status.
QJsonDocument* stop(const char* function, const QList<Kind>& kinds, const QJsonDocument* params)
{
    QString error;
    TransferJob* job = transfers().find(Replies::params(params), kinds, &error);
    if (!job)
        return Replies::failure(function, error);
    job->stop();
    return Replies::object(job->status());
}

} // namespace

QJsonDocument* VC_UploadFile(const QJsonDocument* params)
{
    return upload("VC_UploadFile", Kind::Upload, params);
}

QJsonDocument* VC_StartAsynUpload(const QJsonDocument* params)
{
    return upload("VC_StartAsynUpload", Kind::Upload, params);
}

QJsonDocument* VC_StopAsynUpload(const QJsonDocument* params)
{
    return stop("VC_StopAsynUpload", {Kind::Upload}, params);
}

QJsonDocument* VC_GetUploadErrorInfo(const QJsonDocument* params)
{
    return status("VC_GetUploadErrorInfo", {Kind::Upload}, params);
}

QJsonDocument* VC_StartFormAsynUpload(const QJsonDocument* params)
{
    return upload("VC_StartFormAsynUpload", Kind::FormUpload, params);
}

QJsonDocument* VC_StopFormAsynUpload(const QJsonDocument* params)
{
    return stop("VC_StopFormAsynUpload", {Kind::FormUpload}, params);
}

QJsonDocument* VC_GetFormUploadErrorInfo(const QJsonDocument* params)
{
    return status("VC_GetFormUploadErrorInfo", {Kind::FormUpload}, params);
}

QJsonDocument* VC_Download(const QJsonDocument* params)
{
    return download("VC_Download", Kind::Download, params);
}

QJsonDocument* VC_StartDownload(const QJsonDocument* params)
{
    return download("VC_StartDownload", Kind::Download, params);
}

QJsonDocument* VC_StopDownload(const QJsonDocument* params)
{
    return stop("VC_StopDownload", kDownloads, params);
}

QJsonDocument* VC_GetDownloadStatus(const QJsonDocument* params)
{
    return status("VC_GetDownloadStatus", kDownloads, params);
}

QJsonDocument* VC_GetDownloadProgress(const QJsonDocument* params)
{
    return status("VC_GetDownloadProgress", kDownloads, params);
}

// Status, progress and file path all answer with the same status object; the path is its filepath
// member, present once a download has one.
QJsonDocument* VC_GetDownFilePath(const QJsonDocument* params)
{
    return status("VC_GetDownFilePath", kDownloads, params);
}

// An upgrade goes through the upload path; the manager sends it as a multipart form only when
// params sets form to true.
QJsonDocument* VC_StartUpgrade(const QJsonDocument* params)
{
    return upload("VC_StartUpgrade", Kind::Upgrade, params);
}

QJsonDocument* VC_StopUpgrade(const QJsonDocument* params)
{
    return stop("VC_StopUpgrade", {Kind::Upgrade}, params);
}

QJsonDocument* VC_UpgradeStatus(const QJsonDocument* params)
{
    return status("VC_UpgradeStatus", {Kind::Upgrade}, params);
}

QJsonDocument* VC_UpgradeProgress(const QJsonDocument* params)
{
    return status("VC_UpgradeProgress", {Kind::Upgrade}, params);
}

// Device log and config exports are downloads with their own kind, which picks the default file
// name when the URL ends in no plain name.
QJsonDocument* VC_ExportDeviceLog(const QJsonDocument* params)
{
    return download("VC_ExportDeviceLog", Kind::ExportLog, params);
}

QJsonDocument* VC_ExportDeviceConfig(const QJsonDocument* params)
{
    return download("VC_ExportDeviceConfig", Kind::ExportConfig, params);
}
