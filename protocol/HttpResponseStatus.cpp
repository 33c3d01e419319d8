/*
 * Maps a numeric status code to its reason phrase through one switch, returning text ready for a
 * status line. The cases match the HttpResponseStatus members one for one, so every member cast to
 * int has a phrase; other integers fall to the default.
 */
#include "protocol/HttpResponseStatus.h"

namespace Net
{

// Takes a plain int so codes read or computed as numbers can be looked up too; with the enum a
// caller casts first, so reasonPhrase(int(HttpResponseStatus::NotFound)) gives "Not Found".
QByteArray reasonPhrase(int statusCode)
{
    // Cases run in ascending order within each class and each returns at once, so there is no
    // fall-through between them.
    switch (statusCode) {
    case 100:
        // QByteArrayLiteral builds its data at compile time, so these returns need no run-time
        // allocation for the text.
        return QByteArrayLiteral("Continue");
    case 101:
        return QByteArrayLiteral("Switching Protocols");
    case 102:
        return QByteArrayLiteral("Processing");
    case 103:
        return QByteArrayLiteral("Checkpoint");
    case 200:
        return QByteArrayLiteral("OK");
    case 201:
        return QByteArrayLiteral("Created");
    case 202:
        return QByteArrayLiteral("Accepted");
    case 203:
        return QByteArrayLiteral("Non-Authoritative Information");
    case 204:
        return QByteArrayLiteral("No Content");
    case 205:
        return QByteArrayLiteral("Reset Content");
    case 206:
        return QByteArrayLiteral("Partial Content");
    case 207:
        return QByteArrayLiteral("Multi-Status");
    case 208:
        return QByteArrayLiteral("Already Reported");
    case 226:
        return QByteArrayLiteral("IM Used");
    case 300:
        return QByteArrayLiteral("Multiple Choices");
    case 301:
        return QByteArrayLiteral("Moved Permanently");
    case 302:
        return QByteArrayLiteral("Found");
    case 303:
        return QByteArrayLiteral("See Other");
    case 304:
        return QByteArrayLiteral("Not Modified");
    case 305:
        return QByteArrayLiteral("Use Proxy");
    case 306:
        return QByteArrayLiteral("Switch Proxy");
    case 307:
        return QByteArrayLiteral("Temporary Redirect");
    case 308:
        return QByteArrayLiteral("Resume Incomplete");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 402:
        return QByteArrayLiteral("Payment Required");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 406:
        return QByteArrayLiteral("Not Acceptable");
    case 407:
        return QByteArrayLiteral("Proxy Authentication Required");
    case 408:
        return QByteArrayLiteral("Request Timeout");
    case 409:
        return QByteArrayLiteral("Conflict");
    case 410:
        return QByteArrayLiteral("Gone");
    case 411:
        return QByteArrayLiteral("Length Required");
    case 412:
        return QByteArrayLiteral("Precondition Failed");
    case 413:
        return QByteArrayLiteral("Request Entity Too Large");
    case 414:
        return QByteArrayLiteral("Request-URI Too Long");
    case 415:
        return QByteArrayLiteral("Unsupported Media Type");
    case 416:
        return QByteArrayLiteral("Requested Range Not Satisfiable");
    case 417:
        return QByteArrayLiteral("Expectation Failed");
    case 418:
        return QByteArrayLiteral("I'm a teapot");
    case 422:
        return QByteArrayLiteral("Unprocessable Entity");
    case 423:
        return QByteArrayLiteral("Locked");
    case 424:
        return QByteArrayLiteral("Failed Dependency");
    case 425:
        return QByteArrayLiteral("Unordered Collection");
    case 426:
        return QByteArrayLiteral("Upgrade Required");
    case 428:
        return QByteArrayLiteral("Precondition Required");
    case 429:
        return QByteArrayLiteral("Too Many Requests");
    case 431:
        return QByteArrayLiteral("Request Header Fields Too Large");
    case 444:
        return QByteArrayLiteral("No Response");
    case 449:
        return QByteArrayLiteral("Retry With");
    case 499:
        return QByteArrayLiteral("Client Closed Request");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 501:
        return QByteArrayLiteral("Not Implemented");
    case 502:
        return QByteArrayLiteral("Bad Gateway");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    case 504:
        return QByteArrayLiteral("Gateway Timeout");
    case 505:
        return QByteArrayLiteral("HTTP Version Not Supported");
    case 506:
        return QByteArrayLiteral("Variant Also Negotiates");
    case 507:
        return QByteArrayLiteral("Insufficient Storage");
    case 508:
        return QByteArrayLiteral("Loop Detected");
    case 509:
        return QByteArrayLiteral("Bandwidth Limit Exceeded");
    case 510:
        return QByteArrayLiteral("Not Extended");
    // Codes without a case, such as 299, 420 or anything outside the listed classes, give an empty
    // array; callers can test isEmpty() to see that no phrase exists.
    default:
        return QByteArray();
    }
}

} // namespace Net
