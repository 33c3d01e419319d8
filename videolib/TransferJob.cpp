/*
 * Runs one HTTP transfer as a small state machine. A start method hands the file to the job and
 * calls watch, which connects the reply's signals and arms the stall timer. The progress, metadata
 * and readyRead slots keep the byte counts and the size bound, and finished chooses between
 * succeed and fail. Every ending passes through end, which moves the state off Running, aborts the
 * reply and removes a partial download, so the slots check Running first and ignore anything late.
 * Pages see the job through status and the reported events, and the manager through ended.
 */
#include "videolib/TransferJob.h"

#include "videolib/VideoLibLog.h"

#include <QAuthenticator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHttpMultiPart>
#include <QNetworkReply>

namespace OpenVideo
{

namespace
{

constexpr int kFullPercent = 100;

const QString kUnreachable = QStringLiteral("unreachable");
const QString kUnauthorized = QStringLiteral("unauthorized");
const QString kNotFound = QStringLiteral("notFound");
const QString kHttpError = QStringLiteral("httpError");
const QString kCertificate = QStringLiteral("certificate");
const QString kTooLarge = QStringLiteral("tooLarge");
const QString kStalled = QStringLiteral("stalled");
const QString kFileError = QStringLiteral("fileError");
const QString kFailed = QStringLiteral("failed");

// Turns a reason code into the page's message; a code missing from the table gets the generic
// failed message.
QString messageOf(const QString& reason)
{
    static const QHash<QString, QString> messages{
        {kUnreachable, QStringLiteral("the device could not be reached")},
        {kUnauthorized, QStringLiteral("the user name or password was refused")},
        {kNotFound, QStringLiteral("the file was not found on the device")},
        {kHttpError, QStringLiteral("the device refused the transfer")},
        {kCertificate, QStringLiteral("the device's certificate was not accepted")},
        {kTooLarge, QStringLiteral("the file is larger than allowed")},
        {kStalled, QStringLiteral("the transfer stopped moving")},
        {kFileError, QStringLiteral("the local file could not be written")},
        {kFailed, QStringLiteral("the transfer failed")}};
    return messages.value(reason, messages.value(kFailed));
}

// The state names the page reads from status and events; a value outside the switch gives an empty
// string.
QString stateName(TransferJob::State state)
{
    switch (state) {
    case TransferJob::State::Running:
        return QStringLiteral("running");
    case TransferJob::State::Done:
        return QStringLiteral("done");
    case TransferJob::State::Failed:
        return QStringLiteral("failed");
    case TransferJob::State::Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

// Errors meaning the device was not reached at all collapse into unreachable. A TLS handshake
// failure is a certificate problem, and any other error is reported only as failed.
QString reasonOfNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return kUnreachable;
    case QNetworkReply::SslHandshakeFailedError:
        return kCertificate;
    case QNetworkReply::AuthenticationRequiredError:
        return kUnauthorized;
    default:
        return kFailed;
    }
}

// 401 and 403 both count as refused credentials; any other status that reaches here is a plain
// httpError.
QString reasonOfStatus(int status)
{
    constexpr int kUnauthorizedStatus = 401;
    constexpr int kForbiddenStatus = 403;
    constexpr int kNotFoundStatus = 404;
    if (status == kUnauthorizedStatus || status == kForbiddenStatus)
        return kUnauthorized;
    if (status == kNotFoundStatus)
        return kNotFound;
    return kHttpError;
}

// One text field of the form, with its name quoted into Content-Disposition and its value sent as
// UTF-8.
QHttpPart textPart(const QString& name, const QString& value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    return part;
}

// Quotes and line breaks would end the header's value early.
QString headerSafe(QString text)
{
    // The characters are removed, not escaped, so a field named a"b goes out as ab.
    return text.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
}

} // namespace

// The stall timer is single-shot and restarted by every sign of movement, so it fires only after
// stallTimeoutMs with nothing moving. With the defaults that is 30 seconds of silence.
TransferJob::TransferJob(int id, Kind kind, const TransferRequest& request, const TransferBounds& bounds,
                         QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_kind(kind)
    , m_request(request)
    , m_bounds(bounds)
    , m_network(new QNetworkAccessManager(this))
    , m_stall(this)
{
    m_stall.setSingleShot(true);
    m_stall.setInterval(bounds.stallTimeoutMs);
    connect(&m_stall, &QTimer::timeout, this, [this] { fail(kStalled); });
    // Connected before any request exists, so the first challenge of the job's own network access
    // already reaches onAuthentication.
    connect(m_network, &QNetworkAccessManager::authenticationRequired, this, &TransferJob::onAuthentication);
}

// Disconnecting before abort keeps the finished signal that abort emits from reaching onFinished
// on a job being destroyed.
TransferJob::~TransferJob()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QString TransferJob::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Upload:
        return QStringLiteral("upload");
    case Kind::FormUpload:
        return QStringLiteral("formUpload");
    case Kind::Upgrade:
        return QStringLiteral("upgrade");
    case Kind::Download:
        return QStringLiteral("download");
    case Kind::ExportLog:
        return QStringLiteral("exportLog");
    case Kind::ExportConfig:
        return QStringLiteral("exportConfig");
    }
    return QString();
}

// The three download kinds write the response into the local file; the other kinds send the file
// as the body.
bool TransferJob::isDownload() const
{
    return m_kind == Kind::Download || m_kind == Kind::ExportLog || m_kind == Kind::ExportConfig;
}

QNetworkRequest TransferJob::networkRequest() const
{
    QNetworkRequest request(m_request.url());
    // A redirect could carry the credentials or the file somewhere the page did not name.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The cache is never used, so every status code and every byte comes from the device itself.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

// Reparenting ties the file's life to the job, and m_file lets end close it. Content-Length is the
// file's size when the upload starts.
void TransferJob::startUpload(QFile* source, const QByteArray& method)
{
    source->setParent(this);
    m_file = source;
    QNetworkRequest request = networkRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, source->size());
    watch(m_network->sendCustomRequest(request, method, source));
}

void TransferJob::startFormUpload(QFile* source, const QString& fileField, const QJsonObject& fields)
{
    source->setParent(this);
    m_file = source;
    // The form has no parent until post has made the reply. Making it the reply's child then keeps
    // it alive while the body is sent and frees it with the reply.
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // Each value goes through its variant's string form: the number 5 is sent as "5", while a
    // nested object or array has no string form and is sent empty.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        form->append(textPart(headerSafe(it.key()), it.value().toVariant().toString()));
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                       .arg(headerSafe(fileField), headerSafe(QFileInfo(source->fileName()).fileName())));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    file.setBodyDevice(source);
    form->append(file);
    QNetworkReply* reply = m_network->post(networkRequest(), form);
    form->setParent(reply);
    watch(reply);
}

void TransferJob::startDownload(QFile* target, const QString& path)
{
    target->setParent(this);
    m_file = target;
    // m_path feeds the status's filepath member and names the file that end removes when the
    // download does not finish.
    m_path = path;
    watch(m_network->get(networkRequest()));
}

void TransferJob::watch(QNetworkReply* reply)
{
    // m_reply holds the job's one reply; every slot and end work through it.
    m_reply = reply;
    // A download counts what it wrote; an upload what Qt sent.
    if (isDownload())
        connect(reply, &QNetworkReply::metaDataChanged, this, &TransferJob::onMetaData);
    else
        connect(reply, &QNetworkReply::uploadProgress, this, &TransferJob::onProgress);
    connect(reply, &QNetworkReply::readyRead, this, &TransferJob::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &TransferJob::onFinished);
    // The timer starts with the request, so a request that gets no answer within the timeout also
    // fails as stalled.
    m_stall.start();
    qCInfo(lcVideoLib).noquote() << "transfer" << m_id << kindName(m_kind)
                                 << "started:" << m_request.shownUrl();
}

void TransferJob::onAuthentication(QNetworkReply*, QAuthenticator* authenticator)
{
    // Asked again means the credentials were refused; leaving them out ends the reply with 401.
    if (m_triedCredentials || (m_request.user().isEmpty() && m_request.password().isEmpty()))
        return;
    // Set before answering, so a second challenge on this job finds it and goes unanswered.
    m_triedCredentials = true;
    authenticator->setUser(m_request.user());
    authenticator->setPassword(m_request.password());
}

void TransferJob::onProgress(qint64 bytes, qint64 total)
{
    // Qt ends an upload with a report of nothing out of nothing.
    if (m_state != State::Running || total <= 0)
        return;
    // Each upload report restarts the stall timer. The counts here are Qt's bytes sent, not bytes
    // of the file read.
    m_stall.start();
    m_bytes = bytes;
    m_total = total;
    reportProgress();
}

// An event goes out only when the whole percent changes, one event per distinct value.
// m_reportedPercent starts at -2 so that even the first -1 of an unknown total is reported.
void TransferJob::reportProgress()
{
    const int now = percent();
    if (now == m_reportedPercent)
        return;
    m_reportedPercent = now;
    emit reported(eventNamed(QStringLiteral("transferProgress")));
}

// Runs when the headers arrive. The status code decides whether the body is the file, and for a
// 2xx answer a Content-Length above maxDownloadBytes fails the job before any byte is written.
// Without the header m_total stays -1.
void TransferJob::onMetaData()
{
    m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        m_total = length.toLongLong();
    if (m_httpStatus / 100 == 2 && m_total > m_bounds.maxDownloadBytes)
        fail(kTooLarge);
}

void TransferJob::onReadyRead()
{
    if (m_state != State::Running)
        return;
    m_stall.start();
    // The data is read even when it is thrown away, so an upload's answer or an error page does
    // not pile up in the reply.
    const QByteArray data = m_reply->readAll();
    // An upload's answer and an error page are not the file.
    if (!isDownload() || m_httpStatus / 100 != 2)
        return;
    // The running count is checked too, since a reply with no Content-Length or a false one is
    // only caught here. With the 4 GiB default, a file of exactly 4 GiB passes and one byte more
    // fails.
    if (m_bytes + data.size() > m_bounds.maxDownloadBytes) {
        fail(kTooLarge);
        return;
    }
    // A short write is a file error, and bytes are counted only once written.
    if (m_file->write(data) != data.size()) {
        fail(kFileError);
        return;
    }
    m_bytes += data.size();
    // An empty read changes no count and sends no event.
    if (!data.isEmpty())
        reportProgress();
}

// Order matters. A non-2xx status wins over the network error Qt also sets for it, so a 404 gives
// notFound rather than failed. Status 0 means no HTTP answer came, and then the network error
// decides.
void TransferJob::onFinished()
{
    if (m_state != State::Running)
        return;
    m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_httpStatus != 0 && m_httpStatus / 100 != 2) {
        fail(reasonOfStatus(m_httpStatus));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        qCInfo(lcVideoLib).noquote() << "transfer" << m_id << "network error:" << m_reply->errorString();
        fail(reasonOfNetworkError(m_reply->error()));
        return;
    }
    // A last read takes data that came with finished but was not read yet. It can still fail the
    // job for size or writing, hence the check before succeed.
    onReadyRead();
    if (m_state == State::Running)
        succeed();
}

void TransferJob::succeed()
{
    // A download is done only once its data is flushed; a flush failure turns the success into a
    // file error, and end removes the file.
    if (isDownload() && !m_file->flush()) {
        fail(kFileError);
        return;
    }
    end(State::Done);
    qCInfo(lcVideoLib).noquote() << "transfer" << m_id << "done:" << m_bytes << "bytes";
    emit reported(eventNamed(QStringLiteral("transferDone")));
    // reported goes out before ended, so the page has its event before the manager may let the job
    // go.
    emit ended(m_id);
}

// Only a running job can fail, so a late second cause, such as the stall timer firing, does
// nothing.
void TransferJob::fail(const QString& reason)
{
    if (m_state != State::Running)
        return;
    m_reason = reason;
    end(State::Failed);
    qCWarning(lcVideoLib).noquote() << "transfer" << m_id << kindName(m_kind) << "failed:" << reason
                                    << m_request.shownUrl();
    emit reported(eventNamed(QStringLiteral("transferFailed")));
    emit ended(m_id);
}

// A stop sends no page event, only ended; the page learns of it from the stop function's reply.
void TransferJob::stop()
{
    if (m_state != State::Running)
        return;
    end(State::Stopped);
    qCInfo(lcVideoLib).noquote() << "transfer" << m_id << "stopped";
    emit ended(m_id);
}

// The state is set first so that anything the abort triggers finds the job no longer running. The
// network access goes through deleteLater because end can run inside one of its replies' signals.
void TransferJob::end(State state)
{
    m_state = state;
    m_stall.stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    m_network->deleteLater();
    if (!m_file)
        return;
    m_file->close();
    // Half a file is worse than none: it would pass for the device's file.
    if (isDownload() && state != State::Done)
        QFile::remove(m_path);
}

// -1 while the total is unknown, 100 once done, otherwise bytes*100/total bounded to 0..100. For
// example, 1.5 MB of 3 MB gives 50, and a running job stays at 100 even when more bytes arrive
// than the header said.
int TransferJob::percent() const
{
    if (m_state == State::Done)
        return kFullPercent;
    if (m_total <= 0)
        return -1;
    return int(qBound<qint64>(0, m_bytes * kFullPercent / m_total, kFullPercent));
}

// An event is the status with the event name added and state left out, since the name already
// tells what happened.
QJsonObject TransferJob::eventNamed(const QString& name) const
{
    QJsonObject event = status();
    event.insert(QStringLiteral("event"), name);
    event.remove(QStringLiteral("state"));
    return event;
}

// bytes and total go out as doubles, the only JSON number type; total is -1 while the size is
// unknown. filepath, httpStatus, reason and message appear only when they apply.
QJsonObject TransferJob::status() const
{
    QJsonObject status{
        {QStringLiteral("transferId"), m_id},          {QStringLiteral("kind"), kindName(m_kind)},
        {QStringLiteral("state"), stateName(m_state)}, {QStringLiteral("progress"), percent()},
        {QStringLiteral("bytes"), double(m_bytes)},    {QStringLiteral("total"), double(m_total)},
        {QStringLiteral("url"), m_request.shownUrl()}};
    if (!m_path.isEmpty())
        status.insert(QStringLiteral("filepath"), m_path);
    if (m_httpStatus != 0)
        status.insert(QStringLiteral("httpStatus"), m_httpStatus);
    if (m_state == State::Failed) {
        status.insert(QStringLiteral("reason"), m_reason);
        status.insert(QStringLiteral("message"), messageOf(m_reason));
    }
    return status;
}

} // namespace OpenVideo
