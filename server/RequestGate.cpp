#include "server/RequestGate.h"

#include "protocol/Headers.h"
#include "protocol/HttpServerResponse.h"
#include "server/OriginPolicy.h"
#include "server/ServerLog.h"

#include <QDebug>

namespace
{

const QByteArray kHost = QByteArrayLiteral("Host");
const QByteArray kOrigin = QByteArrayLiteral("Origin");

} // namespace

void RequestGate::admit(const Net::Headers& headers, OriginPolicy* policy, QObject* context,
                        const std::function<void()>& proceed, const std::function<void()>& refuse)
{
    if (!headers.values(kHost).isEmpty() && !OriginPolicy::isLoopbackHost(headers.value(kHost))) {
        qCDebug(lcServer).noquote() << "request refused, Host is not this machine:" << headers.value(kHost);
        refuse();
        return;
    }
    const QByteArray origin = originOf(headers);
    if (origin.isEmpty() || !policy) {
        proceed();
        return;
    }
    policy->decide(QString::fromUtf8(origin), context, [proceed, refuse](bool allowed) {
        if (allowed)
            proceed();
        else
            refuse();
    });
}

QByteArray RequestGate::originOf(const Net::Headers& headers)
{
    return headers.value(kOrigin).trimmed();
}

bool RequestGate::isPreflight(const QByteArray& method, const Net::Headers& headers)
{
    return method == "OPTIONS" && !originOf(headers).isEmpty();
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
    if (!asked.isEmpty())
        response.headers().replace(QByteArrayLiteral("Access-Control-Allow-Headers"), asked);
    response.headers().replace(QByteArrayLiteral("Access-Control-Max-Age"),
                               QByteArray::number(kPreflightMaxAgeS));
    response.headers().replace(QByteArrayLiteral("Access-Control-Allow-Private-Network"),
                               QByteArrayLiteral("true"));
    response.end();
}

void RequestGate::answerForbidden(Net::HttpServerResponse& response)
{
    response.writeHead(Net::HttpResponseStatus::Forbidden);
    response.headers().replace(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain"));
    response.end(QByteArrayLiteral("Forbidden"));
}
