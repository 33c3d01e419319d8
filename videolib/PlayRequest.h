#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace OpenVideo
{

// What a play request asks for, read and checked before anything starts.
class PlayRequest
{
public:
    enum class Transport { Automatic, Tcp, Udp };
    // As the media process reads it.
    static const char* transportName(Transport transport);

    static constexpr int kDefaultJitterBufferMs = 50;
    static constexpr int kMaxJitterBufferMs = 10000;

    // Fails with a message a page can show for a missing or refused url and bad members.
    static PlayRequest fromParams(const QJsonObject& params, QString* error);

    bool isValid() const { return m_url.isValid(); }
    // The address without credentials: what logs and events may show.
    QString displayUrl() const;
    QUrl url() const { return m_url; }
    bool isFile() const { return m_url.isLocalFile(); }
    bool isRtsp() const;
    bool isLive() const { return !isFile(); }
    // An http(s) address: the media process finds out whether it is a file or a live stream.
    bool isHttp() const;
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    Transport transport() const { return m_transport; }
    int jitterBufferMs() const { return m_jitterBufferMs; }

private:
    bool readUrl(const QString& text, QString* error);
    bool readMembers(const QJsonObject& params, QString* error);

    QUrl m_url;
    QString m_user;
    QString m_password;
    Transport m_transport = Transport::Automatic;
    int m_jitterBufferMs = kDefaultJitterBufferMs;
};

} // namespace OpenVideo
