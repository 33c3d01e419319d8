#pragma once

#include "videolib/TransferJob.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>

class QWidget;

namespace OpenVideo
{

class LibraryContext;

// The library's file transfers: starts them within their bounds, finds them again for the stop and
// status functions, and hands their progress to the page window that started them. Everything here
// happens on the library's thread, the service's main thread.
class TransferManager : public QObject
{
    Q_OBJECT

public:
    // Ended transfers kept for the status functions; the oldest is forgotten first.
    static constexpr int kMaxEndedJobs = 64;

    explicit TransferManager(LibraryContext& context, QObject* parent = nullptr);

    // The running job, or null with *error set.
    TransferJob* startUpload(TransferJob::Kind kind, const QJsonObject& params, QString* error);
    TransferJob* startDownload(TransferJob::Kind kind, const QJsonObject& params, QString* error);
    // The job "transferId" names, else the page window's latest of those kinds; null with *error.
    TransferJob* find(const QJsonObject& params, const QList<TransferJob::Kind>& kinds, QString* error) const;

private:
    TransferJob* newJob(TransferJob::Kind kind, const TransferRequest& request, QString* error);
    QString downloadTarget(TransferJob::Kind kind, const QJsonObject& params, const QUrl& url,
                           QString* error) const;
    int runningFor(const QString& window) const;
    void deliver(const QString& window, const QJsonObject& event) const;
    void forgetOldest();

    LibraryContext& m_context;
    QMap<int, TransferJob*> m_jobs;
    int m_lastId = 0;
};

} // namespace OpenVideo
