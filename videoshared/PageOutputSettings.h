#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace VideoShared
{

// What a page asked a video widget to hand out instead of painting: how coded video reaches the page
// and which codecs the page decodes itself.
class PageOutputSettings
{
public:
    enum class Delivery { WebCodecs, Mse };

    // Parses {"enable", "delivery", "video", "audio"}; codec names the library does not know are left
    // out, members of the wrong kind fail with a message.
    static bool parse(const QJsonObject& params, PageOutputSettings* settings, QString* error);
    static bool isQuery(const QJsonObject& params);
    // The answer to a query: errorCode 0 and what a library can deliver.
    static QJsonObject capabilities(const QStringList& deliveries, const QStringList& video,
                                    const QStringList& audio);

    bool enabled() const { return m_enabled; }
    Delivery delivery() const { return m_delivery; }
    // "h264" or "h265": whether the page takes that video undecoded the chosen way.
    bool passesVideo(const QString& codec) const;
    // "aac", "opus" or "pcm".
    bool takesAudio(const QString& codec) const { return m_audio.contains(codec); }

    bool operator==(const PageOutputSettings& other) const
    {
        return m_enabled == other.m_enabled && m_delivery == other.m_delivery && m_video == other.m_video &&
               m_audio == other.m_audio;
    }
    bool operator!=(const PageOutputSettings& other) const { return !(*this == other); }

private:
    bool m_enabled = false;
    Delivery m_delivery = Delivery::WebCodecs;
    QStringList m_video{QStringLiteral("h264")};
    QStringList m_audio{QStringLiteral("pcm")};
};

} // namespace VideoShared
