#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// A page's plain HTTP request: one connection per request, as browsers do here. Waits in a
// local event loop, so the server may run on the same thread.
class PageHttpClient
{
public:
    struct Request {
        QByteArray method = "POST";
        QByteArray target = "/";
        QByteArray body;
        // A Host of 127.0.0.1 is added unless one is named here.
        QList<QPair<QByteArray, QByteArray>> headers;
        // Send "Expect: 100-continue" and hold the body back until the interim answer comes
        // (or continueWaitMs has passed, as browsers do).
        bool expectContinue = false;
        int continueWaitMs = 1000;
        // Also wait for the server to close the connection after the answer.
        bool waitForClose = false;
        int timeoutMs = 5000;
    };

    struct Response {
        // A final response was read whole.
        bool complete = false;
        // The server closed the connection (before the timeout).
        bool closed = false;
        // The body was held back until the interim "100 Continue" had arrived.
        bool bodyAfterContinue = false;
        QList<int> interimStatuses;
        int status = 0;
        QByteArray statusLine;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Every byte the server sent.
        QByteArray raw;

        // The first value of a header (name compared case-insensitively), or empty.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    static Response send(quint16 port, const Request& request);

    // Convenience: a command in a POST body.
    static Response post(quint16 port, const QByteArray& body);
    // Convenience: a GET without body whose target is "/?" + query.
    static Response get(quint16 port, const QByteArray& query);

    // Parses raw server bytes into response; true when a final response is complete.
    static bool parse(const QByteArray& raw, Response* response);
};
