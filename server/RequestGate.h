#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class OriginPolicy;

namespace Net
{
class Headers;
class HttpServerResponse;
} // namespace Net

// Decides whether one request may be served before anything of it runs: its Host must name
// this machine's loopback (no DNS rebinding), and an Origin must pass the origin policy. Also
// writes the cross-origin fields of the answers.
class RequestGate
{
public:
    static constexpr int kPreflightMaxAgeS = 600;

    // Calls proceed once the request may be served, or refuse when it may not; either may come
    // later (the user is being asked), never after context is gone.
    static void admit(const Net::Headers& headers, OriginPolicy* policy, QObject* context,
                      const std::function<void()>& proceed, const std::function<void()>& refuse);

    // The Origin of a request, empty without one.
    static QByteArray originOf(const Net::Headers& headers);
    static bool isPreflight(const QByteArray& method, const Net::Headers& headers);

    // Access-Control-Allow-Origin (the request's origin, "*" without one) and Vary: Origin.
    static void addCorsFields(Net::HttpServerResponse& response, const QByteArray& origin);
    // 204 with what the browser asked for, to an allowed origin.
    static void answerPreflight(Net::HttpServerResponse& response, const Net::Headers& requestHeaders);
    static void answerForbidden(Net::HttpServerResponse& response);
};
