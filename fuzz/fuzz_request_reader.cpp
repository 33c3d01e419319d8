// The request reader fed whole and in pseudo-random reads, with every message taken and the reader
// resumed as the server's connection does: the requests it reports, where it stops (a closed
// connection or an upgrade) and the bytes it hands over must not depend on the reads.
#include "Chunking.h"
#include "FeedSocket.h"
#include "FuzzCheck.h"
#include "protocol/HttpServerRequest.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

using Net::HttpServerRequest;

namespace
{

// Lines are sorted so that the description does not depend on the container's iteration order.
QByteArray fields(const Net::Headers& headers)
{
    QList<QByteArray> lines;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        lines << it.key().name() + ": " + it.value();
    std::sort(lines.begin(), lines.end());
    return lines.join('\n');
}

// Method, encoded URL and response flags, then headers and trailers, separated by "--", so both
// runs can be compared as text.
QByteArray describe(const HttpServerRequest& request)
{
    return request.method() + ' ' + request.url().toEncoded() + ' ' +
           QByteArray::number(int(request.responseFlags())) + '\n' + fields(request.headers()) + "\n--\n" +
           fields(request.trailers());
}

// With no chunking, the whole input is fed in one piece.
QList<QByteArray> serve(const QByteArray& input, Chunking* chunking)
{
    FeedSocket socket;
    HttpServerRequest request(socket, nullptr);
    QList<QByteArray> events;
    bool resumeWanted = false;
    bool upgraded = false;
    // The end handler is connected only after ready, and it records the request with the body it
    // takes.
    QObject::connect(&request, &HttpServerRequest::ready, &request, [&] {
        QObject::connect(&request, &HttpServerRequest::end, &request, [&] {
            events << "end " + describe(request) + "\nbody " + request.takeBody();
            // resume() is not called from inside the handler; the feeding loop calls it after
            // feed() returns.
            resumeWanted = true;
        });
    });
    QObject::connect(&request, &HttpServerRequest::upgrade, &request, [&] {
        events << "upgrade " + describe(request);
        upgraded = true;
    });
    int fed = 0;
    // Feeding stops once the socket is closed or the request upgrades, leaving the rest of the
    // input unfed.
    while (fed < input.size() && !socket.wasClosed() && !upgraded) {
        const int piece = chunking ? std::min(int(chunking->nextPiece()), input.size() - fed) : input.size();
        socket.feed(input.mid(fed, piece));
        fed += piece;
        // A resume can complete another request that is already buffered, which sets resumeWanted
        // again. The loop repeats until no further request ends.
        while (resumeWanted && !socket.wasClosed() && !upgraded) {
            resumeWanted = false;
            request.resume();
        }
    }
    if (socket.wasClosed())
        events << "closed";
    // Taken body, unread socket bytes and unfed input together must equal the same bytes whatever
    // the piece sizes.
    if (upgraded)
        events << "handed over " + request.takeBody() + socket.unread() + input.mid(fed);
    return events;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Static, so the application lives for the whole process.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const QList<QByteArray> whole = serve(input, nullptr);
    Chunking chunking(data, size, 48);
    // The event lists, including closed and handed-over bytes, must equal those of the single
    // read.
    fuzzCheck(serve(input, &chunking) == whole, "random reads give the requests of one read");
    return 0;
}
