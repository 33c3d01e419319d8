#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace OpenVideo
{

// Where a transfer goes and who it goes as: an http or https URL without its user information,
// and the credentials from the "user" and "password" members or from the URL. The credentials are
// only for the request's authentication: never logged, never answered.
class TransferRequest
{
public:
    static TransferRequest fromParams(const QJsonObject& params, QString* error);

    bool isValid() const { return m_url.isValid(); }
    const QUrl& url() const { return m_url; }
    // The URL as logs and replies show it.
    QString shownUrl() const;
    const QString& user() const { return m_user; }
    const QString& password() const { return m_password; }
    // The page window ("uuid") whose events and bound the transfer counts against.
    const QString& window() const { return m_window; }

private:
    QUrl m_url;
    QString m_user;
    QString m_password;
    QString m_window;
};

} // namespace OpenVideo
