#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class OriginPolicy;
class QUrl;

namespace Net
{
class Headers;
class HttpServerResponse;
} // namespace Net

// Decides whether one request may be served before anything of it runs: its Host must name
// this machine's loopback (no DNS rebinding), it may carry at most one Origin, well formed, and
// that must pass the origin policy. Also writes the cross-origin fields of the answers, the
// refusals a page can read, and the answer to GET /access.
class RequestGate
{
public:
    static constexpr int kPreflightMaxAgeS = 600;

    // Calls proceed once the request may be served, or refuse with the reason ("denied",
    // "bad-host", ...) when it may not; either may come later (the user is being asked), never
    // after context is gone.
    static void admit(const Net::Headers& headers, OriginPolicy* policy, QObject* context,
                      const std::function<void()>& proceed,
                      const std::function<void(const QByteArray& reason)>& refuse);

    // The Origin of a request, empty without one.
    static QByteArray originOf(const Net::Headers& headers);
    // The request's one well-formed Origin; empty without one, with two, or with a malformed one.
    static QByteArray echoableOrigin(const Net::Headers& headers);
    static bool isPreflight(const QByteArray& method, const Net::Headers& headers);
    // GET /access, exactly that path and no query: where the page's origin stands; or the browser's
    // preflight for it.
    static bool isAccessQuery(const QByteArray& method, const QUrl& url);

    // Access-Control-Allow-Origin (the request's origin, "*" without one) and Vary: Origin.
    static void addCorsFields(Net::HttpServerResponse& response, const QByteArray& origin);
    // 204 with what the browser asked for, to an allowed origin.
    static void answerPreflight(Net::HttpServerResponse& response, const Net::Headers& requestHeaders);
    // At once, without asking anybody, to every origin:
    // {"access":"<state>","service":"LocalService","version":"<version>"} (204 to a preflight,
    // whatever the state, so that a refused page can still read why), or the 403 of a bad Host or Origin.
    static void answerAccess(Net::HttpServerResponse& response, const QByteArray& method,
                             const Net::Headers& requestHeaders, const OriginPolicy* policy);
    // 403 whose body is the reason, readable by the refused page when it sent one good Origin.
    static void answerForbidden(Net::HttpServerResponse& response, const Net::Headers& requestHeaders,
                                const QByteArray& reason);
};
