#pragma once

#include <QJsonObject>
#include <QString>

class ServicePorts;

// Refuses a stream source that is the service itself: a "url" whose host is this machine's
// loopback or any-address (127.0.0.0/8, localhost, ::1, 0.0.0.0, ::) and whose port, given or the
// scheme's default, is one the service listens on.
class OwnPortCheck
{
public:
    // The commands whose "url" names a stream source.
    static bool readsStreamSource(const QString& method);
    static bool isLoopbackHost(const QString& host);
    static bool namesServicePort(const QString& url, const ServicePorts& ports);
    // The reply to a refused request: errorCode -1 and the reason in errorModule, as the library
    // words its own failures.
    static QString refusal(const QString& method, const QJsonObject& request);
};
