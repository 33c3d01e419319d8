#include "tests/mediaprocess/FileHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Longest the serving thread waits in poll before checking m_stop again, which bounds how long the
// destructor waits on an idle server.
constexpr int kTickMs = 10;
// Most request bytes read before answering; a longer header is answered from what has arrived.
constexpr int kRequestBytes = 4096;

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a client that hangs up
// early into a false return instead of a SIGPIPE.
bool sendAll(int socket, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

} // namespace

FileHttpServer::FileHttpServer(const QByteArray& body)
    : m_body(body)
{
    start();
}

FileHttpServer::FileHttpServer(const QMap<QByteArray, QByteArray>& files)
    : m_files(files)
{
    start();
}

void FileHttpServer::start()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // The thread starts only after m_port is set and only when setup succeeded.
    m_thread = std::thread([this] { serve(); });
}

FileHttpServer::~FileHttpServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

void FileHttpServer::serve()
{
    while (!m_stop) {
        pollfd listener{m_listener, POLLIN, 0};
        if (::poll(&listener, 1, kTickMs) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            answer(client);
            ::close(client);
        }
    }
}

void FileHttpServer::answer(int client)
{
    // One request line and headers, then the whole body; the client reads it at its pace.
    QByteArray request;
    char buffer[kRequestBytes];
    // Reading ends at the blank line that ends the headers, at the size cap, or with no answer at
    // all when the client closes or recv fails.
    while (!request.contains("\r\n\r\n") && request.size() < kRequestBytes) {
        const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return;
        request.append(buffer, int(got));
    }
    // The path lies between the first space and " HTTP/": "GET /list.m3u8 HTTP/1.1" gives
    // "/list.m3u8".
    const QByteArray path =
        request.mid(request.indexOf(' ') + 1, request.indexOf(" HTTP/") - request.indexOf(' ') - 1);
    // Only a server built with a file map answers 404; one built with a single body serves it for
    // any path.
    if (!m_files.isEmpty() && !m_files.contains(path)) {
        const QByteArray missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client, missing.constData(), std::size_t(missing.size()));
        return;
    }
    const QByteArray& body = m_files.isEmpty() ? m_body : m_files[path];
    // The content type comes from the path's extension; any other path is labelled Matroska.
    const QByteArray type = path.endsWith(".m3u8")  ? "application/vnd.apple.mpegurl"
                            : path.endsWith(".mpd") ? "application/dash+xml"
                            : path.endsWith(".ts")  ? "video/mp2t"
                                                    : "video/x-matroska";
    // Content-Length and Connection: close let the client tell where the body ends.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + QByteArray::number(body.size()) +
                            "\r\nConnection: close\r\n\r\n";
    if (sendAll(client, head.constData(), std::size_t(head.size())))
        sendAll(client, body.constData(), std::size_t(body.size()));
}
