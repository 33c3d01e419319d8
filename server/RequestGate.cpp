/*
 * Screens HTTP requests before the service acts on them and writes the CORS-related answers.
 * refusalOfFields refuses a Host that is not loopback, and more than one Origin or a malformed
 * Origin, before any policy runs. admit lets requests without an Origin through and hands the rest
 * to OriginPolicy::decide, turning its result into proceed or refuse. answerAccess serves the
 * /access query from accessOf without asking the user, and answerForbidden writes a 403 with the
 * refusal code as its body.
 */
#include "server/RequestGate.h"

#include "LocalServiceVersion.h"
#include "protocol/Headers.h"
#include "protocol/HttpServerResponse.h"
#include "server/OriginPolicy.h"
#include "server/ServerLog.h"

#include <QDebug>
#include <QUrl>

namespace
{

const QByteArray kHost = QByteArrayLiteral("Host");
const QByteArray kOrigin = QByteArrayLiteral("Origin");
const QByteArray kBadHost = QByteArrayLiteral("bad-host");

// Why the request's Host or Origin fields alone refuse it; empty when they do not.
QByteArray refusalOfFields(const Net::Headers& headers)
{
    // A request without a Host field passes this check; "localhost:8080" passes, while
    // "example.com" is refused with "bad-host".
    if (!headers.values(kHost).isEmpty() && !OriginPolicy::isLoopbackHost(headers.value(kHost))) {
        qCDebug(lcServer).noquote() << "request refused, Host is not this machine:" << headers.value(kHost);
        return kBadHost;
    }
    const QList<QByteArray> origins = headers.values(kOrigin);
    // Two Origin fields are refused outright rather than one being picked.
    if (origins.size() > 1) {
        qCDebug(lcServer) << "request refused, more than one Origin";
        return OriginPolicy::codeOf(OriginPolicy::Access::BadOrigin);
    }
    if (!origins.isEmpty() &&
        !OriginPolicy::isWellFormedOrigin(QString::fromUtf8(origins.first().trimmed()))) {
        qCDebug(lcServer).noquote() << "request refused, not a well-formed origin:" << origins.first();
        return OriginPolicy::codeOf(OriginPolicy::Access::BadOrigin);
    }
    // An empty result means no refusal, since each refusal code returned above is non-empty.
    return QByteArray();
}

} // namespace

void RequestGate::admit(const Net::Headers& headers, OriginPolicy* policy, QObject* context,
                        const std::function<void()>& proceed,
                        const std::function<void(const QByteArray& reason)>& refuse)
{
    const QByteArray refusal = refusalOfFields(headers);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return;
    }
    const QByteArray origin = originOf(headers);
    // A request without an Origin, or a gate without a policy, proceeds at once.
    if (origin.isEmpty() || !policy) {
        proceed();
        return;
    }
    // decide may call the lambda at once, later, or not at all if context is destroyed first;
    // proceed and refuse are copied into the lambda so they outlive this call.
    policy->decide(QString::fromUtf8(origin), context, [proceed, refuse](OriginPolicy::Access access) {
        if (access == OriginPolicy::Access::Allowed)
            proceed();
        else
            refuse(OriginPolicy::codeOf(access));
    });
}

QByteArray RequestGate::originOf(const Net::Headers& headers)
{
    // Callers treat an empty result as a request without an Origin.
    return headers.value(kOrigin).trimmed();
}

QByteArray RequestGate::echoableOrigin(const Net::Headers& headers)
{
    const QList<QByteArray> origins = headers.values(kOrigin);
    // Only a single well-formed Origin is echoed, so a refusal never reflects a malformed or
    // ambiguous value into Access-Control-Allow-Origin.
    if (origins.size() != 1)
        return QByteArray();
    const QByteArray origin = origins.first().trimmed();
    return OriginPolicy::isWellFormedOrigin(QString::fromUtf8(origin)) ? origin : QByteArray();
}

bool RequestGate::isPreflight(const QByteArray& method, const Net::Headers& headers)
{
    // An OPTIONS request without an Origin is not treated as a preflight.
    return method == "OPTIONS" && !originOf(headers).isEmpty();
}

bool RequestGate::isAccessQuery(const QByteArray& method, const QUrl& url)
{
    const bool getOrPreflight = method == "GET" || method == "OPTIONS";
    // The path must be exactly "/access" with no query or fragment, so "/access?x" is not the
    // access query.
    return getOrPreflight && url.path() == QLatin1String("/access") && !url.hasQuery() && !url.hasFragment();
}

void RequestGate::addCorsFields(Net::HttpServerResponse& response, const QByteArray& origin)
{
    response.headers().replace(QByteArrayLiteral("Access-Control-Allow-Origin"),
                               origin.isEmpty() ? QByteArrayLiteral("*") : origin);
    response.headers().replace(QByteArrayLiteral("Vary"), kOrigin);
}

void RequestGate::answerPreflight(Net::HttpServerResponse& response, const Net::Headers& requestHeaders)
{
    response.writeHead(Net::HttpResponseStatus::NoContent);
    addCorsFields(response, originOf(requestHeaders));
    response.headers().replace(QByteArrayLiteral("Access-Control-Allow-Methods"),
                               QByteArrayLiteral("GET, POST, OPTIONS"));
    const QByteArray asked = requestHeaders.value(QByteArrayLiteral("Access-Control-Request-Headers"));
    // Whatever headers the page asks for are allowed back verbatim; when the page asks for none,
    // no Allow-Headers field is sent.
    if (!asked.isEmpty())
        response.headers().replace(QByteArrayLiteral("Access-Control-Allow-Headers"), asked);
    response.headers().replace(QByteArrayLiteral("Access-Control-Max-Age"),
                               QByteArray::number(kPreflightMaxAgeS));
    response.headers().replace(QByteArrayLiteral("Access-Control-Allow-Private-Network"),
                               QByteArrayLiteral("true"));
    response.end();
}

void RequestGate::answerAccess(Net::HttpServerResponse& response, const QByteArray& method,
                               const Net::Headers& requestHeaders, const OriginPolicy* policy)
{
    const QByteArray refusal = refusalOfFields(requestHeaders);
    if (!refusal.isEmpty()) {
        answerForbidden(response, requestHeaders, refusal);
        return;
    }
    // A preflight of /access is answered after the Host and Origin checks, without consulting the
    // policy.
    if (method == "OPTIONS") {
        answerPreflight(response, requestHeaders);
        return;
    }
    const QByteArray origin = originOf(requestHeaders);
    // accessOf never asks the user, so polling /access reports "asking" or "undecided" without
    // opening a question.
    const OriginPolicy::Access access = origin.isEmpty() || !policy
                                            ? OriginPolicy::Access::Allowed
                                            : policy->accessOf(QString::fromUtf8(origin));
    response.writeHead(Net::HttpResponseStatus::OK);
    addCorsFields(response, origin);
    // Body example: {"access":"not-listed","service":"LocalService","version":...}.
    response.headers().replace(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    response.headers().replace(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    // The service names itself, so that a page tells it from another server on a port of the range.
    response.end("{\"access\":\"" + OriginPolicy::codeOf(access) +
                 "\",\"service\":\"LocalService\",\"version\":\"" LOCALSERVICE_VERSION "\"}");
}

void RequestGate::answerForbidden(Net::HttpServerResponse& response, const Net::Headers& requestHeaders,
                                  const QByteArray& reason)
{
    // A 403 whose plain-text body is the refusal code, for example "bad-host" or "not-listed", for
    // the page to read.
    response.writeHead(Net::HttpResponseStatus::Forbidden);
    const QByteArray origin = echoableOrigin(requestHeaders);
    if (!origin.isEmpty())
        response.headers().replace(QByteArrayLiteral("Access-Control-Allow-Origin"), origin);
    response.headers().replace(QByteArrayLiteral("Vary"), kOrigin);
    response.headers().replace(QByteArrayLiteral("Content-Type"),
                               QByteArrayLiteral("text/plain; charset=utf-8"));
    response.end(reason);
}
