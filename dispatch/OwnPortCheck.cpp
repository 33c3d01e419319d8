/*
 * Tells whether the stream URL of a play request points back at one of the service's own ports on
 * a loopback host, and builds the reply that refuses it. namesServicePort parses the trimmed URL
 * and judges its host with isLoopbackHost. When the URL gives no port, it fills in the scheme's
 * default, then asks ServicePorts about the result.
 */
#include "dispatch/OwnPortCheck.h"

#include "dispatch/ServicePorts.h"
#include "video/BridgeReply.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QUrl>

namespace
{

// The ports a URL without one reaches.
int defaultPortOf(const QString& scheme)
{
    static const QHash<QString, int> ports{{QStringLiteral("http"), 80},   {QStringLiteral("https"), 443},
                                           {QStringLiteral("rtsp"), 554},  {QStringLiteral("rtsps"), 322},
                                           {QStringLiteral("rtspt"), 554}, {QStringLiteral("rtspu"), 554}};
    // An unknown scheme without an explicit port gives -1, which namesServicePort rejects.
    return ports.value(scheme, -1);
}

} // namespace

bool OwnPortCheck::readsStreamSource(const QString& method)
{
    return method == QLatin1String("startPlay") || method == QLatin1String("startPlayV2");
}

bool OwnPortCheck::isLoopbackHost(const QString& host)
{
    QString name = host.toLower();
    // Example: "LocalHost." is lowercased and loses its trailing dot, then matches "localhost".
    // "a.localhost" matches too.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    QHostAddress address;
    if (!address.setAddress(name))
        return false;
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(ipv4);
    return address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4) ||
           address == QHostAddress(QHostAddress::AnyIPv6);
}

bool OwnPortCheck::namesServicePort(const QString& url, const ServicePorts& ports)
{
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid() || !isLoopbackHost(parsed.host()))
        return false;
    const int port = parsed.port(defaultPortOf(parsed.scheme().toLower()));
    return port > 0 && port <= 0xFFFF && ports.isServicePort(static_cast<quint16>(port));
}

QString OwnPortCheck::refusal(const QString& method, const QJsonObject& request)
{
    QJsonObject reply = BridgeReply::skeleton(request);
    reply.insert(QStringLiteral("errorCode"), -1);
    reply.insert(QStringLiteral("errorModule"),
                 QStringLiteral("video.%1: the url names LocalService's own port").arg(method));
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Indented));
}
