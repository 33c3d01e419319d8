/*
 * Builds a transfer request from a page's parameters. It checks the URL, takes the credentials
 * from the URL or from the "user" and "password" members, and strips them from the stored URL so
 * that url and shownUrl carry none.
 */
#include "videolib/TransferRequest.h"

namespace OpenVideo
{

TransferRequest TransferRequest::fromParams(const QJsonObject& params, QString* error)
{
    TransferRequest request;
    request.m_window = params.value(QStringLiteral("uuid")).toString();
    const QString text = params.value(QStringLiteral("url")).toString().trimmed();
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *error = QStringLiteral("url must be an http or https URL");
        return request;
    }
    request.m_user = url.userName();
    request.m_password = url.password();
    // A string member wins over the URL's part, even when the member is an empty string.
    const QJsonValue user = params.value(QStringLiteral("user"));
    if (user.isString())
        request.m_user = user.toString();
    const QJsonValue password = params.value(QStringLiteral("password"));
    if (password.isString())
        request.m_password = password.toString();
    url.setUserInfo(QString());
    request.m_url = url;
    return request;
}

QString TransferRequest::shownUrl() const
{
    return m_url.toDisplayString(QUrl::RemoveUserInfo);
}

} // namespace OpenVideo
