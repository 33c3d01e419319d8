/*
 * Checks a page's output request and answers which of its codecs the page takes undecoded. parse
 * fills a fresh object and copies it to settings only when every member passes. A failed parse
 * therefore leaves settings whole, and error is written only then. Codec lists are filtered
 * against fixed known names, and passesVideo adds that MSE delivery carries H.264 only.
 */
#include "videoshared/PageOutputSettings.h"

#include <QJsonArray>

namespace VideoShared
{

namespace
{

const QStringList kVideoCodecs{QStringLiteral("h264"), QStringLiteral("h265")};
const QStringList kAudioCodecs{QStringLiteral("aac"), QStringLiteral("opus"), QStringLiteral("pcm")};

// An absent member returns true and leaves the list as it was (defaults h264 and pcm). Unknown
// names are dropped and repeats are removed, keeping first order: ["h265","vp9","h264","h265"]
// gives ["h265","h264"]. An empty or all-unknown list lets no codec through.
bool codecList(const QJsonObject& params, const QString& member, const QStringList& known, QStringList* list,
               QString* error)
{
    const QJsonValue value = params.value(member);
    if (value.isUndefined())
        return true;
    if (!value.isArray()) {
        *error = QStringLiteral("%1 must be a list of codec names").arg(member);
        return false;
    }
    QStringList names;
    for (const QJsonValue name : value.toArray()) {
        if (!name.isString()) {
            *error = QStringLiteral("%1 must be a list of codec names").arg(member);
            return false;
        }
        if (known.contains(name.toString()) && !names.contains(name.toString()))
            names.append(name.toString());
    }
    *list = names;
    return true;
}

} // namespace

bool PageOutputSettings::parse(const QJsonObject& params, PageOutputSettings* settings, QString* error)
{
    PageOutputSettings parsed;
    const QJsonValue enable = params.value(QStringLiteral("enable"));
    // "enable" is required: a missing member is undefined, not a bool, and fails.
    if (!enable.isBool()) {
        *error = QStringLiteral("enable must be true or false");
        return false;
    }
    parsed.m_enabled = enable.toBool();
    const QJsonValue delivery = params.value(QStringLiteral("delivery"));
    // "mse" picks Mse. A missing member or "webcodecs" keeps WebCodecs. Anything else fails,
    // non-strings included.
    if (delivery == QJsonValue(QStringLiteral("mse")))
        parsed.m_delivery = Delivery::Mse;
    else if (!delivery.isUndefined() && delivery != QJsonValue(QStringLiteral("webcodecs"))) {
        *error = QStringLiteral("delivery must be \"webcodecs\" or \"mse\"");
        return false;
    }
    // Video is checked first and short-circuits, so when both lists are wrong the error names
    // "video".
    if (!codecList(params, QStringLiteral("video"), kVideoCodecs, &parsed.m_video, error) ||
        !codecList(params, QStringLiteral("audio"), kAudioCodecs, &parsed.m_audio, error))
        return false;
    *settings = parsed;
    return true;
}

bool PageOutputSettings::isQuery(const QJsonObject& params)
{
    // A missing or non-bool "query" reads as false; only a literal true counts.
    return params.value(QStringLiteral("query")).toBool();
}

QJsonObject PageOutputSettings::capabilities(const QStringList& deliveries, const QStringList& video,
                                             const QStringList& audio)
{
    // errorCode is always 0 here; the lists go out in the order given.
    return {{QStringLiteral("errorCode"), 0},
            {QStringLiteral("delivery"), QJsonArray::fromStringList(deliveries)},
            {QStringLiteral("video"), QJsonArray::fromStringList(video)},
            {QStringLiteral("audio"), QJsonArray::fromStringList(audio)}};
}

bool PageOutputSettings::passesVideo(const QString& codec) const
{
    // Fragmented MP4 is made for H.264 only.
    if (m_delivery == Delivery::Mse && codec != QLatin1String("h264"))
        return false;
    // Under WebCodecs, membership in the parsed list alone decides.
    return m_video.contains(codec);
}

} // namespace VideoShared
