#pragma once

#include "videolib/TransferBounds.h"
#include "videolib/TransferRequest.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QAuthenticator;
class QFile;
class QNetworkReply;

namespace OpenVideo
{

// One upload or download between a local file and an http(s) URL. It lives on the library's
// thread (the service's main thread) and never blocks it: Qt's network access does the work and
// reports back through signals. Each job has its own network access, so no credentials or
// connections are shared between pages.
class TransferJob : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Upload, FormUpload, Upgrade, Download, ExportLog, ExportConfig };
    enum class State { Running, Done, Failed, Stopped };

    TransferJob(int id, Kind kind, const TransferRequest& request, const TransferBounds& bounds,
                QObject* parent = nullptr);
    ~TransferJob() override;

    // The job owns the file from here on. An upload sends it as the body.
    void startUpload(QFile* source, const QByteArray& method);
    // A form upload sends it as the part fileField of a multipart/form-data body after the fields.
    void startFormUpload(QFile* source, const QString& fileField, const QJsonObject& fields);
    // A download writes into a new file opened for writing; a failed one removes it.
    void startDownload(QFile* target, const QString& path);
    void stop();

    int id() const { return m_id; }
    Kind kind() const { return m_kind; }
    State state() const { return m_state; }
    const QString& window() const { return m_request.window(); }
    QJsonObject status() const;
    static QString kindName(Kind kind);

signals:
    // A page event: progress, the end or the failure.
    void reported(const QJsonObject& event);
    void ended(int id);

private:
    bool isDownload() const;
    QNetworkRequest networkRequest() const;
    void watch(QNetworkReply* reply);
    void onProgress(qint64 bytes, qint64 total);
    void reportProgress();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onAuthentication(QNetworkReply* reply, QAuthenticator* authenticator);
    void succeed();
    void fail(const QString& reason);
    void end(State state);
    int percent() const;
    QJsonObject eventNamed(const QString& name) const;

    const int m_id;
    const Kind m_kind;
    const TransferRequest m_request;
    const TransferBounds m_bounds;
    // Made per job and let go at its end: each holds a thread of its own while it lives.
    QNetworkAccessManager* m_network;
    QTimer m_stall;
    QPointer<QNetworkReply> m_reply;
    QFile* m_file = nullptr;
    QString m_path;
    State m_state = State::Running;
    QString m_reason;
    int m_httpStatus = 0;
    qint64 m_bytes = 0;
    qint64 m_total = -1;
    int m_reportedPercent = -2;
    bool m_triedCredentials = false;
};

} // namespace OpenVideo
