/*
 * Turns a page's play parameters into a checked request. fromParams reads the url first and then
 * the optional members. On the first failure it returns a default request, whose empty url is
 * invalid, and leaves a page-readable message in error. Credentials found in the url are moved out
 * of it, and explicit user or password members replace them.
 */
#include "videolib/PlayRequest.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace OpenVideo
{

namespace
{

const QStringList kNetworkSchemes{QStringLiteral("rtsp"), QStringLiteral("rtsps"), QStringLiteral("http"),
                                  QStringLiteral("https")};

} // namespace

PlayRequest PlayRequest::fromParams(const QJsonObject& params, QString* error)
{
    PlayRequest request;
    if (!request.readUrl(params.value(QStringLiteral("url")).toString(), error) ||
        !request.readMembers(params, error))
        return PlayRequest();
    return request;
}

bool PlayRequest::readUrl(const QString& text, QString* error)
{
    if (text.isEmpty()) {
        *error = QStringLiteral("no url to play");
        return false;
    }
    if (text.contains(QChar(0))) {
        *error = QStringLiteral("the url holds a null character");
        return false;
    }
    // An absolute path is taken as a local file, so a path such as /videos/a.mp4 becomes a file
    // url; any other text must parse as a url in strict mode.
    const QUrl url = QDir::isAbsolutePath(text) ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (!kNetworkSchemes.contains(scheme) && scheme != QLatin1String("file"))) {
        *error = QStringLiteral("cannot play this address; use an rtsp, rtsps, http, https or file url");
        return false;
    }
    if (scheme == QLatin1String("file")) {
        const QFileInfo file(url.toLocalFile());
        if (!url.host().isEmpty() || !file.isFile()) {
            *error = QStringLiteral("no such file: %1").arg(url.toLocalFile());
            return false;
        }
    } else if (url.host().isEmpty()) {
        *error = QStringLiteral("the url names no host");
        return false;
    }
    // Credentials travel separately and never stay in the address the pipeline and logs see.
    m_user = url.userName(QUrl::FullyDecoded);
    m_password = url.password(QUrl::FullyDecoded);
    // RemoveUserInfo drops both the name and the password, so url() and displayUrl() never carry
    // credentials.
    m_url = url.adjusted(QUrl::RemoveUserInfo);
    return true;
}

bool PlayRequest::readMembers(const QJsonObject& params, QString* error)
{
    // An explicit member wins even when it is empty: user "" clears a name that was read from the
    // url.
    if (params.contains(QStringLiteral("user")))
        m_user = params.value(QStringLiteral("user")).toString();
    if (params.contains(QStringLiteral("password")))
        m_password = params.value(QStringLiteral("password")).toString();
    // Matching is case-insensitive; a missing member, "" or "auto" keeps Transport::Automatic.
    const QString transport = params.value(QStringLiteral("transport")).toString().toLower();
    if (transport == QLatin1String("tcp"))
        m_transport = Transport::Tcp;
    else if (transport == QLatin1String("udp"))
        m_transport = Transport::Udp;
    else if (!transport.isEmpty() && transport != QLatin1String("auto")) {
        *error = QStringLiteral("transport must be tcp, udp or auto");
        return false;
    }
    const QJsonValue jitter = params.value(QStringLiteral("jitterBufferMs"));
    if (!jitter.isUndefined()) {
        m_jitterBufferMs = jitter.toInt(-1);
        // A string such as "50" fails isDouble; 10001 exceeds kMaxJitterBufferMs and fails too.
        if (!jitter.isDouble() || m_jitterBufferMs < 0 || m_jitterBufferMs > kMaxJitterBufferMs) {
            *error = QStringLiteral("jitterBufferMs must be a number from 0 to %1").arg(kMaxJitterBufferMs);
            return false;
        }
    }
    return true;
}

QString PlayRequest::displayUrl() const
{
    return m_url.toDisplayString(QUrl::RemoveUserInfo);
}

bool PlayRequest::isHttp() const
{
    // Covers both http and https, the only http schemes that readUrl admits.
    return m_url.scheme().startsWith(QLatin1String("http"), Qt::CaseInsensitive);
}

bool PlayRequest::isRtsp() const
{
    return m_url.scheme().startsWith(QLatin1String("rtsp"), Qt::CaseInsensitive);
}

const char* PlayRequest::transportName(Transport transport)
{
    switch (transport) {
    case Transport::Tcp:
        return "tcp";
    case Transport::Udp:
        return "udp";
    // Automatic breaks out of the switch and shares the closing "auto" answer.
    case Transport::Automatic:
        break;
    }
    return "auto";
}

} // namespace OpenVideo
