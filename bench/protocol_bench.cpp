// Throughput of the request tokenizer, the request reader and the WebSocket frame reader, each beside
// a plain memcpy of the same bytes.
#include "protocol/HttpServerRequest.h"
#include "protocol/RequestTokenizer.h"
#include "protocol/WebSocketFrameReader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// MiB divides the byte counts in every MB/s figure below, so MB/s here means units of 1024 * 1024
// bytes per second.
constexpr double MiB = 1024.0 * 1024.0;
// Each measurement repeats its work until at least 300 ms (300,000,000 ns) have passed, so the
// time of a short run is an average over many repetitions.
constexpr qint64 MinRunNs = 300 * 1000 * 1000;

// Builds a little over 4 MiB of back-to-back requests by repeating one group of three: a POST with
// a JSON body, a GET with a query string, and a WebSocket upgrade GET, all sharing the same block
// of headers.
QByteArray browserCorpus()
{
    const QByteArray common =
        "Host: 127.0.0.1:33686\r\nConnection: keep-alive\r\nsec-ch-ua: \"Chromium\";v=\"120\", \"Google "
        "Chrome\";v=\"120\"\r\nsec-ch-ua-mobile: ?0\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
        "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36\r\nsec-ch-ua-platform: "
        "\"Windows\"\r\nAccept: */*\r\nOrigin: http://portal.example.com\r\nSec-Fetch-Site: cross-site\r\n"
        "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\nReferer: http://portal.example.com/video/live\r\n"
        "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9,de;q=0.8\r\n";
    const QByteArray body =
        "{\"cmd\":\"video.startPlay\",\"uuid\":\"{6f1c2a9e-1b7d-4c1e-9a55-3d2f0c8e7b10}\","
        "\"sequence\":42,\"deviceId\":\"1000001\",\"channel\":3,\"streamType\":1}";
    // Content-Length is taken from the body itself, so the body ends exactly where the next
    // request line begins.
    QByteArray one = "POST /command HTTP/1.1\r\n" + common + "Content-Type: text/plain;charset=UTF-8\r\n" +
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    one +=
        "GET /?&data=eJyrVkrOz0nNVbJSSkosSVWqBQAkRATb&sequence=17&isLast=true HTTP/1.1\r\n" + common + "\r\n";
    one +=
        "GET /chat HTTP/1.1\r\n" + common +
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n";
    QByteArray corpus;
    // Only whole groups are appended, so the corpus is at least 4 MiB and ends on a request
    // boundary.
    while (corpus.size() < 4 * 1024 * 1024)
        corpus += one;
    return corpus;
}

int requestsIn(const QByteArray& corpus)
{
    // Each request has one line ending in "HTTP/1.1\r\n", its request line, and no header or body
    // in the corpus ends that way, so this counts requests.
    return corpus.count("HTTP/1.1\r\n");
}

template <typename Work>
double nsPerRun(Work work)
{
    QElapsedTimer timer;
    timer.start();
    qint64 runs = 0;
    // The do-while runs the work at least once even when one run outlasts MinRunNs, so the divisor
    // is never zero. Example: 150 runs in 310 ms give about 2.07 ms per run.
    do {
        work();
        ++runs;
    } while (timer.nsecsElapsed() < MinRunNs);
    return double(timer.nsecsElapsed()) / double(runs);
}

// Results are folded into this volatile so that the compiler cannot drop the measured work as
// unused.
volatile std::size_t sink = 0;

double memcpyNs(const QByteArray& bytes)
{
    // The target is allocated outside the timed lambda, so only the copy itself is timed.
    std::vector<char> target(std::size_t(bytes.size()));
    return nsPerRun([&] {
        std::memcpy(target.data(), bytes.constData(), target.size());
        // Reading one copied byte back into sink makes the result of the copy used.
        sink = sink + std::size_t(target[std::size_t(sink) % target.size()]);
    });
}

// Prints the work's throughput, memcpy's throughput over the same bytes, and how many times slower
// the work is. Example: 4 MiB in 8 ms is 500 MB/s; with memcpy at 1 ms (4000 MB/s) the ratio is
// 8.00x.
void report(const char* what, double bytes, double ns, double floorNs)
{
    std::printf("%-34s %9.1f MB/s   memcpy %9.1f MB/s   ratio %6.2fx\n", what, bytes / MiB / (ns * 1e-9),
                bytes / MiB / (floorNs * 1e-9), ns / floorNs);
}

void benchTokenizer(const QByteArray& corpus)
{
    bool failed = false;
    // Each run scans the whole corpus with a fresh tokenizer, counting tokens until it asks for
    // more data or reports an error.
    const double ns = nsPerRun([&] {
        Net::RequestTokenizer tokenizer;
        tokenizer.setBuffer(corpus.constData(), std::size_t(corpus.size()));
        std::size_t tokens = 0;
        while (tokenizer.kind() != Net::RequestTokenizer::NeedMoreData && !tokenizer.isError()) {
            ++tokens;
            tokenizer.next();
        }
        sink = sink + tokens;
        // Only the last run's outcome is kept; every run parses the same bytes.
        failed = tokenizer.isError();
    });
    if (failed)
        std::printf("tokenizer: the corpus does not parse\n");
    report("tokenizer", corpus.size(), ns, memcpyNs(corpus));
}

// Feeds the bytes as the request reader does, in pieces of the given size: append, hand the buffer
// over, act on the complete tokens, drop them from the front. Counts the tokens other than Skip and
// BodyChunk, whose split depends on where the pieces end.
std::size_t tokenizeInPieces(const QByteArray& bytes, int piece)
{
    Net::RequestTokenizer tokenizer;
    QByteArray buffer;
    std::size_t tokens = 0;
    for (int fed = 0; fed < bytes.size(); fed += piece) {
        buffer.append(bytes.constData() + fed, qMin(piece, bytes.size() - fed));
        tokenizer.setBuffer(buffer.constData(), std::size_t(buffer.size()));
        std::size_t consumed = 0;
        while (tokenizer.kind() != Net::RequestTokenizer::NeedMoreData && !tokenizer.isError()) {
            const auto kind = tokenizer.kind();
            tokens += kind != Net::RequestTokenizer::Skip && kind != Net::RequestTokenizer::BodyChunk;
            // consumed sums the sizes of the tokens acted on, so the remove below keeps only the
            // bytes of a token that is not yet complete.
            consumed += tokenizer.tokenSize();
            tokenizer.next();
        }
        // After the consumed prefix is dropped, the next setBuffer starts at the first unconsumed
        // byte, with the new piece appended after it.
        buffer.remove(0, int(consumed));
    }
    return tokens;
}

// A request whose header value is longer than any read: no byte of it is scanned twice, however it
// is cut. Reads of 1 KiB cost what one read costs; single-byte reads add the owner's work per read
// (append, hand-over), not scanning.
void benchPieces()
{
    // The X-Long value is 2 MiB, far longer than a 1 KiB or 1-byte read, so it spans many pieces.
    const QByteArray request =
        "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + QByteArray(2 * 1024 * 1024, 'v') +
        "\r\nContent-Length: 2\r\n\r\n{}";
    // Feeding the request as one piece gives the reference count that every cut run must match.
    const std::size_t whole = tokenizeInPieces(request, request.size());
    const double wholeNs = nsPerRun([&] { sink = sink + tokenizeInPieces(request, request.size()); });
    std::printf("%-34s %9.1f MB/s\n", "tokenizer, 2 MiB value whole",
                request.size() / MiB / (wholeNs * 1e-9));
    for (int piece : {1024, 1}) {
        bool same = true;
        // same turns false as soon as any run's count differs from the whole run's, and stays
        // false.
        const double ns = nsPerRun([&] { same = tokenizeInPieces(request, piece) == whole && same; });
        char label[64];
        std::snprintf(label, sizeof label, "tokenizer, 2 MiB value, %d B reads", piece);
        // "time vs whole" divides the piecewise time per run by the whole-request time; 1.00x
        // would mean cutting adds nothing.
        std::printf("%-34s %9.1f MB/s   time vs whole %6.2fx%s\n", label, request.size() / MiB / (ns * 1e-9),
                    ns / wholeNs, same ? "" : "   TOKENS DIFFER");
    }
}

// The reader over a loopback socket pair: the corpus is written once, then each request is taken
// and the reader resumed, as a keep-alive connection would be served.
void benchReader(const QByteArray& corpus)
{
    QTcpServer listener;
    // The listener takes a port chosen by the OS on loopback; the socket it accepts becomes the
    // one the request reader serves.
    listener.listen(QHostAddress::LocalHost);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    client.waitForConnected();
    listener.waitForNewConnection(5000);
    QTcpSocket* server = listener.nextPendingConnection();

    // perCorpus is the number of requests that must end before the loop below stops.
    const int perCorpus = requestsIn(corpus);
    int served = 0;
    Net::HttpServerRequest request(*server, nullptr);
    QObject::connect(&request, &Net::HttpServerRequest::ready, &request, [&] {
        QObject::connect(&request, &Net::HttpServerRequest::end, &request, [&] {
            ++served;
            // The body is taken at each end, and resume is queued rather than called, so it runs
            // from the event loop after this handler has returned.
            request.takeBody();
            QMetaObject::invokeMethod(&request, "resume", Qt::QueuedConnection);
        });
    });
    QObject::connect(&request, &Net::HttpServerRequest::upgrade, &request,
                     [] { std::fprintf(stderr, "unexpected upgrade\n"); });

    QElapsedTimer timer;
    timer.start();
    // The whole corpus is written at once; the reader then takes requests from the socket as the
    // bytes arrive.
    client.write(corpus);
    // Stops when every request has ended or after 60 s; each pass flushes the client and handles
    // pending events for up to 10 ms.
    while (served < perCorpus && timer.elapsed() < 60000) {
        client.flush();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The time spans from the write to the last served request, so requests/s and MB/s include the
    // loopback transfer.
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    std::printf("%-34s %9.0f requests/s (%d requests, %.1f MB/s, over loopback)\n", "request reader",
                served / seconds, served, corpus.size() / MiB / seconds);
}

// The corpus above holds upgrade requests, which hand the socket over; the reader is measured on the
// requests that it serves to their end.
QByteArray readerCorpus(const QByteArray& corpus)
{
    QByteArray out;
    int pos = 0;
    while (pos < corpus.size()) {
        // The search starts past pos's own request line, so next finds the request line that
        // follows it.
        int next = corpus.indexOf(" HTTP/1.1\r\n", corpus.indexOf(" HTTP/1.1\r\n", pos) + 1);
        // next moves back to just after the last '\n' before that request line; with no further
        // request line, the slice runs to the end of the corpus.
        next = next < 0 ? corpus.size() : corpus.lastIndexOf('\n', next) + 1;
        const QByteArray request = corpus.mid(pos, next - pos);
        // Slices that carry an upgrade header are dropped, so the reader gets only requests it
        // serves to their end.
        if (!request.contains("Upgrade: websocket"))
            out += request;
        pos = next;
    }
    return out;
}

void benchFrames(int size)
{
    // The payload holds a repeating pattern of bytes: i * 31, cut down to a char.
    QByteArray payload(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        payload[i] = char(i * 31);
    const quint8 key[4] = {0x12, 0x34, 0x56, 0x78};
    QByteArray stream;
    // messages brings the stream to about 4 MiB: 4096 frames of 1 KiB, 64 of 64 KiB or 4 of 1 MiB;
    // qMax keeps at least one.
    const int messages = qMax(1, (4 * 1024 * 1024) / size);
    for (int i = 0; i < messages; ++i)
        stream += Net::WebSocketFrameReader::encode(0x2, payload, key);

    const double ns = nsPerRun([&] {
        Net::WebSocketFrameReader reader;
        std::size_t pos = 0;
        // A fresh reader per run reads messages until read returns anything other than Message.
        while (reader.read(stream.constData(), std::size_t(stream.size()), pos) ==
               Net::WebSocketFrameReader::Result::Message)
            sink = sink + std::size_t(reader.takeMessage().size());
    });
    char label[64];
    std::snprintf(label, sizeof label, "frames + unmasking, %d KiB", size / 1024);
    report(label, stream.size(), ns, memcpyNs(stream));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // stdout is unbuffered, so each result line shows as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const QByteArray corpus = browserCorpus();
    std::printf("corpus: %d browser requests, %.1f MB\n", requestsIn(corpus), corpus.size() / MiB);
    benchTokenizer(corpus);
    benchPieces();
    // The reader is measured on the corpus without its upgrade requests.
    benchReader(readerCorpus(corpus));
    for (int size : {1024, 64 * 1024, 1024 * 1024})
        benchFrames(size);
    return 0;
}
